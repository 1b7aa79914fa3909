#pragma once
// The diarizer of this computer: builds its pipeline once (one load shared by
// every caller that needs it meanwhile; a failed load is retried on the next
// use), keeps it for the process's lifetime, and runs it on worker threads.
// Runs may overlap: they share only the read-only pipeline.
#include "speakers/DiarizationPipeline.h"
#include "speakers/PostHocDiarizer.h"
#include "transcription/SttTypes.h"

#include <functional>
#include <memory>

namespace speakers {

class OnDeviceDiarizer final : public PostHocDiarizer {
public:
    using StatusCallback = std::function<void(const transcription::DiarizationStatus&)>;

    // One second of audio or less is not diarized.
    static constexpr qsizetype kMinimumSamples = 16001;

    // Nothing is built until the pipeline is first needed. Without a factory,
    // the pipeline of this computer (DspDiarizationPipeline).
    explicit OnDeviceDiarizer(DiarizationPipelineFactory factory = {});
    ~OnDeviceDiarizer() override;
    OnDeviceDiarizer(const OnDeviceDiarizer&) = delete;
    OnDeviceDiarizer& operator=(const OnDeviceDiarizer&) = delete;

    // `loading` when a load starts, `afterMeeting` when it succeeded,
    // `failed(text)` when a load or a run fails; called on the worker thread
    // doing that work. Set once, after construction.
    void setOnStatus(StatusCallback callback);

    // Starts the load in the background (unless done or under way).
    void prewarm();
    // Whether the last load attempt failed.
    bool lastLoadFailed() const;

    QCoro::Task<Spans> diarizeFile(QString path) override;
    QCoro::Task<Spans> diarize(QByteArray pcm) override;

    // RTTM lines to spans: seconds to rounded milliseconds (end = start +
    // duration in single precision); speaker "A" … "Z" gives 0 … 25, any other
    // name -1. Lines with a time that is not finite or does not fit are dropped.
    static std::vector<Span> spans(const DiarizationResult& result);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace speakers
