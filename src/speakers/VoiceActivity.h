#pragma once
// Which frames hold speech, from their energies alone: loud enough above the
// recording's quiet floor and not too far below its loudest frame, with
// short pauses bridged and short bursts dropped.
#include <cstddef>
#include <vector>

namespace speakers {

struct VoiceActivity {
    VoiceActivity() = delete;

    struct Settings {
        double floorPercentile = 0.10;
        double aboveFloorDb = 10.0;
        double belowPeakDb = 35.0;
        std::size_t bridgeFrames = 30;    // non-speech runs this long or shorter become speech
        std::size_t shortestFrames = 10;  // speech runs shorter than this are dropped
    };

    static std::vector<bool> speechFrames(const std::vector<float>& energyDb, const Settings& settings);

    // Runs of equal values: gaps of `false` between two `true` runs that are
    // at most `bridge` long become `true`; then `true` runs shorter than
    // `shortest` become `false`.
    static void bridgeAndDrop(std::vector<bool>& flags, std::size_t bridge, std::size_t shortest);
};

}  // namespace speakers
