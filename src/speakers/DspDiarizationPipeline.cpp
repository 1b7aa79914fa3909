#include "speakers/DspDiarizationPipeline.h"

#include "speakers/AverageLinkage.h"
#include "speakers/SameVoiceMerge.h"
#include "speakers/SpeakerEmbeddings.h"
#include "speakers/SpeakerTurns.h"
#include "speakers/VoiceActivity.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace speakers {

namespace {

// How typical each window is of its cluster: the cosine to the cluster's mean
// direction. Windows that straddle two voices sit far from it; a window left
// on its own counts as least typical.
std::vector<float> typicality(const SpeakerEmbeddings& embeddings, const std::vector<int>& clusters) {
    const Eigen::MatrixXf& v = embeddings.vectors;
    const int count = clusters.empty() ? 0 : *std::max_element(clusters.begin(), clusters.end()) + 1;
    Eigen::MatrixXf centroids = Eigen::MatrixXf::Zero(count, v.cols());
    for (std::size_t w = 0; w < clusters.size(); ++w)
        if (clusters[w] >= 0) centroids.row(clusters[w]) += v.row(static_cast<Eigen::Index>(w));
    centroids.rowwise().normalize();
    std::vector<float> out(clusters.size(), -2.0f);
    for (std::size_t w = 0; w < clusters.size(); ++w)
        if (clusters[w] >= 0) out[w] = v.row(static_cast<Eigen::Index>(w)).dot(centroids.row(clusters[w]));
    return out;
}

// One label per speech frame from the windows' clusters: the label most of
// the covering windows have; on a tie, the window most typical of its
// cluster, then the one whose centre is nearest (then the earlier one). A
// speech frame no kept window covers takes the nearest window within reach
// (which matters once the hop has grown past the window length), or -1.
std::vector<int> frameLabels(const std::vector<bool>& speech, const SpeakerEmbeddings& embeddings,
                             const std::vector<int>& clusters, std::size_t reach) {
    const std::vector<float> typical = typicality(embeddings, clusters);
    std::vector<int> labels(speech.size(), SpeakerTurns::kNoSpeech);
    const auto& windows = embeddings.windows;
    std::size_t lo = 0;  // first window that may still cover the frame
    std::map<int, int> votes;
    for (std::size_t f = 0; f < speech.size(); ++f) {
        if (!speech[f]) continue;
        while (lo < windows.size() && windows[lo].firstFrame + windows[lo].frames <= f) ++lo;
        const double centre = static_cast<double>(f) + 0.5;
        votes.clear();
        int bestVotes = 0;
        for (std::size_t w = lo; w < windows.size() && windows[w].firstFrame <= f; ++w)
            bestVotes = std::max(bestVotes, ++votes[clusters[w]]);
        std::optional<std::size_t> chosen;
        double chosenDistance = 0;
        const auto consider = [&](std::size_t w) {
            const double distance = std::abs(windows[w].centreFrame() - centre);
            if (!chosen || typical[w] > typical[*chosen] ||
                (typical[w] == typical[*chosen] && distance < chosenDistance)) {
                chosen = w;
                chosenDistance = distance;
            }
        };
        if (bestVotes > 0) {
            for (std::size_t w = lo; w < windows.size() && windows[w].firstFrame <= f; ++w)
                if (votes[clusters[w]] == bestVotes) consider(w);
        } else {
            // Uncovered: the nearer neighbour on either side.
            for (std::size_t w : {lo - 1, lo}) {
                if (w >= windows.size()) continue;  // also lo - 1 wrapping below 0
                const double distance = std::abs(windows[w].centreFrame() - centre);
                if (!chosen || distance < chosenDistance) {
                    chosen = w;
                    chosenDistance = distance;
                }
            }
            if (chosen && chosenDistance > static_cast<double>(reach)) chosen.reset();
        }
        labels[f] = chosen ? clusters[*chosen] : -1;
    }
    return labels;
}

}  // namespace

DspDiarizationPipeline::DspDiarizationPipeline(DiarizerParameters parameters)
    : parameters_(parameters),
      frontEnd_(parameters.frontEnd) {}

DiarizationPipelineFactory DspDiarizationPipeline::factory(DiarizerParameters parameters) {
    return [parameters] { return std::make_shared<const DspDiarizationPipeline>(parameters); };
}

std::size_t DspDiarizationPipeline::frames(double seconds) const {
    const double hop = static_cast<double>(parameters_.frontEnd.hopSamples) / parameters_.frontEnd.sampleRate;
    return static_cast<std::size_t>(std::llround(std::max(seconds, 0.0) / hop));
}

DiarizationResult DspDiarizationPipeline::run(std::span<const float> samples) const {
    const LogMelFrontEnd::Features features = frontEnd_.compute(samples);

    VoiceActivity::Settings activity;
    activity.floorPercentile = parameters_.floorPercentile;
    activity.aboveFloorDb = parameters_.aboveFloorDb;
    activity.belowPeakDb = parameters_.belowPeakDb;
    activity.bridgeFrames = frames(parameters_.bridgeSpeechGapSeconds);
    activity.shortestFrames = frames(parameters_.shortestSpeechSeconds);
    const std::vector<bool> speech = VoiceActivity::speechFrames(features.energyDb, activity);

    SpeakerEmbeddings::Settings windowing;
    windowing.windowFrames = std::max<std::size_t>(frames(parameters_.embeddingWindowSeconds), 1);
    windowing.hopFrames = std::max<std::size_t>(frames(parameters_.embeddingHopSeconds), 1);
    windowing.minimumSpeechShare = parameters_.minimumSpeechShare;
    windowing.maximumWindows = parameters_.maximumWindows;
    windowing.spreadWeight = parameters_.spreadWeight;
    const SpeakerEmbeddings embeddings = SpeakerEmbeddings::compute(features, speech, windowing);

    std::vector<double> weights;
    weights.reserve(embeddings.windows.size());
    for (const SpeakerEmbeddings::Window& window : embeddings.windows)
        weights.push_back(static_cast<double>(window.speechFrames));
    const std::vector<int> clusters =
        SameVoiceMerge::merged(AverageLinkage::cluster(embeddings.vectors, parameters_.clusterThreshold),
                               embeddings.spectra, weights, parameters_.sameVoiceDistance);
    const std::size_t reach = std::max(windowing.windowFrames, embeddings.hopFrames);
    std::vector<int> labels = frameLabels(speech, embeddings, clusters, reach);

    SpeakerTurns::Settings turns;
    turns.bridgeFrames = frames(parameters_.bridgeSpeakerGapSeconds);
    turns.shortestFrames = frames(parameters_.shortestSpanSeconds);
    turns.frameSeconds = static_cast<double>(parameters_.frontEnd.hopSamples) / parameters_.frontEnd.sampleRate;
    turns.firstFrameSeconds =
        (parameters_.frontEnd.windowSamples - parameters_.frontEnd.hopSamples) / 2.0 / parameters_.frontEnd.sampleRate;
    return SpeakerTurns::turns(std::move(labels), turns);
}

}  // namespace speakers
