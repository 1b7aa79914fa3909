#pragma once
// The diarizer's own pipeline: log-mel front-end, energy voice activity,
// windowed mean-and-spread embeddings, average-linkage clustering, and turns
// from the windows' votes. Deterministic; holds only read-only state, so any
// number of runs may share one instance.
#include "speakers/DiarizationPipeline.h"
#include "speakers/DiarizerParameters.h"
#include "speakers/LogMelFrontEnd.h"

namespace speakers {

class DspDiarizationPipeline : public DiarizationPipeline {
public:
    // Builds the front-end and its FFT plan; throws LogMelFrontEnd::Error.
    explicit DspDiarizationPipeline(DiarizerParameters parameters = {});

    const DiarizerParameters& parameters() const { return parameters_; }
    DiarizationResult run(std::span<const float> samples) const override;

    // The production factory.
    static DiarizationPipelineFactory factory(DiarizerParameters parameters = {});

private:
    std::size_t frames(double seconds) const;

    DiarizerParameters parameters_;
    LogMelFrontEnd frontEnd_;
};

}  // namespace speakers
