#include "platform/audio/Chime.h"

#include "core/Log.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace platform::audio {

namespace {

constexpr double kFirstToneHz = 880.0;    // A5
constexpr double kSecondToneHz = 1318.5;  // E6, a fifth above
constexpr double kAmplitude = 0.25;
constexpr double kAttackSeconds = 0.004;

void dropOperation(pa_operation* op) {
    if (op) pa_operation_unref(op);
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

// Everything below runs with the connection's loop locked: on the caller's
// thread inside a Lock, or in the loop's own callbacks.
struct Chime::Stream {
    PulseConnection connection{"chime"};
    const std::vector<float> samples = chimeSamples();
    pa_stream* stream = nullptr;
    bool pending = false;  // asked for before the stream was ready
    int draining = 0;      // chimes written and not yet played out

    bool ready() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }

    void make() {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = kChimeRate;
        spec.channels = 1;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        stream = pa_stream_new_with_proplist(connection.context(), "Quillmere prompt", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream) return;
        pa_stream_set_state_callback(stream, &Stream::stateChanged, this);
        // The server's default buffering would hold playback back until about
        // two seconds are queued: the whole chime is the target, and it starts
        // with its first 10 ms.
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(samples.size() * sizeof(float));
        attr.prebuf = static_cast<std::uint32_t>(kChimeRate / 100 * sizeof(float));
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) drop();
    }

    void drop() {
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        draining = 0;
    }

    void sound() {
        pending = false;
        pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        ++draining;
        dropOperation(pa_stream_cork(stream, 0, nullptr, nullptr));
        dropOperation(pa_stream_drain(stream, &Stream::drained, this));
    }

    void play() {
        if (ready()) {
            sound();
            return;
        }
        pending = true;
        if (connection.isReady()) {
            if (!stream) make();
        } else if (!connection.isConnecting()) {
            drop();
            connection.startConnecting();
        }
    }

    void contextChanged(pa_context_state_t state) {
        if (state == PA_CONTEXT_READY) {
            if (!stream) make();
        } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            if (pending) core::Log::notify().emit(QStringLiteral("chime not played — ") + connection.lastError());
            pending = false;
            drop();
        }
    }

    static void stateChanged(pa_stream* s, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            if (self->pending) self->sound();
        } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // Made again on the next chime.
            if (self->pending)
                core::Log::notify().emit(QStringLiteral("chime not played — ") + self->connection.lastError());
            self->pending = false;
            self->drop();
        }
    }

    // Corked again once the last chime has played, so the sink may go idle.
    static void drained(pa_stream* s, int, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        if (s != self->stream || --self->draining > 0) return;
        dropOperation(pa_stream_cork(s, 1, nullptr, nullptr));
    }
};

Chime::Chime() : stream_(std::make_unique<Stream>()) {
    PulseConnection::Lock lock(stream_->connection);
    stream_->connection.onStateChanged = [s = stream_.get()](pa_context_state_t state) { s->contextChanged(state); };
    stream_->connection.startConnecting();
}

Chime::~Chime() {
    PulseConnection::Lock lock(stream_->connection);
    stream_->connection.onStateChanged = nullptr;
    stream_->drop();
    // Ends the stream's pending drain now, before its callback could see a
    // freed chime.
    stream_->connection.disconnect();
}

void Chime::play() {
    PulseConnection::Lock lock(stream_->connection);
    stream_->play();
}

}  // namespace platform::audio
