// The live echo tracker: microphone lines shown and then withdrawn as echoes,
// and the sentence that reports them.
#include "capture/LiveEchoTracker.h"

#include <gtest/gtest.h>

using capture::LiveEchoTracker;
using sessions::Session;
using Vanished = LiveEchoTracker::Vanished;

namespace {

Session::Segment line(Session::Track track, const QString& text, std::int64_t startMs, std::int64_t endMs) {
    Session::Segment s;
    s.track = track;
    s.speaker = track == Session::Track::you ? QStringLiteral("You") : QStringLiteral("Them");
    s.text = text;
    s.startMs = startMs;
    s.endMs = endMs;
    return s;
}
Session::Segment you(const QString& text, std::int64_t start, std::int64_t end) {
    return line(Session::Track::you, text, start, end);
}
Session::Segment them(const QString& text, std::int64_t start, std::int64_t end) {
    return line(Session::Track::them, text, start, end);
}

}  // namespace

TEST(EchoTracker, ALineWithdrawnAsAnEchoIsReportedWithItsTimeOnScreen) {
    LiveEchoTracker tracker;
    const auto mic = you(QStringLiteral("Let us go over the quarterly budget review now"), 10000, 11000);
    std::vector<Session::Segment> segments = {mic};
    EXPECT_TRUE(tracker.observe(segments, 12000).empty());
    EXPECT_EQ(tracker.shownAt.at(mic.id), 12000);
    EXPECT_TRUE(tracker.observe(segments, 12400).empty());
    EXPECT_EQ(tracker.shownAt.at(mic.id), 12000);  // keeps its first-seen time

    // The far end's line arrives and the filter now hides the microphone line.
    segments.push_back(them(QStringLiteral("let us go over the quarterly budget review now"), 10000, 11000));
    const auto vanished = tracker.observe(segments, 12850);
    EXPECT_EQ(vanished, (std::vector<Vanished>{{mic.text, 850}}));
    EXPECT_TRUE(tracker.shownAt.empty());
    EXPECT_EQ(
        LiveEchoTracker::describe(vanished),
        QStringLiteral(
            "Echo (live): 1 mic line shown then withdrawn, worst 850 ms — Let us go over the quarterly budget revi"));
    EXPECT_TRUE(tracker.observe(segments, 13000).empty());  // reported once
}

TEST(EchoTracker, FarEndLinesAreNeverTrackedAndMergedLinesAreNotReported) {
    LiveEchoTracker tracker;
    const auto farEnd = them(QStringLiteral("hello there"), 0, 500);
    const auto mic = you(QStringLiteral("good morning everyone"), 2000, 3000);
    tracker.observe(std::vector<Session::Segment>{farEnd, mic}, 3500);
    EXPECT_EQ(tracker.shownAt.size(), 1u);
    // The line was merged into another one: its identifier is gone from the list.
    const auto merged = you(QStringLiteral("good morning everyone and welcome"), 2000, 4000);
    EXPECT_TRUE(tracker.observe(std::vector<Session::Segment>{farEnd, merged}, 4500).empty());
    EXPECT_EQ(tracker.shownAt.count(merged.id), 1u);
    EXPECT_EQ(tracker.shownAt.count(mic.id), 0u);
}

TEST(EchoTracker, TimeGoingBackwardsReportsZeroAndAReturningLineStartsAnew) {
    LiveEchoTracker tracker;
    const auto mic = you(QStringLiteral("budget"), 10200, 10600);
    const auto echo = them(QStringLiteral("budget"), 10000, 10000);
    tracker.observe(std::vector<Session::Segment>{mic}, 20000);
    EXPECT_EQ(tracker.observe(std::vector<Session::Segment>{mic, echo}, 15000),
              (std::vector<Vanished>{{QStringLiteral("budget"), 0}}));
    tracker.observe(std::vector<Session::Segment>{mic}, 30000);
    EXPECT_EQ(tracker.shownAt.at(mic.id), 30000);
    EXPECT_EQ(tracker.observe(std::vector<Session::Segment>{mic, echo}, 30300),
              (std::vector<Vanished>{{QStringLiteral("budget"), 300}}));
}

TEST(EchoTracker, TheSentenceNamesTheWorstLine) {
    EXPECT_EQ(LiveEchoTracker::describe({}), std::nullopt);
    const std::vector<Vanished> three = {{QStringLiteral("short one"), 300},
                                         {QStringLiteral("the first long one"), 900},
                                         {QStringLiteral("the second long one"), 900}};
    EXPECT_EQ(LiveEchoTracker::describe(three),
              QStringLiteral("Echo (live): 3 mic lines shown then withdrawn, worst 900 ms — the first long one"));
    // Forty characters as a person counts them: an emoji or an accent made of two code points is one.
    const QString text =
        QString(38, QLatin1Char('a')) + QStringLiteral("\U0001F44D") + QStringLiteral("e\u0301") + QStringLiteral("zz");
    EXPECT_EQ(LiveEchoTracker::describe({{text, 5}}),
              QStringLiteral("Echo (live): 1 mic line shown then withdrawn, worst 5 ms — ") +
                  QString(38, QLatin1Char('a')) + QStringLiteral("\U0001F44D") + QStringLiteral("e\u0301"));
}
