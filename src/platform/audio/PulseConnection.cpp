/*
 * Runs a libpulse event loop on its own thread and lets other threads make blocking calls on it
 * with a time limit. Context changes arrive in contextStateCallback(), which signals the loop;
 * wait() sleeps on that signal until its condition holds or a timer sets a flag. connect() and
 * finish() both build on wait(), one for the context and one for a single operation. The loop lock
 * guards the context, and sleeping in wait() releases it so that the loop thread can run
 * callbacks.
 */
#include "platform/audio/PulseConnection.h"

#include "core/SignalStack.h"

#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <stdexcept>

namespace platform::audio {

namespace {

// Belongs to the time event: allocated in newTimer() and deleted by the event's destroy callback.
struct TimerData {
    std::function<void()> fn;
};

void timerFired(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
    // Moved out first, because freeing the event gives up the data that holds the function.
    auto fn = std::move(static_cast<TimerData*>(userdata)->fn);
    api->time_free(e);  // deletes the data through timerDestroyed
    if (fn) fn();
}

void timerDestroyed(pa_mainloop_api*, pa_time_event*, void* userdata) { delete static_cast<TimerData*>(userdata); }

// Needs the loop lock. The timer fires once, as timerFired() frees the event before it calls the
// function.
pa_time_event* newTimer(pa_mainloop_api* api, int ms, std::function<void()> fn) {
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(ms) * PA_USEC_PER_MSEC);
    pa_time_event* e = api->time_new(api, &tv, &timerFired, new TimerData{std::move(fn)});
    api->time_set_destroy(e, &timerDestroyed);
    return e;
}

}  // namespace

// The role is kept as a pointer, not copied, so the string must outlive the connection. No context
// is made yet; that is left to startConnecting().
PulseConnection::PulseConnection(const char* role) : role_(role) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        if (loop_) pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("cannot start the PulseAudio main loop");
    }
    // The loop thread runs our callbacks, so a fault there must reach the crash
    // handler: libpulse starts it with every signal blocked, and an overflowed
    // stack needs another one for the handler.
    Lock lock(*this);
    // Has to run on the loop thread itself, since a signal mask and an alternate signal stack
    // belong to one thread, not to the process.
    pa_mainloop_api_once(
        api(),
        [](pa_mainloop_api*, void* userdata) {
            core::unblockFaultSignals();
            static_cast<PulseConnection*>(userdata)->loopSignalStack_ = std::make_unique<core::SignalStack>();
        },
        this);
}

PulseConnection::~PulseConnection() {
    {
        // The lock must be given up before the stop below, which joins the loop thread: that
        // thread needs the lock to finish.
        Lock lock(*this);
        disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loopSignalStack_.reset();  // the loop thread has ended
}

bool PulseConnection::inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_); }

pa_mainloop_api* PulseConnection::api() const { return pa_threaded_mainloop_get_api(loop_); }

bool PulseConnection::isReady() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

bool PulseConnection::isConnecting() const {
    if (!context_) return false;
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_UNCONNECTED || state == PA_CONTEXT_CONNECTING || state == PA_CONTEXT_AUTHORIZING ||
           state == PA_CONTEXT_SETTING_NAME;
}

void PulseConnection::startConnecting() {
    if (isReady() || isConnecting()) return;
    // A context that has failed or ended cannot be connected again, so it is dropped and a new one
    // is made.
    disconnect();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillmere");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.quillmere");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "quillmere");
    pa_proplist_sets(props, "quillmere.role", role_);
    context_ = pa_context_new_with_proplist(api(), "Quillmere", props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseConnection::contextStateCallback, this);
    // Never spawn a server of our own: the desktop session provides one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The state callback has reported the failure already.
    }
}

// After a refused connection the context is kept, so lastError() can still read the reason. After
// a timeout it is dropped, so the next call starts afresh and lastError() gives "not connected".
bool PulseConnection::connect(int timeoutMs) {
    if (isReady()) return true;
    if (inLoopThread()) return false;
    startConnecting();
    wait([this] { return !isConnecting(); }, timeoutMs);
    if (!isReady()) {
        if (isConnecting()) disconnect();
        return false;
    }
    return true;
}

void PulseConnection::disconnect() {
    if (!context_) return;
    // Cleared before disconnecting, so that a deliberate disconnect is not passed on to
    // onStateChanged as a lost connection.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseConnection::wait(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    if (inLoopThread()) return false;
    bool timedOut = false;
    // The timer writes to a local variable, so it must not outlive this call. Once fired, it has
    // been freed by timerFired(); otherwise it is freed below, and never twice.
    pa_time_event* timer = newTimer(api(), timeoutMs, [this, &timedOut] {
        timedOut = true;
        signal();
    });
    while (!done() && !timedOut) pa_threaded_mainloop_wait(loop_);
    if (!timedOut) api()->time_free(timer);
    return done();
}

// Takes over the caller's reference to the operation and releases it. Null, which libpulse returns
// when a request could not be made, counts as a failure.
bool PulseConnection::finish(pa_operation* op, int timeoutMs) {
    if (!op) return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); }, this);
    const bool finished =
        wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !isReady(); }, timeoutMs);
    const bool done = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Cancelling keeps the operation's callback from running later, when the result object on the
    // caller's stack is gone.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    return done;
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

void PulseConnection::after(int ms, std::function<void()> fn) { newTimer(api(), ms, std::move(fn)); }

QString PulseConnection::lastError() const {
    if (!context_) return QStringLiteral("not connected");
    return QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
}

void PulseConnection::contextStateCallback(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    // Callbacks run with the loop lock held, so a thread woken here goes on only after
    // onStateChanged has returned.
    self->signal();
    if (self->onStateChanged) self->onStateChanged(pa_context_get_state(c));
}

}  // namespace platform::audio
