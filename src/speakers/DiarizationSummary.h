#pragma once
// The short diarization status shown with a session's statistics.
#include "transcription/SttTypes.h"

#include <QString>

#include <optional>

namespace speakers {

struct DiarizationSummary {
    DiarizationSummary() = delete;

    static std::optional<QString> label(const transcription::DiarizationStatus& status, int speakerCount);
};

}  // namespace speakers
