#pragma once
// The version row's hidden way to the developer page: five clicks, each at
// most 2.5 s after the one before it on the monotonic clock; a longer pause
// makes the next click the first of a new series.
#include <cstdint>
#include <optional>

namespace ui::settings {

struct VersionUnlock {
    static constexpr std::int64_t kMaxGapMs = 2500;
    static constexpr int kClicks = 5;

    int count = 0;
    std::optional<std::int64_t> lastClickMs;

    // Counts a qualifying click at `nowMs`; true when it completes a series
    // (the counter then starts over).
    bool click(std::int64_t nowMs) {
        if (lastClickMs && nowMs - *lastClickMs > kMaxGapMs) count = 0;
        lastClickMs = nowMs;
        if (++count < kClicks) return false;
        count = 0;
        lastClickMs.reset();
        return true;
    }
};

}  // namespace ui::settings
