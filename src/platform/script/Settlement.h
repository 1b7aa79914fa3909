#pragma once
// The outcome of one call into the runtime, settled exactly once on the
// runtime's thread and awaited by the caller on its own thread (a QFuture,
// which QCoro awaits). One that is dropped unsettled fails, so no caller is
// left waiting when the runtime goes away.
#include "llm/AttestedRuntimeError.h"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <type_traits>

namespace llm {

template <class T>
class Settlement {
public:
    Settlement() { promise_.start(); }
    ~Settlement() {
        if (!done_)
            fail(std::make_exception_ptr(
                AttestedRuntimeError::evaluationFailed(QStringLiteral("the attested runtime stopped"))));
    }
    Settlement(const Settlement&) = delete;
    Settlement& operator=(const Settlement&) = delete;

    QFuture<T> future() { return promise_.future(); }
    bool isDone() const { return done_; }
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
        if (done_) return false;
        done_ = true;
        if (onSettle_) std::exchange(onSettle_, nullptr)();
        return true;
    }

    QPromise<T> promise_;
    bool done_ = false;
    std::function<void()> onSettle_;
};

}  // namespace llm
