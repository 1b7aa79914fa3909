#pragma once
// A retained far-end PCM file (capture format) as voice audio. Reads go
// through the far-end store's window reader, so a read of one second or less
// gives nothing.
#include "speakers/VoiceAudioSource.h"

#include <QString>

namespace speakers {

class PCMFileVoiceAudio final : public VoiceAudioSource {
public:
    explicit PCMFileVoiceAudio(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    double totalSeconds() const override;  // 0 when the file cannot be read
    std::optional<std::vector<float>> samples(double startSeconds, double seconds) const override;

private:
    QString path_;
};

}  // namespace speakers
