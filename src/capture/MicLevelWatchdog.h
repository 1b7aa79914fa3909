#pragma once
// Notices a microphone that has delivered nothing audible for a minute, and
// its return.
#include "capture/AudioChunk.h"
#include "capture/CaptureStatus.h"

#include <QByteArrayView>

#include <optional>

namespace capture {

struct MicLevelWatchdog {
    static constexpr float kAudibleLevel = 0.01f;

    double windowSeconds = 60.0;
    double bytesPerSecond = CaptureFormat::bytesPerSecond;
    double quietSeconds = 0;
    bool reportedQuiet = false;

    // `quiet` once after a window of continuous quiet audio, `capturing` once
    // when audible audio follows; nothing otherwise.
    std::optional<CaptureStatus> observe(QByteArrayView pcm);
};

}  // namespace capture
