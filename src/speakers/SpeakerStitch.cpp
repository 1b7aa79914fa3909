/*
 * Replaces the tail of an established span list with a newly diarized window while keeping speaker
 * numbers stable. The numbers are matched against the full established list first, then the old
 * spans are cut at the window's start, and both parts are joined and sorted.
 */
#include "speakers/SpeakerStitch.h"

#include <algorithm>
#include <tuple>

namespace speakers {

std::map<std::int64_t, std::int64_t> SpeakerStitch::remap(const std::vector<Span>& window,
                                                          const std::vector<Span>& established) {
    return transcription::remapSpeakers(window, established);
}

std::vector<Span> SpeakerStitch::merged(const std::vector<Span>& established, const std::vector<Span>& window,
                                        std::int64_t windowStartMs) {
    // A window from the very start replaces everything and keeps its own numbers.
    if (windowStartMs <= 0) return window;
    // Must use the uncut spans: the shared time that pairs old and new speakers lies after the
    // window's start.
    const std::map<std::int64_t, std::int64_t> mapping = remap(window, established);
    std::vector<Span> out;
    out.reserve(established.size() + window.size());
    for (const Span& s : established) {
        if (s.startMs >= windowStartMs) continue;
        Span kept = s;
        // With a window at 10000, an old span 8000 to 12000 ends at 10000.
        kept.endMs = std::min(kept.endMs, windowStartMs);
        out.push_back(kept);
    }
    for (const Span& s : window) {
        Span moved = s;
        if (auto it = mapping.find(s.speakerId); it != mapping.end()) moved.speakerId = it->second;
        out.push_back(moved);
    }
    std::stable_sort(out.begin(), out.end(), [](const Span& a, const Span& b) {
        return std::tie(a.startMs, a.endMs) < std::tie(b.startMs, b.endMs);
    });
    return out;
}

}  // namespace speakers
