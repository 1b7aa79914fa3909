#pragma once
// Listening to the test sound server's speaker (the "meet" sink's monitor), as
// the tests and benchmarks that check what the app plays do.
#include "platform/audio/SoundServer.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace testsupport {

// Opens a 48 kHz mono record stream on the speaker; `onSamples` gets each
// buffer of 480 frames on the sound server's thread. Throws what the sound
// server throws when there is no such speaker.
std::unique_ptr<platform::audio::RecordStream>
listenToTestSpeaker(platform::audio::SoundServer& sound,
                    std::function<void(const float* samples, std::size_t frames)> onSamples);

}  // namespace testsupport
