#pragma once
// A libpulse record stream on its own connection. Audio arrives as float32 in
// the requested format and is handed on in blocks of exactly framesPerBuffer
// frames on the connection's loop thread.
#include "platform/audio/PulseConnection.h"
#include "platform/audio/SoundServer.h"

#include <pulse/stream.h>

#include <vector>

namespace platform::audio {

class PulseRecordStream final : public RecordStream {
public:
    static std::unique_ptr<PulseRecordStream> open(const RecordStreamOptions& options, DataCallback onData,
                                                   EventCallback onEvent);
    ~PulseRecordStream() override;

    SampleFormat format() const override { return format_; }
    QString sourceName() const override;
    std::uint32_t index() const override { return index_; }
    StreamHealth health() const override;
    void close() override;

private:
    PulseRecordStream(const RecordStreamOptions& options, DataCallback onData, EventCallback onEvent);
    void connectStream();  // throws AudioException
    void readAvailable();
    void report(StreamEvent event);

    static void stateCallback(pa_stream* s, void* userdata);
    static void readCallback(pa_stream* s, size_t nbytes, void* userdata);
    static void movedCallback(pa_stream* s, void* userdata);
    static void suspendedCallback(pa_stream* s, void* userdata);

    RecordStreamOptions options_;
    mutable PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    DataCallback onData_;
    EventCallback onEvent_;
    SampleFormat format_;
    QString sourceName_;
    std::uint32_t index_ = 0;
    std::vector<float> pending_;
    std::uint64_t framesDelivered_ = 0;
    bool suspended_ = false;
    bool failureReported_ = false;
    bool closed_ = false;
};

}  // namespace platform::audio
