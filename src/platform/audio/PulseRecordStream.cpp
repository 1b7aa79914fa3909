/*
 * Records from a source, or from a single sink input, and hands the audio on in blocks of a fixed
 * size. open() connects on the calling thread and throws if any step fails; after that the work is
 * done in callbacks on the connection's loop thread. There readCallback() leads to
 * readAvailable(), which gathers fragments in pending_ and cuts them into blocks, while the other
 * callbacks turn state changes into events through report(). The loop lock guards what both
 * threads use, and close() detaches the callbacks before it drops the stream.
 */
#include "platform/audio/PulseRecordStream.h"

#include "core/Log.h"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/sample.h>

#include <cmath>
#include <cstring>

namespace platform::audio {

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(const RecordStreamOptions& options, DataCallback onData,
                                                           EventCallback onEvent) {
    std::unique_ptr<PulseRecordStream> stream(new PulseRecordStream(options, std::move(onData), std::move(onEvent)));
    // When this throws, the unique_ptr destroys the half-made stream, and close() in the
    // destructor releases whatever had been set up by then.
    stream->connectStream();
    return stream;
}

PulseRecordStream::PulseRecordStream(const RecordStreamOptions& options, DataCallback onData, EventCallback onEvent)
    : options_(options),
      connection_("record"),
      onData_(std::move(onData)),
      onEvent_(std::move(onEvent)) {}

PulseRecordStream::~PulseRecordStream() { close(); }

void PulseRecordStream::connectStream() {
    const double rate = options_.format.sampleRate;
    const int channels = options_.format.channels;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    // A rate that is not finite, not positive or too high becomes 0, which the validity check
    // below rejects. The range is tested before the cast, as a channel count of 258 would
    // otherwise wrap to 2 in eight bits.
    spec.rate =
        std::isfinite(rate) && rate > 0 && rate <= PA_RATE_MAX ? static_cast<std::uint32_t>(std::lround(rate)) : 0;
    spec.channels =
        channels > 0 && channels <= static_cast<int>(PA_CHANNELS_MAX) ? static_cast<std::uint8_t>(channels) : 0;
    if (!pa_sample_spec_valid(&spec) || options_.framesPerBuffer == 0) {
        throw AudioException(AudioError::invalidFormat, QStringLiteral("%1 Hz, %2 ch").arg(rate).arg(channels));
    }
    // Taken from the rounded spec, so format() gives what is really delivered: a requested 44100.4
    // Hz becomes 44100.
    format_ = SampleFormat{static_cast<double>(spec.rate), static_cast<int>(spec.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    PulseConnection::Lock lock(connection_);
    if (!connection_.connect()) throw AudioException(AudioError::serverUnreachable, connection_.lastError());
    // Set only after connecting, so a server that cannot be reached is told by the exception alone
    // and not by an event as well.
    connection_.onStateChanged = [this](pa_context_state_t state) {
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) report(StreamEvent::failed);
    };

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, options_.mediaName.toUtf8().constData());
    stream_ =
        pa_stream_new_with_proplist(connection_.context(), options_.mediaName.toUtf8().constData(), &spec, &map, props);
    pa_proplist_free(props);
    if (!stream_) throw AudioException(AudioError::streamFailed, connection_.lastError());

    pa_stream_set_state_callback(stream_, &PulseRecordStream::stateCallback, this);
    pa_stream_set_read_callback(stream_, &PulseRecordStream::readCallback, this);
    pa_stream_set_moved_callback(stream_, &PulseRecordStream::movedCallback, this);
    pa_stream_set_suspended_callback(stream_, &PulseRecordStream::suspendedCallback, this);

    // Must come before the stream is connected; it limits the recording to the audio of that one
    // sink input.
    if (options_.monitorSinkInput && pa_stream_set_monitor_stream(stream_, *options_.monitorSinkInput) < 0)
        throw AudioException(AudioError::streamFailed, connection_.lastError());

    pa_buffer_attr attr;
    // The value -1 leaves a field to the server. Only fragsize matters here, as tlength, prebuf
    // and minreq apply to playback.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // One fragment is asked to hold one block: 480 stereo frames of 8 bytes each make 3840 bytes.
    // The server may still send other sizes, which is why readAvailable() cuts the blocks itself.
    attr.fragsize = static_cast<std::uint32_t>(options_.framesPerBuffer * pa_frame_size(&spec));
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (options_.allowServerMove ? 0 : PA_STREAM_DONT_MOVE));
    // Kept in a variable so that the bytes outlive the connect call. An empty name is passed as
    // null, which leaves the choice of source to the server.
    const QByteArray source = options_.sourceName.toUtf8();
    if (pa_stream_connect_record(stream_, source.isEmpty() ? nullptr : source.constData(), &attr, flags) < 0)
        throw AudioException(AudioError::streamFailed, connection_.lastError());

