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

#include <atomic>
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
    ~ActorThread();  // end()
    ActorThread(const ActorThread&) = delete;
    ActorThread& operator=(const ActorThread&) = delete;

    // Ends the event loop and joins, from the thread that made it: jobs still
    // waiting are dropped, and a job queued later fails at once.
    void end();

    QThread* thread() const { return thread_.get(); }

    // Runs the coroutine `job` on the thread.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        auto done = std::make_shared<platform::script::Settlement<T>>(
            std::make_exception_ptr(std::runtime_error(endedMessage_)));
        QFuture<T> future = done->future();
        post([job = std::move(job), done = std::move(done)]() mutable {
            detail::settleActorJob<T>(std::move(job), std::move(done));
        });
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
        post([job = std::move(job), done = std::move(done)] {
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
        });
        if constexpr (std::is_void_v<T>)
            co_await future;
        else
            co_return co_await future;
    }

private:
    // Queues `work` on the thread; once it ended, `work` is dropped at once,
    // and with it the settlement it holds, which then fails.
    template <class F>
    void post(F work) {
        if (ended_) return;
        QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
    }

    std::unique_ptr<QThread> thread_;
    QObject* context_;  // lives on the thread; deleted there as it ends
    std::atomic<bool> ended_ = false;
    std::string endedMessage_;
};

}  // namespace platform::script
