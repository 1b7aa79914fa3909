#pragma once
// The cloud engine: streams the microphone ("you", endpointing mode) and the
// system audio ("them", diarization mode) to the cloud speech service through
// the maker's relay, one websocket per track, and turns the service's events
// into transcript segments. All state lives on the serial queue
// "ai.quillmere.stt.muse"; accept() and finish() only enqueue.
#include "core/Clock.h"
#include "sessions/Session.h"
#include "transcription/MuseEndpoint.h"
#include "transcription/MuseSocket.h"
#include "transcription/SttStats.h"
#include "transcription/Transcriber.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace core {
class SerialQueue;
}

namespace transcription {

class MuseNetThread;

class MuseTranscriber final : public Transcriber {
public:
    using Track = sessions::Session::Track;

    struct Options {
        MuseEndpoint endpoint;
        QStringList keywords;
        QStringList languageBias;
        double rotateAfter = 3300;        // seconds an acknowledged connection lives before it is replaced
        double rotationOverlap = 30;      // shortest overlap of old and new far-end connections
        double maxRotationOverlap = 120;  // longest such overlap
        double reconnectOverlap = 20;     // audio before the covered point a reconnect re-hears
        double maxResend = 60;            // longest audio re-sent at a reconnect
        double handoverGrace = 10;        // progress past the seam needed while the old connection is open
        int maxConsecutiveFailures = 3;   // failed connections in a row before a track falls back
        double healthySeconds = 30;       // acknowledged lifetime after which a close is a plain disconnect
        double drainTimeout = 10;         // longest wait for the connections to close after finish()
        double maxPendingSeconds = 120;   // most audio held for a connection not yet acknowledged
    };

    // Without a factory, each connection gets a QtMuseSocket on the endpoint's
    // request, on a network thread of this transcriber.
    MuseTranscriber(Options options, std::unique_ptr<Transcriber> fallback, core::Clock& clock = core::Clock::system(),
                    MuseSocketFactory makeSocket = {});
    ~MuseTranscriber() override;  // cancels what is still open, without waiting
    MuseTranscriber(const MuseTranscriber&) = delete;
    MuseTranscriber& operator=(const MuseTranscriber&) = delete;

    // Set right after construction; all are called on the transcriber's queue.
    std::function<void(const SttStats&)> onStats;
    std::function<void(Track, const QString&)> onHypothesis;  // only ever "" here: clear the live text
    std::function<void(const QString&)> onDiagnostic;
    std::function<void()> onStreamOpen;  // once, at the first acknowledgement
    std::function<void(Track)> onFallback;

    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override;
    void finish() override;
    // Waits for every connection to close, at most drainTimeout, then gives up
    // on the rest (their open turns are delivered) and drains the fallback.
    void waitUntilDrained() override;

    static constexpr const char* kQueueLabel = "ai.quillmere.stt.muse";

private:
    struct Connection;
    struct Handover;
    struct State;
    std::shared_ptr<MuseNetThread> net_;
    std::shared_ptr<core::SerialQueue> queue_;
    std::shared_ptr<State> state_;
};

}  // namespace transcription
