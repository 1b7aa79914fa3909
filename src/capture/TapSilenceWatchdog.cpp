/*
 * Adds up the bytes of consecutive all-zero buffers and returns a verdict when they fill the
 * window, then another when sound returns.
 */
#include "capture/TapSilenceWatchdog.h"

#include "capture/AudioLevel.h"

namespace capture {

std::optional<TapSilenceWatchdog::Verdict> TapSilenceWatchdog::observe(QByteArrayView pcm) {
    if (pcm.size() >= 2 && AudioLevel::normalizedRMS(pcm) > 0) {
        everHeardAudio = true;
        heardAudioSinceInit = true;
        silentSeconds = 0;
        silentBytes = 0;
        if (!reportedSilent) return std::nullopt;
        reportedSilent = false;
        return Verdict::audioBack;
    }
    silentBytes += pcm.size();
    silentSeconds = static_cast<double>(silentBytes) / bytesPerSecond;
    if (reportedSilent) return std::nullopt;
    // With the default windows, the buffer that brings the total to 10 s gives silent, or to 120 s
    // gives wentQuiet if audio was heard before.
    const double window = everHeardAudio ? midCallWindowSeconds : initialWindowSeconds;
    if (silentSeconds < window) return std::nullopt;
    reportedSilent = true;
    return everHeardAudio ? Verdict::wentQuiet : Verdict::silent;
}

}  // namespace capture
