#pragma once
// One piece of captured audio in the capture format, and that format.
#include "sessions/Session.h"

#include <QByteArray>

namespace capture {

// The capture format: signed 16-bit PCM, 16000 Hz, one channel, little-endian.
struct CaptureFormat {
    static constexpr int sampleRate = 16000;
    static constexpr int channels = 1;
    static constexpr int bytesPerFrame = 2;
    static constexpr int bytesPerSecond = sampleRate * bytesPerFrame;  // 32000
};

struct AudioChunk {
    sessions::Session::Track track = sessions::Session::Track::you;
    QByteArray pcm;  // capture format; always an even number of bytes
    // Seconds from the capture's start to the moment this chunk was converted
    // (its delivery, not its first sample). Both tracks share this clock.
    double timestamp = 0;
};

}  // namespace capture
