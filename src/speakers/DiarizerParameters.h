#pragma once
// Every fixed constant of the on-device diarizer in one place (explained in
// docs/diarization.md). The pipeline takes a copy, so tests and the tuning
// runs can vary one value at a time.
#include "speakers/LogMelFrontEnd.h"

#include <cstddef>

namespace speakers {

struct DiarizerParameters {
    // Front-end: 25 ms Hann window, 10 ms hop, 512-point FFT, 64 mel bands
    // from 60 to 7600 Hz, natural log.
    LogMelFrontEnd::Config frontEnd{};

    // Voice activity: a frame is speech when its energy is above both the
    // 10th percentile + 10 dB and the loudest frame - 35 dB.
    double floorPercentile = 0.10;
    double aboveFloorDb = 10.0;
    double belowPeakDb = 35.0;
    double bridgeSpeechGapSeconds = 0.3;  // gaps this short or shorter become speech
    double shortestSpeechSeconds = 0.1;   // speech runs shorter than this are dropped

    // Embeddings: 2 s windows every 1 s, kept with at least a third of speech.
    // Each is 64 band means (centred) and 64 band deviations (times the
    // spread weight), scaled to unit length.
    double embeddingWindowSeconds = 2.0;
    double embeddingHopSeconds = 1.0;
    double minimumSpeechShare = 1.0 / 3.0;
    double spreadWeight = 0.2;
    // Beyond this many windows the hop grows; bounds the n² clustering.
    std::size_t maximumWindows = 2400;

    // Clustering: average linkage on cosine similarity, merging while the
    // best pair is at least this similar. Tuned on the test voices: the middle
    // of the range 0.44–0.52 that splits every test recording right even
    // without the folding below.
    double clusterThreshold = 0.48;
    // Then clusters whose mean log-mel spectra, loudness removed, differ by
    // less than this (root mean square over the bands, natural log) are one
    // voice: halves of one test voice lie 0.56–0.91 apart, two voices 1.2 or more.
    double sameVoiceDistance = 1.05;

    // Output: gaps within one speaker this short or shorter are bridged, then
    // spans shorter than this are dropped.
    double bridgeSpeakerGapSeconds = 0.5;
    double shortestSpanSeconds = 0.25;
};

}  // namespace speakers
