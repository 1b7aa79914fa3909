#pragma once
// The process's one on-device speech recognizer. It chooses the engine (the
// shipped US-English model, or a model folder pinned by QUILLMERE_STT_MODEL),
// proves once that the model loads, keeps the validated files for good, and
// opens streams, each with a decoder of its own.
#include "core/Clock.h"
#include "transcription/SpeechModel.h"
#include "transcription/SpeechModelFolder.h"
#include "transcription/SttTypes.h"
#include "transcription/WarmUpHistory.h"

#include <functional>
#include <mutex>
#include <optional>

namespace transcription {

struct SttEngineSelection {
    SttEngine engine = SttEngine::pocketSphinxEnUS;
    QString folder;
    QString reason;
    friend bool operator==(const SttEngineSelection&, const SttEngineSelection&) = default;
};

struct SpeechModelOptions {
    QString packageFolder;  // the shipped model; empty: the package's folder
    WarmUpHistory* history = &WarmUpHistory::shared();
    core::Clock* clock = &core::Clock::system();
};

class OnDeviceSpeechModel final : public SpeechModel {
public:
    using Options = SpeechModelOptions;

    // With no engine given, QUILLMERE_STT_MODEL decides.
    explicit OnDeviceSpeechModel(std::optional<SttEngineRequest> engine = std::nullopt, Options options = {});

    // The shipped model's folder, from the package's pkg-config file at build time.
    static QString packageModelFolder();
    static bool debug();
    static SttEngineSelection selectEngine(const std::optional<SttEngineRequest>& requested,
                                           const QString& packageFolder);

    // Both callbacks are called from whichever thread loads the model, with
    // the model's lock held: they must not call back into the model.
    void setOnStatus(std::function<void(const SttModelStatus&)> cb);
    void setOnEngine(std::function<void(SttEngine)> cb);

    std::shared_ptr<SpeechStream> openStream(ResultCallback onResult, EndCallback onEnd) override;
    // Loads when not loaded (retrying a failed load) and records a warm-up run.
    void prewarm() override;
    // The same, giving the run recorded, and why the load failed when it did.
    struct WarmOutcome {
        WarmUpRun run;
        std::optional<QString> failure;
    };
    WarmOutcome warmNow();

    std::optional<SttEngineRequest> requestedEngine() const { return requested_; }
    std::optional<SttEngine> engine() const;
    bool isLoaded() const;
    bool loadFailed() const;

private:
    bool loadModelIfNeeded(bool retry);  // with inferenceLock_ held
    void loadModel();

    const std::optional<SttEngineRequest> requested_;
    Options options_;

    mutable std::mutex inferenceLock_;  // loading and stream opening
    std::optional<SttEngine> engine_;
    std::optional<SpeechModelFiles> files_;  // set once, kept for good
    bool loadFailed_ = false;
    QString loadFailure_;
    bool loadedThisCall_ = false;
    std::function<void(const SttModelStatus&)> onStatus_;
    std::function<void(SttEngine)> onEngine_;
};

}  // namespace transcription
