/*
 * Decodes and parses stream bytes and appends the deltas under the lock, up to a cap, then hands
 * on only those kept, so callback and stored text agree.
 */
#include "llm/StreamCollector.h"

namespace llm {

QStringList StreamCollector::take(QStringList deltas) {
    QStringList kept;
    for (QString& delta : deltas) {
        if (overflowed_) break;
        // A delta that would cross the cap is dropped whole, and the flag then refuses even
        // shorter later ones, so the text stays an unbroken prefix.
        if (text_.size() + delta.size() > kMaxTextChars) {
            overflowed_ = true;
            break;
        }
        text_ += delta;
        kept.append(std::move(delta));
    }
    return kept;
}

void StreamCollector::hand(const QStringList& deltas) const {
    if (!onDelta_) return;
    for (const QString& delta : deltas) onDelta_(delta);
}

void StreamCollector::receive(const QByteArray& record) {
    QStringList deltas;
    {
        std::lock_guard lock(lock_);
        if (overflowed_) return;
        deltas = take(parser_.consume(decoder_.decode(record)));
    }
    // With the lock released, the callback can call text() without deadlocking.
    hand(deltas);
}

QString StreamCollector::finish() {
    QStringList deltas;
    QString full;
    {
        std::lock_guard lock(lock_);
        const QString rest = decoder_.flush();
        QStringList last = rest.isEmpty() ? QStringList() : parser_.consume(rest);
        // The decoder's leftovers must reach the parser before it is finished.
        last += parser_.finish();
        deltas = take(std::move(last));
        full = text_;
    }
    hand(deltas);
    return full;
}

QString StreamCollector::text() const {
    std::lock_guard lock(lock_);
    return text_;
}

bool StreamCollector::overflowed() const {
    std::lock_guard lock(lock_);
    return overflowed_;
}

}  // namespace llm
