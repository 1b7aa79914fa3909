#pragma once
// The thread the directory client and the account linker run on,
// "ai.quillmere.people", with an event loop: their JSON work, requests and
// cache writes never run on the main thread. A caller on another thread
// co_awaits a job and continues on its own thread with the job's result (or
// its exception). Jobs start in the order queued; a job's waits on the network
// let later jobs run meanwhile, as an actor's would.
#include "platform/script/Settlement.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace people {

namespace detail {

template <class T>
QCoro::Task<void> settlePeopleJob(std::function<QCoro::Task<T>()> job,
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

class PeopleThread {
public:
    static constexpr const char* kName = "ai.quillmere.people";

    PeopleThread();
    ~PeopleThread();  // ends the event loop and joins; jobs still waiting are dropped
    PeopleThread(const PeopleThread&) = delete;
    PeopleThread& operator=(const PeopleThread&) = delete;

    QThread* thread() const { return thread_.get(); }

    // Runs the coroutine `job` on the thread.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        auto done = std::make_shared<platform::script::Settlement<T>>(
            std::make_exception_ptr(std::runtime_error("the people thread has ended")));
        QFuture<T> future = done->future();
        QMetaObject::invokeMethod(
            context_,
            [job = std::move(job), done = std::move(done)]() mutable {
                detail::settlePeopleJob<T>(std::move(job), std::move(done));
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
            std::make_exception_ptr(std::runtime_error("the people thread has ended")));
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
};

}  // namespace people
