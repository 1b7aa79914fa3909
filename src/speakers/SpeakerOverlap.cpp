/*
 * Picks one speaker for a time range by adding up the overlap of each speaker's spans, or by
 * looking up a single instant when the range is empty. No result means that no span touches the
 * range or holds the instant.
 */
#include "speakers/SpeakerOverlap.h"

#include "core/SpanMath.h"

#include <algorithm>
#include <map>

namespace speakers {

std::optional<std::int64_t> SpeakerOverlap::speaker(std::int64_t startMs, std::int64_t endMs,
                                                    const std::vector<Span>& spans) {
    if (spans.empty()) return std::nullopt;
    if (startMs < endMs) {
        std::map<std::int64_t, std::int64_t> totals;  // ascending, so the first maximum is the smaller number
        for (const Span& s : spans) {
            const std::int64_t overlap = core::spanmath::overlap(startMs, endMs, s.startMs, s.endMs);
            // A speaker's separate spans add up, so two of 300 ms beat another speaker's single
            // one of 500 ms.
            if (overlap > 0) totals[s.speakerId] = core::spanmath::addSaturating(totals[s.speakerId], overlap);
        }
        if (totals.empty()) return std::nullopt;
        auto best = totals.begin();
        for (auto it = totals.begin(); it != totals.end(); ++it)
            if (it->second > best->second) best = it;
        return best->first;
    }
    // Spans include their start and exclude their end, so where two spans meet the later one holds
    // the instant.
    for (const Span& s : spans)
        if (s.startMs <= startMs && startMs < s.endMs) return s.speakerId;
    return std::nullopt;
}

}  // namespace speakers
