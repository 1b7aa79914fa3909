#include "platform/audio/Chime.h"

#include "core/Log.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/stream.h>

#include <QThreadPool>

#include <cmath>
#include <numbers>

namespace platform::audio {

namespace {

constexpr double kFirstToneHz = 880.0;    // A5
constexpr double kSecondToneHz = 1318.5;  // E6, a fifth above
constexpr double kAmplitude = 0.25;
constexpr double kAttackSeconds = 0.004;

void playOnServer(const std::vector<float>& samples) {
    PulseConnection connection("chime");
    PulseConnection::Lock lock(connection);
    if (!connection.connect(1000)) return;  // no sound server: silent

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = kChimeRate;
    spec.channels = 1;
    pa_stream* stream = pa_stream_new(connection.context(), "Quillmere prompt", &spec, nullptr);
    if (!stream) return;
    const auto release = [&] {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    };
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        release();
        return;
    }
    const bool settled = connection.wait([&] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state != PA_STREAM_CREATING && state != PA_STREAM_UNCONNECTED;
    });
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        core::Log::notify().emit(QStringLiteral("chime not played — ") + connection.lastError());
        release();
        return;
    }
    pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    connection.finish(pa_stream_drain(stream, nullptr, nullptr));
    release();
}

}  // namespace

std::vector<float> chimeSamples() {
    const int total = kChimeRate * kChimeMs / 1000;
    const int half = total / 2;
    std::vector<float> out(std::size_t(total), 0.0f);
    for (int i = 0; i < total; ++i) {
        const bool second = i >= half;
        const double t = double(second ? i - half : i) / kChimeRate;
        const double hz = second ? kSecondToneHz : kFirstToneHz;
        // Each tone rises quickly and dies away, so the two strike like a bell.
        const double envelope = std::min(1.0, t / kAttackSeconds) * std::exp(-t * 30.0);
        out[std::size_t(i)] = float(kAmplitude * envelope * std::sin(2 * std::numbers::pi * hz * t));
    }
    return out;
}

void playChime() {
    QThreadPool::globalInstance()->start([] { playOnServer(chimeSamples()); });
}

}  // namespace platform::audio
