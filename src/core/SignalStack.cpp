/*
 * Gives the calling thread an alternate signal stack whose memory the object owns, and separately
 * clears the fault signals from the calling thread's mask.
 */
#include "core/SignalStack.h"

#include <algorithm>
#include <csignal>

#include <pthread.h>

namespace core {

SignalStack::SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    // SIGSTKSZ depends on the platform and may be larger than kSize.
    size_ = std::max<std::size_t>(kSize, SIGSTKSZ);
    memory_ = std::make_unique<char[]>(size_);
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = size_;
    installed_ = ::sigaltstack(&stack, nullptr) == 0;
    if (!installed_) memory_.reset();
}

SignalStack::~SignalStack() {
    if (!installed_) return;
    // Still this thread's stack: take it back before the memory goes.
    stack_t current{};
    // If another stack has been installed on this thread since, it is left in place; only our own
    // is switched off.
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_.get() && !(current.ss_flags & SS_ONSTACK)) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
}

void unblockFaultSignals() {
    sigset_t faults;
    sigemptyset(&faults);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaddset(&faults, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

}  // namespace core
