/*
 * Plays the part of a sound server in memory: devices, defaults and client streams live in vectors
 * under one mutex, and queries return copies of them. The test's setters change that state under
 * the lock and publish the change after releasing it. Opening a stream creates a control block
 * shared by the server's list and the returned stream, so audio the test delivers through the
 * block reaches the consumer's callback. Closing the stream runs a hook that takes its entry off
 * the source outputs and publishes the removal. Each control block has a mutex of its own, which
 * is never held together with the server's.
 */
#include "support/FakeSoundServer.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace platform::audio {

// The consumer's end of a stream, with no state beyond the shared control. The server's list keeps
// that control as well, so a test can still ask isClosed() after the consumer has destroyed this
// object.
class FakeRecordStream final : public RecordStream {
public:
    explicit FakeRecordStream(std::shared_ptr<FakeStreamControl> control) : control_(std::move(control)) {}
    // Dropping the stream counts as closing it; after an explicit close() this second call returns
    // early.
    ~FakeRecordStream() override { close(); }
    SampleFormat format() const override { return control_->format(); }
    QString sourceName() const override { return control_->options().sourceName; }
    std::uint32_t index() const override;
    StreamHealth health() const override;
    void close() override;

private:
    std::shared_ptr<FakeStreamControl> control_;
};

// ---- FakeStreamControl -------------------------------------------------------

bool FakeStreamControl::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// The callback runs with the control's mutex held, so a close() on another thread waits for it,
// and no data arrives once close() has returned. For the same reason the callback must not call
// health() or close() on its own stream, because the mutex is not recursive.
void FakeStreamControl::deliver(const std::vector<float>& interleaved) {
    std::lock_guard lock(mutex_);
    if (closed_ || !onData_ || options_.format.channels <= 0) return;
    // Whole frames only: 960 floats in 2 channels count as 480 frames, and 961 floats still give
    // 480.
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(options_.format.channels);
    frames_ += frames;
    onData_(interleaved.data(), frames);
}

// Only passes the event on, under the same lock as deliver(). The stream's own state stays as it
// was, so health() reports ready after a failed event until the consumer closes.
void FakeStreamControl::raise(StreamEvent event) {
    std::lock_guard lock(mutex_);
    if (closed_ || !onEvent_) return;
    onEvent_(event);
}

// Needs no lock: openRecordStream sets the index before this object exists, and nothing changes it
// afterwards.
std::uint32_t FakeRecordStream::index() const { return control_->index_; }

StreamHealth FakeRecordStream::health() const {
    std::lock_guard lock(control_->mutex_);
    StreamHealth h;
    h.state = control_->closed_ ? StreamState::terminated : StreamState::ready;
    h.framesDelivered = control_->frames_;
    return h;
}

// The first call wins and later ones do nothing. Clearing both callbacks under the lock is what
// makes deliver() and raise() silent from here on.
void FakeRecordStream::close() {
    std::function<void()> onClose;
    {
        std::lock_guard lock(control_->mutex_);
        if (control_->closed_) return;
        control_->closed_ = true;
        control_->onData_ = nullptr;
        control_->onEvent_ = nullptr;
        onClose = std::move(control_->onClose_);
    }
    // Runs after the control's mutex is released, because the hook takes the server's mutex and
    // publishes to listeners.
    if (onClose) onClose();
}

// ---- FakeSoundServer ---------------------------------------------------------

FakeSoundServer::FakeSoundServer() = default;

// Does not take mutex_. Callers release it first, so a listener that queries the server in
// response does not meet a lock held by the publisher.
void FakeSoundServer::publish(Facility facility, ChangeKind kind, std::uint32_t index) {
    hub_.publish(ServerChange{facility, kind, index});
}

