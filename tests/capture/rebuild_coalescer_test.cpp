#include "capture/RebuildCoalescer.h"

#include <gtest/gtest.h>

#include <memory>

using capture::RebuildCoalescer;

TEST(RebuildCoalescer, OneRebuildPerBurstAtTheLatestDeadline) {
    core::VirtualClock clock;
    QObject context;
    int rebuilds = 0;
    RebuildCoalescer coalescer(clock, &context, [&] { ++rebuilds; });

    coalescer.request(0.3);
    clock.advance(200);
    coalescer.request(0.3);  // moves the deadline to 500 ms
    coalescer.request(0.1);  // an earlier one leaves it there
    EXPECT_TRUE(coalescer.isPending());
    clock.advance(299);
    EXPECT_EQ(rebuilds, 0);
    clock.advance(1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(coalescer.isPending());
    clock.advance(5000);
    EXPECT_EQ(rebuilds, 1);

    // A request made by the rebuild itself starts the next burst.
    RebuildCoalescer* self = nullptr;
    int chained = 0;
    RebuildCoalescer again(clock, &context, [&] {
        if (++chained == 1) self->request(1.5);
    });
    self = &again;
    again.request(0);
    clock.advance(0);
    EXPECT_EQ(chained, 1);
    EXPECT_TRUE(again.isPending());
    clock.advance(1500);
    EXPECT_EQ(chained, 2);
}

TEST(RebuildCoalescer, CancelledOrOrphanedRebuildsNeverRun) {
    core::VirtualClock clock;
    int rebuilds = 0;
    auto context = std::make_unique<QObject>();
    RebuildCoalescer coalescer(clock, context.get(), [&] { ++rebuilds; });

    coalescer.request(0.3);
    coalescer.cancel();
    EXPECT_FALSE(coalescer.isPending());
    clock.advance(1000);
    EXPECT_EQ(rebuilds, 0);

    coalescer.request(0.3);  // a new burst after a cancel has its own deadline
    clock.advance(300);
    EXPECT_EQ(rebuilds, 1);

    coalescer.request(0.3);
    context.reset();
    clock.advance(1000);
    EXPECT_EQ(rebuilds, 1);
}
