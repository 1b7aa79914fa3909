/*
 * Maps millisecond speaker spans onto the 1767 mask frames of a 30 s window and keeps the frames
 * where exactly one known speaker talks. Spans are first painted into one bitmap per speaker, then
 * the bitmaps are compared frame by frame. The accumulator later combines embeddings weighted by
 * the seconds such masks yield.
 */
#include "speakers/VoiceEmbedding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace speakers {

namespace {

// Integer division truncates towards zero, which already rounds a negative quotient up; only
// positive remainders need the extra one.
std::int64_t ceilDiv(std::int64_t n, std::int64_t d) {  // d > 0
    const std::int64_t q = n / d;
    return (n % d != 0 && n > 0) ? q + 1 : q;
}

// t − start, saturated instead of overflowing.
std::int64_t offsetFrom(std::int64_t start, std::int64_t t) {
    std::int64_t d = 0;
    // The subtraction can overflow only when the signs differ, so comparing the operands tells
    // which end to saturate to.
    if (__builtin_sub_overflow(t, start, &d)) return t > start ? INT64_MAX : INT64_MIN;
    return d;
}

}  // namespace

// An offset of 1000 ms gives 3504000 / 60000 = 58.4, so frame 59; offset 0 gives −0.5, so frame 0.
std::int64_t VoiceEmbedding::frameBoundary(std::int64_t offsetMs) {
    // Beyond a window's reach either way the frame is clamped anyway; bounding
    // the offset keeps the products in range.
    const std::int64_t d = std::clamp<std::int64_t>(offsetMs, -1000000, 1000000);
    // offset·1767/30000 − 1/2 = (3534·offset − 30000) / 60000
    return ceilDiv(3534 * d - 30000, 60000);
}

std::vector<double> VoiceEmbedding::windowStarts(double totalSeconds) {
    std::vector<double> starts;
    if (!std::isfinite(totalSeconds) || totalSeconds <= 0) return starts;
    for (double s = 0; s < totalSeconds; s += kWindowSeconds) starts.push_back(s);
    return starts;
}

std::vector<VoiceEmbedding::Mask> VoiceEmbedding::masks(const std::vector<Span>& spans, double windowStartSeconds) {
    constexpr std::size_t kFrames = kFramesPerWindow;
    const auto windowMs = static_cast<std::int64_t>(std::llround(windowStartSeconds * 1000.0));
    std::vector<bool> noSpeaker(kFrames, false);
    std::map<std::int64_t, std::vector<bool>> bySpeaker;

    for (const Span& span : spans) {
        // Spans are half-open here: one that ends exactly at the window start, or starts exactly
        // at its end, is left out.
        if (!(windowMs < span.endMs && windowMs + kWindowSeconds * 1000 > span.startMs)) continue;
        const std::int64_t f0 = frameBoundary(offsetFrom(windowMs, span.startMs));
        const std::int64_t f1 = frameBoundary(offsetFrom(windowMs, span.endMs));
        // A span starting in the window's last few milliseconds can round to frame 1767, one past
        // the end.
        if (f0 > kFramesPerWindow - 1) continue;
        const std::int64_t first = std::max<std::int64_t>(f0, 0);
        // The end boundary is exclusive, so a span ending at 1000 ms stops at frame 58 and one
        // starting there begins at 59, without overlap.
        const std::int64_t last = std::min<std::int64_t>(f1 - 1, kFramesPerWindow - 1);
        // Very short spans can cover no frame: 1000 to 1010 ms has both boundaries at 59.
        if (last < first) continue;
        // A speaker's spans share one bitmap, so overlapping spans of the same speaker count as
        // one talker.
        std::vector<bool>& target =
            span.speakerId == -1 ? noSpeaker : bySpeaker.try_emplace(span.speakerId, kFrames, false).first->second;
        std::fill(target.begin() + first, target.begin() + last + 1, true);
    }
    if (bySpeaker.empty()) return {};

    std::vector<int> talkers(kFrames, 0);
    for (const auto& [speaker, frames] : bySpeaker)
        for (std::size_t f = 0; f < kFrames; ++f) talkers[f] += frames[f] ? 1 : 0;

    std::vector<Mask> out;
    for (const auto& [speaker, frames] : bySpeaker) {
        Mask mask{speaker, std::vector<float>(kFrames, 0.0f), 0};
        int active = 0;
        for (std::size_t f = 0; f < kFrames; ++f) {
            if (frames[f] && talkers[f] == 1 && !noSpeaker[f]) {
                mask.frames[f] = 1.0f;
                ++active;
            }
        }
        mask.activeSeconds = active * 30.0 / kFramesPerWindow;  // whole seconds come out exact
        // The 2 s minimum takes 118 frames, as 117 come to about 1.99 s.
        if (mask.activeSeconds >= kMinimumMaskSeconds) out.push_back(std::move(mask));
    }
    // Must come before the cut below, so that the speakers dropped are those with the least
    // speech.
    std::stable_sort(out.begin(), out.end(), [](const Mask& a, const Mask& b) {
        if (a.activeSeconds != b.activeSeconds) return a.activeSeconds > b.activeSeconds;
        return a.speakerId < b.speakerId;
    });
    if (out.size() > kMaximumMasks) out.resize(kMaximumMasks);
    return out;
}

void VoiceEmbedding::Accumulator::add(std::span<const float> vector, double weightSeconds) {
    if (sum.empty()) sum.assign(vector.size(), 0.0f);
    // Returning before `seconds` grows keeps a rejected vector out of the weight total as well.
    if (sum.size() != vector.size()) return;
    const auto weight = static_cast<float>(weightSeconds);
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += vector[i] * weight;
    seconds += weightSeconds;
}

}  // namespace speakers
