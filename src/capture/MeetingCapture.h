#pragma once
// Records one meeting: the microphone as track `you` (and, with a tap target,
// the computer's audio output as track `them`), every piece handed as an
// AudioChunk to one sink. It keeps the microphone alive on its own: waits out
// devices that are not ready, rebinds when the chosen or default device or the
// server's stream changes (one rebuild per burst of changes), and notices a
// microphone that has gone quiet.
//
// Lives on the main thread; it is not restarted after stop(): each recording
// gets a new one.
#include "capture/AudioDumpWriter.h"
#include "capture/CaptureConverter.h"
#include "capture/CaptureProvider.h"
#include "capture/DefaultDeviceObserver.h"
#include "capture/MicLevelWatchdog.h"
#include "capture/RebuildCoalescer.h"
#include "capture/SystemAudioSupervisor.h"
#include "capture/SystemAudioTapTarget.h"
#include "core/Clock.h"
#include "platform/audio/SoundServer.h"

#include <QObject>
#include <QProcessEnvironment>

#include <memory>

namespace capture {

// What a capture talks to; unset members are the real ones.
struct CaptureServices {
    platform::audio::SoundServer* server = nullptr;
    core::Clock* clock = nullptr;
    std::optional<QProcessEnvironment> environment;   // read for QUILLMERE_DUMP_AUDIO
    std::optional<qint64> ownProcessId;               // left out of "who holds the mic"
    platform::SleepWakeSignals* sleepWake = nullptr;  // logind when unset
};

class MeetingCapture final : public QObject, public CaptureProvider {
    Q_OBJECT

public:
    static constexpr std::uint32_t kFramesPerBuffer = 4096;
    static constexpr int kMaxZeroRateRetries = 2;
    static constexpr int maxTapRebuilds = SystemAudioSupervisor::maxTapRebuilds;

    using Services = CaptureServices;

    // Touches no device.
    MeetingCapture(const QString& sourceTitle, std::optional<SystemAudioTapTarget> tapTarget,
                   std::optional<quint32> inputDeviceID, Services services = {}, QObject* parent = nullptr);
    ~MeetingCapture() override;

    QString sourceTitle() const override { return sourceTitle_; }
    sessions::Session::SourceType sourceType() const override { return sessions::Session::SourceType::externalMeeting; }
    std::optional<QString> boundInputDeviceName() const override { return boundInputDeviceName_; }
    void start(ChunkSink onChunk) override;
    void stop() override;
    void setInputDevice(std::optional<quint32> id) override;  // any thread

    // A disruption of either track; any thread.
    void recover(CaptureDisruption disruption);

    const std::optional<SystemAudioTapTarget>& tapTarget() const { return tapTarget_; }
    std::optional<quint32> inputDeviceID() const { return inputDeviceID_; }
    bool isRunning() const { return isRunning_; }
    int micRebuilds() const { return micRebuilds_; }
    int zeroRateRetries() const { return zeroRateRetries_; }
    double sessionStart() const { return sessionStart_; }
    const SystemAudioSupervisor& systemAudio() const { return *systemAudio_; }

private:
    double uptime() const;
    void report(CaptureStatus status);
    void diagnostic(const QString& text);
    QString holdersSuffix();

    void beginEngineReportingFailure(const ChunkSink& onChunk);
    void beginEngine(const ChunkSink& onChunk);  // throws platform::audio::AudioException
    void waitForDefaultInput();
    void handleZeroRate(const QString& name);
    void handle(const float* interleaved, std::size_t frames, const ChunkSink& onChunk);  // audio thread
    void tearDownMicEngine();
    void scheduleMicRebuild(const QString& reason, double settle, bool beforeFirstStart);
    void rebuildMicEngine(const QString& reason);

    void startLifecycleObservers();
    void stopLifecycleObservers();

    const QString sourceTitle_;
    platform::audio::SoundServer& server_;
    core::Clock& clock_;
    QProcessEnvironment environment_;
    qint64 ownProcessId_;

    // The microphone "engine": a record stream on the bound source, and the
    // converter its audio thread uses. Both are replaced only while no stream runs.
    std::unique_ptr<platform::audio::RecordStream> micStream_;
    std::unique_ptr<CaptureConverter> converter_;
    bool isRunning_ = false;
    double sessionStart_ = 0;
    const std::optional<SystemAudioTapTarget> tapTarget_;
    ChunkSink onChunkSink_;  // present exactly while the capture runs
    MicLevelWatchdog micLevel_;
    std::optional<QString> boundInputDeviceName_;
    std::optional<quint32> inputDeviceID_;
    std::uint64_t streamGeneration_ = 0;  // events of older streams are ignored
    RebuildCoalescer micRebuild_;
    QString micRebuildReason_;
    int micRebuilds_ = 0;
    int zeroRateRetries_ = 0;
    bool micRebuildBeforeFirstStart_ = false;
    bool micShouldRun_ = false;
    // The far-end track, and the dispatch of every disruption.
    std::unique_ptr<SystemAudioSupervisor> systemAudio_;
    std::unique_ptr<DefaultDeviceObserver> inputDeviceObserver_;
    platform::audio::Subscription serverConnectionListener_;  // a restarted server needs a new stream
    std::shared_ptr<AudioDumpWriter> dumpWriter_;
};

}  // namespace capture
