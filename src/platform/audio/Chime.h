#pragma once
// The short two-tone chime of a new prompt card, played on the default sink.
// A corked playback stream is kept ready from the start, so a chime needs no
// connection and no stream set-up, and the sink is already at a latency short
// enough to mix it in at once. Playing never blocks the caller. Without a
// sound server nothing is heard and nothing fails.
#include <memory>
#include <vector>

namespace platform::audio {

inline constexpr int kChimeRate = 48000;
inline constexpr int kChimeMs = 150;

// The chime's mono samples at kChimeRate.
std::vector<float> chimeSamples();

class Chime {
public:
    // Starts connecting to the sound server; the stream is made once it answers.
    Chime();
    ~Chime();
    Chime(const Chime&) = delete;
    Chime& operator=(const Chime&) = delete;

    // Plays the chime; returns at once. Asked before the stream is ready, it
    // plays as soon as it is, unless the server cannot be reached.
    void play();

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace platform::audio
