/*
 * Answers questions about the sound server's devices and streams, and publishes its changes to
 * listeners. A query takes the loop lock, connects if needed, starts a libpulse list operation and
 * blocks in finish() while callbacks on the loop thread fill a collector on the caller's stack.
 * Changes take the other path: handleState() subscribes on each new context, and the events go
 * through changeOf() into hub_. Both paths share one connection, which is retried after a loss
 * only while hub_ has listeners. Recording does not use it, as each record stream brings its own.
 */
#include "platform/audio/PulseSoundServer.h"

#include "platform/audio/PulseRecordStream.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

namespace platform::audio {

namespace {

constexpr int kReconnectDelayMs = 1000;

// Makes a copy, as libpulse's strings last only as long as the callback they are passed to. Null
// gives a null QString.
QString text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

SampleFormat formatOf(const pa_sample_spec& spec) {
    return SampleFormat{static_cast<double>(spec.rate), static_cast<int>(spec.channels)};
}

void readProperties(pa_proplist* props, ClientStreamInfo& info) {
    if (!props) return;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(props, &state)) {
        // libpulse returns null for a value that is not valid text; such entries are left out.
        if (const char* value = pa_proplist_gets(props, key)) info.properties.insert(text(key), text(value));
    }
    // A key the client did not set gives an empty string.
    info.mediaName = info.properties.value(QStringLiteral(PA_PROP_MEDIA_NAME));
    info.applicationName = info.properties.value(QStringLiteral(PA_PROP_APPLICATION_NAME));
    info.applicationId = info.properties.value(QStringLiteral(PA_PROP_APPLICATION_ID));
    info.processBinary = info.properties.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_BINARY));
    bool ok = false;
    // A missing or non-numeric id fails to parse, and processId then keeps its initial value
    // rather than becoming 0 by mistake.
    const qint64 pid = info.properties.value(QStringLiteral(PA_PROP_APPLICATION_PROCESS_ID)).toLongLong(&ok);
    if (ok) info.processId = pid;
}

// Passed as userdata to a C callback, which appends one item per call.
template <class T>
struct Collector {
    std::vector<T> items;
};

// The event type packs the facility and the kind of change into one number, so each is masked out
// separately. A removed sink input with index 7 becomes sinkInput, removed, 7. Facilities without
// a counterpart here give nullopt and are not published.
std::optional<ServerChange> changeOf(pa_subscription_event_type_t type, std::uint32_t index) {
    ServerChange change;
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK: change.facility = Facility::sink; break;
    case PA_SUBSCRIPTION_EVENT_SOURCE: change.facility = Facility::source; break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: change.facility = Facility::sinkInput; break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: change.facility = Facility::sourceOutput; break;
    case PA_SUBSCRIPTION_EVENT_SERVER: change.facility = Facility::server; break;
    default: return std::nullopt;
    }
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW: change.kind = ChangeKind::added; break;
    case PA_SUBSCRIPTION_EVENT_REMOVE: change.kind = ChangeKind::removed; break;
    default: change.kind = ChangeKind::changed; break;
    }
    // There is just one server, so an index would mean nothing for it.
    change.index = change.facility == Facility::server ? 0 : index;
    return change;
}

}  // namespace

PulseSoundServer::PulseSoundServer() : hub_(), connection_("server") {
    // Set without the lock: there is no context yet, so no state change can arrive at the same
    // time.
    connection_.onStateChanged = [this](pa_context_state_t state) { handleState(state); };
}

PulseSoundServer::~PulseSoundServer() {
    PulseConnection::Lock lock(connection_);
    // Cleared under the lock, so handleState() cannot run in the middle of this or be called
    // afterwards.
    connection_.onStateChanged = nullptr;
    connection_.disconnect();
}

