/*
 * Pairs two speaker numberings by how long their speech coincides, and keeps the span list that
 * such a comparison needs. remapSpeakers sums the overlap for every new and old speaker, drops the
 * small sums, lets the largest remaining pair win and then hands out unused numbers. Both
 * functions work only on their arguments, so the caller owns the lists and must keep them on one
 * clock.
 */
#include "transcription/SpeakerSpan.h"

#include "core/SpanMath.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace transcription {

namespace {

// Key of the overlap totals; std::map needs the ordering, which compares newId first and then
// oldId.
struct Pairing {
    std::int64_t newId = 0;
    std::int64_t oldId = 0;
    friend auto operator<=>(const Pairing&, const Pairing&) = default;
};

}  // namespace

std::map<std::int64_t, std::int64_t> remapSpeakers(const std::vector<SpeakerSpan>& window,
                                                   const std::vector<SpeakerSpan>& established) {
    std::map<std::int64_t, std::int64_t> mapping;
    std::set<std::int64_t> newIds;
    for (const SpeakerSpan& s : window) {
        if (s.speakerId == -1)
            mapping[-1] = -1;
        else
            newIds.insert(s.speakerId);
    }
    if (newIds.empty()) return mapping;

    std::set<std::int64_t> establishedIds;
    for (const SpeakerSpan& s : established)
        if (s.speakerId != -1) establishedIds.insert(s.speakerId);
    // With nobody to match against, the window keeps its own numbers: 3 stays 3 instead of being
    // renumbered from 0.
    if (establishedIds.empty()) {
        for (std::int64_t id : newIds) mapping[id] = id;
        return mapping;
    }

    std::map<Pairing, std::int64_t> totals;
    for (const SpeakerSpan& n : window) {
        if (n.speakerId == -1) continue;
        for (const SpeakerSpan& o : established) {
            if (o.speakerId == -1) continue;
            const std::int64_t shared = core::spanmath::overlap(n.startMs, n.endMs, o.startMs, o.endMs);
            if (shared > 0) {
                // Two speakers may meet in many spans, so their overlaps add up: 1200 ms and 900
                // ms give 2100 ms, which passes the 2000 ms minimum although neither does alone.
                std::int64_t& total = totals[Pairing{n.speakerId, o.speakerId}];
                total = core::spanmath::addSaturating(total, shared);
            }
        }
    }
    std::vector<std::pair<Pairing, std::int64_t>> ordered;
    for (const auto& entry : totals)
        if (entry.second >= kMinimumSpeakerPairingMs) ordered.push_back(entry);
    // Negating the total puts the longest first; equal totals fall back to the smaller ids, so the
    // outcome does not depend on the order of the spans.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::tuple(-a.second, a.first.newId, a.first.oldId) <
               std::tuple(-b.second, b.first.newId, b.first.oldId);
    });

    std::set<std::int64_t> taken;
    // With totals 1 to 5 of 9000, 2 to 5 of 8000 and 2 to 6 of 3000, speaker 1 takes 5, the second
    // pair is skipped because 5 is gone, and 2 becomes 6.
    for (const auto& [pairing, total] : ordered) {
        if (mapping.contains(pairing.newId) || taken.contains(pairing.oldId)) continue;
        mapping[pairing.newId] = pairing.oldId;
        taken.insert(pairing.oldId);
    }
    // Established numbers count as used even when unmatched, so a newcomer is not mistaken for
    // somebody who is silent in this window: with 0 and 1 established, it gets 2.
    taken.insert(establishedIds.begin(), establishedIds.end());
    for (const auto& entry : mapping) taken.insert(entry.second);
    std::int64_t fresh = 0;
    for (std::int64_t id : newIds) {
        if (mapping.contains(id)) continue;
        while (taken.contains(fresh)) ++fresh;
        mapping[id] = fresh;
        taken.insert(fresh);
    }
    return mapping;
}

void rememberSpan(std::vector<SpeakerSpan>& spans, const SpeakerSpan& span, std::int64_t keepMs) {
    const auto same =
        std::find_if(spans.rbegin(), spans.rend(), [&](const SpeakerSpan& s) { return s.startMs == span.startMs; });
    if (same != spans.rend())
        *same = span;
    else
        spans.push_back(span);
    // The limit is inclusive: a span ending at 100000 with keepMs 60000 drops those that ended
    // before 40000 and keeps one that ended exactly there.
    const std::int64_t oldest = core::spanmath::subtractSaturating(span.endMs, keepMs);
    std::erase_if(spans, [&](const SpeakerSpan& s) { return s.endMs < oldest; });
}

}  // namespace transcription
