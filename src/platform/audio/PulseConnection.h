#pragma once
// One libpulse threaded main loop with one context. Internal to the PulseAudio
// implementation: the shared server connection and every record stream own one.
//
// Every member except the constructor, the destructor and lock() must be
// called with the loop locked (a Lock in scope). Waits are bounded, so a
// stuck server costs a caller at most the timeout, never a hang.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <QString>

#include <functional>
#include <memory>

namespace core {
class SignalStack;
}

namespace platform::audio {

class PulseConnection {
public:
    static constexpr int kTimeoutMs = 3000;

    explicit PulseConnection(const char* role);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // True on the loop's own thread, where waiting would deadlock.
    bool inLoopThread() const;

    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const;
    bool isReady() const;
    bool isConnecting() const;

    // Starts connecting a fresh context unless one is ready or on its way.
    void startConnecting();
    // Connects (or waits for a connection under way); false when the server
    // cannot be reached within the timeout.
    bool connect(int timeoutMs = kTimeoutMs);
    // Drops the context.
    void disconnect();

    // Waits until `done()` holds, re-checking on every signal of the loop.
    bool wait(const std::function<bool()>& done, int timeoutMs = kTimeoutMs);
    // Waits for an operation to finish; cancels it on timeout or lost connection.
    bool finish(pa_operation* op, int timeoutMs = kTimeoutMs);
    void signal();

    // Calls `fn` once on the loop thread after `ms`.
    void after(int ms, std::function<void()> fn);

    // Told about every context state change, on the loop thread.
    std::function<void(pa_context_state_t)> onStateChanged;

    // The server's last error as text.
    QString lastError() const;

private:
    static void contextStateCallback(pa_context* c, void* userdata);

    const char* role_;
    pa_threaded_mainloop* loop_ = nullptr;
    std::unique_ptr<core::SignalStack> loopSignalStack_;  // made on the loop thread, freed after it ended
    pa_context* context_ = nullptr;
};

}  // namespace platform::audio
