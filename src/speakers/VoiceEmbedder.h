#pragma once
// One voice vector per far-end speaker of a recording: the speaker's masked
// 30 s windows go through the model, and each speaker's normalised embeddings
// are averaged, weighted by clean speech. Speakers with less than 20 s of
// clean speech get nothing.
#include "speakers/SpeakerOverlap.h"
#include "speakers/VoiceAudioSource.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "speakers/VoiceVector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace speakers {

// The embedding run was stopped before it finished.
class VoiceEmbeddingCancelled : public std::runtime_error {
public:
    VoiceEmbeddingCancelled() : std::runtime_error("voice embedding was cancelled") {}
};

class VoiceEmbedder {
public:
    using Voices = std::map<std::int64_t, VoiceVector>;

    explicit VoiceEmbedder(std::shared_ptr<VoiceEmbeddingModel> model) : model_(std::move(model)) {}

    // `spans` in milliseconds from the start of `audio`. Blocking: run it off
    // the main thread. Throws VoiceEmbeddingCancelled when `stop` is requested
    // (checked before each window) and passes on the model's failure; either
    // way nothing partial comes back.
    Voices clusterEmbeddings(const VoiceAudioSource& audio, const std::vector<Span>& spans,
                             std::stop_token stop = {}) const;

private:
    std::shared_ptr<VoiceEmbeddingModel> model_;
};

}  // namespace speakers
