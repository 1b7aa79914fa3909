/*
 * Turns log-mel frames and a speech mask into one comparable vector per window. The mean spectrum
 * over all speech frames is found first and taken off each frame, so what the whole recording has
 * in common drops out. Overlapping windows then collect sums and squares over their speech frames,
 * and windows with too little speech are left out. A final pass builds two matrices whose rows
 * match the list of kept windows one to one.
 */
#include "speakers/SpeakerEmbeddings.h"

#include <algorithm>
#include <cmath>

namespace speakers {

std::vector<std::size_t> SpeakerEmbeddings::starts(std::size_t frames, const Settings& settings, std::size_t* hopUsed) {
    const std::size_t length = std::max<std::size_t>(settings.windowFrames, 1);
    std::size_t hop = std::max<std::size_t>(settings.hopFrames, 1);
    // Written before the early return as well, so a short input still reports its hop.
    if (hopUsed) *hopUsed = hop;
    if (frames <= length) return frames == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{0};
    const std::size_t span = frames - length;  // the last possible start
    // For a long input the hop grows by a division rounded up. A span of 300000 frames at hop 100
    // could need 3002 windows, so a limit of 2400 raises the hop to 126, which gives 2382 with the
    // tail.
    const std::size_t most = std::max<std::size_t>(settings.maximumWindows, 2);
    // With the tail window, span / hop + 2 windows at most.
    if (span / hop + 2 > most) hop = (span + most - 2) / (most - 2);
    if (hopUsed) *hopUsed = hop;
    std::vector<std::size_t> out;
    for (std::size_t s = 0; s <= span; s += hop) out.push_back(s);
    if (out.back() != span) out.push_back(span);
    return out;
}

SpeakerEmbeddings SpeakerEmbeddings::compute(const LogMelFrontEnd::Features& features, const std::vector<bool>& speech,
                                             const Settings& settings) {
    SpeakerEmbeddings result;
    const auto bands = static_cast<std::size_t>(features.bands);
    // The shorter of the two inputs sets the length, so neither is read past its end.
    const std::size_t frames = std::min(features.frames, speech.size());

    // The recording's mean spectrum over its speech frames.
    std::vector<double> mean(bands, 0.0);
    std::size_t speechCount = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!speech[f]) continue;
        const float* row = features.frame(f);
        for (std::size_t b = 0; b < bands; ++b) mean[b] += row[b];
        ++speechCount;
    }
    // Without speech there is no mean to divide by; the result keeps its empty lists and a hop of
    // 0.
    if (speechCount == 0) return result;
    for (double& m : mean) m /= static_cast<double>(speechCount);

    const std::vector<std::size_t> starts = SpeakerEmbeddings::starts(frames, settings, &result.hopFrames);
    const std::size_t length = std::min(std::max<std::size_t>(settings.windowFrames, 1), frames);
    std::vector<std::vector<float>> rows;
    std::vector<double> sum(bands), squares(bands);
    for (std::size_t start : starts) {
        std::size_t count = 0;
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(squares.begin(), squares.end(), 0.0);
        for (std::size_t f = start; f < start + length; ++f) {
            if (!speech[f]) continue;
            ++count;
            const float* row = features.frame(f);
            for (std::size_t b = 0; b < bands; ++b) {
                const double v = row[b] - mean[b];
                sum[b] += v;
                squares[b] += v * v;
            }
        }
        // With the defaults, a third of 200 frames means 67 speech frames keep a window and 66 do
        // not. The test for zero guards the divisions below even when the required share is 0.
        if (count == 0 || static_cast<double>(count) < settings.minimumSpeechShare * static_cast<double>(length))
            continue;
        std::vector<float> vector(2 * bands);
        for (std::size_t b = 0; b < bands; ++b) {
            const double m = sum[b] / static_cast<double>(count);
            vector[b] = static_cast<float>(m);
            // The spread is the root of the mean square less the squared mean. Rounding can push
            // that slightly below zero for a nearly constant band, and the root would then be NaN.
            vector[bands + b] =
                static_cast<float>(std::sqrt(std::max(squares[b] / static_cast<double>(count) - m * m, 0.0)));
        }
        // Pushed together with the window entry below, which keeps row i and window i the same
        // stretch.
        rows.push_back(std::move(vector));
        result.windows.push_back(Window{start, length, count});
    }

    // The mean half loses its own average (the window's loudness, which says
    // nothing about the voice); the spread half is weighted down so the mean
    // spectrum, which tells voices apart, leads the cosine, while the spread
    // still holds the windows of one voice together.
    const auto half = static_cast<Eigen::Index>(bands);
    result.vectors.resize(static_cast<Eigen::Index>(rows.size()), 2 * half);
    result.spectra.resize(static_cast<Eigen::Index>(rows.size()), half);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Eigen::RowVectorXf v = Eigen::Map<const Eigen::RowVectorXf>(rows[i].data(), 2 * half);
        // Copied before the centring below, because this matrix must keep the loudness.
        result.spectra.row(static_cast<Eigen::Index>(i)) = v.head(half);
        v.head(half).array() -= v.head(half).mean();
        v.tail(half) *= static_cast<float>(settings.spreadWeight);
        const float norm = v.norm();
        // A row of zeros has no direction and is stored as it is instead of being divided by zero.
        if (norm > 0) v /= norm;
        result.vectors.row(static_cast<Eigen::Index>(i)) = v;
    }
    return result;
}

}  // namespace speakers
