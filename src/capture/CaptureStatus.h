#pragma once
// The states the capture reports for its two tracks.
#include <QString>

namespace capture {

// The microphone. The capture never reports `starting`; it is the owner's
// value before the first report.
enum class CaptureStatus { starting, capturing, micDenied, micUnavailable, quiet };

// The computer's own audio output.
enum class SystemAudioStatus { capturing, unavailable, silent, wentQuiet };

QString rawValue(CaptureStatus status);
QString rawValue(SystemAudioStatus status);

}  // namespace capture
