// The serial queue: jobs in order on one thread, waited for or awaited.
#include "core/SerialQueue.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <vector>

namespace {

TEST(SerialQueue, RunsJobsInOrderAndRefusesSyncFromItself) {
    core::SerialQueue queue(QStringLiteral("ai.quillmere.test"));
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
    // Sync returns only after the hundred jobs queued before its own, so this thread can read
    // order afterwards without a lock.
    int size = queue.sync([&] { return int(order.size()); });
    EXPECT_EQ(size, 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    // The inner sync would wait for a job that cannot start until the outer one ends, so the queue
    // has to throw logic_error rather than deadlock.
    bool refused = queue.sync([&] {
        try {
            queue.sync([] { return 0; });
            return false;
        } catch (const std::logic_error&) {
            return true;
        }
    });
    EXPECT_TRUE(refused);
    // The exception has to cross from the queue's thread to the waiting caller with its type
    // intact.
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);

    // Its thread has a stack of its own for signal handlers.
    const bool hasSignalStack = queue.sync([] {
        // An alternate signal stack belongs to one thread, so it is asked for inside the job; a
        // null first argument reads it without changing it.
        stack_t current{};
        return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
    });
    EXPECT_TRUE(hasSignalStack);
}

struct AwaitedRun {
    QThread* jobThread = nullptr;
    QThread* resumedOn = nullptr;
    QString error;
    bool voidJobRan = false;
    bool done = false;
};

// Holds references across its suspensions, so queue and seen have to stay alive until done is set,
// which is the last step.
QCoro::Task<> awaitOnQueue(core::SerialQueue& queue, AwaitedRun& seen) {
    seen.jobThread = co_await queue.run([] { return QThread::currentThread(); });
    seen.resumedOn = QThread::currentThread();
    try {
        co_await queue.run([]() -> int { throw std::runtime_error("the disk is full"); });
    } catch (const std::runtime_error& e) {
        seen.error = QString::fromUtf8(e.what());
    }
    bool ran = false;
    co_await queue.run([&ran] { ran = true; });
    seen.voidJobRan = ran;
    seen.done = true;
}

TEST(SerialQueue, AnAwaitedJobRunsOnTheQueueAndResumesTheAwaitingThreadWithItsResult) {
    core::SerialQueue queue(QStringLiteral("ai.quillmere.test"));
    AwaitedRun seen;
    // Dropping the returned task does not stop the coroutine: QCoro runs it up to its first
    // suspension, and it goes on later from the event loop.
    awaitOnQueue(queue, seen);
    EXPECT_FALSE(seen.done);  // never resumed from inside the call, even by a quick job
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.done; }));
    EXPECT_NE(seen.jobThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(seen.resumedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(seen.error, QStringLiteral("the disk is full"));
    EXPECT_TRUE(seen.voidJobRan);
}

// The call is taken by value, so the coroutine's frame owns it while suspended.
QCoro::Task<> appendOnceRun(core::SerialQueue::Call<int> call, std::vector<int>& order) {
    order.push_back(co_await call);
}

TEST(SerialQueue, AwaitedResultsArriveInTheOrderTheJobsEnded) {
    core::SerialQueue queue(QStringLiteral("ai.quillmere.test"));
    std::vector<int> order;
    appendOnceRun(queue.run([] { return 1; }), order);  // awaited at once
    core::SerialQueue::Call<int> second = queue.run([] { return 2; });
    queue.sync([] {});                        // both have ended; the first one's result is on its way
    appendOnceRun(std::move(second), order);  // awaited only after it ended
    // If the second await took its finished result at once, it would overtake the first and leave
    // {2, 1}.
    ASSERT_TRUE(testsupport::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
