/*
 * Records a sink's monitor source through the sound server and passes it on as converted,
 * time-stamped chunks. start() settles the monitor and its rate, installs the converter and the
 * chunk callback, then opens the stream. Buffers go from handle() on the server's audio thread to
 * the serial queue, where convertAndEmit() runs and failures are counted; stream failures take the
 * same queue. cleanup() closes the stream, drains the queue and only then clears what the queue
 * used. mutex_ covers the stream pointer and the names that other threads read.
 */
#include "capture/SystemAudioTap.h"

#include "capture/CaptureConverter.h"
#include "core/Log.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace capture {

using namespace platform::audio;
using sessions::Session;

namespace {

constexpr int kBreakdownAfterFailures = 5;

// The kinds whose text shows a status. start() gives the others none, so printing their default 0
// would only mislead.
bool hasStatus(SystemAudioTap::FailureKind kind) {
    using K = SystemAudioTap::FailureKind;
    return kind == K::tapCreationFailed || kind == K::aggregateCreationFailed;
}

// The converter sits in a shared_ptr because std::function needs a copyable target; copies of the
// function then share one converter. An empty result makes start() throw formatUnavailable.
SystemAudioTap::Conversion defaultConversion(SampleFormat format) {
    std::shared_ptr<CaptureConverter> converter = CaptureConverter::make(format);
    if (!converter) return {};
    return
        [converter](const float* interleaved, std::size_t frames) { return converter->convert(interleaved, frames); };
}

// PipeWire's pulse server lists a new playback stream without a sink (and
// corked) until its session manager links it, some tens of milliseconds later.
// A tap started just as the application opens its stream waits that long.
constexpr int kLinkWaitSteps = 40;
// 40 steps of 25 ms add up to one second of waiting at most, besides the time the queries take.
constexpr std::chrono::milliseconds kLinkWaitStep{25};

struct Playback {
    std::optional<ClientStreamInfo> stream;  // on a sink: the first playing one, else the first
    bool unlinked = false;                   // one of the application's streams is on no sink yet
};

// The names an application's streams may carry: its identifier and the Linux
// identities the target lists for it.
Playback playbackOf(SoundServer& server, const QStringList& names) {
    // The scan stops at the first uncorked stream on a sink. With a corked stream listed first and
    // a playing one second, the playing one wins; with two corked ones, the first is kept.
    Playback found;
    std::optional<ClientStreamInfo> unlinked;
    for (auto& input : server.sinkInputs()) {
        if (!names.contains(input.applicationId) && !names.contains(input.processBinary)) continue;
        if (!input.onDevice()) {
            found.unlinked = true;
            if (!unlinked) unlinked = input;
            continue;
        }
        if (!input.corked) {
            found.stream = input;
            return found;
        }
        if (!found.stream) found.stream = input;
    }
    // A stream that never got a sink has no monitor to record.
    if (!found.stream) found.stream = unlinked;
    return found;
}

// The application's playback once a stream still to be linked has had its
// time, unless one is playing on a sink already.
std::optional<ClientStreamInfo> linkedPlaybackOf(SoundServer& server, const QStringList& names) {
    Playback found = playbackOf(server, names);
    const auto playing = [&] { return found.stream && found.stream->onDevice() && !found.stream->corked; };
    // An application without any stream leaves the loop at once, since nothing is unlinked.
    // Otherwise this blocks the thread that called start() until a stream plays, all are linked,
    // or the steps run out.
    for (int step = 0; step < kLinkWaitSteps && found.unlinked && !playing(); ++step) {
        std::this_thread::sleep_for(kLinkWaitStep);
        found = playbackOf(server, names);
    }
    return found.stream;
}

QString formatText(SampleFormat format) {
    return QString::asprintf("%.0f Hz/%dch", format.sampleRate, format.channels);
}

}  // namespace

