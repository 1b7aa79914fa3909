#pragma once
// The in-memory sound server, except that opening a stream waits until the
// test lets it go on: a tap that never answers.
#include "support/FakeSoundServer.h"

#include <condition_variable>
#include <mutex>

namespace platform::audio {

// The fake, except that opening a stream waits until the test lets it go on.
class StallingServer final : public SoundServer {
public:
    explicit StallingServer(FakeSoundServer& inner) : inner_(inner) {}
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    bool isReachable() override { return inner_.isReachable(); }
    MicrophoneAuthorization microphoneAuthorization() override { return inner_.microphoneAuthorization(); }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override { inner_.requestMicrophoneAccess(answer); }
    std::vector<SourceInfo> sources() override { return inner_.sources(); }
    std::vector<SinkInfo> sinks() override { return inner_.sinks(); }
    std::optional<ServerDefaults> defaults() override { return inner_.defaults(); }
    std::vector<ClientStreamInfo> sourceOutputs() override { return inner_.sourceOutputs(); }
    std::vector<ClientStreamInfo> sinkInputs() override { return inner_.sinkInputs(); }
    Subscription subscribe(FacilityMask mask, QObject* context, ChangeHub::Listener listener) override {
        return inner_.subscribe(mask, context, std::move(listener));
    }
    std::unique_ptr<RecordStream> openRecordStream(const RecordStreamOptions& options,
                                                   RecordStream::DataCallback onData,
                                                   RecordStream::EventCallback onEvent) override {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return released_; });
        return inner_.openRecordStream(options, std::move(onData), std::move(onEvent));
    }

private:
    FakeSoundServer& inner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

}  // namespace platform::audio
