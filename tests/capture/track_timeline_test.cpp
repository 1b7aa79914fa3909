/*
 * Pins down how positions in a track's fed audio map to session time. Each noted chunk adds its
 * length to the total, and a new anchor, a position paired with a session time, starts where the
 * stamp is more than a second off the time due. Lookups count on from the anchor that covers the
 * position, and dropping audio from the front shifts the anchors so that what remains keeps its
 * times. Chunks must be noted in the order they were fed, because that total gives the next one
 * its position.
 */
#include "capture/TrackTimeline.h"

#include <gtest/gtest.h>

using capture::TrackTimeline;
using Anchor = TrackTimeline::Anchor;

namespace {
// One-second chunks from session time `start`, each stamped `drift` later than the last.
TrackTimeline feed(std::initializer_list<double> stamps, double seconds = 1.0) {
    TrackTimeline t;
    for (double s : stamps) t.note(s, seconds);
    return t;
}
}  // namespace

TEST(TrackTimeline, EmptyTimelineMapsPositionsToThemselves) {
    TrackTimeline t;
    EXPECT_EQ(t.time(12.5), 12.5);
    EXPECT_EQ(t.fedSeconds, 0);
}

TEST(TrackTimeline, DriftUpToOneSecondKeepsOneAnchorAndMoreStartsAnother) {
    struct Case {
        const char* name;
        std::initializer_list<double> stamps;
        std::vector<Anchor> anchors;
    };
    // After 10 the next stamp is due at 11, so 12 is just within the limit and 12.01 is not.
    // Anchor times may go backwards; positions do not.
    const Case cases[] = {
        {"steady", {10, 11, 12}, {{0, 10}}},
        {"drift of exactly 1 s", {10, 12, 13}, {{0, 10}}},
        {"jump of 1.01 s", {10, 12.01}, {{0, 10}, {1, 12.01}}},
        {"jump backwards", {10, 11, 9.5}, {{0, 10}, {2, 9.5}}},
        {"long pause", {10, 11, 311, 312}, {{0, 10}, {2, 311}}},
    };
    for (const auto& c : cases) {
        const TrackTimeline t = feed(c.stamps);
        EXPECT_EQ(t.anchors, c.anchors) << c.name;
        // Only audio counts: the 300 s pause adds nothing to the four seconds fed.
        EXPECT_EQ(t.fedSeconds, static_cast<double>(c.stamps.size())) << c.name;
    }
}

TEST(TrackTimeline, PositionsMapThroughTheirAnchor) {
    const TrackTimeline t = feed({10, 11, 311, 312});  // paused five minutes after 2 s
    EXPECT_DOUBLE_EQ(t.time(0.5), 10.5);
    EXPECT_DOUBLE_EQ(t.time(1.9), 11.9);
    // A position exactly on an anchor belongs to that anchor, so this is 311 and not 12.
    EXPECT_DOUBLE_EQ(t.time(2.0), 311);
    EXPECT_DOUBLE_EQ(t.time(3.5), 312.5);
    EXPECT_DOUBLE_EQ(t.time(-1), 9);  // before the first anchor: extrapolated from it
}

TEST(TrackTimeline, DroppingTheFrontKeepsTheMapping) {
    const TrackTimeline before = feed({10, 11, 311, 312, 313});
    for (double x : {0.5, 2.0, 2.7, 4.0}) {
        TrackTimeline t = before;
        t.dropFromFront(x);
        EXPECT_DOUBLE_EQ(t.fedSeconds, 5 - x) << x;
        EXPECT_EQ(t.anchors.front().position, 0) << x;
        for (double q : {0.0, 0.25, 1.0, 1.5, 2.2}) {
            // Positions past the five seconds fed are not compared.
            if (q + x > 5) continue;
            EXPECT_DOUBLE_EQ(t.time(q), before.time(q + x)) << x << " " << q;
        }
    }
    // Exactly at an anchor: that anchor becomes the new first one.
    TrackTimeline atAnchor = before;
    atAnchor.dropFromFront(2.0);
    EXPECT_EQ(atAnchor.anchors, (std::vector<Anchor>{{0, 311}}));
}

TEST(TrackTimeline, DroppingNothingOrEverything) {
    const TrackTimeline before = feed({10, 11});
    for (double x : {0.0, -3.0}) {
        TrackTimeline t = before;
        t.dropFromFront(x);
        EXPECT_EQ(t, before);
    }
    TrackTimeline t = before;
    t.dropFromFront(7);
    EXPECT_EQ(t.fedSeconds, 0);
    // The length stops at 0, but the anchor moves by all seven seconds asked for: 10 + 7.
    EXPECT_EQ(t.anchors, (std::vector<Anchor>{{0, 17}}));
    TrackTimeline empty;
    empty.dropFromFront(3);
    EXPECT_EQ(empty, TrackTimeline{});
}
