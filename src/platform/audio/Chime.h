#pragma once
// The short two-tone chime of a new prompt card, played on the default sink.
// Playing never blocks the caller: the stream is opened, written and drained
// on a pool thread. Without a sound server nothing is heard and nothing fails.
#include <QString>

#include <vector>

namespace platform::audio {

inline constexpr int kChimeRate = 48000;
inline constexpr int kChimeMs = 150;

// The chime's mono samples at kChimeRate.
std::vector<float> chimeSamples();

// Starts playing the chime; returns at once.
void playChime();

}  // namespace platform::audio