std::uint32_t FakeSoundServer::addSource(const QString& name, const QString& description, SampleFormat format) {
    std::uint32_t index;
    {
        std::lock_guard lock(mutex_);
        // Indexes come from a counter and are not reused after a removal. Monitors made by addSink
        // draw from the same counter.
        index = nextSource_++;
        sources_.push_back(SourceInfo{index, name, description, format, std::nullopt});
    }
    publish(Facility::source, ChangeKind::added, index);
    return index;
}

// Streams are matched by source name, which works for those opened on the default too, since
// openRecordStream stores the resolved name. An unknown index changes nothing and publishes
// nothing.
void FakeSoundServer::removeSource(std::uint32_t index) {
    std::vector<std::shared_ptr<FakeStreamControl>> affected;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sources_.begin(), sources_.end(), [&](const SourceInfo& s) { return s.index == index; });
        if (it == sources_.end()) return;
        for (auto& stream : streams_)
            if (stream->options_.sourceName == it->name) affected.push_back(stream);
        if (defaults_.sourceName == it->name) defaults_.sourceName.clear();
        sources_.erase(it);
    }
    publish(Facility::source, ChangeKind::removed, index);
    // Comes last, so a consumer that reacts to the failure by looking for devices already finds
    // the source gone and the default cleared. Closed streams ignore the event.
    for (auto& stream : affected) stream->raise(StreamEvent::failed);
}

// Publishes a change even when no source has this index or the format is the same. Streams already
// open keep the format they were opened with.
void FakeSoundServer::setSourceFormat(std::uint32_t index, SampleFormat format) {
    {
        std::lock_guard lock(mutex_);
        for (auto& s : sources_)
            if (s.index == index) s.format = format;
    }
    publish(Facility::source, ChangeKind::changed, index);
}

// The monitor takes a source index, so the two numbers can differ: on a new server with one source
// added (index 0), the first sink gets 0 and its monitor 1. Both are stored before either event
// goes out, so a listener told of the sink can already find its monitor.
std::uint32_t FakeSoundServer::addSink(const QString& name, const QString& description, SampleFormat format) {
    std::uint32_t index, monitor;
    {
        std::lock_guard lock(mutex_);
        index = nextSink_++;
        monitor = nextSource_++;
        const QString monitorName = name + QStringLiteral(".monitor");
        sinks_.push_back(SinkInfo{index, name, description, monitorName, format});
        sources_.push_back(
            SourceInfo{monitor, monitorName, QStringLiteral("Monitor of ") + description, format, index});
    }
    publish(Facility::sink, ChangeKind::added, index);
    publish(Facility::source, ChangeKind::added, monitor);
    return index;
}

// The name is not checked against the sources; one that matches none makes opening the default
// fail with noSuchDevice.
void FakeSoundServer::setDefaultSource(const QString& name) {
    {
        std::lock_guard lock(mutex_);
        defaults_.sourceName = name;
    }
    publish(Facility::server, ChangeKind::changed);
}

void FakeSoundServer::setDefaultSink(const QString& name) {
    {
        std::lock_guard lock(mutex_);
        defaults_.sinkName = name;
    }
    publish(Facility::server, ChangeKind::changed);
}

std::uint32_t FakeSoundServer::addSourceOutput(ClientStreamInfo info) {
    {
        std::lock_guard lock(mutex_);
        info.index = nextSourceOutput_++;
        sourceOutputs_.push_back(info);
    }
    publish(Facility::sourceOutput, ChangeKind::added, info.index);
    return info.index;
}

std::uint32_t FakeSoundServer::addSinkInput(ClientStreamInfo info) {
    {
        std::lock_guard lock(mutex_);
        info.index = nextSinkInput_++;
        sinkInputs_.push_back(info);
    }
    publish(Facility::sinkInput, ChangeKind::added, info.index);
    return info.index;
}

void FakeSoundServer::removeSourceOutput(std::uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sourceOutputs_.begin(), sourceOutputs_.end(),
                               [&](const ClientStreamInfo& o) { return o.index == index; });
        if (it == sourceOutputs_.end()) return;
        sourceOutputs_.erase(it);
    }
    publish(Facility::sourceOutput, ChangeKind::removed, index);
}

