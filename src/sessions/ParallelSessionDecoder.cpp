/*
 * One reading thread queues payloads with add(), worker threads take them from the front and
 * decode them, and finish() joins the workers and puts the results back in row order. The queue,
 * the results and the closed flag are shared under one mutex, while decoding itself runs outside
 * it. Call finish() once, after the last add(): it empties the results but leaves the row count
 * and the closed flag as they are.
 */
#include "sessions/ParallelSessionDecoder.h"

#include "core/Log.h"

#include <algorithm>

namespace sessions {

namespace {

constexpr std::size_t kMostWorkers = 8;
// With 4 hardware threads there are up to 4 workers and 16 waiting payloads. A reported count of
// 0, which the standard allows, is clamped to 1, so the capacity is never 0 and add() can always
// go on.
constexpr std::size_t kBacklogPerWorker = 4;

}  // namespace

ParallelSessionDecoder::ParallelSessionDecoder()
    : maxWorkers_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostWorkers)),
      capacity_(maxWorkers_ * kBacklogPerWorker) {}

ParallelSessionDecoder::~ParallelSessionDecoder() {
    {
        std::lock_guard lock(mutex_);
        items_.clear();  // abandoned: nobody wants the rest
    }
    stop();
}

void ParallelSessionDecoder::add(Payload payload) {
    std::unique_lock lock(mutex_);
    roomReady_.wait(lock, [&] { return items_.size() < capacity_; });
    // The index records the row's place, since workers may finish in another order.
    items_.push_back({added_++, std::move(payload)});
    // One more worker whenever the ones there are fall behind.
    if (workers_.size() < maxWorkers_ && (workers_.empty() || items_.size() > 1))
        workers_.emplace_back([this] { work(); });
    lock.unlock();
    itemsReady_.notify_one();
}

void ParallelSessionDecoder::work() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            // Closing does not cut the backlog short: a worker leaves only when the queue is empty
            // too, so finish() gets a result for each queued row. The destructor empties the queue
            // first and so waits only for payloads already being decoded.
            itemsReady_.wait(lock, [&] { return closed_ || !items_.empty(); });
            if (items_.empty()) return;
            item = std::move(items_.front());
            items_.pop_front();
        }
        roomReady_.notify_one();

        Result result;
        if (!item.payload) {
            result.problem = QStringLiteral("skipped a stored session without a payload");
        } else {
            try {
                result.session = Session::fromJsonText(*item.payload);
            } catch (const std::exception& e) {
                result.problem = QStringLiteral("skipped a stored session that could not be decoded: %1")
                                     .arg(QString::fromUtf8(e.what()));
            }
        }
        item.payload.reset();  // the buffer goes back before the next row is taken

        std::lock_guard lock(mutex_);
        results_.emplace_back(item.index, std::move(result));
    }
}

void ParallelSessionDecoder::stop() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    itemsReady_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

std::vector<Session> ParallelSessionDecoder::finish() {
    stop();
    // The workers are joined by now, so the results are read without the lock. Results arriving as
    // 2, 0, 1 are placed at their indexes and come out as 0, 1, 2.
    std::vector<Result*> ordered(added_, nullptr);
    for (auto& [index, result] : results_) ordered[index] = &result;
    std::vector<Session> sessions;
    sessions.reserve(added_);
    for (Result* r : ordered) {
        if (r->session)
            sessions.push_back(std::move(*r->session));
        else
            core::Log::store().error(r->problem);
    }
    results_.clear();
    return sessions;
}

}  // namespace sessions
