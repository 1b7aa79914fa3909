/*
 * Serves voice audio from a stored PCM file on demand: each call goes to the file store afresh,
 * and a window the store cannot give becomes nullopt.
 */
#include "speakers/PCMFileVoiceAudio.h"

#include "capture/ThemAudioStore.h"
#include "transcription/SpeechText.h"

namespace speakers {

double PCMFileVoiceAudio::totalSeconds() const { return capture::ThemAudioStore::seconds(path_).value_or(0); }

std::optional<std::vector<float>> PCMFileVoiceAudio::samples(double startSeconds, double seconds) const {
    const std::optional<QByteArray> pcm = capture::ThemAudioStore::readWindow(path_, startSeconds, seconds);
    if (!pcm) return std::nullopt;
    return transcription::floatSamples(*pcm);
}

}  // namespace speakers
