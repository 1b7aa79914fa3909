// The scripted detector: its cycle of applications, its timers, and its end report.
#include "core/Clock.h"
#include "meetings/SimulatedMeetingDetector.h"

#include <gtest/gtest.h>

using namespace meetings;

TEST(SimulatedMeetingDetector, CyclesThroughTheScriptEveryTwentySeconds) {
    // Time moves when the test advances it, in milliseconds, so the intervals are checked to the
    // millisecond without waiting.
    core::VirtualClock clock;
    SimulatedMeetingDetector detector(clock);
    std::vector<DetectedMeeting> seen;
    detector.start([&](const DetectedMeeting& d) { seen.push_back(d); });
    ASSERT_EQ(seen.size(), 1u);  // at once, before start returns
    EXPECT_EQ(seen[0].app, (MeetingApp{"us.zoom.xos", "Zoom", DetectionKind::meeting}));
    EXPECT_EQ(seen[0].detectedAt, clock.now());
    EXPECT_FALSE(seen[0].wasAlreadyCapturing);
    EXPECT_EQ(seen[0].calendarEvent, std::nullopt);

    // A second start while running is ignored.
    int other = 0;
    // The second callback is dropped rather than put in place of the first, and the running timer
    // keeps its phase.
    detector.start([&](const DetectedMeeting&) { ++other; });
    clock.advance(19999);
    EXPECT_EQ(seen.size(), 1u);
    clock.advance(1);
    // One jump of 40000 runs both ticks that fall inside it: one report from the start, one at
    // 20000 and two here make four.
    clock.advance(40000);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(seen[1].app, (MeetingApp{"com.tinyspeck.slackmacgap", "Slack", DetectionKind::huddle}));
    EXPECT_EQ(seen[2].app, (MeetingApp{"com.apple.FaceTime", "FaceTime", DetectionKind::call}));
    // The script has three entries, so the fourth report is the first application again.
    EXPECT_EQ(seen[3].app, seen[0].app);

    detector.stop();
    clock.advance(100000);
    EXPECT_EQ(seen.size(), 4u);
    // After a stop the cycle goes on where it was.
    detector.start([&](const DetectedMeeting& d) { seen.push_back(d); });
    // The fourth report was the first entry, so the one made at once by this start is the second.
    // stop ends the timer but does not reset the position.
    EXPECT_EQ(seen.back().app.bundleID, "com.tinyspeck.slackmacgap");
}

TEST(SimulatedMeetingDetector, EndReportFortyFiveSecondsAfterTheLastArming) {
    core::VirtualClock clock;
    SimulatedMeetingDetector detector(clock);
    int ended = 0, other = 0;
    // The middle callback is the one that reports the end. The two others share one counter, which
    // must stay at zero.
    auto arm = [&] { detector.watchEnd([&](const QString&) { ++other; }, [&] { ++ended; }, [&] { ++other; }); };
    arm();
    clock.advance(30000);
    // Arming again replaces the earlier deadline: the report comes at 30000 + 45000 = 75000 and
    // not at 45000.
    arm();
    clock.advance(44999);
    EXPECT_EQ(ended, 0);
    clock.advance(1);
    EXPECT_EQ(ended, 1);
    // The report comes once per arming; the timer does not repeat.
    clock.advance(100000);
    EXPECT_EQ(ended, 1);

    arm();
    clock.advance(44000);
    // Stopped one second before it is due, and nothing is reported after that moment has passed.
    detector.stopWatchingEnd();
    clock.advance(10000);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(other, 0);
}
