/*
 * Turns recorded PCM into timed speaker spans without blocking the caller. Both entry points are
 * coroutines: diarizeFile reads the file on a worker and hands the bytes to diarize, which awaits
 * the shared pipeline load, then runs the pipeline on a worker and converts its lines to spans.
 * The state lives in a shared Core guarded by one mutex, so work under way can outlast the
 * OnDeviceDiarizer object. Load and run failures are logged, reported through the status callback
 * and end as an empty result.
 */
#include "speakers/OnDeviceDiarizer.h"

#include "core/DescribedError.h"
#include "core/Log.h"
#include "core/SpanMath.h"
#include "speakers/DiarizerWorkers.h"
#include "speakers/DspDiarizationPipeline.h"
#include "transcription/SpeechText.h"

#include <QElapsedTimer>
#include <QFile>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <mutex>
#include <optional>

namespace speakers {

using transcription::DiarizationStatus;
using Pipe = std::shared_ptr<const DiarizationPipeline>;

namespace {

const core::Log::Area& diarizeLog() { return core::Log::diarize(); }

// As a double, 9223372036854775807.0 is 2^63, one past the largest int64, hence >= at the top.
// -2^63 is itself a valid int64, hence plain < at the bottom.
std::optional<std::int64_t> millisecondsOf(double seconds) {
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms) || ms >= 9223372036854775807.0 || ms < -9223372036854775808.0) return std::nullopt;
    return core::spanmath::roundedToInt64(ms);
}

}  // namespace

struct OnDeviceDiarizer::Core : std::enable_shared_from_this<Core> {
    struct LoadTask {
        std::uint64_t id = 0;
        QFuture<Pipe> future;
    };

    explicit Core(DiarizationPipelineFactory make) : factory(std::move(make)) {}

    const DiarizationPipelineFactory factory;
    mutable std::mutex lock;  // guards every field below
    Pipe pipe;
    bool loadFailed = false;
    std::optional<LoadTask> loadTask;
    std::uint64_t loads = 0;
    StatusCallback onStatus;

    // The callback is copied under the lock and called outside it, so it may itself call
    // setOnStatus or lastLoadFailed without deadlock.
    void report(const DiarizationStatus& status) {
        StatusCallback callback;
        {
            std::lock_guard guard(lock);
            callback = onStatus;
        }
        if (callback) callback(status);
    }

    // The loaded pipeline, or the load every caller shares until it ends.
    QFuture<Pipe> loadedPipe() {
        std::lock_guard guard(lock);
        if (pipe) return QtFuture::makeReadyFuture(pipe);
        if (loadTask) return loadTask->future;
        loadFailed = false;
        const std::uint64_t id = ++loads;
        // The weak pointer keeps a queued load from holding the Core alive: if its last owner goes
        // before the job starts, the load gives an empty pipeline and builds nothing.
        std::weak_ptr<Core> weak = weak_from_this();
        // The job takes the lock only after this function has released it.
        loadTask = LoadTask{id, onDiarizerWorker([weak, id] {
                                const std::shared_ptr<Core> self = weak.lock();
                                return self ? self->performLoad(id) : Pipe();
                            })};
        return loadTask->future;
    }

    void endLoad(std::uint64_t id) {
        std::lock_guard guard(lock);
        // The id makes a load clear only its own entry, so a finished load cannot remove a newer
        // one.
        if (loadTask && loadTask->id == id) loadTask.reset();
    }

    Pipe performLoad(std::uint64_t id) {
        report(DiarizationStatus::of(DiarizationStatus::Kind::loading));
        diarizeLog().emit(QStringLiteral("loading diarizer (built in)"));
        QElapsedTimer timer;
        timer.start();
        Pipe loaded;
        QString error;
        try {
            loaded = factory();
            if (!loaded) error = QStringLiteral("no pipeline was built");
        } catch (...) {
            error = core::describe(std::current_exception());
        }
        if (!loaded) {
            {
                std::lock_guard guard(lock);
                loadFailed = true;
            }
            diarizeLog().error(QStringLiteral("diarizer load failed: ") + error);
            report(DiarizationStatus::failed(error));
            // Dropping the task lets the next caller start a fresh load. Until here, callers still
            // join this one and get its empty pipeline.
            endLoad(id);
            return {};
        }
        diarizeLog().emit(QStringLiteral("diarizer loaded in %1ms").arg(timer.elapsed()));
        {
            std::lock_guard guard(lock);
            // The pipeline is stored before endLoad drops the shared future. In the reverse order,
            // a caller arriving between the two would find neither and start a second load.
            pipe = loaded;
        }
        report(DiarizationStatus::of(DiarizationStatus::Kind::afterMeeting));
        endLoad(id);
        return loaded;
    }