void FakeSoundServer::removeSinkInput(std::uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sinkInputs_.begin(), sinkInputs_.end(),
                               [&](const ClientStreamInfo& i) { return i.index == index; });
        if (it == sinkInputs_.end()) return;
        sinkInputs_.erase(it);
    }
    publish(Facility::sinkInput, ChangeKind::removed, index);
}

// An unknown index, or a stream already in the wanted state, publishes nothing.
void FakeSoundServer::setSourceOutputCorked(std::uint32_t index, bool corked) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sourceOutputs_.begin(), sourceOutputs_.end(),
                               [&](const ClientStreamInfo& o) { return o.index == index; });
        if (it == sourceOutputs_.end() || it->corked == corked) return;
        it->corked = corked;
    }
    publish(Facility::sourceOutput, ChangeKind::changed, index);
}

// Publishes real changes only. Devices, defaults and client streams are kept while unreachable and
// show up again afterwards; open streams are not touched.
void FakeSoundServer::setReachable(bool reachable) {
    {
        std::lock_guard lock(mutex_);
        if (reachable_ == reachable) return;
        reachable_ = reachable;
    }
    publish(Facility::connection, reachable ? ChangeKind::added : ChangeKind::removed);
}

// Publishes nothing, so a consumer sees the new status only when it next asks.
void FakeSoundServer::setAuthorization(MicrophoneAuthorization authorization) {
    std::lock_guard lock(mutex_);
    authorization_ = authorization;
}

void FakeSoundServer::setAccessAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    accessAnswer_ = granted;
}

void FakeSoundServer::failOpens(int count, AudioError error) {
    std::lock_guard lock(mutex_);
    failOpens_ = count;
    failError_ = error;
}

std::vector<std::shared_ptr<FakeStreamControl>> FakeSoundServer::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<FakeStreamControl> FakeSoundServer::lastStream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

int FakeSoundServer::openAttempts() const {
    std::lock_guard lock(mutex_);
    return openAttempts_;
}

int FakeSoundServer::mainThreadQueries() const { return mainThreadQueries_.load(); }

// Written without the mutex, so set the hook before other threads start querying.
void FakeSoundServer::setQueryHook(std::function<void()> hook) { queryHook_ = std::move(hook); }

// Callers run this before taking mutex_, which lets the hook use the test's setters. A hook must
// not query the server itself, as that would run the hook again. Without a QCoreApplication no
// call counts as main-thread.
void FakeSoundServer::countQuery() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) ++mainThreadQueries_;
    if (queryHook_) queryHook_();
}

bool FakeSoundServer::isReachable() {
    countQuery();
    std::lock_guard lock(mutex_);
    return reachable_;
}

// Unreachable always reads as denied; the stored status is kept and returns with the connection.
MicrophoneAuthorization FakeSoundServer::microphoneAuthorization() {
    countQuery();
    std::lock_guard lock(mutex_);
    return reachable_ ? authorization_ : MicrophoneAuthorization::denied;
}

// The new status is stored before the answer is sent, so a callback that asks for it sees the
// outcome. The detached thread owns its callback and uses no member of the server.
void FakeSoundServer::requestMicrophoneAccess(std::function<void(bool)> answer) {
    countQuery();
    bool granted;
    {
        std::lock_guard lock(mutex_);
        granted = accessAnswer_;
        authorization_ = granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    }
    // Like a system prompt, the answer comes later on another thread.
    std::thread([answer = std::move(answer), granted] {
        if (answer) answer(granted);
    }).detach();
}

// An unreachable server gives an empty list, the same as one without devices; defaults() returns
// nullopt instead.
std::vector<SourceInfo> FakeSoundServer::sources() {
    countQuery();
    std::lock_guard lock(mutex_);
    return reachable_ ? sources_ : std::vector<SourceInfo>{};
}

