#pragma once
// SoundServer over libpulse: one connection for queries and change
// notifications (reconnected in the background while anyone listens), and one
// connection per record stream so a slow consumer of audio never stalls queries.
#include "platform/audio/PulseConnection.h"
#include "platform/audio/SoundServer.h"

namespace platform::audio {

class PulseSoundServer final : public SoundServer {
public:
    PulseSoundServer();
    ~PulseSoundServer() override;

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
    void handleState(pa_context_state_t state);
    void scheduleReconnect();
    bool connectForQuery();

    ChangeHub hub_;  // outlives the connection's loop thread, which uses it
    PulseConnection connection_;
    bool wasReady_ = false;          // loop thread
    bool reconnectPending_ = false;  // loop thread
};

}  // namespace platform::audio
