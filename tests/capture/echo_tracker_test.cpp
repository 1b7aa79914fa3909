// The live echo tracker: microphone lines shown and then withdrawn as echoes,
// and the sentence that reports them.
#include "capture/LiveEchoTracker.h"

#include "sessions/EchoFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

using capture::LiveEchoTracker;
using sessions::Session;
using Vanished = LiveEchoTracker::Vanished;

namespace {

// Leaves the identifier to Segment itself. The tests count on two calls giving two identifiers,
// because the trackers tell lines apart by identifier and not by text.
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

// The tracker's rule applied to the whole list at every call.
struct WholeListTracker {
    // When each microphone line now on screen was first seen there. An entry lasts only while the
    // line stays visible, and the random tests compare this map directly with the tracker's own.
    std::map<QUuid, std::int64_t> shownAt;

    // Works in three passes: run the filter over the full list, note the time of lines newly
    // visible, then drop the entries that are no longer visible and report those whose line still
    // exists.
    std::vector<Vanished> observe(const std::vector<Session::Segment>& segments, std::int64_t nowMs) {
        std::set<QUuid> visible;
        for (const auto& s : sessions::EchoFilter::withoutEchoes(segments))
            if (s.track == Session::Track::you) visible.insert(s.id);
        // try_emplace leaves an existing entry alone, so a line seen at 12000 and again at 12400
        // keeps 12000. It also makes a repeated identifier harmless here.
        for (const auto& s : segments)
            if (s.track == Session::Track::you && visible.count(s.id)) shownAt.try_emplace(s.id, nowMs);
        std::vector<Vanished> out;
        for (auto it = shownAt.begin(); it != shownAt.end();) {
            if (visible.count(it->first)) {
                ++it;
                continue;
            }
            // Separates a line hidden by the filter from one that left the list. With an
            // identifier present twice, the first match supplies the text. A line that moved to
            // the far end's track is still found, so it counts as withdrawn.
            const auto found = std::find_if(segments.begin(), segments.end(),
                                            [&](const Session::Segment& s) { return s.id == it->first; });
            // The clock may step back between calls, so a negative time on screen is reported as
            // zero.
            if (found != segments.end()) out.push_back({found->text, std::max<std::int64_t>(nowMs - it->second, 0)});
            // Erased whether or not it was reported. A line that comes back later therefore gets a
            // new first-seen time, and no withdrawal is reported twice.
            it = shownAt.erase(it);
        }
        return out;
    }
};

// The order of reports within one call is not part of the comparison. Sorting by text and then by
// time also settles lines with equal words, which are frequent with so small a vocabulary.
std::vector<Vanished> sortedVanished(std::vector<Vanished> v) {
    std::sort(v.begin(), v.end(), [](const Vanished& a, const Vanished& b) {
        return std::tie(a.text, a.visibleMs) < std::tie(b.text, b.visibleMs);
    });
    return v;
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
    // The line was first seen at 12000, not at its own start of 10000, so the time on screen is
    // 12850 - 12000 = 850 ms.
    const auto vanished = tracker.observe(segments, 12850);
    EXPECT_EQ(vanished, (std::vector<Vanished>{{mic.text, 850}}));
    EXPECT_TRUE(tracker.shownAt.empty());
    // The quoted text stops after forty characters, which here falls inside the word "review".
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
    // The old entry has to go even though nothing is reported for it, or it would stay in the map
    // for good.
    EXPECT_EQ(tracker.shownAt.count(mic.id), 0u);
}

TEST(EchoTracker, TimeGoingBackwardsReportsZeroAndAReturningLineStartsAnew) {
    LiveEchoTracker tracker;
    const auto mic = you(QStringLiteral("budget"), 10200, 10600);
    const auto echo = them(QStringLiteral("budget"), 10000, 10000);
    tracker.observe(std::vector<Session::Segment>{mic}, 20000);
    // Seen at 20000 and withdrawn at 15000: the difference of -5000 is raised to 0.
    EXPECT_EQ(tracker.observe(std::vector<Session::Segment>{mic, echo}, 15000),
              (std::vector<Vanished>{{QStringLiteral("budget"), 0}}));
    // Without the far end's line the microphone line is visible again. Its count starts at 30000
    // and not at the earlier 20000, so the next withdrawal gives 300.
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
    // Two lines share the worst time of 900 ms; the one that comes first in the list is quoted.
    EXPECT_EQ(LiveEchoTracker::describe(three),
              QStringLiteral("Echo (live): 3 mic lines shown then withdrawn, worst 900 ms — the first long one"));
    // Forty characters as a person counts them: an emoji or an accent made of two code points is one.
    const QString text =
        QString(38, QLatin1Char('a')) + QStringLiteral("\U0001F44D") + QStringLiteral("e\u0301") + QStringLiteral("zz");
    // The 38 letters, the emoji and the accented e make forty, so "zz" is cut. Counted in
    // QString's 16-bit units, the emoji alone would reach forty (38 + 2) and the accented e would
    // be lost.
    EXPECT_EQ(LiveEchoTracker::describe({{text, 5}}),
              QStringLiteral("Echo (live): 1 mic line shown then withdrawn, worst 5 ms — ") +
                  QString(38, QLatin1Char('a')) + QStringLiteral("\U0001F44D") + QStringLiteral("e\u0301"));
}

TEST(EchoTracker, CheckingOnlyTheChangedLinesAgreesWithCheckingTheWholeList) {
    // Few words, some sharing their first four letters, over a short stretch of
    // time, so that lines often echo, stop echoing and reach each other.
    const QStringList words = {QStringLiteral("budget"),   QStringLiteral("budgeting"), QStringLiteral("plan"),
                               QStringLiteral("planning"), QStringLiteral("go"),        QStringLiteral("Résumé"),
                               QStringLiteral("resume"),   QStringLiteral("now")};
    // Fixed seeds make a failure repeatable, and the trace below names the seed and the step at
    // which it happened.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // Gives 0 to n - 1, so n must be above zero. The branches below that pick from the list
        // rely on the check for an empty one.
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        const auto randomLine = [&] {
            QStringList text;
            // Counts down to zero inclusive, so pick(5) gives one to five words and never an empty
            // line.
            for (int w = pick(5); w >= 0; --w) text.push_back(words[pick(int(words.size()))]);
            const std::int64_t start = pick(30) * 500;
            // The length runs from -500 to 3000 ms in steps of 500, so some lines end before they
            // start and others last no time at all.
            return line(pick(2) == 0 ? Session::Track::you : Session::Track::them, text.join(u' '), start,
                        start + pick(8) * 500 - 500);
        };
        LiveEchoTracker tracker;
        WholeListTracker whole;
        std::vector<Session::Segment> segments;
        std::int64_t now = 0;
        for (int step = 0; step < 150; ++step) {
            const int what = pick(100);
            // An empty list is forced into this branch, which keeps the later branches from
            // indexing or erasing in a list with no lines.
            if (what < 55 || segments.empty()) {
                segments.push_back(randomLine());
            } else if (what < 75) {  // a line refined: new words or times, same identifier
                Session::Segment& s = segments[std::size_t(pick(int(segments.size())))];
                const Session::Segment again = randomLine();
                s.text = again.text;
                s.startMs = again.startMs;
                s.endMs = again.endMs;
                if (pick(4) == 0) s.track = again.track;
            } else if (what < 87) {
                segments.erase(segments.begin() + pick(int(segments.size())));
            } else if (what < 94) {
                std::swap(segments[std::size_t(pick(int(segments.size())))], segments.back());
            } else if (what < 97) {  // an identifier twice
                segments.push_back(segments[std::size_t(pick(int(segments.size())))]);
                // The copy keeps its identifier but gets other words, so the two trackers agree
                // only if they pick the same one of the pair when reporting the text.
                segments.back().text = randomLine().text;
            } else {  // the next recording
                segments.clear();
            }
            // A meeting resumed: the list is checked ahead of its first observe.
            if (pick(12) == 0) tracker.prime(Session::Transcript(segments));
            // About one step in ten goes back by 300 ms, which brings in the rule that raises
            // negative times to zero.
            now += pick(10) == 0 ? -300 : 400;
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step);
            ASSERT_EQ(sortedVanished(tracker.observe(segments, now)), sortedVanished(whole.observe(segments, now)));
            // Comparing the maps as well catches a wrong first-seen time at the step where it
            // arises, rather than when that line is withdrawn, which may never happen.
            ASSERT_EQ(tracker.shownAt, whole.shownAt);
        }
    }
}

