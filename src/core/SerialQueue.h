#pragma once
// One worker thread running jobs in FIFO order.
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

namespace detail {

// What a job run through SerialQueue::run hands to the coroutine awaiting it,
// shared by the queue's thread and the awaiting one. Whichever comes second,
// the job's end or the await, posts the resumption to the awaiting thread.
template <class R>
struct QueuedCallState {
    std::mutex mutex;
    bool done = false;
    std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    QObject* wake = nullptr;  // made on the awaiting thread; delivers the resumption there

    // Once done and awaited, with the lock released: the post wakes the
    // awaiting thread, which would otherwise find the lock still held by a
    // poster it may just have taken the core from, and wait until that one
    // runs again.
    static void resumeLater(QObject* wake, std::coroutine_handle<> waiter) {
        QMetaObject::invokeMethod(
            wake,
            [wake, waiter] {
                wake->deleteLater();
                waiter.resume();
            },
            Qt::QueuedConnection);
    }
};

}  // namespace detail

class SerialQueue {
public:
    // The result of run(): `co_await` it once, in a coroutine on a thread with
    // an event loop.
    template <class R>
    class [[nodiscard]] Call {
    public:
        // Always through the event loop, even when the job has ended already:
        // the awaiting thread sees the jobs' results in the order they ended.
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
            if (done) detail::QueuedCallState<R>::resumeLater(wake, waiter);
        }
        R await_resume() {
            std::lock_guard lock(state_->mutex);
            if (state_->error) std::rethrow_exception(state_->error);
            if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
        }

    private:
        friend class SerialQueue;
        explicit Call(std::shared_ptr<detail::QueuedCallState<R>> state) : state_(std::move(state)) {}
        std::shared_ptr<detail::QueuedCallState<R>> state_;
    };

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
        auto state = std::make_shared<detail::QueuedCallState<R>>();
        async([state, job = std::move(job)]() mutable {
            decltype(state->value) value;
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<R>)
                    job();
                else
                    value = job();
            } catch (...) {
                error = std::current_exception();
            }
            QObject* wake = nullptr;
            std::coroutine_handle<> waiter;
            {
                std::lock_guard lock(state->mutex);
                state->value = std::move(value);
                state->error = std::move(error);
                state->done = true;
                wake = state->wake;
                waiter = state->waiter;
            }
            if (wake) detail::QueuedCallState<R>::resumeLater(wake, waiter);
        });
        return Call<R>(std::move(state));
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
