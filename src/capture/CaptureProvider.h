#pragma once
// What the meeting orchestration needs of the capture of one recording.
// Callbacks may be called from several threads (the main thread, the
// microphone's audio thread, the system-audio conversion queue); receivers hop
// to their own thread. The sink must accept concurrent calls for the two tracks.
#include "capture/AudioChunk.h"
#include "capture/CaptureStatus.h"
#include "sessions/Session.h"

#include <functional>
#include <optional>

namespace capture {

class CaptureProvider {
public:
    using ChunkSink = std::function<void(const AudioChunk&)>;

    virtual ~CaptureProvider() = default;

    virtual QString sourceTitle() const = 0;
    virtual sessions::Session::SourceType sourceType() const = 0;
    std::function<void(CaptureStatus)> onStatus;
    // Display name of the microphone last bound; read on the main thread.
    virtual std::optional<QString> boundInputDeviceName() const = 0;
    std::function<void(SystemAudioStatus)> onSystemAudioStatus;
    std::function<void(const QString&)> onDiagnostic;

    // Starts recording into `onChunk`. Failures are reported through the
    // callbacks; it throws only if the recording cannot begin at all.
    virtual void start(ChunkSink onChunk) = 0;
    // Safe to call more than once, and before start.
    virtual void stop() = 0;
    // The user's microphone choice changed (absent = follow the system default).
    virtual void setInputDevice(std::optional<quint32> id) = 0;
};

}  // namespace capture