// A live transcript changed in place, as the meeting changes it: the lines it
// still shares with the last one observed are taken as they were, and the
// verdicts still agree with checking the whole list.
TEST(EchoTracker, ATranscriptChangedInPlaceAgreesWithCheckingTheWholeList) {
    const QStringList words = {QStringLiteral("budget"),   QStringLiteral("budgeting"), QStringLiteral("plan"),
                               QStringLiteral("planning"), QStringLiteral("go"),        QStringLiteral("now")};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        std::int64_t clock = 0;
        // Lines over time, several chunks of them, the latest ones close together.
        const auto nextLine = [&] {
            QStringList text;
            for (int w = pick(4); w >= 0; --w) text.push_back(words[pick(int(words.size()))]);
            // The clock moves by 0, 500 or 1000 ms, so new lines are appended in order of their
            // start, some of them sharing one.
            clock += pick(3) * 500;
            return line(pick(2) == 0 ? Session::Track::you : Session::Track::them, text.join(u' '), clock,
                        clock + pick(6) * 500);
        };
        Session::Transcript segments;
        // Starting with 400 lines leaves a long unchanged stretch before the recent ones. With at
        // most one removal in each of the 120 steps, the list cannot run empty.
        for (int i = 0; i < 400; ++i) segments.push_back(nextLine());
        LiveEchoTracker tracker;
        WholeListTracker whole;
        std::int64_t now = 0;
        for (int step = 0; step < 120; ++step) {
            const int what = pick(100);
            const std::size_t n = segments.size();
            // One of the last six lines: with n = 400 the index is between 394 and 399.
            const std::size_t recent = n - 1 - std::size_t(pick(int(std::min<std::size_t>(n, 6))));
            if (what < 60) {
                segments.push_back(nextLine());
            } else if (what < 85) {  // a recent line refined, sometimes onto the other side
                // The start stays while the end comes from a newer line, so a refined line can
                // stretch over several of its neighbours.
                Session::Segment& s = segments[recent];
                const Session::Segment again = nextLine();
                s.text = again.text;
                s.endMs = again.endMs;
                if (pick(4) == 0) s.track = again.track;
            } else if (what < 92) {
                segments.eraseRange(recent, recent + 1);
            } else if (what < 97) {  // a line far back changed
                // The index is drawn from the whole list, so the change usually falls far from the
                // end, where results kept from the last call would be out of date.
                segments[std::size_t(pick(int(n)))].text = words[pick(int(words.size()))];
            } else {
                std::swap(segments[std::size_t(pick(int(n)))], segments[n - 1]);
            }
            if (pick(20) == 0) tracker.prime(segments);
            now += 400;
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step);
            // The tracker is given the transcript itself, while the reference gets a plain vector
            // and starts from nothing each time.
            ASSERT_EQ(sortedVanished(tracker.observe(segments, now)),
                      sortedVanished(whole.observe(segments.toVector(), now)));
            ASSERT_EQ(tracker.shownAt, whole.shownAt);
        }
    }
}
