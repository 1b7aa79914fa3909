/*
 * Walks the segments in start order and either extends the latest run or opens a new one. canMerge
 * compares the run so far with the next segment, so its limits apply to the whole run and not just
 * to the last line added. Text rules matter twice: isContinuation helps decide whether lines
 * without an identified speaker belong together, and join decides whether a space goes between
 * them.
 */
#include "sessions/TranscriptMerge.h"

#include "core/Graphemes.h"
#include "core/Regex.h"
#include "core/Text.h"

#include <algorithm>
#include <limits>

namespace sessions {
using core::text::Graphemes;
namespace {

bool endsWithSingleLetterAbbreviation(const QString& text) {
    // The letter must stand alone: "the U." and "U.S." match, "end." does not.
    static const core::text::Regex pattern(u"(^|[^A-Za-z])[A-Za-z]\\.$");
    // A match spans at most a surrogate pair, a letter and a full stop, and
    // ends at most a CR LF before the end: six code units, and two to spare.
    constexpr qsizetype kReach = 8;
    return pattern.foundInTail(text, kReach);
}

bool startsWithSingleLetterAbbreviation(const QString& text) {
    static const core::text::Regex pattern(u"^[A-Za-z]\\.");
    return pattern.foundIn(text);
}

// The you track counts as identified without a number; on the other track a missing number or -1
// means the speaker is unknown.
bool hasIdentifiedSpeaker(const Session::Segment& s) {
    return s.track == Session::Track::you || (s.speakerId && *s.speakerId != -1);
}

// a - b, clamped instead of overflowing on corrupt times.
std::int64_t difference(std::int64_t a, std::int64_t b) {
    std::int64_t d;
    if (__builtin_sub_overflow(a, b, &d))
        return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return d;
}

bool endsSentence(QStringView cluster) { return cluster == u"." || cluster == u"!" || cluster == u"?"; }

}  // namespace

// "U." followed by "S. economy" qualifies, and join then gives "U.S. economy" with no space.
bool TranscriptMerge::continuesAbbreviation(const QString& previous, const QString& next) {
    return endsWithSingleLetterAbbreviation(previous) && startsWithSingleLetterAbbreviation(next);
}

bool TranscriptMerge::isContinuation(const QString& previous, const QString& next) {
    const QString a = core::text::trimmedSpacesAndTabs(previous);
    const QString b = core::text::trimmedSpacesAndTabs(next);
    // Comes before the sentence test, which would take the full stop of "U." for the end of a
    // sentence.
    if (continuesAbbreviation(a, b)) return true;
    if (a.isEmpty()) return true;
    return !endsSentence(Graphemes::last(a));
}

QString TranscriptMerge::join(const QString& previous, const QString& next) {
    const QString a = core::text::trimmedSpacesAndTabs(previous);
    const QString b = core::text::trimmedSpacesAndTabs(next);
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    if (continuesAbbreviation(a, b)) return a + b;
    return a + u' ' + b;
}

bool TranscriptMerge::canMerge(const Session::Segment& previous, const Session::Segment& next) {
    if (previous.track != next.track) return false;
    if (previous.speakerId != next.speakerId) return false;
    if (previous.speaker != next.speaker) return false;
    const bool identified = hasIdentifiedSpeaker(previous);
    // A pause of 11000 ms passes for an identified speaker but not for an unknown one. Overlapping
    // lines give a negative gap, which passes.
    if (difference(next.startMs, previous.endMs) > (identified ? maxGapIdentifiedMs : maxGapUnidentifiedMs))
        return false;
    // Measured from the start of the run, so many short lines cannot chain into one without end.
    if (difference(next.endMs, previous.startMs) > maxSpanMs) return false;
    if (!identified && !isContinuation(previous.text, next.text)) return false;
    // Counts characters as graphemes, without the space join may add.
    return Graphemes::count(previous.text) + Graphemes::count(next.text) <= maxCharacters;
}

std::vector<Session::Segment> TranscriptMerge::merged(const std::vector<Session::Segment>& segments) {
    // Sorting pointers leaves the input untouched and copies a segment only when it opens a run.
    std::vector<const Session::Segment*> sorted;
    sorted.reserve(segments.size());
    for (const Session::Segment& s : segments) sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Session::Segment* a, const Session::Segment* b) { return a->startMs < b->startMs; });

    std::vector<Session::Segment> out;
    out.reserve(sorted.size());
    for (const Session::Segment* s : sorted) {
        // Only the latest run is tried, so a line from another speaker in between ends it for
        // good.
        if (!out.empty() && canMerge(out.back(), *s)) {
            Session::Segment& run = out.back();
            run.text = join(run.text, s->text);
            // A line inside the run may end before the run does; the maximum keeps the end from
            // moving back.
            run.endMs = std::max(run.endMs, s->endMs);
        } else {
            out.push_back(*s);
        }
    }
    return out;
}

}  // namespace sessions
