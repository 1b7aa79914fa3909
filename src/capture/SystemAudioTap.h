#pragma once
// Records what the computer plays, as the far-end track `them`: the whole
// system (a one-channel record stream on the default sink's monitor) or one
// application (the monitor of that application's playback stream, found by
// application.id or process binary).
//
// The sound server's audio thread only copies each buffer; conversion to the
// capture format, the failure count and the chunk callback run in order on the
// tap's own serial queue "ai.quillmere.systemaudio.convert".
//
// One tap per start: a cleaned-up tap is not started again.
#include "capture/AudioChunk.h"
#include "capture/SystemAudioTapTarget.h"
#include "capture/TapHealth.h"
#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "platform/audio/SoundServer.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace capture {

// One buffer of tap-format frames to capture-format PCM; absent on failure.
using TapConversion = std::function<std::optional<QByteArray>(const float* interleaved, std::size_t frames)>;
// An empty conversion means the format cannot be converted.
using TapConverterFactory = std::function<TapConversion(platform::audio::SampleFormat)>;

// What a tap talks to; unset members are the real ones.
struct SystemAudioTapServices {
    platform::audio::SoundServer* server = nullptr;  // the shared server when unset
    core::Clock* clock = nullptr;                    // the system clock when unset
    TapConverterFactory makeConverter;               // CaptureConverter when unset
    std::uint32_t framesPerBuffer = 4096;
};

class SystemAudioTap {
public:
    using Target = SystemAudioTapTarget;
    using ChunkSink = std::function<void(const AudioChunk&)>;
    using Conversion = TapConversion;
    using ConverterFactory = TapConverterFactory;

    // Why a tap could not start.
    enum class FailureKind {
        tapCreationFailed,        // the record stream could not be opened (status: the server's error)
        aggregateCreationFailed,  // no monitor to record (no default output, or it has no monitor)
        processNotFound,          // no playback stream of the target application
        formatUnavailable         // the monitor's format is unreadable or cannot be converted
    };

    class Failure : public std::runtime_error {
    public:
        Failure(FailureKind kind, qint32 status = 0, const QString& detail = {});
        FailureKind kind() const { return kind_; }
        qint32 status() const { return status_; }
        // The case name, the status in parentheses for the first two cases,
        // then the server's own words when there are any:
        // "tapCreationFailed(1) — The audio device is not available."
        QString description() const { return description_; }

    private:
        FailureKind kind_;
        qint32 status_;
        QString description_;
    };

    using Services = SystemAudioTapServices;

    // Touches no device. `sessionStart`: continuous-clock seconds that chunk time stamps count from.
    SystemAudioTap(Target target, double sessionStart, Services services = {});
    // Cleans up: no callback runs after the tap is gone.
    ~SystemAudioTap();
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Told once, on the queue, after five failed conversions in a row.
    std::function<void(const QString& detail)> onConversionBreakdown;
    // Told once, on the queue, when the server ends the stream (device or
    // application stream gone, server gone); nothing more arrives from this tap.
    std::function<void(const QString& detail)> onStreamFailed;

    // Throws Failure. `onChunk` is called on the queue with one chunk per converted buffer.
    void start(ChunkSink onChunk);
    // Stops and releases everything start made; waits for conversions already
    // queued. Safe in any state; must not be called on the queue.
    void cleanup();

    const Target& target() const { return target_; }
    // Non-zero while started: our record stream's index + 1, and the recorded monitor's index + 1.
    std::uint32_t tapID() const { return tapID_.load(); }
    std::uint32_t aggregateID() const { return aggregateID_.load(); }
    // The monitor recorded; empty before start.
    QString monitorSourceName() const;
    // Asks the server; any thread (the queue included).
    TapHealth health() const;

private:
    void handle(const float* interleaved, std::size_t frames);  // the server's audio thread
    void convertAndEmit(const std::vector<float>& buffer);      // queue
    void noteConversionFailure(const QString& reason);          // queue
    void noteStreamFailure();                                   // queue
    double uptime() const;

    const Target target_;
    const double sessionStart_;
    platform::audio::SoundServer& server_;
    core::Clock& clock_;
    ConverterFactory makeConverter_;
    const std::uint32_t framesPerBuffer_;

    std::atomic<std::uint32_t> tapID_{0};
    std::atomic<std::uint32_t> aggregateID_{0};
    mutable std::mutex mutex_;  // guards the stream pointer and the names read by health()
    std::unique_ptr<platform::audio::RecordStream> stream_;
    QString monitorName_;
    std::optional<std::uint32_t> sinkInput_;  // the application's playback stream, for `process`
    platform::audio::SampleFormat sourceFormatAtStart_;

    // Queue state. Set before the stream opens, cleared after the queue drained.
    Conversion converter_;
    std::optional<platform::audio::SampleFormat> tapFormat_;
    ChunkSink onChunk_;
    int consecutiveConversionFailures_ = 0;
    bool reportedConversionBreakdown_ = false;
    bool reportedStreamFailure_ = false;

    core::SerialQueue queue_{QStringLiteral("ai.quillmere.systemaudio.convert")};
};

// "tapCreationFailed", "processNotFound", …
QString caseName(SystemAudioTap::FailureKind kind);

}  // namespace capture
