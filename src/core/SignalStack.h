#pragma once
// An alternate stack for signal handlers on the calling thread, so the crash
// handler still runs when the thread's own stack has overflowed. Every
// long-lived thread we start (serial queues, sound-server loops) makes one.
#include <cstddef>
#include <memory>

namespace core {

class SignalStack {
public:
    // Installs on the calling thread, unless that thread has one already.
    SignalStack();
    // On the same thread, or once that thread has ended.
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

    bool isInstalled() const { return installed_; }

    static constexpr std::size_t kSize = 64 * 1024;

private:
    std::unique_ptr<char[]> memory_;
    std::size_t size_ = 0;
    bool installed_ = false;
};

// Lets the signals of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) reach
// their handler on the calling thread. For threads a library starts with every
// signal blocked: a fault there would end the process before any handler ran.
void unblockFaultSignals();

}  // namespace core
