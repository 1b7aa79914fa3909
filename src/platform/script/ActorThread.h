#pragma once
// A named thread with an event loop that runs coroutine jobs as an actor does:
// the people clients and the sync engine live on one each, so their JSON work,
// requests and file and keyring access never run on the main thread. A caller
// on another thread co_awaits a job and continues on its own thread with the
// job's result (or its exception). Jobs start in the order queued; a job's
// waits on the network let later jobs run meanwhile, and jobs interleave only
// at their awaits.
#include "platform/script/Settlement.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform::script {

namespace detail {

template <class T>
QCoro::Task<void> settleActorJob(std::function<QCoro::Task<T>()> job,
                                 std::shared_ptr<platform::script::Settlement<T>> done) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await job();
            done->succeed();
        } else {
            T value = co_await job();
            done->succeed(std::move(value));
        }
    } catch (...) {
        done->fail(std::current_exception());
    }
}

}  // namespace detail

class ActorThread {
public:
    explicit ActorThread(const char* name);
    ~ActorThread();  // ends the event loop and joins; jobs still waiting are dropped
    ActorThread(const ActorThread&) = delete;
    ActorThread& operator=(const ActorThread&) = delete;

    QThread* thread() const { return thread_.get(); }

    // Runs the coroutine `job` on the thread.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        auto done = std::make_shared<platform::script::Settlement<T>>(
            std::make_exception_ptr(std::runtime_error(endedMessage_)));
        QFuture<T> future = done->future();
        QMetaObject::invokeMethod(
            context_,
            [job = std::move(job), done = std::move(done)]() mutable {
                detail::settleActorJob<T>(std::move(job), std::move(done));
            },
            Qt::QueuedConnection);
        if constexpr (std::is_void_v<T>)
            co_await future;
        else
            co_return co_await future;
    }

    // Runs the plain function `job` on the thread.
    template <class T>
    QCoro::Task<T> call(std::function<T()> job) {
        auto done = std::make_shared<platform::script::Settlement<T>>(
            std::make_exception_ptr(std::runtime_error(endedMessage_)));
        QFuture<T> future = done->future();
        QMetaObject::invokeMethod(
            context_,
            [job = std::move(job), done = std::move(done)] {
                try {
                    if constexpr (std::is_void_v<T>) {
                        job();
                        done->succeed();
                    } else {
                        done->succeed(job());
                    }
                } catch (...) {
                    done->fail(std::current_exception());
                }
            },
            Qt::QueuedConnection);
        if constexpr (std::is_void_v<T>)
            co_await future;
        else
            co_return co_await future;
    }

private:
    std::unique_ptr<QThread> thread_;
    QObject* context_;  // lives on the thread; deleted there as it ends
    std::string endedMessage_;
};

}  // namespace platform::script