QString caseName(SystemAudioTap::FailureKind kind) {
    using K = SystemAudioTap::FailureKind;
    switch (kind) {
    case K::tapCreationFailed: return QStringLiteral("tapCreationFailed");
    case K::aggregateCreationFailed: return QStringLiteral("aggregateCreationFailed");
    case K::processNotFound: return QStringLiteral("processNotFound");
    case K::formatUnavailable: return QStringLiteral("formatUnavailable");
    }
    return {};
}

static QString failureText(SystemAudioTap::FailureKind kind, qint32 status, const QString& detail) {
    QString text = caseName(kind);
    if (hasStatus(kind)) text += QLatin1Char('(') + QString::number(status) + QLatin1Char(')');
    if (!detail.isEmpty()) text += QStringLiteral(" — ") + detail;
    return text;
}

// The text is built twice: as UTF-8 for what() and as a QString for description().
SystemAudioTap::Failure::Failure(FailureKind kind, qint32 status, const QString& detail)
    : std::runtime_error(failureText(kind, status, detail).toStdString()),
      kind_(kind),
      status_(status),
      description_(failureText(kind, status, detail)) {}

// The server and the clock are held by reference and not owned, so those passed in must outlive
// the tap.
SystemAudioTap::SystemAudioTap(Target target, double sessionStart, Services services)
    : target_(std::move(target)),
      sessionStart_(sessionStart),
      server_(services.server ? *services.server : SoundServer::shared()),
      clock_(services.clock ? *services.clock : core::Clock::system()),
      makeConverter_(services.makeConverter ? std::move(services.makeConverter) : defaultConversion),
      framesPerBuffer_(services.framesPerBuffer) {}

SystemAudioTap::~SystemAudioTap() { cleanup(); }

double SystemAudioTap::uptime() const { return static_cast<double>(clock_.monotonicMs()) / 1000.0; }

QString SystemAudioTap::monitorSourceName() const {
    std::lock_guard lock(mutex_);
    return monitorName_;
}

void SystemAudioTap::start(ChunkSink onChunk) {
    // 1. What to record: the monitor of the default output, or of the sink the
    //    application plays to, restricted to its stream.
    QString monitor;
    std::optional<std::uint32_t> sinkInput;
    if (target_.kind == Target::Kind::process) {
        const auto playback = linkedPlaybackOf(server_, target_.streamNames());
        if (!playback) throw Failure(FailureKind::processNotFound);
        const auto sinks = server_.sinks();
        // The playback stream gives its sink only by index; the sink list turns that into the name
        // of a monitor.
        auto sink = std::find_if(sinks.begin(), sinks.end(),
                                 [&](const SinkInfo& s) { return s.index == playback->deviceIndex; });
        if (sink == sinks.end() || sink->monitorSourceName.isEmpty())
            throw Failure(FailureKind::aggregateCreationFailed, static_cast<qint32>(AudioError::noSuchDevice),
                          QStringLiteral("the application's output has no monitor"));
        monitor = sink->monitorSourceName;
        // Stays empty for the whole system; health() chooses its sub-tap check by it.
        sinkInput = playback->index;
    } else {
        const auto defaults = server_.defaults();
        if (!defaults)
            throw Failure(FailureKind::tapCreationFailed, static_cast<qint32>(AudioError::serverUnreachable),
                          message(AudioError::serverUnreachable));
        const auto sink = server_.sinkByName(defaults->sinkName);
        if (!sink || sink->monitorSourceName.isEmpty())
            throw Failure(FailureKind::aggregateCreationFailed, static_cast<qint32>(AudioError::noSuchDevice),
                          QStringLiteral("no default output with a monitor"));
        monitor = sink->monitorSourceName;
    }

    // 2. The monitor's rate, recorded as one channel (the server mixes down),
    //    and a converter from it to the capture format.
    const auto source = server_.sourceByName(monitor);
    // The negated comparison also refuses a NaN rate, which a test for <= 0 would let through.
    if (!source || !(source->format.sampleRate > 0)) throw Failure(FailureKind::formatUnavailable);
    // With one channel a frame is a single float. handle() and convertAndEmit() rely on that when
    // they use a frame count as a float count and back; more channels would need changes there.
    const SampleFormat tapFormat{source->format.sampleRate, 1};
    Conversion converter = makeConverter_(tapFormat);
    if (!converter) throw Failure(FailureKind::formatUnavailable);
    // In place before the stream opens, because a buffer may be queued before openRecordStream()
    // returns, and convertAndEmit() drops a buffer that finds no converter.
    converter_ = std::move(converter);
    tapFormat_ = tapFormat;
    onChunk_ = std::move(onChunk);

    // 3. The stream. Its callbacks run on the server's audio thread; close()
    //    in cleanup() guarantees none runs after it.
    RecordStreamOptions options;
    options.sourceName = monitor;
    options.format = tapFormat;
    options.framesPerBuffer = framesPerBuffer_;
    options.monitorSinkInput = sinkInput;
    options.mediaName = QStringLiteral("Quillmere system audio");
    std::unique_ptr<RecordStream> stream;
    try {
        stream = server_.openRecordStream(
            options, [this](const float* interleaved, std::size_t frames) { handle(interleaved, frames); },
            [this](StreamEvent event) {
                // Passed through the queue so that the failure is told after the buffers queued
                // before it.
                if (event == StreamEvent::failed) queue_.async([this] { noteStreamFailure(); });
            });
    } catch (const AudioException& e) {
        // stream_ is still null here, so this drains the queue and drops the converter and the
        // callback.
        cleanup();
        throw Failure(FailureKind::tapCreationFailed, static_cast<qint32>(e.error()), e.description());
    }
    {
        // Stored under one lock, so that health() sees either no stream or a stream with its
        // matching names.
        std::lock_guard lock(mutex_);
        stream_ = std::move(stream);
        monitorName_ = monitor;
        sinkInput_ = sinkInput;
        sourceFormatAtStart_ = source->format;
        // An index of 0 becomes 1, which keeps 0 free to mean that the tap is not started.
        tapID_ = stream_->index() + 1;
        aggregateID_ = source->index + 1;
    }
}

