/*
 * Runs the microphone side of a recording and passes disruptions to a supervisor that also owns
 * the far-end track. start() wraps the sink, starts the supervisor and the observers, then opens a
 * record stream once access is granted. Samples go from the stream's audio thread through the
 * converter to the sink. A disruption goes through recover() to the supervisor, whose hooks queue
 * a coalesced rebuild on the object's thread: tear down, then begin again. Two values decide
 * whether a rebuild may run: the stored sink, which stop() clears, and micShouldRun_, which a
 * successful or waiting start sets.
 */
#include "capture/MeetingCapture.h"

#include "capture/AudioDeviceManager.h"
#include "capture/AudioDiagnostics.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QPointer>

namespace capture {

using namespace platform::audio;
using sessions::Session;

// An injected server and clock are kept as references, so they must outlive the capture. The
// rebuild timer is given clock_, which therefore has to stay declared before micRebuild_ in the
// class.
MeetingCapture::MeetingCapture(const QString& sourceTitle, std::optional<SystemAudioTapTarget> tapTarget,
                               std::optional<quint32> inputDeviceID, Services services, QObject* parent)
    : QObject(parent),
      sourceTitle_(sourceTitle),
      server_(services.server ? *services.server : SoundServer::shared()),
      clock_(services.clock ? *services.clock : core::Clock::system()),
      environment_(services.environment ? *services.environment : QProcessEnvironment::systemEnvironment()),
      ownProcessId_(services.ownProcessId ? *services.ownProcessId : AudioDiagnostics::ownProcessId()),
      tapTarget_(std::move(tapTarget)),
      inputDeviceID_(inputDeviceID),
      micRebuild_(clock_, this, [this] { rebuildMicEngine(micRebuildReason_); }) {
    systemAudio_ = std::make_unique<SystemAudioSupervisor>(
        tapTarget_, SystemAudioSupervisor::Services{&server_, &clock_, services.sleepWake, ownProcessId_, {}}, this);
    systemAudio_->onSystemAudioStatus = [this](SystemAudioStatus status) {
        if (onSystemAudioStatus) onSystemAudioStatus(status);
    };
    systemAudio_->onDiagnostic = [this](const QString& text) { diagnostic(text); };
    // Passes false for beforeFirstStart, so a disruption cannot start a microphone that was never
    // meant to run, for example one whose access was denied.
    systemAudio_->microphone.scheduleRebuild = [this](const QString& reason, double settle) {
        scheduleMicRebuild(reason, settle, false);
    };
    // Cancelling comes first: a rebuild still pending would otherwise reopen the stream just torn
    // down.
    systemAudio_->microphone.suspend = [this] {
        micRebuild_.cancel();
        tearDownMicEngine();  // micShouldRun_ stays set, so waking rebuilds it
    };
}

MeetingCapture::~MeetingCapture() {
    // No audio callback may outlive the capture.
    if (micStream_) micStream_->close();
}

// Seconds on the monotonic clock, so 12500 ms gives 12.5; changes of the wall clock do not shift
// timestamps.
double MeetingCapture::uptime() const { return static_cast<double>(clock_.monotonicMs()) / 1000.0; }

// Called on the main thread and, for level changes found in handle(), on the stream's audio
// thread, so onStatus has to cope with both.
void MeetingCapture::report(CaptureStatus status) {
    if (onStatus) onStatus(status);
}

void MeetingCapture::diagnostic(const QString& text) {
    if (onDiagnostic) onDiagnostic(text);
}

// Returns an empty string when no other process holds an input, so callers can append the result
// unconditionally.
QString MeetingCapture::holdersSuffix() {
    const QStringList holders = AudioDiagnostics::processesCapturingInput(server_, ownProcessId_);
    return holders.isEmpty() ? QString() : QStringLiteral(" — mic also held by ") + holders.join(QStringLiteral(", "));
}

// ---- start and stop ----------------------------------------------------------

void MeetingCapture::start(ChunkSink onChunk) {
    // Set before either track starts, since both measure their times from this one origin.
    sessionStart_ = uptime();
    dumpWriter_ = AudioDumpWriter::fromEnvironment(environment_);
    ChunkSink sink = std::move(onChunk);
    if (dumpWriter_) {
        // The dump gets each chunk before the real sink does. The lambda shares ownership of the
        // writer, so the writer stays valid for a callback still running when stop() drops its own
        // reference.
        sink = [writer = dumpWriter_, inner = std::move(sink)](const AudioChunk& chunk) {
            writer->append(chunk);
            if (inner) inner(chunk);
        };
    }
    // The wrapped sink is the one stored, so engines begun later, after a rebuild or a late
    // permission answer, also feed the dump.
    onChunkSink_ = sink;
    systemAudio_->start(sink, sessionStart_);
    // Must precede opening the microphone: with no default input, beginEngine() returns without a
    // stream and relies on the observer to bring it back.
    startLifecycleObservers();

    const MicrophoneAuthorization authorization = server_.microphoneAuthorization();
    core::Log::capture().emit(QStringLiteral("mic authorization: ") + AudioDiagnostics::describe(authorization));
    switch (authorization) {
    case MicrophoneAuthorization::notDetermined: {
        QPointer<MeetingCapture> self(this);
        server_.requestMicrophoneAccess([self](bool granted) {
            // The application object is the context because the capture may be gone when the
            // answer arrives. The QPointer is then tested on the main thread, where the capture
            // lives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, granted] {
                    // A capture stopped while the question was open stays stopped.
                    if (!self || !self->onChunkSink_) return;
                    if (granted)
                        self->beginEngineReportingFailure(self->onChunkSink_);
                    else
                        self->report(CaptureStatus::micDenied);
                },
                Qt::QueuedConnection);
        });
        break;
    }
    case MicrophoneAuthorization::authorized: beginEngineReportingFailure(sink); break;
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::restricted: report(CaptureStatus::micDenied); break;
    }
}

