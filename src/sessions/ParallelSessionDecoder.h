#pragma once
// Decodes stored session payloads on worker threads while the rows are still
// being read. Decoding the JSON is what loading many sessions costs; a short,
// bounded backlog also lets each payload buffer be reused while it is warm.
#include "sessions/Session.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sessions {

class ParallelSessionDecoder {
public:
    // A payload as read from the table; nothing when the column is NULL.
    using Payload = std::optional<std::string>;

    ParallelSessionDecoder();
    ~ParallelSessionDecoder();  // stops and joins the workers
    ParallelSessionDecoder(const ParallelSessionDecoder&) = delete;
    ParallelSessionDecoder& operator=(const ParallelSessionDecoder&) = delete;

    // Called by one reading thread, in row order. Waits while the workers are behind.
    void add(Payload payload);
    // The sessions in row order. Rows that do not decode are left out and
    // logged on the store area.
    std::vector<Session> finish();

private:
    struct Item {
        std::size_t index;
        Payload payload;
    };
    struct Result {
        std::optional<Session> session;
        QString problem;
    };

    void work();
    void stop();

    const std::size_t maxWorkers_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable itemsReady_;
    std::condition_variable roomReady_;
    std::deque<Item> items_;
    bool closed_ = false;
    std::size_t added_ = 0;
    std::vector<std::pair<std::size_t, Result>> results_;
    std::vector<std::thread> workers_;
};

}  // namespace sessions
