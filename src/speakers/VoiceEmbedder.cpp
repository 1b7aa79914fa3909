/*
 * Walks the recording window by window, asks the model for one embedding per speaker mask, and
 * gathers them per speaker across windows. Only after the last window are the sums turned into
 * voices, so a throw on the way loses everything gathered.
 */
#include "speakers/VoiceEmbedder.h"

#include "speakers/VoiceEmbedding.h"
#include "speakers/VoiceMath.h"

namespace speakers {

VoiceEmbedder::Voices VoiceEmbedder::clusterEmbeddings(const VoiceAudioSource& audio, const std::vector<Span>& spans,
                                                       std::stop_token stop) const {
    std::map<std::int64_t, VoiceEmbedding::Accumulator> accumulators;
    for (double start : VoiceEmbedding::windowStarts(audio.totalSeconds())) {
        if (stop.stop_requested()) throw VoiceEmbeddingCancelled();
        const std::vector<VoiceEmbedding::Mask> masks = VoiceEmbedding::masks(spans, start);
        // Checked before reading audio, so a window without a usable mask costs no read and no
        // model run.
        if (masks.empty()) continue;
        std::optional<std::vector<float>> window = audio.samples(start, VoiceEmbedding::kWindowSeconds);
        if (!window || window->empty()) continue;
        // The last window may run past the end of the recording; zeros fill it up to the full
        // 480000 samples.
        window->resize(VoiceEmbedding::kWindowSamples, 0.0f);

        std::vector<std::vector<float>> frames;
        frames.reserve(masks.size());
        for (const VoiceEmbedding::Mask& mask : masks) frames.push_back(mask.frames);
        const std::vector<std::vector<float>> embeddings = model_->embed(*window, frames);

        // Embeddings are matched to masks by position, so the order of `frames` must stay that of
        // `masks`.
        for (std::size_t i = 0; i < masks.size() && i < embeddings.size(); ++i) {
            const std::optional<std::vector<float>> unit = VoiceMath::normalized(embeddings[i]);
            if (!unit) continue;
            accumulators[masks[i].speakerId].add(*unit, masks[i].activeSeconds);
        }
    }

    Voices voices;
    for (const auto& [speaker, accumulator] : accumulators) {
        if (!(accumulator.seconds > 0) || accumulator.seconds < VoiceEmbedding::kMinimumSpeakerSeconds) continue;
        // Rescaling the sum makes dividing by the total weight unnecessary, since only its
        // direction matters.
        std::optional<std::vector<float>> unit = VoiceMath::normalized(accumulator.sum);
        if (!unit) continue;
        voices.emplace(speaker, VoiceVector{std::move(*unit), accumulator.seconds});
    }
    return voices;
}

}  // namespace speakers
