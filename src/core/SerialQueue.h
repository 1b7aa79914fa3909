#pragma once
// One worker thread running jobs in FIFO order.
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace core {

class SerialQueue {
public:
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

private:
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace core