// Runs on the loop thread with the loop lock held, so it must not wait for anything.
void PulseSoundServer::handleState(pa_context_state_t state) {
    if (state == PA_CONTEXT_READY) {
        reconnectPending_ = false;
        pa_context* c = connection_.context();
        // The callback and the subscription belong to one context, and every reconnect makes a new
        // one, so both are set up each time it becomes ready.
        pa_context_set_subscribe_callback(
            c,
            [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
                if (auto change = changeOf(type, index)) static_cast<ChangeHub*>(userdata)->publish(*change);
            },
            &hub_);
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
        // The result is not waited for, which would be impossible on this thread. Releasing the
        // reference does not cancel the request.
        if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        // wasReady_ pairs the two events: listeners get one "added" per connection and one
        // "removed" when it is lost. Retries that fail in between publish nothing.
        if (!wasReady_) {
            wasReady_ = true;
            hub_.publish(ServerChange{Facility::connection, ChangeKind::added, 0});
        }
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        if (wasReady_) {
            wasReady_ = false;
            hub_.publish(ServerChange{Facility::connection, ChangeKind::removed, 0});
        }
        scheduleReconnect();
    }
}

// At most one retry is pending at a time. Without listeners none is scheduled, as queries connect
// by themselves when they need to.
void PulseSoundServer::scheduleReconnect() {
    if (reconnectPending_ || !hub_.hasListeners()) return;
    reconnectPending_ = true;
    // Delayed rather than done at once: this runs inside the failed context's own callback, and
    // starting over would drop that context while it is still in use. It also spaces out the
    // attempts while the server is down.
    connection_.after(kReconnectDelayMs, [this] {
        // Reset before connecting, because an attempt can fail within startConnecting() itself,
        // and that failure must be able to schedule the next retry.
        reconnectPending_ = false;
        // Listeners may have gone during the delay, so this is asked again. If a query has
        // connected meanwhile, startConnecting() returns without doing anything.
        if (hub_.hasListeners()) connection_.startConnecting();
    });
}

bool PulseSoundServer::connectForQuery() {
    // The caller holds the lock. The first successful connection counts as
    // "ready" for listeners too, so mark it here as the state callback does.
    return connection_.connect();
}

// Connects if there is no connection yet, so the caller may be blocked for up to kTimeoutMs, 3000
// ms.
bool PulseSoundServer::isReachable() {
    PulseConnection::Lock lock(connection_);
    return connectForQuery();
}

