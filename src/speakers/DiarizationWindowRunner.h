#pragma once
// Diarizes a whole retained far-end recording: in one go up to 1200 s,
// otherwise in overlapping windows stitched onto one numbering, each window
// tried twice before it is skipped.
#include "speakers/PostHocDiarizer.h"

namespace speakers {

struct DiarizationWindowRunner {
    DiarizationWindowRunner() = delete;

    // Spans on the clock of the file, or nothing when its length cannot be
    // read or no window succeeded. `diarizer` must outlive the task.
    static QCoro::Task<PostHocDiarizer::Spans> diarizeRecording(QString path, PostHocDiarizer& diarizer);
};

}  // namespace speakers
