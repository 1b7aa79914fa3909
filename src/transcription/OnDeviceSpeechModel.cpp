/*
 * Loading is lazy: warming up and opening a stream both take one lock and go through the same
 * check, which loads only when no model files are kept yet. A load picks an engine and folder,
 * validates the folder, builds one decoder to prove that it can be built, and then stores the file
 * set from which streams get their decoders. A failed load is remembered: opening a stream then
 * gives null at once, while a warm-up clears the failure and tries again. Status and engine
 * callbacks run inside that lock, which is not recursive.
 */
#include "transcription/OnDeviceSpeechModel.h"

#include "core/Log.h"
#include "transcription/OnDeviceSpeechStream.h"
#include "transcription/PocketSphinxDecoder.h"
#include "transcription/SttDebug.h"

#include <QElapsedTimer>

namespace transcription {
namespace {

constexpr const char* kPackageName = "pocketsphinx-en-us";

// A variable that is set but empty comes back as an empty string, not as nothing, so the request
// parser can tell the two apart.
std::optional<QString> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name);
}

QString pinnedReason() { return QStringLiteral("pinned (QUILLMERE_STT_MODEL or caller)"); }

}  // namespace

QString OnDeviceSpeechModel::packageModelFolder() { return QStringLiteral(QUILLMERE_POCKETSPHINX_MODEL_DIR "/en-us"); }

bool OnDeviceSpeechModel::debug() { return sttDebug(); }

// The environment is read once, here, and only when the caller names no engine; changing the
// variable later has no effect on this object.
OnDeviceSpeechModel::OnDeviceSpeechModel(std::optional<SttEngineRequest> engine, Options options)
    : requested_(engine ? engine : SttEngineRequest::fromEnvOverride(environmentValue("QUILLMERE_STT_MODEL"))),
      options_(std::move(options)) {
    if (options_.packageFolder.isEmpty()) options_.packageFolder = packageModelFolder();
}

// An unusable custom folder does not fail the load: the packaged model is chosen instead, and the
// problem goes into the reason, which loadModel logs. A request for the packaged engine uses
// packageFolder and ignores the folder in the request.
SttEngineSelection OnDeviceSpeechModel::selectEngine(const std::optional<SttEngineRequest>& requested,
                                                     const QString& packageFolder) {
    if (!requested) return {SttEngine::pocketSphinxEnUS, packageFolder, QStringLiteral("the default")};
    if (requested->engine == SttEngine::customModel) {
        const SpeechModelFolder::Check check = SpeechModelFolder::validate(requested->folder);
        if (!check.files)
            return {SttEngine::pocketSphinxEnUS, packageFolder,
                    QStringLiteral("QUILLMERE_STT_MODEL folder not usable here: ") + check.problem};
        return {SttEngine::customModel, requested->folder, pinnedReason()};
    }
    return {SttEngine::pocketSphinxEnUS, packageFolder, pinnedReason()};
}

// Waits while a load is running, since the load holds the same lock. Nothing is replayed, so a
// callback set after the load misses the statuses already reported.
void OnDeviceSpeechModel::setOnStatus(std::function<void(const SttModelStatus&)> cb) {
    std::lock_guard lock(inferenceLock_);
    onStatus_ = std::move(cb);
}

void OnDeviceSpeechModel::setOnEngine(std::function<void(SttEngine)> cb) {
    std::lock_guard lock(inferenceLock_);
    onEngine_ = std::move(cb);
}

// The engine is set as soon as it is selected, before its model is proven, so a value here does
// not mean that the model loaded; isLoaded() tells that.
std::optional<SttEngine> OnDeviceSpeechModel::engine() const {
    std::lock_guard lock(inferenceLock_);
    return engine_;
}

bool OnDeviceSpeechModel::isLoaded() const {
    std::lock_guard lock(inferenceLock_);
    return files_.has_value();
}

bool OnDeviceSpeechModel::loadFailed() const {
    std::lock_guard lock(inferenceLock_);
    return loadFailed_;
}

void OnDeviceSpeechModel::prewarm() { warmNow(); }

OnDeviceSpeechModel::WarmOutcome OnDeviceSpeechModel::warmNow() {
    std::lock_guard lock(inferenceLock_);
    // Read after the lock is taken, so time spent waiting for another thread's load is not counted
    // in this run.
    const core::Date started = options_.clock->now();
    // Cleared first so that the run can tell a load done by this call from a model that was
    // already there: the second of two successful warm-ups reports warmed with compiled false.
    loadedThisCall_ = false;
    const bool loaded = loadModelIfNeeded(true);
    WarmUpRun::Model model;
    model.name = engine_ ? rawValue(*engine_) : rawValue(SttEngine::pocketSphinxEnUS);
    model.compiled = loadedThisCall_;
    model.outcome = loaded ? WarmUpRun::Outcome::warmed : WarmUpRun::Outcome::failed;
    WarmOutcome outcome{{started, options_.clock->now(), {model}}, std::nullopt};
    if (!loaded) outcome.failure = loadFailure_;
    if (options_.history) options_.history->record(outcome.run);
    return outcome;
}