void SystemAudioTap::handle(const float* interleaved, std::size_t frames) {
    if (frames == 0) return;
    // Only a copy here; everything else happens on the queue.
    std::vector<float> copy(interleaved, interleaved + frames);
    queue_.async([this, copy = std::move(copy)] { convertAndEmit(copy); });
}

void SystemAudioTap::convertAndEmit(const std::vector<float>& buffer) {
    if (!converter_ || !tapFormat_ || buffer.empty()) return;
    const auto pcm = converter_(buffer.data(), buffer.size());
    if (!pcm) {
        noteConversionFailure(QStringLiteral("resample failed"));
        return;
    }
    if (pcm->size() < 2) {
        noteConversionFailure(QStringLiteral("resample produced no frames"));
        return;
    }
    consecutiveConversionFailures_ = 0;
    // The stamp is taken after conversion, not at capture. With the clock at 12500 ms and a
    // session start of 10.0 s the chunk is stamped 2.5.
    if (onChunk_) onChunk_(AudioChunk{Session::Track::them, *pcm, uptime() - sessionStart_});
}

void SystemAudioTap::noteConversionFailure(const QString& reason) {
    // Failures one to four return here and the fifth goes on. A successful conversion resets the
    // count but not the flag, so a second breakdown after a recovery is not reported.
    ++consecutiveConversionFailures_;
    if (reportedConversionBreakdown_ || consecutiveConversionFailures_ < kBreakdownAfterFailures) return;
    reportedConversionBreakdown_ = true;

    QString detail = reason;
    if (tapFormat_) {
        // Reading the monitor again shows whether its format changed under the running stream, for
        // example from 48000 Hz/2ch to 44100 Hz/2ch. The format compared is the monitor's own, not
        // the one-channel tap format.
        const auto source = server_.sourceByName(monitorSourceName());
        if (source && source->format.sampleRate > 0)
            detail += QStringLiteral(" — tap format was ") + formatText(sourceFormatAtStart_) +
                      QStringLiteral(" at start, is now ") + formatText(source->format);
        else
            detail += QStringLiteral(" — tap format was ") + formatText(sourceFormatAtStart_) +
                      QStringLiteral(" at start; re-reading it now failed");
    }
    core::Log::capture().error(QStringLiteral("system-audio conversion broke down after ") +
                               QString::number(consecutiveConversionFailures_) +
                               QStringLiteral(" consecutive failures: ") + detail);
    if (onConversionBreakdown) onConversionBreakdown(detail);
}

