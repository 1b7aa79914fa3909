#pragma once
// A result handed from the thread that works it out to a coroutine awaiting it
// on another thread, which resumes through its own event loop. The working
// side posts the resumption only after releasing the lock it shares with the
// awaiting side: the post wakes the awaiting thread, which would otherwise
// find the lock still held by a poster it may just have taken the core from,
// and sleep until that one ran again.
#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

namespace detail {

template <class R>
struct HandoffState {
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;

    std::mutex mutex;
    bool done = false;
    Value value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    QObject* wake = nullptr;  // made on the awaiting thread; delivers the resumption there

    static void resumeLater(QObject* wake, std::coroutine_handle<> waiter) {
        QMetaObject::invokeMethod(
            wake,
            [wake, waiter] {
                wake->deleteLater();
                waiter.resume();
            },
            Qt::QueuedConnection);
    }

    // The first outcome wins; false when one came before.
    bool settle(Value result, std::exception_ptr failure) {
        QObject* waking = nullptr;
        std::coroutine_handle<> resuming;
        {
            std::lock_guard lock(mutex);
            if (done) return false;
            value = std::move(result);
            error = std::move(failure);
            done = true;
            waking = wake;
            resuming = waiter;
        }
        if (waking) resumeLater(waking, resuming);
        return true;
    }
};

}  // namespace detail

// The awaiting side: `co_await` it once, in a coroutine on a thread with an
// event loop; a coroutine whose thread's loop has ended is not resumed.
template <class R>
class [[nodiscard]] HandoffResult {
public:
    explicit HandoffResult(std::shared_ptr<detail::HandoffState<R>> state) : state_(std::move(state)) {}

    // Always through the event loop, even when the result is in already: the
    // awaiting thread sees results in the order they were handed over.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        auto* wake = new QObject;
        bool done = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->waiter = waiter;
            state_->wake = wake;
            done = state_->done;
        }
        if (done) detail::HandoffState<R>::resumeLater(wake, waiter);
    }
    R await_resume() {
        std::lock_guard lock(state_->mutex);
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
    }

private:
    std::shared_ptr<detail::HandoffState<R>> state_;
};

// The working side, on any thread: settled once, the first outcome wins. One
// dropped unsettled fails with the error it was made with (when it has one),
// so no awaiting coroutine is left waiting for a job that will never run.
template <class R>
class Handoff {
public:
    explicit Handoff(std::exception_ptr whenDropped = nullptr)
        : state_(std::make_shared<detail::HandoffState<R>>()),
          whenDropped_(std::move(whenDropped)) {}
    ~Handoff() {
        if (whenDropped_) fail(whenDropped_);
    }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    HandoffResult<R> result() const { return HandoffResult<R>(state_); }

    template <class... V>
    void succeed(V&&... value) {
        if constexpr (std::is_void_v<R>)
            state_->settle({}, nullptr);
        else
            state_->settle(std::optional<R>(std::forward<V>(value)...), nullptr);
    }
    void fail(std::exception_ptr error) { state_->settle({}, std::move(error)); }

private:
    std::shared_ptr<detail::HandoffState<R>> state_;
    std::exception_ptr whenDropped_;
};

}  // namespace core
