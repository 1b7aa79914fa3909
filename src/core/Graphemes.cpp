/*
 * Splits UTF-16 text into the characters a reader sees, handing out views into the caller's text.
 * Pure ASCII takes a short path without ICU, where CR LF is the one pair to keep together. Other
 * text goes through a break iterator, and if ICU cannot provide one, each UTF-16 unit counts as a
 * character. Both count and prefix build on forEach, while last looks from the end.
 */
#include "core/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace core::text {
namespace {

// One character break iterator per thread, pointed at the caller's text
// without copying it.
class ClusterWalker {
public:
    explicit ClusterWalker(QStringView s) {
        // Making an iterator is costly, so walkers on a thread share one. Each new walker points
        // it at its own text, so a `visit` callback must not start another walk over non-ASCII
        // text while the outer one runs.
        thread_local std::unique_ptr<icu::BreakIterator> shared;
        if (!shared) {
            UErrorCode status = U_ZERO_ERROR;
            shared.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            // Left empty after a failure, so the next walker on this thread tries again.
            if (U_FAILURE(status)) shared.reset();
        }
        it_ = shared.get();
        if (!it_) return;
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&text_, reinterpret_cast<const UChar*>(s.utf16()), int64_t(s.size()), &status);
        if (U_SUCCESS(status)) it_->setText(&text_, status);
        if (U_FAILURE(status)) it_ = nullptr;
    }
    ~ClusterWalker() { utext_close(&text_); }
    ClusterWalker(const ClusterWalker&) = delete;
    ClusterWalker& operator=(const ClusterWalker&) = delete;

    bool valid() const { return it_ != nullptr; }
    icu::BreakIterator& operator*() { return *it_; }

private:
    UText text_ = UTEXT_INITIALIZER;
    icu::BreakIterator* it_ = nullptr;
};

// In ASCII every character is a cluster of its own except CR LF.
qsizetype asciiNextBoundary(QStringView s, qsizetype from) {
    if (s[from] == u'\r' && from + 1 < s.size() && s[from + 1] == u'\n') return from + 2;
    return from + 1;
}

}  // namespace

bool Graphemes::isAscii(QStringView s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Stops as soon as `visit` returns false.
void Graphemes::forEach(QStringView s, const std::function<bool(QStringView)>& visit) {
    if (s.isEmpty()) return;
    if (isAscii(s)) {
        for (qsizetype i = 0; i < s.size();) {
            qsizetype next = asciiNextBoundary(s, i);
            if (!visit(s.mid(i, next - i))) return;
            i = next;
        }
        return;
    }
    ClusterWalker walker(s);
    if (!walker.valid()) {
        for (qsizetype i = 0; i < s.size(); ++i)
            if (!visit(s.mid(i, 1))) return;
        return;
    }
    // ICU's boundaries here are offsets in UTF-16 units, so they index the view directly.
    int32_t start = (*walker).first();
    for (int32_t end = (*walker).next(); end != icu::BreakIterator::DONE; start = end, end = (*walker).next())
        if (!visit(s.mid(start, end - start))) return;
}

qsizetype Graphemes::count(QStringView s) {
    if (isAscii(s)) {
        qsizetype n = s.size();
        // Each CR LF pair takes one off the unit count: "a\r\nb" has 4 units and 3 characters.
        for (qsizetype i = 0; i + 1 < s.size(); ++i)
            if (s[i] == u'\r' && s[i + 1] == u'\n') --n;
        return n;
    }
    qsizetype n = 0;
    forEach(s, [&](QStringView) {
        ++n;
        return true;
    });
    return n;
}

QStringView Graphemes::prefix(QStringView s, qsizetype n) {
    if (n <= 0) return s.first(0);
    qsizetype seen = 0;
    qsizetype end = 0;
    forEach(s, [&](QStringView cluster) {
        // The cluster is a view into `s`, so the pointer difference is its offset.
        end = (cluster.data() - s.data()) + cluster.size();
        return ++seen < n;
    });
    // Text with fewer than `n` characters gives a null view, not the whole text.
    if (seen < n) return {};
    return s.first(end);
}

QStringView Graphemes::last(QStringView s) {
    if (s.isEmpty()) return s;
    // A trailing ASCII character preceded by ASCII is a cluster of its own
    // unless it is the LF of a CR LF pair.
    const qsizetype n = s.size();
    // The unit before matters because some non-ASCII characters, such as Arabic number signs, join
    // the digit that follows them.
    if (s[n - 1].unicode() < 0x80 && (n == 1 || s[n - 2].unicode() < 0x80)) {
        if (n >= 2 && s[n - 2] == u'\r' && s[n - 1] == u'\n') return s.last(2);
        return s.last(1);
    }
    ClusterWalker walker(s);
    if (!walker.valid()) return s.last(1);
    int32_t end = (*walker).last();
    int32_t start = (*walker).previous();
    if (start == icu::BreakIterator::DONE) start = 0;
    return s.mid(start, end - start);
}

}  // namespace core::text
