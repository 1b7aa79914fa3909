#pragma once
// Splits far-end audio (capture format: 16 kHz mono 16-bit little-endian PCM)
// into speaker spans measured from the start of that audio. Nothing means the
// diarization did not run or failed; an empty list means it found nobody.
#include "speakers/SpeakerOverlap.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace speakers {

class PostHocDiarizer {
public:
    using Spans = std::optional<std::vector<Span>>;

    virtual ~PostHocDiarizer() = default;
    // A raw PCM file, read whole.
    virtual QCoro::Task<Spans> diarizeFile(QString path) = 0;
    virtual QCoro::Task<Spans> diarize(QByteArray pcm) = 0;
};

}  // namespace speakers
