/*
 * Opens a mono record stream on the monitor of the "meet" sink and passes its samples straight to
 * the caller's callback; stream events are ignored.
 */
#include "support/TestSpeaker.h"

namespace testsupport {

std::unique_ptr<platform::audio::RecordStream>
listenToTestSpeaker(platform::audio::SoundServer& sound,
                    std::function<void(const float* samples, std::size_t frames)> onSamples) {
    platform::audio::RecordStreamOptions options;
    options.sourceName = QStringLiteral("meet.monitor");
    options.format = platform::audio::SampleFormat{48000, 1};
    // At 48000 frames a second, 480 frames are 10 ms of sound per buffer.
    options.framesPerBuffer = 480;
    return sound.openRecordStream(options, std::move(onSamples), [](platform::audio::StreamEvent) {});
}

}  // namespace testsupport
