// Quitting from the menus: at once with nothing recorded, after the alert
// while recording, and never before a note being finalised is stored or 20 s
// have passed, with one answer.
#include "UiTestBed.h"
#include "support/PrintQString.h"
#include "ui/shell/QuitFlow.h"

#include <gtest/gtest.h>

namespace {

using ui::shell::QuitFlow;

struct QuitFlowTest : ::testing::Test, uitest::UiTestBed {
    int quits = 0;
    int asked = 0;
    QuitFlow::Answer answer = QuitFlow::Answer::stopAndQuit;
    std::unique_ptr<QuitFlow> flow;

    void make() {
        start();
        flow = std::make_unique<QuitFlow>(
            *state,
            [this] {
                ++asked;
                return answer;
            },
            [this] { ++quits; });
    }
    ~QuitFlowTest() override { flow.reset(); }
};

TEST_F(QuitFlowTest, NothingRecordedQuitsAtOnceWithoutAsking) {
    make();
    flow->request();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(asked, 0);
}

TEST_F(QuitFlowTest, KeepRecordingCancelsAndTheRecordingGoesOn) {
    make();
    record();
    answer = QuitFlow::Answer::keepRecording;
    flow->request();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(state->live().activeSession());
    EXPECT_FALSE(state->live().isFinalizing());
}

TEST_F(QuitFlowTest, StopAndQuitWaitsForTheNoteToBeStoredThenQuitsOnce) {
    make();
    record();
    feed(capture, sessions::Session::Track::you, 0.5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
    const QString id = state->live().activeSession()->id;
    flow->request();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return quits > 0; }, 10000));
    EXPECT_FALSE(state->live().isFinalizing());
    EXPECT_TRUE(state->library().session(id));
    clock.advance(QuitFlow::kFinalizeWaitMs + 1000);  // the timeout is gone with the answer
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitFlowTest, WhileFinalisingItWaitsAtMostTwentySecondsAndAnswersOnce) {
    make();
    state->live().setFinalizing(true);  // a stop that takes long
    flow->request();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(flow->isWaiting());
    clock.advance(QuitFlow::kFinalizeWaitMs - 1);
    EXPECT_EQ(quits, 0);
    clock.advance(1);
    EXPECT_EQ(quits, 1);
    state->live().setFinalizing(false);  // finalising ends late: no second answer
    EXPECT_EQ(quits, 1);

    // A second quit while finalising: it is answered when finalising ends.
    state->live().setFinalizing(true);
    flow->request();
    flow->request();  // replaces the wait before it
    clock.advance(5000);
    state->live().setFinalizing(false);
    EXPECT_EQ(quits, 2);
    clock.advance(QuitFlow::kFinalizeWaitMs);
    EXPECT_EQ(quits, 2);
}

TEST(QuitAlert, ItsWordsAreThoseOfTheTable) {
    EXPECT_EQ(QuitFlow::kAlertTitle, QStringLiteral("Quillmere is still recording"));
    EXPECT_EQ(QuitFlow::kAlertText,
              QStringLiteral("Quitting now stops the recording. The notes and transcript so far are kept."));
    EXPECT_EQ(QuitFlow::kStopAndQuit, QStringLiteral("Stop Recording and Quit"));
    EXPECT_EQ(QuitFlow::kKeepRecording, QStringLiteral("Keep Recording"));
}

}  // namespace