bool OnDeviceSpeechModel::loadModelIfNeeded(bool retry) {
    if (files_) return true;
    if (loadFailed_) {
        if (!retry) return false;
        // Must be cleared before loadModel(), which returns at once while a failure is recorded.
        loadFailed_ = false;
    }
    loadModel();
    return files_.has_value();
}

void OnDeviceSpeechModel::loadModel() {
    if (files_ || loadFailed_) return;
    QElapsedTimer total;
    total.start();
    const SttEngineSelection selection = selectEngine(requested_, options_.packageFolder);
    // Stored before anything can fail, so a failed warm-up still records the name of the engine it
    // tried.
    engine_ = selection.engine;
    const QString raw = rawValue(selection.engine);
    if (onEngine_) onEngine_(selection.engine);
    core::Log::stt().emit(QStringLiteral("engine: %1 (%2)").arg(raw, selection.reason));
    if (onStatus_) onStatus_(SttModelStatus::loadingModel());

    const bool fromPackage = selection.engine == SttEngine::pocketSphinxEnUS;
    if (debug())
        core::Log::stt().emit(
            QStringLiteral("loading model %1 %2 at %3…")
                .arg(raw, fromPackage ? QStringLiteral("bundled") : QStringLiteral("pinned"), selection.folder));

    auto fail = [&](const QString& message) {
        loadFailed_ = true;
        loadFailure_ = message;
        if (onStatus_) onStatus_(SttModelStatus::failed(message));
        core::Log::stt().error(QStringLiteral("model load FAILED (%1): %2").arg(raw, message));
    };

    const SpeechModelFolder::Check check = SpeechModelFolder::validate(selection.folder);
    if (!check.files) {
        QString message = QStringLiteral("no usable speech model in %1 (%2)").arg(selection.folder, check.problem);
        if (fromPackage) message += QStringLiteral("; install the package %1").arg(QLatin1String(kPackageName));
        fail(message);
        return;
    }
    QElapsedTimer init;
    init.start();
    // The probe is dropped straight after the test; what is kept is the file set, because streams
    // do not share a decoder.
    std::unique_ptr<PocketSphinxDecoder> probe = PocketSphinxDecoder::create(*check.files);
    const qint64 decoderMs = init.elapsed();
    if (!probe) {
        QString message = QStringLiteral("the speech model in %1 did not load").arg(selection.folder);
        if (fromPackage) message += QStringLiteral("; reinstall the package %1").arg(QLatin1String(kPackageName));
        fail(message);
        return;
    }
    probe.reset();
    // Having files_ is what counts as loaded, so it is set only once a decoder has really been
    // built from them.
    files_ = check.files;
    loadedThisCall_ = true;
    if (onStatus_) onStatus_(SttModelStatus::ready());
    core::Log::stt().emit(QStringLiteral("model ready: engine=%1 source=%2 init=%3ms total=%4ms")
                              .arg(raw, fromPackage ? QStringLiteral("bundled") : QStringLiteral("pinned"))
                              .arg(init.elapsed())
                              .arg(total.elapsed()));
    core::Log::stt().emit(QStringLiteral("load breakdown: decoder=%1ms").arg(decoderMs));
}

// Returns null when there is no usable model. Without an earlier warm-up the first call does the
// whole load under the lock, building the probe and then the stream's own decoder.
std::shared_ptr<SpeechStream> OnDeviceSpeechModel::openStream(ResultCallback onResult, EndCallback onEnd) {
    std::lock_guard lock(inferenceLock_);
    if (!loadModelIfNeeded(false) || !engine_) return nullptr;
    const QString raw = rawValue(*engine_);
    if (debug()) core::Log::stt().emit(QStringLiteral("opening stream session (%1)").arg(raw));
    std::unique_ptr<PocketSphinxDecoder> decoder = PocketSphinxDecoder::create(*files_);
    // This failure is not recorded as a load failure: the files stay, and the next call tries
    // again.
    if (!decoder) {
        core::Log::stt().error(QStringLiteral("stream decoder FAILED to load (%1)").arg(raw));
        return nullptr;
    }
    return std::make_shared<OnDeviceSpeechStream>(std::move(decoder), languageTag(*engine_), std::move(onResult),
                                                  std::move(onEnd));
}

}  // namespace transcription
