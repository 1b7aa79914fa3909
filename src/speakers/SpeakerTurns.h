#pragma once
// From per-frame speaker numbers to turns: short pauses within one speaker
// are bridged, short turns dropped, speakers lettered A, B, … in order of
// first appearance.
#include "speakers/DiarizationPipeline.h"

#include <cstddef>
#include <vector>

namespace speakers {

struct SpeakerTurns {
    SpeakerTurns() = delete;

    static constexpr int kNoSpeech = -2;  // a frame nobody speaks in; -1 is unidentified speech

    struct Settings {
        std::size_t bridgeFrames = 50;      // 0.5 s
        std::size_t shortestFrames = 25;    // 0.25 s
        double frameSeconds = 0.01;         // the hop
        double firstFrameSeconds = 0.0075;  // where frame 0's hop-long slice starts
    };

    // "A" … "Z", then "AA", "AB", … (which the span conversion treats as unidentified).
    static QString letters(int index);
    // The name of speech nobody was matched to.
    static QString unidentified() { return QStringLiteral("<NA>"); }

    // One label per frame: a cluster number, -1 or kNoSpeech.
    static DiarizationResult turns(std::vector<int> frameLabels, const Settings& settings);
};

}  // namespace speakers
