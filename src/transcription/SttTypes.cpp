/*
 * Maps engines to their strings, reads the engine override and words the model status for the
 * user. The switches have no default case, so a compiler can warn when a new enumerator is left
 * out; the return after each one covers values outside the enum.
 */
#include "transcription/SttTypes.h"

#include "core/Text.h"

namespace transcription {

QString rawValue(SttEngine engine) {
    switch (engine) {
    case SttEngine::pocketSphinxEnUS: return QStringLiteral("pocketsphinx-en-us");
    case SttEngine::customModel: return QStringLiteral("custom-model");
    }
    return {};
}

QString displayName(SttEngine engine) {
    switch (engine) {
    case SttEngine::pocketSphinxEnUS: return QStringLiteral("PocketSphinx US English");
    case SttEngine::customModel: return QStringLiteral("Custom model");
    }
    return {};
}

QString languageTag(SttEngine engine) {
    switch (engine) {
    case SttEngine::pocketSphinxEnUS: return QStringLiteral("en-US");
    case SttEngine::customModel: return QStringLiteral("und");
    }
    return {};
}

// This list is kept by hand: unlike the switches, it gives no compiler warning when an engine is
// missing from it.
const std::vector<SttEngine>& allSttEngines() {
    static const std::vector<SttEngine> all{SttEngine::pocketSphinxEnUS, SttEngine::customModel};
    return all;
}

std::optional<SttEngineRequest> SttEngineRequest::fromEnvOverride(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    // Tested before lowercasing, because a path must keep its letter case. Only a leading slash
    // marks a folder, so a relative path such as "models/en" gives nothing.
    if (value->startsWith(QLatin1Char('/'))) return SttEngineRequest{SttEngine::customModel, *value};
    const QString lowered = core::text::lowercased(*value);
    if (lowered == QLatin1String("pocketsphinx") || lowered == QLatin1String("pocketsphinx-en-us"))
        return SttEngineRequest{SttEngine::pocketSphinxEnUS, {}};
    return std::nullopt;
}

// Only a failure and a running load are worth a message; idle and ready return nothing.
std::optional<QString> SttModelStatus::userMessage() const {
    switch (kind) {
    case Kind::failed: return QStringLiteral("Transcription unavailable: ") + message;
    case Kind::loadingModel:
        return QStringLiteral("Preparing on-device model… recording continues and the transcript will catch up");
    case Kind::idle:
    case Kind::ready: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace transcription