    // Never throws: every failure of the run, running out of memory included,
    // is reported and gives nothing.
    PostHocDiarizer::Spans run(const DiarizationPipeline& pipeline, const QByteArray& pcm) {
        try {
            const std::vector<float> samples = transcription::floatSamples(pcm);
            // Too little audio is no failure: 16,000 samples give nothing, without a log line or
            // status, while 16,001 go on to the pipeline.
            if (static_cast<qsizetype>(samples.size()) < kMinimumSamples) return std::nullopt;
            QElapsedTimer timer;
            timer.start();
            const DiarizationResult result = pipeline.run(samples);
            std::vector<Span> out = OnDeviceDiarizer::spans(result);
            diarizeLog().emit(QStringLiteral("%1s of audio → %2 speaker(s), %3 spans, %4ms")
                                  .arg(samples.size() / 16000)
                                  .arg(result.speakerCount)
                                  .arg(out.size())
                                  .arg(timer.elapsed()));
            // An empty list here means that the run finished without usable lines; only nullopt
            // means no result.
            return out;
        } catch (...) {
            return failed(core::describe(std::current_exception()));
        }
    }

    PostHocDiarizer::Spans failed(const QString& error) {
        diarizeLog().error(QStringLiteral("failed: ") + error);
        report(DiarizationStatus::failed(error));
        return std::nullopt;
    }
};

OnDeviceDiarizer::OnDeviceDiarizer(DiarizationPipelineFactory factory)
    : core_(std::make_shared<Core>(factory ? std::move(factory) : DspDiarizationPipeline::factory())) {}

OnDeviceDiarizer::~OnDeviceDiarizer() = default;

void OnDeviceDiarizer::setOnStatus(StatusCallback callback) {
    std::lock_guard guard(core_->lock);
    core_->onStatus = std::move(callback);
}

void OnDeviceDiarizer::prewarm() { core_->loadedPipe(); }

bool OnDeviceDiarizer::lastLoadFailed() const {
    std::lock_guard guard(core_->lock);
    // A new load clears the flag as it starts, so this reads false during a retry.
    return core_->loadFailed;
}

QCoro::Task<PostHocDiarizer::Spans> OnDeviceDiarizer::diarizeFile(QString path) {
    // Futures are named rather than temporaries of the co_await: GCC 12
    // destroys lambda temporaries of a suspended expression too early.
    QFuture<std::optional<QByteArray>> reading = onDiarizerWorker([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QByteArray data = file.readAll();
        // readAll returns what it got before an error, so without this check a partial read would
        // pass for the whole recording.
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        return data;
    });
    std::optional<QByteArray> bytes = co_await reading;
    if (!bytes) {
        diarizeLog().emit(QStringLiteral("could not read the retained audio"));
        co_return std::nullopt;
    }
    co_return co_await diarize(std::move(*bytes));
}

QCoro::Task<PostHocDiarizer::Spans> OnDeviceDiarizer::diarize(QByteArray pcm) {
    // The local shared_ptr lives in the coroutine frame, so after the suspension nothing here
    // touches the OnDeviceDiarizer, which may be gone by then.
    const std::shared_ptr<Core> core = core_;
    QFuture<Pipe> loading = core->loadedPipe();
    const Pipe pipe = co_await loading;
    if (!pipe) co_return std::nullopt;
    QFuture<Spans> running = onDiarizerWorker([core, pipe, pcm = std::move(pcm)] { return core->run(*pipe, pcm); });
    co_return co_await running;
}

std::vector<Span> OnDeviceDiarizer::spans(const DiarizationResult& result) {
    std::vector<Span> out;
    out.reserve(result.lines.size());
    for (const RttmLine& line : result.lines) {
        const float end = line.startSeconds + line.durationSeconds;
        const std::optional<std::int64_t> startMs = millisecondsOf(static_cast<double>(line.startSeconds));
        const std::optional<std::int64_t> endMs = millisecondsOf(static_cast<double>(end));
        if (!startMs || !endMs) continue;
        const bool letter = line.speaker.size() == 1 && line.speaker[0] >= u'A' && line.speaker[0] <= u'Z';
        // For example, start 1.5 s, duration 2.25 s and speaker "C" give {1500, 3750, 2}; "c" or
        // "AB" gives -1.
        out.push_back(
            Span{*startMs, *endMs, letter ? static_cast<std::int64_t>(line.speaker[0].unicode() - u'A') : -1});
    }
    return out;
}

}  // namespace speakers
