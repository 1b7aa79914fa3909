#include "sessions/SegmentUpsert.h"

#include "sessions/SpeakerLabels.h"

#include <limits>
#include <utility>

namespace sessions {

namespace {

template <class Lines>
Session::Segment relabelledIn(const Session::Segment& segment, const Lines& toMatch) {
    if (!segment.speakerId || *segment.speakerId < 0) return segment;
    const Session::Segment* donor = nullptr;
    for (const Session::Segment& held : toMatch) {
        if (held.speakerId == segment.speakerId && held.track == segment.track &&
            !SpeakerLabels::isPlaceholder(held.speaker)) {
            donor = &held;
            break;
        }
    }
    Session::Segment result = segment;
    if (!donor) return result;
    if (SpeakerLabels::isPlaceholder(result.speaker)) result.speaker = donor->speaker;
    // The person link follows the speaker number, even over a name of its own.
    result.personId = donor->personId;
    return result;
}

// Reads the lines without writing, so that a shared list copies only the
// chunk of the line that changes.
template <class Lines>
bool upsertInto(const Session::Segment& segment, Lines& into, std::int64_t startEpsilonMs) {
    const Session::Segment incoming = relabelledIn(segment, std::as_const(into));
    std::size_t index = 0;
    for (const Session::Segment& found : std::as_const(into)) {
        const std::size_t at = index++;
        if (found.track != incoming.track) continue;
        std::int64_t delta;
        if (__builtin_sub_overflow(found.startMs, incoming.startMs, &delta)) continue;  // far apart
        if (delta == std::numeric_limits<std::int64_t>::min() || (delta < 0 ? -delta : delta) > startEpsilonMs)
            continue;

        const bool wordsChanged = incoming.words && found.words != incoming.words;
        // Without a speaker number the incoming line says nothing about the speaker.
        const bool speakerChanged =
            incoming.speakerId && (found.speakerId != incoming.speakerId || found.speaker != incoming.speaker ||
                                   found.personId != incoming.personId);
        if (found.text == incoming.text && found.endMs == incoming.endMs && !wordsChanged && !speakerChanged)
            return false;
        Session::Segment& held = into[at];
        held.text = incoming.text;
        held.endMs = incoming.endMs;
        if (incoming.words) held.words = incoming.words;
        if (incoming.speakerId) {
            held.speakerId = incoming.speakerId;
            held.speaker = incoming.speaker;
            held.personId = incoming.personId;
        }
        return true;
    }
    into.push_back(incoming);
    return true;
}

}  // namespace

Session::Segment SegmentUpsert::relabelled(const Session::Segment& segment,
                                           const std::vector<Session::Segment>& toMatch) {
    return relabelledIn(segment, toMatch);
}

Session::Segment SegmentUpsert::relabelled(const Session::Segment& segment, const Session::Transcript& toMatch) {
    return relabelledIn(segment, toMatch);
}

bool SegmentUpsert::upsert(const Session::Segment& segment, std::vector<Session::Segment>& into,
                           std::int64_t startEpsilonMs) {
    return upsertInto(segment, into, startEpsilonMs);
}

bool SegmentUpsert::upsert(const Session::Segment& segment, Session::Transcript& into, std::int64_t startEpsilonMs) {
    return upsertInto(segment, into, startEpsilonMs);
}

}  // namespace sessions