void MeetingCapture::stop() {
    // Clearing the sink first turns away a late permission answer and any rebuild already queued.
    // The open stream holds its own copy, so chunks still flow until it is closed below.
    onChunkSink_ = nullptr;
    micShouldRun_ = false;
    micRebuild_.cancel();
    stopLifecycleObservers();
    systemAudio_->stop();
    // The microphone stops before the dump is completed, so the dump holds
    // every chunk the sink was given.
    if (isRunning_) tearDownMicEngine();
    if (dumpWriter_) {
        dumpWriter_->finish();
        dumpWriter_.reset();
    }
}

void MeetingCapture::setInputDevice(std::optional<quint32> id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // Compared on the object's own thread, after earlier queued choices have been applied,
            // so choosing the same device twice causes one rebuild.
            if (id == inputDeviceID_) return;
            inputDeviceID_ = id;
            diagnostic(QStringLiteral("mic: input device changed to ") + AudioDeviceManager::displayName(id, server_));
            recover(CaptureDisruption::inputDeviceChanged);
        },
        Qt::QueuedConnection);
}

void MeetingCapture::recover(CaptureDisruption disruption) {
    // Both tracks' rows; the microphone ones come back through the hooks.
    systemAudio_->recover(disruption);
}

// ---- the microphone engine -------------------------------------------------------

void MeetingCapture::beginEngineReportingFailure(const ChunkSink& onChunk) {
    try {
        // A failure ends here so that the far-end track, already started, keeps recording.
        beginEngine(onChunk);
    } catch (const AudioException& e) {
        core::Log::capture().error(QStringLiteral("mic engine failed to start: ") + e.description() +
                                   QStringLiteral(" — recording continues with system audio only"));
        report(CaptureStatus::micUnavailable);
    }
}

