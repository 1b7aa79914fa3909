#include "sessions/SegmentUpsert.h"

#include "sessions/SpeakerLabels.h"

#include <limits>

namespace sessions {

Session::Segment SegmentUpsert::relabelled(const Session::Segment& segment,
                                           const std::vector<Session::Segment>& toMatch) {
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

bool SegmentUpsert::upsert(const Session::Segment& segment, std::vector<Session::Segment>& into,
                           std::int64_t startEpsilonMs) {
    const Session::Segment incoming = relabelled(segment, into);
    for (Session::Segment& held : into) {
        if (held.track != incoming.track) continue;
        std::int64_t delta;
        if (__builtin_sub_overflow(held.startMs, incoming.startMs, &delta)) continue;  // far apart
        if (delta == std::numeric_limits<std::int64_t>::min() || (delta < 0 ? -delta : delta) > startEpsilonMs)
            continue;

        const bool wordsChanged = incoming.words && held.words != incoming.words;
        // Without a speaker number the incoming line says nothing about the speaker.
        const bool speakerChanged =
            incoming.speakerId && (held.speakerId != incoming.speakerId || held.speaker != incoming.speaker ||
                                   held.personId != incoming.personId);
        if (held.text == incoming.text && held.endMs == incoming.endMs && !wordsChanged && !speakerChanged)
            return false;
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

}  // namespace sessions
