#pragma once
// One embedding per short stretch of a recording: each mel band's mean and
// standard deviation over the stretch's speech frames, after the recording's
// own mean spectrum is taken away; the means centred, the deviations
// weighted, the whole scaled to unit length.
#include "speakers/LogMelFrontEnd.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace speakers {

struct SpeakerEmbeddings {
    struct Settings {
        std::size_t windowFrames = 200;  // 2 s
        std::size_t hopFrames = 100;     // 1 s
        double minimumSpeechShare = 1.0 / 3.0;
        std::size_t maximumWindows = 2400;
        double spreadWeight = 0.2;
    };

    struct Window {
        std::size_t firstFrame = 0;
        std::size_t frames = 0;
        std::size_t speechFrames = 0;
        double centreFrame() const { return static_cast<double>(firstFrame) + static_cast<double>(frames) / 2.0; }
    };

    std::vector<Window> windows;  // kept windows, ascending start
    Eigen::MatrixXf vectors;      // one unit-length (or zero) row per kept window
    Eigen::MatrixXf spectra;      // per kept window: each band's mean, less the recording's (loudness kept)
    std::size_t hopFrames = 0;    // the hop used, grown for long inputs

    // Window starts over `frames` frames: every hop while a whole window fits,
    // plus one ending at the last frame when the hops leave a tail; at most
    // `maximumWindows` (the hop grows instead).
    static std::vector<std::size_t> starts(std::size_t frames, const Settings& settings,
                                           std::size_t* hopUsed = nullptr);

    static SpeakerEmbeddings compute(const LogMelFrontEnd::Features& features, const std::vector<bool>& speech,
                                     const Settings& settings);
};

}  // namespace speakers
