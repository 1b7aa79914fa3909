#pragma once
// The on-device recognition engines and the model states the views show.
#include <QString>

#include <optional>
#include <vector>

namespace transcription {

// The model fixes the language: the shipped one is US English, and a custom
// model folder brings its own.
enum class SttEngine { pocketSphinxEnUS, customModel };

QString rawValue(SttEngine engine);     // "pocketsphinx-en-us", "custom-model"; used in log lines
QString displayName(SttEngine engine);  // "PocketSphinx US English", "Custom model"
QString languageTag(SttEngine engine);  // BCP 47; "und" when the model does not say
const std::vector<SttEngine>& allSttEngines();

// What QUILLMERE_STT_MODEL (or a caller) asks for.
struct SttEngineRequest {
    SttEngine engine = SttEngine::pocketSphinxEnUS;
    QString folder;  // customModel: the model folder exactly as given

    // Absent gives nothing; "/…" is a custom model folder taken verbatim;
    // "pocketsphinx" and "pocketsphinx-en-us" in any letter case pin the
    // shipped model; anything else gives nothing, so the default applies.
    static std::optional<SttEngineRequest> fromEnvOverride(const std::optional<QString>& value);

    friend bool operator==(const SttEngineRequest&, const SttEngineRequest&) = default;
};

// State of the speech model for the views.
struct SttModelStatus {
    enum class Kind { failed, idle, loadingModel, ready };

    Kind kind = Kind::idle;
    QString message;  // failed only

    static SttModelStatus failed(QString message) { return {Kind::failed, std::move(message)}; }
    static SttModelStatus idle() { return {Kind::idle, {}}; }
    static SttModelStatus loadingModel() { return {Kind::loadingModel, {}}; }
    static SttModelStatus ready() { return {Kind::ready, {}}; }

    std::optional<QString> userMessage() const;

    friend bool operator==(const SttModelStatus& a, const SttModelStatus& b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

// State of the after-meeting speaker-diarization model.
struct DiarizationStatus {
    enum class Kind { failed, idle, loading, ready, afterMeeting, readyNextSession, unsupported };

    Kind kind = Kind::idle;
    QString message;  // failed only

    static DiarizationStatus failed(QString message) { return {Kind::failed, std::move(message)}; }
    static DiarizationStatus of(Kind kind) { return {kind, {}}; }

    friend bool operator==(const DiarizationStatus& a, const DiarizationStatus& b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

}  // namespace transcription
