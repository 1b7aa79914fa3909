#pragma once
// Watches the far-end track for digital silence: nothing at all heard since
// the tap started (a short window), or a stream of zeros in the middle of a
// call after audio had been heard (a long window). Quiet but non-zero audio
// never counts as silence.
#include "capture/AudioChunk.h"

#include <QByteArrayView>

#include <optional>

namespace capture {

struct TapSilenceWatchdog {
    enum class Verdict {
        silent,     // nothing heard within the initial window
        wentQuiet,  // zeros for the mid-call window after audio
        audioBack   // audio after a silence verdict
    };

    double initialWindowSeconds = 10.0;
    double midCallWindowSeconds = 120.0;
    double bytesPerSecond = CaptureFormat::bytesPerSecond;
    double silentSeconds = 0;
    // Counted in bytes so that stretches add up exactly (ten 0.1 s chunks make 1 s).
    qint64 silentBytes = 0;
    bool reportedSilent = false;
    bool everHeardAudio = false;       // heard, or assumed heard; chooses the window
    bool heardAudioSinceInit = false;  // heard by this watchdog itself

    // After a verdict nothing more is said until audio returns.
    std::optional<Verdict> observe(QByteArrayView pcm);
};

}  // namespace capture
