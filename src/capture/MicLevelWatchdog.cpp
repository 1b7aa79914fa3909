/*
 * Adds up the length of consecutive quiet chunks and reports each change between quiet and audible
 * once.
 */
#include "capture/MicLevelWatchdog.h"

#include "capture/AudioLevel.h"

namespace capture {

std::optional<CaptureStatus> MicLevelWatchdog::observe(QByteArrayView pcm) {
    if (pcm.size() >= 2 && AudioLevel::normalizedRMS(pcm) >= kAudibleLevel) {
        quietSeconds = 0;
        if (reportedQuiet) {
            reportedQuiet = false;
            return CaptureStatus::capturing;
        }
        return std::nullopt;
    }
    // Time is counted in delivered audio, so a pause between chunks adds nothing.
    quietSeconds += static_cast<double>(pcm.size()) / bytesPerSecond;
    if (quietSeconds >= windowSeconds && !reportedQuiet) {
        reportedQuiet = true;
        return CaptureStatus::quiet;
    }
    return std::nullopt;
}

}  // namespace capture
