#pragma once
// The sound server as the program sees it: devices, defaults, other clients'
// streams, change notifications and record streams. `SoundServer::shared()` is
// the PulseAudio implementation (it also serves PipeWire's pulse server);
// FakeSoundServer (tests/support) stands in for it in tests.
//
// Queries block the caller for a round trip to the server (bounded by a
// timeout) and may be made from any thread except a record stream's own
// callbacks. Change notifications arrive on the thread of the context object
// given to subscribe(), in the order the server sent them.
#include "platform/audio/AudioTypes.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::audio {

struct RecordStreamOptions {
    QString sourceName;                    // the device to record; monitors of sinks are allowed
    SampleFormat format;                   // rate and channel count delivered to us; the server converts
    std::uint32_t framesPerBuffer = 4096;  // every data callback carries exactly this many frames
    // Record only what this sink input plays (the source must be its sink's monitor).
    std::optional<std::uint32_t> monitorSinkInput;
    QString mediaName = QStringLiteral("Quillmere recording");
    bool allowServerMove = false;  // false: the stream fails rather than move to another device
};

enum class StreamState { connecting, ready, failed, terminated };

struct StreamHealth {
    StreamState state = StreamState::connecting;
    bool corked = false;     // paused by a client (us or a policy module)
    bool suspended = false;  // its device is suspended by the server
    std::uint64_t framesDelivered = 0;
    // Connected, not paused, and data has arrived.
    bool running() const { return state == StreamState::ready && !corked && !suspended && framesDelivered > 0; }
    friend bool operator==(const StreamHealth&, const StreamHealth&) = default;
};

// Events of an open stream, reported on the stream's own audio thread.
enum class StreamEvent { failed, moved, suspended, resumed };

class RecordStream {
public:
    // `interleaved` holds frames × channels floats; called on the stream's audio thread.
    using DataCallback = std::function<void(const float* interleaved, std::size_t frames)>;
    using EventCallback = std::function<void(StreamEvent)>;

    virtual ~RecordStream() = default;
    virtual SampleFormat format() const = 0;
    virtual QString sourceName() const = 0;   // the device actually recorded
    virtual std::uint32_t index() const = 0;  // our source output's index on the server
    virtual StreamHealth health() const = 0;
    // Stops delivery. After it returns no callback runs; must not be called from a callback.
    virtual void close() = 0;
};

// Keeps a change subscription alive; destroying it unsubscribes. Reset it on
// the subscriber's thread, before the subscriber's context object goes away.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = nullptr;
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) cancel_();
        cancel_ = nullptr;
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    friend class ChangeHub;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    std::function<void()> cancel_;
};

// Fans server changes out to subscribers on their own threads.
class ChangeHub {
public:
    using Listener = std::function<void(const ServerChange&)>;
    ChangeHub();
    Subscription add(FacilityMask mask, QObject* context, Listener listener);
    void publish(const ServerChange& change);  // from any thread
    bool hasListeners() const;

private:
    struct Entry {
        std::uint64_t id = 0;
        FacilityMask mask;
        QPointer<QObject> context;
        std::shared_ptr<Listener> listener;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    // Shared with the subscriptions, which may outlive the hub.
    struct State {
        std::mutex mutex;
        std::vector<Entry> entries;
        std::uint64_t nextId = 0;
    };
    std::shared_ptr<State> state_;
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // The process-wide PulseAudio connection.
    static SoundServer& shared();

    virtual bool isReachable() = 0;
    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // For `notDetermined`: asks, and answers on any thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> answer) = 0;

    // Each list is empty when the server cannot be asked; defaults() is absent then.
    virtual std::vector<SourceInfo> sources() = 0;
    virtual std::vector<SinkInfo> sinks() = 0;
    virtual std::optional<ServerDefaults> defaults() = 0;
    virtual std::vector<ClientStreamInfo> sourceOutputs() = 0;
    virtual std::vector<ClientStreamInfo> sinkInputs() = 0;

    virtual Subscription subscribe(FacilityMask mask, QObject* context, ChangeHub::Listener listener) = 0;

    // Connects a record stream and waits until it runs; throws AudioException.
    virtual std::unique_ptr<RecordStream> openRecordStream(const RecordStreamOptions& options,
                                                           RecordStream::DataCallback onData,
                                                           RecordStream::EventCallback onEvent) = 0;

    // Conveniences over the lists above.
    std::optional<SourceInfo> sourceByIndex(std::uint32_t index);
    std::optional<SourceInfo> sourceByName(const QString& name);
    std::optional<SinkInfo> sinkByName(const QString& name);
};

}  // namespace platform::audio