void SystemAudioTap::noteStreamFailure() {
    // An empty converter means the tap has been cleaned up, so there is nothing left to report.
    if (reportedStreamFailure_ || !converter_) return;
    reportedStreamFailure_ = true;
    const QString monitor = monitorSourceName();
    // The lookup tells two causes apart: a monitor that still exists while its recording ended,
    // and a monitor that can no longer be found.
    const QString detail = server_.sourceByName(monitor)
                               ? QStringLiteral("the sound server ended the recording of ") + monitor
                               : monitor + QStringLiteral(" is gone");
    core::Log::capture().error(QStringLiteral("system-audio stream failed: ") + detail);
    if (onStreamFailed) onStreamFailed(detail);
}

void SystemAudioTap::cleanup() {
    // The drain below would wait for the very job that called it. onChunk, onConversionBreakdown
    // and onStreamFailed run on this queue, so none of them may call cleanup() or destroy the tap
    // directly.
    if (queue_.isCurrent()) throw std::logic_error("SystemAudioTap::cleanup called on its own queue");
    // Closing first: no audio callback runs after close() returns, so nothing
    // new is queued; then the queue drains before the stream goes.
    RecordStream* stream = nullptr;
    {
        std::lock_guard lock(mutex_);
        stream = stream_.get();
    }
    if (stream) stream->close();
    // An empty job on a serial queue returns once the jobs before it are done. mutex_ must not be
    // held here: a queued failure report takes it in monitorSourceName() and would deadlock.
    queue_.sync([] {});
    {
        std::lock_guard lock(mutex_);
        stream_.reset();
        tapID_ = 0;
        aggregateID_ = 0;
    }
    // Queued jobs read these three without a lock, so they may be cleared only after the drain.
    // monitorName_ is left as it was.
    converter_ = nullptr;
    tapFormat_.reset();
    onChunk_ = nullptr;
}

TapHealth SystemAudioTap::health() const {
    TapHealth h;
    QString monitor;
    std::optional<std::uint32_t> sinkInput;
    std::uint32_t streamIndex = 0;
    StreamHealth streamHealth;
    {
        // The lock keeps cleanup() from destroying the stream while it is asked. The server
        // queries further down work on copies, so they do not hold up other users of the mutex.
        std::lock_guard lock(mutex_);
        if (!stream_) return h;
        streamHealth = stream_->health();
        streamIndex = stream_->index();
        monitor = monitorName_;
        sinkInput = sinkInput_;
    }
    h.tapValid = streamHealth.state == StreamState::ready;
    h.aggregateRunning = h.tapValid && !streamHealth.corked && !streamHealth.suspended;
    const auto source = server_.sourceByName(monitor);
    h.aggregateAlive = source.has_value();
    if (source && source->format.sampleRate > 0) h.sampleRate = source->format.sampleRate;
    if (sinkInput) {
        const auto inputs = server_.sinkInputs();
        // Matched by index: if the application closes this stream and opens another, the new one
        // does not count.
        h.subTapPresent =
            std::any_of(inputs.begin(), inputs.end(), [&](const ClientStreamInfo& i) { return i.index == *sinkInput; });
    } else if (source) {
        const auto outputs = server_.sourceOutputs();
        // Our own recording must still be attached to this monitor; if it has been moved to
        // another source, it counts as missing.
        h.subTapPresent = std::any_of(outputs.begin(), outputs.end(), [&](const ClientStreamInfo& o) {
            return o.index == streamIndex && o.deviceIndex == source->index;
        });
    }
    return h;
}

}  // namespace capture