    // Waits for the stream to become ready or fail; stateCallback() sends the signal that has this
    // condition checked again.
    const bool settled = connection_.wait([this] {
        const auto state = pa_stream_get_state(stream_);
        return state != PA_STREAM_CREATING && state != PA_STREAM_UNCONNECTED;
    });
    if (!settled) throw AudioException(AudioError::timedOut);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        const int err = pa_context_errno(connection_.context());
        throw AudioException(err == PA_ERR_NOENTITY ? AudioError::noSuchDevice : AudioError::streamFailed,
                             QString::fromUtf8(pa_strerror(err)));
    }
    index_ = pa_stream_get_index(stream_);
    if (const char* name = pa_stream_get_device_name(stream_)) sourceName_ = QString::fromUtf8(name);
    // Read once here, because the suspended callback tells only of later changes.
    suspended_ = pa_stream_is_suspended(stream_) == 1;
}

// Takes the loop lock, which libpulse does not allow on the loop thread, so this must not be
// called from the data or event callback. The same goes for health() and close().
QString PulseRecordStream::sourceName() const {
    PulseConnection::Lock lock(connection_);
    return sourceName_;
}

StreamHealth PulseRecordStream::health() const {
    PulseConnection::Lock lock(connection_);
    StreamHealth h;
    if (!stream_) {
        h.state = StreamState::terminated;
        return h;
    }
    switch (pa_stream_get_state(stream_)) {
    case PA_STREAM_READY: h.state = StreamState::ready; break;
    case PA_STREAM_FAILED: h.state = StreamState::failed; break;
    case PA_STREAM_TERMINATED: h.state = StreamState::terminated; break;
    default: h.state = StreamState::connecting; break;
    }
    // Asked only of a ready stream, as libpulse answers with an error code in other states.
    // Comparing with 1 keeps such a code from counting as true.
    if (h.state == StreamState::ready) h.corked = pa_stream_is_corked(stream_) == 1;
    // Comes after the switch so that a lost connection overrides whatever state the stream itself
    // still shows.
    if (!connection_.isReady()) h.state = StreamState::failed;
    h.suspended = suspended_;
    h.framesDelivered = framesDelivered_;
    return h;
}

// A second call returns at once, so the destructor may follow an explicit close(). Callbacks are
// removed before the stream and the connection go, so the shutdown itself raises no failed event.
void PulseRecordStream::close() {
    if (closed_) return;
    PulseConnection::Lock lock(connection_);
    closed_ = true;
    onData_ = nullptr;
    onEvent_ = nullptr;
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    connection_.onStateChanged = nullptr;
    connection_.disconnect();
}

// One loss can be seen by both the stream and the context callback, so only the first failure is
// passed on. The other events are passed on every time.
void PulseRecordStream::report(StreamEvent event) {
    if (event == StreamEvent::failed) {
        if (failureReported_) return;
        failureReported_ = true;
    }
    if (onEvent_) onEvent_(event);
}

void PulseRecordStream::readAvailable() {
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means that the buffer is empty, and then there is no fragment to drop.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            pending_.insert(pending_.end(), samples, samples + bytes / sizeof(float));
        } else {
            // A hole (no data) is a stretch the server never recorded; it is
            // skipped, and said, as the recording is that much shorter.
            const double ms = 1000.0 * double(bytes) / double(sizeof(float) * channels) / format_.sampleRate;
            // For example, a hole of 3840 bytes in 48000 Hz stereo is 480 frames, told as 10.0 ms.
            core::Log::capture().error(
                QStringLiteral("the sound server left %1 ms unrecorded in %2").arg(ms, 0, 'f', 1).arg(sourceName_));
        }
        // Holes must be dropped too, or the next peek would return the same one again.
        pa_stream_drop(stream_);
    }
    // Counted in samples, not frames: with 480 stereo frames a block is 960 floats. If pending_
    // holds 2500, two blocks go out, offset ends at 1920 and 580 floats stay for the next call.
    const std::size_t block = options_.framesPerBuffer * channels;
    std::size_t offset = 0;
    while (pending_.size() - offset >= block) {
        framesDelivered_ += options_.framesPerBuffer;
        // The pointer leads into pending_ and holds only during the call; a receiver that needs
        // the samples later must copy them.
        if (onData_) onData_(pending_.data() + offset, options_.framesPerBuffer);
        if (closed_) return;
        offset += block;
    }
    // Erased once after the loop rather than per block, so the remainder is moved only once.
    if (offset) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PulseRecordStream::stateCallback(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    self->connection_.signal();
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->report(StreamEvent::failed);
}

void PulseRecordStream::readCallback(pa_stream*, size_t, void* userdata) {
    static_cast<PulseRecordStream*>(userdata)->readAvailable();
}

void PulseRecordStream::movedCallback(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    // A move can change the source, so the name is renewed before the event goes out.
    if (const char* name = pa_stream_get_device_name(s)) self->sourceName_ = QString::fromUtf8(name);
    self->report(StreamEvent::moved);
}

void PulseRecordStream::suspendedCallback(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    self->suspended_ = pa_stream_is_suspended(s) == 1;
    self->report(self->suspended_ ? StreamEvent::suspended : StreamEvent::resumed);
}

}  // namespace platform::audio
