#pragma once
// The speaker-embedding model behind the voice embedder, and the service that
// makes it ready.
#include <QCoroTask>

#include <memory>
#include <span>
#include <vector>

namespace speakers {

class VoiceEmbeddingModel {
public:
    virtual ~VoiceEmbeddingModel() = default;
    // One embedding per mask, in mask order, for the first 64 masks. `window`
    // is 480,000 samples (30 s at 16 kHz); each mask has 1767 frames of 1 or 0.
    // Blocking; any thread; the model serialises callers itself. Throws.
    virtual std::vector<std::vector<float>> embed(std::span<const float> window,
                                                  const std::vector<std::vector<float>>& masks) = 0;
};

class VoiceEmbeddingModelProvider {
public:
    virtual ~VoiceEmbeddingModelProvider() = default;
    // The ready model; throws when it cannot be had. On the main thread.
    virtual QCoro::Task<std::shared_ptr<VoiceEmbeddingModel>> load() = 0;
};

}  // namespace speakers
