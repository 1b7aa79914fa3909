/*
 * Turns per-frame energies into speech flags in two passes. A single threshold for the whole
 * recording is set from its quiet floor and its peak, then the raw flags are smoothed in place, so
 * a frame's result depends on its neighbours too.
 */
#include "speakers/VoiceActivity.h"

#include <algorithm>

namespace speakers {

std::vector<bool> VoiceActivity::speechFrames(const std::vector<float>& energyDb, const Settings& settings) {
    std::vector<bool> speech(energyDb.size(), false);
    if (energyDb.empty()) return speech;
    std::vector<float> sorted = energyDb;
    // Scaling by size − 1 keeps the rank in bounds for percentiles from 0 to 1; 50 frames at 0.10
    // give 4.9, cut to index 4, the fifth smallest.
    const auto rank = static_cast<std::size_t>(settings.floorPercentile * static_cast<double>(sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end());
    const double floor = sorted[rank];
    const double peak = *std::max_element(energyDb.begin(), energyDb.end());
    // The stricter bound wins: with the defaults, floor −60 and peak −20 give max(−50, −55) = −50.
    const double threshold = std::max(floor + settings.aboveFloorDb, peak - settings.belowPeakDb);
    for (std::size_t i = 0; i < energyDb.size(); ++i) speech[i] = energyDb[i] > threshold;
    bridgeAndDrop(speech, settings.bridgeFrames, settings.shortestFrames);
    return speech;
}

void VoiceActivity::bridgeAndDrop(std::vector<bool>& flags, std::size_t bridge, std::size_t shortest) {
    const std::size_t n = flags.size();
    // Bridge: a false run with true on both sides.
    std::size_t i = 0;
    while (i < n && !flags[i]) ++i;
    while (i < n) {
        while (i < n && flags[i]) ++i;
        const std::size_t gapStart = i;
        while (i < n && !flags[i]) ++i;
        // A gap that reaches the end has no speech after it, so it stays false.
        if (i < n && i - gapStart <= bridge)
            std::fill(flags.begin() + static_cast<std::ptrdiff_t>(gapStart),
                      flags.begin() + static_cast<std::ptrdiff_t>(i), true);
    }
    // Drop short true runs.
    i = 0;
    // Runs after bridging, so with the defaults two 6-frame bursts 5 frames apart survive as one
    // run of 17.
    while (i < n) {
        while (i < n && !flags[i]) ++i;
        const std::size_t runStart = i;
        while (i < n && flags[i]) ++i;
        if (i - runStart > 0 && i - runStart < shortest)
            std::fill(flags.begin() + static_cast<std::ptrdiff_t>(runStart),
                      flags.begin() + static_cast<std::ptrdiff_t>(i), false);
    }
}

}  // namespace speakers
