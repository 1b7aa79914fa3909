#pragma once
// Which engine transcribes a recording, and the rule that picks it.
namespace transcription {

enum class TranscriptionEngine { muse, onDevice, stub };

// What the choice depends on, all known when a capture begins.
struct EngineChoiceInputs {
    bool hasTranscriberFactory = false;  // the orchestration was given its own factory
    bool underTest = false;              // injected by the test harness, never probed
    bool liveTranscriptionOff = false;   // QUILLMERE_STUB_STT was present at start
    bool incognito = false;              // incognito sessions never go to the cloud
    bool hasCloudEndpoint = false;       // cloudEndpoint() gave one
};

// First match wins: a factory gives on-device; under test the stub when live
// transcription is off, else on-device; live transcription off gives the stub;
// incognito or no cloud endpoint gives on-device; otherwise the cloud.
constexpr TranscriptionEngine chooseTranscriptionEngine(const EngineChoiceInputs& in) {
    if (in.hasTranscriberFactory) return TranscriptionEngine::onDevice;
    if (in.underTest) return in.liveTranscriptionOff ? TranscriptionEngine::stub : TranscriptionEngine::onDevice;
    if (in.liveTranscriptionOff) return TranscriptionEngine::stub;
    if (in.incognito || !in.hasCloudEndpoint) return TranscriptionEngine::onDevice;
    return TranscriptionEngine::muse;
}

}  // namespace transcription
