#pragma once
// One streaming recognition session over a decoder of its own. Samples wait in
// an unbounded FIFO (append never blocks or drops) and a worker thread feeds
// them to the decoder in pieces of 2048 samples, whatever sizes the audio
// arrives in. Each utterance ends where the decoder's voice detector hears
// speech stop, or after 30 s of continuous speech, and becomes one result with
// one segment; every 2 s of audio inside an utterance gives a result carrying
// only the partial hypothesis.
#include "transcription/SpeechModel.h"
#include "transcription/UtteranceDecoder.h"

#include <memory>
#include <thread>

namespace transcription {

struct SpeechStreamLimits {
    double sampleRate = 16000;
    // What the library's own continuous decoder reads at a time. Where an
    // utterance ends depends on the pieces the voice detector is asked after,
    // so fixed pieces make the words independent of how the audio arrives, and
    // the same as a decode of the whole recording.
    std::size_t pieceSamples = 2048;
    double partialEverySeconds = 2.0;
    double maxUtteranceSeconds = 30;  // keeps the final pass short
    double finishWaitSeconds = 30;
    double backlogWarningSeconds = 10;
};

class OnDeviceSpeechStream final : public SpeechStream {
public:
    using Limits = SpeechStreamLimits;

    OnDeviceSpeechStream(std::unique_ptr<UtteranceDecoder> decoder, QString languageTag,
                         SpeechModel::ResultCallback onResult, SpeechModel::EndCallback onEnd, Limits limits = {});
    ~OnDeviceSpeechStream() override;  // stops the worker without delivering anything more

    void append(std::vector<float> samples) override;  // any thread; ignored after finish()
    // Ends the input and waits up to finishWaitSeconds for the last results
    // and the end callback; then cancels the worker at its next piece.
    void finish() override;

private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace transcription
