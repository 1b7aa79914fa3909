#pragma once
// The outcome of one call into a script runtime, settled exactly once and
// awaited by the caller on its own thread (a QFuture, which QCoro awaits). The
// first outcome wins and every later one is ignored, from whichever thread it
// comes (a promise's two callbacks, a deadline). One that is dropped unsettled
// fails with the error it was made with, so no caller is left waiting when the
// runtime goes away.
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform::script {

template <class T>
class Settlement {
public:
    explicit Settlement(std::exception_ptr whenDropped) : whenDropped_(std::move(whenDropped)) { promise_.start(); }
    ~Settlement() { fail(whenDropped_); }
    Settlement(const Settlement&) = delete;
    Settlement& operator=(const Settlement&) = delete;

    QFuture<T> future() { return promise_.future(); }
    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // Runs once, just before the outcome is published.
    void setOnSettle(std::function<void()> hook) { onSettle_ = std::move(hook); }

    template <class... V>
    void succeed(V&&... value) {
        if (!begin()) return;
        if constexpr (!std::is_void_v<T>) promise_.addResult(std::forward<V>(value)...);
        promise_.finish();
    }
    void fail(std::exception_ptr error) {
        if (!begin()) return;
        promise_.setException(error);
        promise_.finish();
    }

private:
    bool begin() {
        {
            std::lock_guard lock(mutex_);
            if (done_) return false;
            done_ = true;
        }
        if (onSettle_) std::exchange(onSettle_, nullptr)();
        return true;
    }

    QPromise<T> promise_;
    std::exception_ptr whenDropped_;
    mutable std::mutex mutex_;
    bool done_ = false;
    std::function<void()> onSettle_;
};

}  // namespace platform::script