std::vector<SinkInfo> FakeSoundServer::sinks() {
    countQuery();
    std::lock_guard lock(mutex_);
    return reachable_ ? sinks_ : std::vector<SinkInfo>{};
}

std::optional<ServerDefaults> FakeSoundServer::defaults() {
    countQuery();
    std::lock_guard lock(mutex_);
    if (!reachable_) return std::nullopt;
    return defaults_;
}

std::vector<ClientStreamInfo> FakeSoundServer::sourceOutputs() {
    countQuery();
    std::lock_guard lock(mutex_);
    return reachable_ ? sourceOutputs_ : std::vector<ClientStreamInfo>{};
}

std::vector<ClientStreamInfo> FakeSoundServer::sinkInputs() {
    countQuery();
    std::lock_guard lock(mutex_);
    return reachable_ ? sinkInputs_ : std::vector<ClientStreamInfo>{};
}

Subscription FakeSoundServer::subscribe(FacilityMask mask, QObject* context, ChangeHub::Listener listener) {
    return hub_.add(mask, context, std::move(listener));
}

// Checks run in a fixed order: reachability, forced failures, format, then source. Each attempt is
// counted, even one that throws, but a forced failure is used up only while the server is
// reachable.
std::unique_ptr<RecordStream> FakeSoundServer::openRecordStream(const RecordStreamOptions& options,
                                                                RecordStream::DataCallback onData,
                                                                RecordStream::EventCallback onEvent) {
    countQuery();
    auto control = std::make_shared<FakeStreamControl>();
    std::uint32_t outputIndex = 0;
    {
        std::lock_guard lock(mutex_);
        ++openAttempts_;
        if (!reachable_) throw AudioException(AudioError::serverUnreachable);
        if (failOpens_ > 0) {
            --failOpens_;
            throw AudioException(failError_);
        }
        if (options.format.sampleRate <= 0 || options.format.channels <= 0)
            throw AudioException(AudioError::invalidFormat);
        const QString name = options.sourceName.isEmpty() ? defaults_.sourceName : options.sourceName;
        auto source =
            std::find_if(sources_.begin(), sources_.end(), [&](const SourceInfo& s) { return s.name == name; });
        if (source == sources_.end()) throw AudioException(AudioError::noSuchDevice, name);
        // The control's fields are filled without its own mutex, since no other thread can reach
        // it before it joins streams_ below.
        control->options_ = options;
        control->options_.sourceName = name;
        control->onData_ = std::move(onData);
        control->onEvent_ = std::move(onEvent);
        // The stream is listed among the source outputs under this process's id, so code that
        // watches for recording clients meets its own recording there.
        ClientStreamInfo output;
        output.index = outputIndex = nextSourceOutput_++;
        output.deviceIndex = source->index;
        output.mediaName = options.mediaName;
        output.applicationName = QStringLiteral("Quillmere");
        output.applicationId = QStringLiteral("ai.quillmere");
        output.processBinary = QCoreApplication::applicationName();
        output.processId = static_cast<qint64>(::getpid());
        sourceOutputs_.push_back(output);
        control->index_ = outputIndex;
        // Holds a plain pointer to the server, so the server must outlive its open streams.
        control->onClose_ = [this, outputIndex] {
            {
                std::lock_guard lock(mutex_);
                sourceOutputs_.erase(std::remove_if(sourceOutputs_.begin(), sourceOutputs_.end(),
                                                    [&](const ClientStreamInfo& o) { return o.index == outputIndex; }),
                                     sourceOutputs_.end());
            }
            publish(Facility::sourceOutput, ChangeKind::removed, outputIndex);
        };
        streams_.push_back(control);
    }
    publish(Facility::sourceOutput, ChangeKind::added, outputIndex);
    return std::make_unique<FakeRecordStream>(control);
}

}  // namespace platform::audio
