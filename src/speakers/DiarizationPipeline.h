#pragma once
// What the diarizer runs on a recording once it is loaded: float samples at
// 16 kHz in, speaker turns out, in the form of RTTM lines (start and duration
// in seconds, single precision; speakers named A, B, … in order of first
// appearance).
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace speakers {

struct RttmLine {
    float startSeconds = 0;
    float durationSeconds = 0;
    QString speaker;
    friend bool operator==(const RttmLine&, const RttmLine&) = default;
};

struct DiarizationResult {
    int speakerCount = 0;
    std::vector<RttmLine> lines;  // sorted by start
    friend bool operator==(const DiarizationResult&, const DiarizationResult&) = default;
};

class DiarizationPipeline {
public:
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~DiarizationPipeline() = default;
    // Any thread; runs may overlap. Throws Failure with a readable description.
    virtual DiarizationResult run(std::span<const float> samples) const = 0;
};

// Builds the pipeline when the diarizer loads; throws std::exception (its
// text becomes the failure description).
using DiarizationPipelineFactory = std::function<std::shared_ptr<const DiarizationPipeline>()>;

}  // namespace speakers
