#pragma once
// One worker thread running jobs in FIFO order.
#include "core/Handoff.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace core {

class SerialQueue {
public:
    // The result of run(): `co_await` it once, in a coroutine on a thread with
    // an event loop.
    template <class R>
    using Call = HandoffResult<R>;

    explicit SerialQueue(QString label);
    ~SerialQueue();  // runs what is queued, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    void async(std::function<void()> job);

    // Runs `job` on the queue and waits for its result; exceptions propagate.
    // Calling it from the queue's own thread would deadlock, so it throws.
    template <class F>
    auto sync(F&& job) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) throw std::logic_error("SerialQueue::sync called from its own thread");
        std::packaged_task<R()> task(std::forward<F>(job));
        auto future = task.get_future();
        async([&task] { task(); });
        return future.get();
    }

    // Queues `job` like async(); `co_await` the result to continue on the
    // awaiting thread once the job has run, with its value (a job's exception
    // is thrown there). The job runs whether or not it is awaited. A coroutine
    // whose thread's event loop has ended is not resumed.
    template <class F>
    auto run(F job) -> Call<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto handoff = std::make_shared<Handoff<R>>();
        Call<R> result = handoff->result();
        async([handoff, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    handoff->succeed();
                } else {
                    handoff->succeed(job());
                }
            } catch (...) {
                handoff->fail(std::current_exception());
            }
        });
        return result;
    }

private:
    void work();  // the thread's loop

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace core
