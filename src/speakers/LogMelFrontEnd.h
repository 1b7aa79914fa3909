#pragma once
// Log-mel features of 16 kHz mono float audio: Hann-windowed frames, a real
// FFT (FFTW, single precision), triangular mel bands, natural log. Also each
// frame's energy in dB, for voice activity. Shared by the diarizer (64 bands)
// and the voice embedder (128 bands).
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace speakers {

struct LogMelConfig {
    int sampleRate = 16000;
    int windowSamples = 400;  // 25 ms
    int hopSamples = 160;     // 10 ms
    int fftSize = 512;
    int bands = 64;
    double lowHz = 60;
    double highHz = 7600;
};

class LogMelFrontEnd {
public:
    using Config = LogMelConfig;

    struct Features {
        int bands = 0;
        std::size_t frames = 0;
        std::vector<float> logMel;    // frames × bands, one frame after the other
        std::vector<float> energyDb;  // per frame: mean square of the windowed frame, in dB
        const float* frame(std::size_t index) const { return logMel.data() + index * static_cast<std::size_t>(bands); }
    };

    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Makes the FFT plan (under the process-wide planner lock, since FFTW's
    // planner is not thread-safe). Throws Error for an unusable configuration
    // or when FFTW gives no plan.
    explicit LogMelFrontEnd(Config config = {});
    ~LogMelFrontEnd();
    LogMelFrontEnd(const LogMelFrontEnd&) = delete;
    LogMelFrontEnd& operator=(const LogMelFrontEnd&) = delete;

    const Config& config() const { return config_; }

    // Any number of threads may call this at once: every call works in
    // buffers of its own and only reads the plan.
    Features compute(std::span<const float> samples) const;

    // Frames in `samples` samples: one per hop while a whole window fits.
    std::size_t frameCount(std::size_t samples) const;
    // Seconds from the start of the audio to the middle of a frame's window.
    double frameCentreSeconds(std::size_t frame) const;

    // Energy given to a frame of digital silence.
    static constexpr float kSilenceDb = -100.0f;

private:
    struct Band {
        int firstBin = 0;
        std::vector<float> weights;  // for bins firstBin, firstBin + 1, …
    };

    Config config_;
    std::vector<float> window_;
    double windowPower_ = 1;  // sum of the squared window
    std::vector<Band> bands_;
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace speakers
