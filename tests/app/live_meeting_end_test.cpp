// The end of a meeting while it records: the "Meeting ended?" prompt, its
// countdown to the automatic stop, keeping the recording, and the answers.
#include "app/notifications/NotificationRouter.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;

namespace {

// Drives the end-of-meeting watch by hand through a scripted detector and a clock that the tests
// advance. A reported end raises a prompt due to stop the recording 60 s later; a resume report,
// an answer, a stop or a cancel takes it down, and keeping the recording mutes further end reports
// until a resume report or a new capture. Tests call start() first, then ended() or resumed(),
// which also run the event loop so that the report has arrived. Afterwards they read the prompt,
// the saved notes and the notes' diagnostic lines.
struct MeetingEndTest : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<apptest::ScriptedDetector> detector = std::make_shared<apptest::ScriptedDetector>();
    std::unique_ptr<AppState> state;

    MeetingEndTest() {
        // The detector has to be in the dependencies before the state is built. The fixture keeps
        // the same pointer, so that tests can fire its callbacks and read its counters.
        AppState::Dependencies d = recordingDependencies();
        d.detector = detector;
        state = build(std::move(d));
    }
    // A recording with one line in it, so that its stop keeps a note.
    void start(const QString& title = QStringLiteral("Weekly sync")) {
        state->live().startSession(title, std::nullopt, std::nullopt, std::nullopt, false);
        feed(capture, sessions::Session::Track::you, 1.0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
    }
    // The watch's reports reach the state object in their own turn of the loop.
    void ended() {
        detector->onEnded();
        settle();
    }
    void resumed() {
        detector->onResumed();
        settle();
    }
    void waitForTheNote() {
        // Call this only once the recording is stopping: before a stop isFinalizing() is false as
        // well, so the wait would end at once and the next check fail on the session still live.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        ASSERT_FALSE(state->live().activeSession());
    }
    // The meeting-end lines of a session's diagnostics, without their time stamps.
    static QStringList endLines(const Session& s) {
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d+:\\d\\d\\] "));
        static const QRegularExpression topic(QStringLiteral("end-watch|auto-stop|meeting-end|mic active again"));
        QStringList lines;
        for (QString line : s.diagnostics) {
            // Tested before the stamp is cut, on a copy of the line: "[0:30] auto-stop: x" becomes
            // "auto-stop: x", and lines on other topics are dropped.
            if (line.contains(topic)) lines << line.remove(stamp);
        }
        return lines;
    }
};

TEST_F(MeetingEndTest, TheCountdownStopsTheRecordingAndASecondEndReportKeepsIt) {
    testsupport::LogLines log;
    start();
    EXPECT_EQ(detector->arms, 1);
    EXPECT_EQ(state->live().endWatchLabel(), "any meeting app");

    const core::Date firedAt = clock.now();
    ended();
    ASSERT_TRUE(state->live().pendingMeetingEnd());
    EXPECT_EQ(*state->live().pendingMeetingEnd(),
              (app::MeetingEndPrompt{firedAt, firedAt.addingSeconds(60), "Weekly sync"}));

    clock.advance(30000);
    ended();
    EXPECT_EQ(state->live().pendingMeetingEnd()->firedAt, firedAt) << "the countdown is not restarted";
    // 30000 + 29999 ms is 1 ms short of the 60 s from the first report, and the next 1 ms reaches
    // it. Had the second report restarted the countdown, the stop would come at 90 s.
    clock.advance(29999);
    EXPECT_FALSE(state->live().isFinalizing());
    clock.advance(1);
    EXPECT_TRUE(state->live().isFinalizing());
    EXPECT_FALSE(state->live().pendingMeetingEnd());
    EXPECT_FALSE(state->live().endWatchLabel());
    EXPECT_GE(detector->endWatchStops, 1);
    waitForTheNote();

    // Answering after the countdown stopped the recording changes nothing.
    state->live().confirmMeetingEnd(false);
    state->live().keepRecordingThroughMeetingEnd();
    ended();
    EXPECT_FALSE(state->live().pendingMeetingEnd());
    const std::vector<Session> stored = store->loadAll();
    ASSERT_EQ(stored.size(), 1u);
    // The whole list is compared, so the second report at 30 s must not have added another
    // countdown line.
    EXPECT_EQ(endLines(stored[0]), (QStringList{"end-watch armed: any meeting app",
                                                "no meeting app holds the mic: auto-stop in 60s unless kept",
                                                "auto-stop: meeting-end countdown elapsed"}));
    EXPECT_EQ(log.countContaining("Notify", app::LiveMeeting::kMeetingEndPromptID), 1) << "nowhere to show it";
}

