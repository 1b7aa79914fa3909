#pragma once
// The voice-embedding model of this computer. Per mask, the log-mel frames of
// the window (128 bands) whose centres fall on the mask's frames and that hold
// speech give each band's mean (centred across the bands, so loudness drops
// out) and standard deviation: 256 statistics. Those are standardised and
// multiplied by a trained 256 × 256 projection. Its two files ("metadata.json"
// with the front-end settings, "projection.f32" with mean, scale and matrix)
// are parsed strictly: anything else is a shape error.
#include "speakers/LogMelFrontEnd.h"
#include "speakers/VoiceEmbeddingModel.h"

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace speakers {

class DspVoiceEmbeddingModel final : public VoiceEmbeddingModel {
public:
    static constexpr std::size_t kInputs = 256;
    static constexpr std::size_t kOutputs = 256;
    static constexpr const char* kFormat = "quillmere-voice-embedder";

    struct Parameters {
        LogMelFrontEnd::Config frontEnd{.bands = 128};
        // A frame holds speech when its energy is above both the window's
        // quiet floor (10th percentile) + aboveFloorDb and the mask's loudest
        // frame − belowPeakDb.
        double aboveFloorDb = 10.0;
        double belowPeakDb = 35.0;
        // Fewer speech frames than this give a zero embedding.
        std::size_t minimumFrames = 50;

        QByteArray toMetadata() const;
        // Throws VoiceModelError (shape, "no preprocessor_output_1").
        static Parameters fromMetadata(const QByteArray& metadata);
    };

    struct Projection {
        std::vector<float> mean;    // kInputs
        std::vector<float> scale;   // kInputs, all positive
        std::vector<float> matrix;  // kInputs × kOutputs, row-major: out = ((raw − mean) / scale) · matrix

        static Projection identity();
        QByteArray toBytes() const;  // little-endian float32: mean, scale, matrix
        // Throws VoiceModelError (shape, "speaker_embeddings").
        static Projection fromBytes(const QByteArray& bytes);
    };

    // Throws LogMelFrontEnd::Error when the front-end cannot be built.
    DspVoiceEmbeddingModel(Parameters parameters, Projection projection);
    // Both files parsed strictly; throws VoiceModelError.
    static std::shared_ptr<DspVoiceEmbeddingModel> fromFiles(const QByteArray& metadata, const QByteArray& projection);

    const Parameters& parameters() const { return parameters_; }

    // One at a time per model. A window of another length than 480,000
    // samples throws std::invalid_argument.
    std::vector<std::vector<float>> embed(std::span<const float> window,
                                          const std::vector<std::vector<float>>& masks) override;

private:
    std::optional<std::vector<float>> statistics(const LogMelFrontEnd::Features& features, double floorDb,
                                                 std::span<const float> mask) const;

    const Parameters parameters_;
    const Projection projection_;
    LogMelFrontEnd frontEnd_;
    std::mutex lock_;
};

}  // namespace speakers
