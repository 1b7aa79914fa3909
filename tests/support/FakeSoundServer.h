#pragma once
// An in-memory sound server for tests: devices, defaults and client streams
// are set by hand, changes are published like the real server's, and record
// streams receive whatever the test delivers. It can also be unreachable,
// refuse the microphone, or fail to open streams.
#include "platform/audio/SoundServer.h"

#include <atomic>
#include <mutex>

namespace platform::audio {

// The test's handle on one stream opened through the fake.
class FakeStreamControl {
public:
    const RecordStreamOptions& options() const { return options_; }
    SampleFormat format() const { return options_.format; }
    bool isClosed() const;
    // Hands `interleaved` (frames × channels floats) to the stream's consumer on
    // the calling thread; does nothing once the stream is closed.
    void deliver(const std::vector<float>& interleaved);
    // Reports a stream event to the consumer, as the audio thread would.
    void raise(StreamEvent event);

private:
    friend class FakeSoundServer;
    friend class FakeRecordStream;
    RecordStreamOptions options_;
    std::uint32_t index_ = 0;
    mutable std::mutex mutex_;
    RecordStream::DataCallback onData_;
    RecordStream::EventCallback onEvent_;
    bool closed_ = false;
    std::uint64_t frames_ = 0;
    std::function<void()> onClose_;
};

class FakeSoundServer final : public SoundServer {
public:
    FakeSoundServer();

    // ---- the test's controls
    std::uint32_t addSource(const QString& name, const QString& description, SampleFormat format = {48000, 2});
    void removeSource(std::uint32_t index);  // streams on it fail
    void setSourceFormat(std::uint32_t index, SampleFormat format);
    // A sink with its monitor source "<name>.monitor"; returns the sink's index.
    std::uint32_t addSink(const QString& name, const QString& description, SampleFormat format = {48000, 2});
    void setDefaultSource(const QString& name);
    void setDefaultSink(const QString& name);
    std::uint32_t addSourceOutput(ClientStreamInfo info);  // index assigned here
    std::uint32_t addSinkInput(ClientStreamInfo info);
    void removeSourceOutput(std::uint32_t index);
    void removeSinkInput(std::uint32_t index);
    void setSourceOutputCorked(std::uint32_t index, bool corked);
    void setReachable(bool reachable);
    void setAuthorization(MicrophoneAuthorization authorization);
    // What requestMicrophoneAccess answers (on a thread of its own) and what the status becomes.
    void setAccessAnswer(bool granted);
    // Runs at the start of every query, before it is answered: a test can let
    // time pass there, as a busy server's round trip would.
    void setQueryHook(std::function<void()> hook);
    // The next `count` openRecordStream calls throw `error`.
    void failOpens(int count, AudioError error = AudioError::streamFailed);

    std::vector<std::shared_ptr<FakeStreamControl>> streams() const;  // every stream opened, oldest first
    std::shared_ptr<FakeStreamControl> lastStream() const;
    int openAttempts() const;
    // Questions asked (every query, and opening a stream) on the application's
    // main thread, where the real server's round trips would freeze the window.
    int mainThreadQueries() const;

    // ---- SoundServer
    bool isReachable() override;
    MicrophoneAuthorization microphoneAuthorization() override;
    void requestMicrophoneAccess(std::function<void(bool)> answer) override;
    std::vector<SourceInfo> sources() override;
    std::vector<SinkInfo> sinks() override;
    std::optional<ServerDefaults> defaults() override;
    std::vector<ClientStreamInfo> sourceOutputs() override;
    std::vector<ClientStreamInfo> sinkInputs() override;
    Subscription subscribe(FacilityMask mask, QObject* context, ChangeHub::Listener listener) override;
    std::unique_ptr<RecordStream> openRecordStream(const RecordStreamOptions& options,
                                                   RecordStream::DataCallback onData,
                                                   RecordStream::EventCallback onEvent) override;

private:
    void publish(Facility facility, ChangeKind kind, std::uint32_t index = 0);
    void countQuery();

    mutable std::mutex mutex_;
    ChangeHub hub_;
    std::vector<SourceInfo> sources_;
    std::vector<SinkInfo> sinks_;
    ServerDefaults defaults_;
    std::vector<ClientStreamInfo> sourceOutputs_;
    std::vector<ClientStreamInfo> sinkInputs_;
    std::vector<std::shared_ptr<FakeStreamControl>> streams_;
    std::uint32_t nextSource_ = 0, nextSink_ = 0, nextSourceOutput_ = 0, nextSinkInput_ = 0;
    bool reachable_ = true;
    MicrophoneAuthorization authorization_ = MicrophoneAuthorization::authorized;
    bool accessAnswer_ = true;
    int failOpens_ = 0;
    AudioError failError_ = AudioError::streamFailed;
    int openAttempts_ = 0;
    std::atomic<int> mainThreadQueries_{0};
    std::function<void()> queryHook_;
};

}  // namespace platform::audio