TEST_F(MeetingEndTest, KeepingTheRecordingHoldsUntilAResumeReportOrANewCapture) {
    // Both ways run on one state object, so the second recording also starts from whatever the
    // first one left behind.
    for (const char* until : {"resume report", "new capture"}) {
        SCOPED_TRACE(until);
        start();
        ended();
        state->live().keepRecordingThroughMeetingEnd();
        EXPECT_FALSE(state->live().pendingMeetingEnd());
        EXPECT_TRUE(state->live().meetingEndSuppressed());
        // Twice the countdown's 60 s, so a timer left running would have stopped the recording by
        // now.
        clock.advance(120000);
        EXPECT_FALSE(state->live().isFinalizing()) << "the countdown ended with the prompt";
        ended();
        EXPECT_FALSE(state->live().pendingMeetingEnd()) << "kept";

        if (QString::fromLatin1(until) == "resume report") {
            resumed();
        } else {
            // Beginning another capture within the same session lifts the hold, with no report
            // from the detector.
            state->live().beginCapture(std::make_shared<apptest::ScriptedCapture>(QStringLiteral("again")), 0);
        }
        EXPECT_FALSE(state->live().meetingEndSuppressed());
        ended();
        EXPECT_TRUE(state->live().pendingMeetingEnd());
        // Stopped with the prompt still up; the note is saved all the same, and the hold is off
        // for the next start.
        state->live().stopSession();
        waitForTheNote();
        EXPECT_FALSE(state->live().meetingEndSuppressed());
    }
    const std::vector<Session> stored = store->loadAll();
    ASSERT_EQ(stored.size(), 2u);
    for (const Session& s : stored) {
        EXPECT_TRUE(endLines(s).contains("meeting-end prompt dismissed — keeping the recording"));
        EXPECT_FALSE(endLines(s).contains("meeting app mic active again — cancelled auto-stop"))
            << "no prompt was up at the resume report";
    }
}

TEST_F(MeetingEndTest, AResumeReportTakesThePromptDown) {
    testsupport::LogLines log;
    const QString id = QString::fromLatin1(app::LiveMeeting::kMeetingEndPromptID);
    start();
    ended();
    EXPECT_EQ(state->prompts().notifications().pending().count(id), 1u);
    resumed();
    EXPECT_FALSE(state->live().pendingMeetingEnd());
    EXPECT_EQ(state->prompts().notifications().pending().count(id), 0u);
    EXPECT_EQ(log.countContaining("Notify", "resolved"), 0) << "without a log line";
    // 1 s past the 60 s at which the withdrawn prompt would have stopped the recording.
    clock.advance(61000);
    EXPECT_FALSE(state->live().isFinalizing());
    EXPECT_TRUE(state->live().activeSession());
    EXPECT_EQ(endLines(*state->live().activeSession()).last(), "meeting app mic active again — cancelled auto-stop");

    // The watch goes on: the next end raises the prompt again.
    ended();
    EXPECT_TRUE(state->live().pendingMeetingEnd());
    state->live().cancelActiveSession();
    EXPECT_FALSE(state->live().pendingMeetingEnd());
}

TEST_F(MeetingEndTest, TheAnswersOfThePrompt) {
    std::vector<app::MeetingEndPrompt> posted;
    QObject::connect(&state->live(), &app::LiveMeeting::meetingEndPromptRaised, state.get(),
                     [&](const app::MeetingEndPrompt& p) { posted.push_back(p); });
    start(QStringLiteral("Design review"));
    ended();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].sessionTitle, "Design review");
    EXPECT_EQ(posted[0].autoStopAt, posted[0].firedAt.addingSeconds(60));

    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    state->live().activateMeetingEndPrompt();
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_TRUE(state->windows().mainWindowRequestPending());
    EXPECT_TRUE(state->live().pendingMeetingEnd()) << "opening the window answers nothing";

    state->live().confirmMeetingEnd(false);
    EXPECT_TRUE(state->live().isFinalizing());
    clock.advance(60000);  // the countdown was ended with the prompt
    waitForTheNote();
    const QStringList lines = endLines(store->loadAll().at(0));
    EXPECT_EQ(lines.last(), "auto-stop: meeting end confirmed by user");
    // A countdown that outlived the answer would have added this line when the clock passed 60 s.
    EXPECT_EQ(lines.count("auto-stop: meeting-end countdown elapsed"), 0);
}

TEST_F(MeetingEndTest, ReportsWithoutALiveRecordingDoNothing) {
    start();
    state->live().cancelActiveSession();
    ended();
    EXPECT_FALSE(state->live().pendingMeetingEnd()) << "no session";

    start();
    detector->onEnded();  // queued when the stop ends the watch
    state->live().stopSession();
    // The end report is delivered only here, after the stop, because onEnded() was called without
    // running the loop.
    settle();
    EXPECT_FALSE(state->live().pendingMeetingEnd()) << "finalising";
    waitForTheNote();
    settle();
    EXPECT_FALSE(state->live().pendingMeetingEnd());
}

TEST_F(MeetingEndTest, TheWatchReportsItsOwnDiagnostics) {
    start();
    detector->onDiagnostic(QStringLiteral("meeting app released the mic"));
    settle();
    // The session puts its time stamp in front of the detector's text, so only the end of the line
    // is compared.
    EXPECT_TRUE(state->live().activeSession()->diagnostics.last().endsWith("] meeting app released the mic"));
    state->live().cancelActiveSession();
    EXPECT_EQ(detector->endWatchStops, 1);
}

}  // namespace
