/*
 * Lets the old lines vote, by duration, on which typed name each new speaker number should carry.
 * Far-end lines with a real name are mapped to a new number through the caller's function and
 * added to that number's tally; the second loop then picks the leading name and tests its share.
 */
#include "speakers/SpeakerNameCarry.h"

#include "core/SpanMath.h"
#include "sessions/SpeakerLabels.h"

namespace speakers {

using sessions::Session;

SpeakerNameCarry::Result SpeakerNameCarry::namesByNewID(const std::vector<Session::Segment>& segments,
                                                        const NewSpeakerID& newSpeakerID) {
    // Per new number: summed duration per label, labels in first-vote order.
    struct Tally {
        std::vector<std::pair<QString, std::int64_t>> labels;
        std::int64_t total = 0;
    };
    std::map<std::int64_t, Tally> tallies;
    for (const Session::Segment& segment : segments) {
        if (segment.track != Session::Track::them || sessions::SpeakerLabels::isPlaceholder(segment.speaker)) continue;
        const std::optional<std::int64_t> id = newSpeakerID(segment);
        // A line without a new number, or one mapped to unidentified speech, casts no vote.
        if (!id || *id == -1) continue;
        const std::int64_t duration = core::spanmath::subtractSaturating(segment.endMs, segment.startMs);
        if (duration < 1) continue;
        Tally& tally = tallies[*id];
        tally.total = core::spanmath::addSaturating(tally.total, duration);
        auto it = std::find_if(tally.labels.begin(), tally.labels.end(),
                               [&](const auto& entry) { return entry.first == segment.speaker; });
        if (it == tally.labels.end())
            tally.labels.emplace_back(segment.speaker, duration);
        else
            it->second = core::spanmath::addSaturating(it->second, duration);
    }

    Result result;
    for (const auto& [id, tally] : tallies) {
        if (tally.total <= 0) continue;
        // Recorded before the majority test, so a number whose votes were split appears here
        // without getting a name.
        result.voted.insert(id);
        // The comparison below is strict, so on equal durations the label seen first stays.
        const auto* best = &tally.labels.front();
        for (const auto& entry : tally.labels)
            if (entry.second > best->second) best = &entry;
        // The share is of named speech alone, as placeholder lines never reach the total: 60 s of
        // 90 s passes, 59 s does not.
        if (static_cast<double>(best->second) / static_cast<double>(tally.total) >= kMajority)
            result.names[id] = best->first;
    }
    return result;
}

}  // namespace speakers