// Derived from the connection alone: "denied" means that the server could not be reached, not that
// a user refused.
MicrophoneAuthorization PulseSoundServer::microphoneAuthorization() {
    return isReachable() ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void PulseSoundServer::requestMicrophoneAccess(std::function<void(bool)> answer) {
    const bool granted = isReachable();
    // Called on the caller's thread before this method returns. isReachable() has released the
    // lock by then, so the answer may query the server itself.
    if (answer) answer(granted);
}

// An empty list can mean that there are no sources or that the query failed; the caller cannot
// tell which.
std::vector<SourceInfo> PulseSoundServer::sources() {
    PulseConnection::Lock lock(connection_);
    if (!connectForQuery()) return {};
    Collector<SourceInfo> collector;
    pa_operation* op = pa_context_get_source_info_list(
        connection_.context(),
        [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
            auto* c = static_cast<Collector<SourceInfo>*>(userdata);
            // libpulse calls this once per source and then once more with eol set and no info,
            // which only marks the end.
            if (eol || !i) return;
            SourceInfo info;
            info.index = i->index;
            info.name = text(i->name);
            info.description = text(i->description);
            info.format = formatOf(i->sample_spec);
            // Set only for a source that monitors a sink; for others, such as a microphone,
            // libpulse gives PA_INVALID_INDEX and the field is left alone.
            if (i->monitor_of_sink != PA_INVALID_INDEX) info.monitorOfSink = i->monitor_of_sink;
            c->items.push_back(std::move(info));
        },
        &collector);
    // A list cut short by a timeout or a lost connection is thrown away rather than returned in
    // part.
    if (!connection_.finish(op)) return {};
    // The move is written out because a member of a local object is not moved implicitly on
    // return.
    return std::move(collector.items);
}

std::vector<SinkInfo> PulseSoundServer::sinks() {
    PulseConnection::Lock lock(connection_);
    if (!connectForQuery()) return {};
    Collector<SinkInfo> collector;
    pa_operation* op = pa_context_get_sink_info_list(
        connection_.context(),
        [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
            auto* c = static_cast<Collector<SinkInfo>*>(userdata);
            if (eol || !i) return;
            SinkInfo info;
            info.index = i->index;
            info.name = text(i->name);
            info.description = text(i->description);
            info.monitorSourceName = text(i->monitor_source_name);
            info.format = formatOf(i->sample_spec);
            c->items.push_back(std::move(info));
        },
        &collector);
    if (!connection_.finish(op)) return {};
    return std::move(collector.items);
}

std::optional<ServerDefaults> PulseSoundServer::defaults() {
    PulseConnection::Lock lock(connection_);
    if (!connectForQuery()) return std::nullopt;
    // Stays empty if the server answers without any info, so nullopt covers that case as well as a
    // failed query.
    std::optional<ServerDefaults> result;
    pa_operation* op = pa_context_get_server_info(
        connection_.context(),
        [](pa_context*, const pa_server_info* i, void* userdata) {
            if (!i) return;
            *static_cast<std::optional<ServerDefaults>*>(userdata) =
                ServerDefaults{text(i->default_source_name), text(i->default_sink_name)};
        },
        &result);
    if (!connection_.finish(op)) return std::nullopt;
    return result;
}

// Device indexes are copied from libpulse unchanged, so its mark for "no device" must equal ours.
static_assert(ClientStreamInfo::kNoDevice == PA_INVALID_INDEX);

namespace {
// One collector for source outputs and sink inputs; `Device` names the field
// that holds the source or sink the stream is on.
template <class Info, std::uint32_t Info::*Device>
void collectClientStream(pa_context*, const Info* i, int eol, void* userdata) {
    auto* c = static_cast<Collector<ClientStreamInfo>*>(userdata);
    if (eol || !i) return;
    ClientStreamInfo info;
    info.index = i->index;
    // A stream not attached to any device carries PA_INVALID_INDEX here, which callers see as
    // kNoDevice.
    info.deviceIndex = i->*Device;
    info.corked = i->corked != 0;
    readProperties(i->proplist, info);
    c->items.push_back(std::move(info));
}
}  // namespace

// Nothing is filtered out, so streams opened through openRecordStream() are listed as well.
std::vector<ClientStreamInfo> PulseSoundServer::sourceOutputs() {
    PulseConnection::Lock lock(connection_);
    if (!connectForQuery()) return {};
    Collector<ClientStreamInfo> collector;
    pa_operation* op = pa_context_get_source_output_info_list(
        connection_.context(), &collectClientStream<pa_source_output_info, &pa_source_output_info::source>, &collector);
    if (!connection_.finish(op)) return {};
    return std::move(collector.items);
}

// Works as sourceOutputs() does, with the sink as the device.
std::vector<ClientStreamInfo> PulseSoundServer::sinkInputs() {
    PulseConnection::Lock lock(connection_);
    if (!connectForQuery()) return {};
    Collector<ClientStreamInfo> collector;
    pa_operation* op = pa_context_get_sink_input_info_list(
        connection_.context(), &collectClientStream<pa_sink_input_info, &pa_sink_input_info::sink>, &collector);
    if (!connection_.finish(op)) return {};
    return std::move(collector.items);
}

Subscription PulseSoundServer::subscribe(FacilityMask mask, QObject* context, ChangeHub::Listener listener) {
    // Added before connecting: if the attempt fails, scheduleReconnect() finds a listener and
    // keeps trying, and if it succeeds, the listener is there for the "added" event.
    Subscription subscription = hub_.add(mask, context, std::move(listener));
    PulseConnection::Lock lock(connection_);
    if (!connection_.isReady() && !connection_.isConnecting()) {
        // Connect in the background; a server that is down now is retried.
        connection_.startConnecting();
    }
    return subscription;
}

// Blocks while the stream connects and throws AudioException on failure. Since the stream has its
// own loop thread, slow queries here do not hold up its audio.
std::unique_ptr<RecordStream> PulseSoundServer::openRecordStream(const RecordStreamOptions& options,
                                                                 RecordStream::DataCallback onData,
                                                                 RecordStream::EventCallback onEvent) {
    return PulseRecordStream::open(options, std::move(onData), std::move(onEvent));
}

}  // namespace platform::audio