// Opens a stream on the chosen source and marks the engine running only once that succeeded. It
// returns without a stream, and without throwing, when there is no source, the rate is zero or the
// format cannot be converted; AudioException is left for a stream that fails to open.
void MeetingCapture::beginEngine(const ChunkSink& onChunk) {
    if (isRunning_) return;

    // The device to record: the pinned one while it exists, otherwise the
    // server's default input.
    std::optional<SourceInfo> source;
    if (const auto index = AudioDeviceManager::sourceIndexOf(inputDeviceID_)) source = server_.sourceByIndex(*index);
    std::optional<quint32> defaultID;
    // The defaults are not asked for when a pinned device was found. A pinned device that is
    // missing falls back to the default, and inputDeviceID_ keeps the choice for the next rebuild.
    if (!source || !inputDeviceID_) {
        if (const auto defaults = server_.defaults()) {
            if (auto fallback = server_.sourceByName(defaults->sourceName)) {
                defaultID = AudioDeviceManager::idOfSourceIndex(fallback->index);
                if (!source) source = std::move(fallback);
            }
        }
    }
    if (!source) {
        waitForDefaultInput();
        return;
    }
    const SampleFormat hardware = source->format;
    const QString name = AudioDeviceManager::displayName(inputDeviceID_ ? inputDeviceID_ : defaultID, server_);

    if (!(hardware.sampleRate > 0)) {
        handleZeroRate(name);
        return;
    }

    auto converter = CaptureConverter::make(hardware);
    if (!converter) {
        const QString format = AudioDiagnostics::describe(hardware);
        core::Log::capture().error(QStringLiteral("mic unavailable: no converter from ") + format);
        diagnostic(QStringLiteral("mic: ") + name + QStringLiteral(" unavailable — cannot convert ") + format);
        report(CaptureStatus::micUnavailable);
        return;
    }

    // A usable device ends the run of zero-rate retries. The name and the level watchdog are
    // replaced here, before the stream opens, because its audio thread reads both.
    zeroRateRetries_ = 0;
    boundInputDeviceName_ = name;
    micLevel_ = MicLevelWatchdog{};
    const QString format = AudioDiagnostics::describe(hardware);
    core::Log::capture().emit(QStringLiteral("mic bound ") + name + QStringLiteral(" at ") + format);
    diagnostic(QStringLiteral("mic: bound ") + name + QStringLiteral(" at ") + format);

    // In place before the stream opens, as handle() drops samples while there is no converter.
    converter_ = std::move(converter);
    // Each stream remembers its own number. If it opened as 5 and a teardown has since made the
    // counter 6, its queued event no longer matches and is ignored.
    const std::uint64_t generation = ++streamGeneration_;
    RecordStreamOptions options;
    options.sourceName = source->name;
    options.format = hardware;
    options.framesPerBuffer = kFramesPerBuffer;
    options.mediaName = QStringLiteral("Quillmere microphone");
    try {
        // The stream is closed before the capture goes away, so the callbacks may use `this`.
        micStream_ = server_.openRecordStream(
            options,
            [this, onChunk](const float* interleaved, std::size_t frames) { handle(interleaved, frames, onChunk); },
            [this, generation](StreamEvent event) {
                // Other stream events need no new stream. This one is queued because the rebuild
                // closes the very stream that is delivering the event.
                if (event != StreamEvent::failed && event != StreamEvent::moved) return;
                QMetaObject::invokeMethod(
                    this,
                    [this, generation] {
                        if (generation == streamGeneration_) recover(CaptureDisruption::engineConfigurationChanged);
                    },
                    Qt::QueuedConnection);
            });
    } catch (const AudioException&) {
        // Moves the number on so that an event queued during the failed opening cannot trigger a
        // rebuild.
        ++streamGeneration_;
        converter_.reset();
        report(CaptureStatus::micUnavailable);
        throw;
    }
    isRunning_ = true;
    micShouldRun_ = true;
    report(CaptureStatus::capturing);
}

void MeetingCapture::waitForDefaultInput() {
    // Between a default device going away and the server naming the next one
    // there is nothing to record. Retrying on a timer would give up while the
    // server is still choosing; the default-input observer rebuilds as soon as
    // one is named.
    zeroRateRetries_ = 0;
    // Nothing is recording yet, but this lets the rebuild that follows a newly named default pass
    // the check in rebuildMicEngine().
    micShouldRun_ = true;
    if (inputDeviceObserver_) inputDeviceObserver_->forget();
    boundInputDeviceName_.reset();
    core::Log::capture().error(QStringLiteral("mic unavailable: no default input — waiting for the sound server to "
                                              "name one") +
                               holdersSuffix());
    diagnostic(QStringLiteral("mic: no default input — waiting for the sound server to name one"));
    report(CaptureStatus::micUnavailable);
}

// Allows two retries: the first two zero readings raise the count to 1 and 2 and schedule a
// rebuild, the third gives up. The count stays at 2 then, so another zero reading gives up at once
// until a usable device or a missing default resets it.
void MeetingCapture::handleZeroRate(const QString& name) {
    const QString suffix = holdersSuffix();
    if (zeroRateRetries_ >= kMaxZeroRateRetries) {
        const QString retries = QString::number(zeroRateRetries_);
        core::Log::capture().error(QStringLiteral("mic unavailable: ") + name + QStringLiteral(" still 0 Hz after ") +
                                   retries + QStringLiteral(" retries") + suffix);
        diagnostic(QStringLiteral("mic: ") + name + QStringLiteral(" unavailable — 0 Hz after ") + retries +
                   QStringLiteral(" retries") + suffix);
        report(CaptureStatus::micUnavailable);
        return;
    }
    ++zeroRateRetries_;
    core::Log::capture().error(QStringLiteral("mic bound 0 Hz on ") + name + suffix + QStringLiteral(" — retry ") +
                               QString::number(zeroRateRetries_) + QLatin1Char('/') +
                               QString::number(kMaxZeroRateRetries));
    diagnostic(QStringLiteral("mic: ") + name + QStringLiteral(" reported 0 Hz (not ready)") + suffix +
               QStringLiteral(" — retrying"));
    // Passes true because on a first start micShouldRun_ is still false, and the retry would
    // otherwise be refused.
    scheduleMicRebuild(QStringLiteral("device not ready"), RebuildCoalescer::kRebuildSettleSeconds, true);
}

