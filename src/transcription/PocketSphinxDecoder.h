#pragma once
// PocketSphinx behind UtteranceDecoder, and the process-wide parts of the
// library (its log). Creating a decoder touches process-wide state: callers
// serialise creation (the speech model does it under its lock).
#include "transcription/SpeechModelFolder.h"
#include "transcription/UtteranceDecoder.h"

#include <memory>

namespace transcription {

class PocketSphinxDecoder final : public UtteranceDecoder {
public:
    // Nothing when the model does not load.
    static std::unique_ptr<PocketSphinxDecoder> create(const SpeechModelFiles& files);
    ~PocketSphinxDecoder() override;

    bool start() override;
    int process(const std::int16_t* samples, std::size_t count) override;
    bool inSpeech() override;
    QString partialHypothesis() override;
    std::optional<std::vector<DecodedWord>> endUtterance() override;
    bool startUtterance() override;

    // Routes the library's own log into the "stt" area at debug level when
    // verbose recognition logging is on, else drops it. Installed once.
    static void installLogHandler();

private:
    struct Impl;
    explicit PocketSphinxDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace transcription
