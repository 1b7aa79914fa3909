#pragma once
// A named thread with an event loop that runs coroutine jobs as an actor does:
// the people clients and the sync engine live on one each, so their JSON work,
// requests and file and keyring access never run on the main thread. A caller
// on another thread co_awaits a job and continues on its own thread with the
// job's result (or its exception). Jobs start in the order queued; a job's
// waits on the network let later jobs run meanwhile, and jobs interleave only
// at their awaits.
#include "core/Handoff.h"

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

// `ended` runs once the job has finished, whatever its outcome.
template <class T>
QCoro::Task<void> settleActorJob(std::function<QCoro::Task<T>()> job, std::shared_ptr<core::Handoff<T>> done,
                                 std::function<void()> ended) {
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
    ended();
}

}  // namespace detail

class ActorThread {
public:
    explicit ActorThread(const char* name);
    ~ActorThread();  // end()
    ActorThread(const ActorThread&) = delete;
    ActorThread& operator=(const ActorThread&) = delete;

    // Ends the event loop and joins, from the thread that made it: jobs still
    // waiting are dropped, and a job queued later fails at once. A job that
    // has started is not cut off mid-way: the requests the thread has in
    // flight fail as cancelled and the loop runs on until such jobs have
    // unwound (for at most kWindDownMs), so their callers hear of it.
    void end();

    static constexpr int kWindDownMs = 5000;

    QThread* thread() const { return thread_.get(); }

    // Runs the coroutine `job` on the thread.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        auto done = std::make_shared<core::Handoff<T>>(std::make_exception_ptr(std::runtime_error(endedMessage_)));
        core::HandoffResult<T> result = done->result();
        post([this, job = std::move(job), done = std::move(done)]() mutable {
            ++running_;
            detail::settleActorJob<T>(std::move(job), std::move(done), [this] { jobEnded(); });
        });
        if constexpr (std::is_void_v<T>)
            co_await result;
        else
            co_return co_await result;
    }

    // Runs the plain function `job` on the thread.
    template <class T>
    QCoro::Task<T> call(std::function<T()> job) {
        auto done = std::make_shared<core::Handoff<T>>(std::make_exception_ptr(std::runtime_error(endedMessage_)));
        core::HandoffResult<T> result = done->result();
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
            co_await result;
        else
            co_return co_await result;
    }

private:
    // Queues `work` on the thread; once it ended, `work` is dropped (at once,
    // or when its turn comes), and with it the settlement it holds, which
    // then fails.
    template <class F>
    void post(F work) {
        if (ended_) return;
        QMetaObject::invokeMethod(
            context_,
            [this, work = std::move(work)]() mutable {
                if (!ended_) work();
            },
            Qt::QueuedConnection);
    }
    // On the thread.
    void windDown();
    void jobEnded();

    std::unique_ptr<QThread> thread_;
    QObject* context_;  // lives on the thread; deleted there as it ends
    std::atomic<bool> ended_ = false;
    std::string endedMessage_;
    int running_ = 0;            // coroutine jobs started and not finished; on the thread only
    bool quitWhenIdle_ = false;  // on the thread only
};

}  // namespace platform::script
