#pragma once
// The few operations a streaming stream needs of a recognizer: feed 16-bit
// audio, ask whether speech is going on, read the partial text, and close an
// utterance into timed words. PocketSphinxDecoder is the real one.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace transcription {

struct DecodedWord {
    QString word;  // as the recognizer wrote it, e.g. "the(2)" or "<sil>"
    int startFrame = 0;
    int endFrame = 0;  // inclusive
};

class UtteranceDecoder {
public:
    static constexpr double kFramesPerSecond = 100;

    virtual ~UtteranceDecoder() = default;
    // Starts the stream and its first utterance; frames count from here.
    virtual bool start() = 0;
    // Frames searched, or a negative number on failure.
    virtual int process(const std::int16_t* samples, std::size_t count) = 0;
    virtual bool inSpeech() = 0;
    virtual QString partialHypothesis() = 0;
    // Ends the current utterance and returns its words; nothing on failure.
    virtual std::optional<std::vector<DecodedWord>> endUtterance() = 0;
    virtual bool startUtterance() = 0;
};

}  // namespace transcription
