#pragma once
// Collects one streamed reply: records (slices of the event stream's bytes)
// in, content deltas out to the caller's callback, the whole text kept.
// Records arrive on the runtime's thread and finish() on the caller's, so a
// lock keeps the text consistent; the callback is always called outside it.
#include "llm/IncrementalUTF8Decoder.h"
#include "llm/SSEDeltaParser.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

namespace llm {

class StreamCollector {
public:
    using DeltaCallback = std::function<void(const QString& delta)>;
    // A reply is at most 4096 tokens; text beyond this is not kept.
    static constexpr qsizetype kMaxTextChars = 8 * 1024 * 1024;

    explicit StreamCollector(DeltaCallback onDelta) : onDelta_(std::move(onDelta)) {}

    void receive(const QByteArray& record);
    // The deltas of what was held back; returns the whole text.
    QString finish();
    QString text() const;
    // More text came than a reply can hold; the rest was dropped.
    bool overflowed() const;

private:
    // Appends under the lock; returns the deltas to hand on.
    QStringList take(QStringList deltas);
    void hand(const QStringList& deltas) const;

    mutable std::mutex lock_;
    IncrementalUTF8Decoder decoder_;
    SSEDeltaParser parser_;
    QString text_;
    bool overflowed_ = false;
    DeltaCallback onDelta_;
};

}  // namespace llm