void MeetingCapture::handle(const float* interleaved, std::size_t frames, const ChunkSink& onChunk) {
    if (!converter_) return;
    const auto pcm = converter_->convert(interleaved, frames);
    if (!pcm || pcm->isEmpty()) return;
    // Seconds since the session began, taken after conversion: an uptime of 12.5 with a start at
    // 10.0 gives 2.5.
    const double timestamp = uptime() - sessionStart_;
    if (const auto status = micLevel_.observe(*pcm)) {
        core::Log::capture().emit(
            QStringLiteral("mic level: ") +
            (*status == CaptureStatus::quiet ? QStringLiteral("nothing audible") : QStringLiteral("audible again")) +
            QStringLiteral(" on ") + boundInputDeviceName_.value_or(QStringLiteral("the default input")));
        report(*status);
    }
    if (onChunk) onChunk(AudioChunk{Session::Track::you, *pcm, timestamp});
}

void MeetingCapture::tearDownMicEngine() {
    // Counted up even when nothing runs, so events queued by earlier streams go stale either way.
    ++streamGeneration_;
    if (!isRunning_) return;
    // The stream is closed before the converter is released because its audio callback uses that
    // converter.
    if (micStream_) micStream_->close();
    micStream_.reset();
    converter_.reset();
    isRunning_ = false;
}

// Queued, so any thread may call it. In a burst the last reason wins, while the beforeFirstStart
// flag, once set, stays until the rebuild consumes it.
void MeetingCapture::scheduleMicRebuild(const QString& reason, double settle, bool beforeFirstStart) {
    QMetaObject::invokeMethod(
        this,
        [this, reason, settle, beforeFirstStart] {
            micRebuildReason_ = reason;
            if (beforeFirstStart) micRebuildBeforeFirstStart_ = true;
            micRebuild_.request(settle);
        },
        Qt::QueuedConnection);
}

void MeetingCapture::rebuildMicEngine(const QString& reason) {
    // Read and cleared before the check, so a rebuild that is refused does not leave its
    // permission to a later one.
    const bool beforeFirstStart = micRebuildBeforeFirstStart_;
    micRebuildBeforeFirstStart_ = false;
    if (!onChunkSink_ || !(beforeFirstStart || micShouldRun_)) return;
    ++micRebuilds_;
    core::Log::capture().emit(QStringLiteral("rebuilding mic capture (") + reason + QStringLiteral(", rebuild #") +
                              QString::number(micRebuilds_) + QLatin1Char(')'));
    diagnostic(QStringLiteral("mic: rebuilding capture (") + reason + QLatin1Char(')'));
    // Needed before beginEngine(), which returns at once while the engine is marked running.
    tearDownMicEngine();
    try {
        beginEngine(onChunkSink_);
    } catch (const AudioException& e) {
        // Asked for only after the failure, to show in the log who else was holding the microphone
        // at that moment.
        const QString suffix = holdersSuffix();
        core::Log::capture().error(QStringLiteral("mic rebuild failed (") + reason + QStringLiteral("): ") +
                                   e.description() + suffix);
        diagnostic(QStringLiteral("mic: rebuild failed (") + e.description() + QLatin1Char(')') + suffix);
    }
}

// ---- lifecycle -----------------------------------------------------------------

void MeetingCapture::startLifecycleObservers() {
    stopLifecycleObservers();
    inputDeviceObserver_ = std::make_unique<DefaultDeviceObserver>(DefaultDeviceObserver::Kind::input, server_);
    inputDeviceObserver_->start([this] {
        // A pinned microphone does not follow the default while it records.
        if (inputDeviceID_ && isRunning_) return;
        // This reading serves the message only; the rebuild looks up the default again when it
        // runs.
        const auto id = DefaultDeviceObserver::readDefault(DefaultDeviceObserver::Kind::input, server_);
        diagnostic(QStringLiteral("mic: default input changed to ") + AudioDeviceManager::displayName(id, server_));
        recover(CaptureDisruption::inputDeviceChanged);
    });
    serverConnectionListener_ = server_.subscribe(Facility::connection, this, [this](const ServerChange& change) {
        // Acts on the connection coming back, not on its loss, as a new stream needs a server to
        // open on.
        if (change.kind != ChangeKind::added) return;
        core::Log::capture().emit(QStringLiteral("sound server connection restored"));
        recover(CaptureDisruption::engineConfigurationChanged);
    });
}

void MeetingCapture::stopLifecycleObservers() {
    if (inputDeviceObserver_) inputDeviceObserver_->stop();
    inputDeviceObserver_.reset();
    serverConnectionListener_.reset();
}

}  // namespace capture

#include "moc_MeetingCapture.cpp"  // meta-object code, compiled with this file
