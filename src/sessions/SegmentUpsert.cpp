#include "sessions/SegmentUpsert.h"

#include "sessions/SpeakerLabels.h"

#include <limits>
#include <optional>
#include <utility>

namespace sessions {

namespace {

// Whether a held line can lend its name and person link to the incoming one.
bool lendsName(const Session::Segment& held, const Session::Segment& segment) {
    return held.speakerId == segment.speakerId && held.track == segment.track &&
           !SpeakerLabels::isPlaceholder(held.speaker);
}

bool takesName(const Session::Segment& segment) { return segment.speakerId && *segment.speakerId >= 0; }

Session::Segment relabelledBy(const Session::Segment& segment, const Session::Segment* donor) {
    Session::Segment result = segment;
    if (!donor) return result;
    if (SpeakerLabels::isPlaceholder(result.speaker)) result.speaker = donor->speaker;
    // The person link follows the speaker number, even over a name of its own.
    result.personId = donor->personId;
    return result;
}

template <class Lines>
Session::Segment relabelledIn(const Session::Segment& segment, const Lines& toMatch) {
    if (!takesName(segment)) return segment;
    for (const Session::Segment& held : toMatch)
        if (lendsName(held, segment)) return relabelledBy(segment, &held);
    return segment;
}

bool startsAlike(const Session::Segment& held, const Session::Segment& segment, std::int64_t startEpsilonMs) {
    if (held.track != segment.track) return false;
    std::int64_t delta;
    if (__builtin_sub_overflow(held.startMs, segment.startMs, &delta)) return false;  // far apart
    return delta != std::numeric_limits<std::int64_t>::min() && (delta < 0 ? -delta : delta) <= startEpsilonMs;
}

// Reads the lines without writing, so that a shared list copies only the
// chunk of the line that changes. One walk finds both the line to update and
// the line that lends the incoming one its speaker's name.
template <class Lines>
bool upsertInto(const Session::Segment& segment, Lines& into, std::int64_t startEpsilonMs) {
    const bool wantsName = takesName(segment);
    const Session::Segment* donor = nullptr;
    std::optional<std::size_t> match;
    std::size_t index = 0;
    for (const Session::Segment& held : std::as_const(into)) {
        const std::size_t at = index++;
        if (wantsName && !donor && lendsName(held, segment)) donor = &held;
        if (!match && startsAlike(held, segment, startEpsilonMs)) match = at;
        if (match && (donor || !wantsName)) break;
    }
    const Session::Segment incoming = relabelledBy(segment, donor);
    if (!match) {
        into.push_back(incoming);
        return true;
    }
    const Session::Segment& found = std::as_const(into)[*match];
    const bool wordsChanged = incoming.words && found.words != incoming.words;
    // Without a speaker number the incoming line says nothing about the speaker.
    const bool speakerChanged =
        incoming.speakerId && (found.speakerId != incoming.speakerId || found.speaker != incoming.speaker ||
                               found.personId != incoming.personId);
    if (found.text == incoming.text && found.endMs == incoming.endMs && !wordsChanged && !speakerChanged) return false;
    Session::Segment& held = into[*match];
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
