// What the views are asked to show: each request is one signal, and the ones
// a window that is not up yet must honour stay pending until it takes them.
#include "support/AppStateTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using app::AppState;
using app::WindowRequests;

namespace {

// Each case runs the same steps through member pointers: raise one request, count its signal, take
// it twice, then look at the pending flags. A new kind of request gets the same checks from one
// more row.
TEST(WindowRequestsTest, EachRequestSignalsOnceAndStaysPendingUntilTaken) {
    struct Case {
        const char* name;
        std::function<void(WindowRequests&)> request;
        void (WindowRequests::*signal)();
        std::function<bool(WindowRequests&)> take;  // none: nothing stays pending
    };
    const std::vector<Case> cases{
        {"main window", &WindowRequests::requestMainWindow, &WindowRequests::mainWindowRequested,
         &WindowRequests::takeMainWindowRequest},
        {"settings", &WindowRequests::requestSettings, &WindowRequests::settingsRequested,
         &WindowRequests::takeSettingsRequest},
        {"notes list", &WindowRequests::requestNotesList, &WindowRequests::notesListRequested,
         &WindowRequests::takeNotesListRequest},
        {"developer page", &WindowRequests::requestDeveloperWindow, &WindowRequests::developerWindowRequested, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object per case, so a request left pending by one row cannot show up in the
        // next.
        WindowRequests windows;
        QSignalSpy requested(&windows, c.signal);
        c.request(windows);
        EXPECT_EQ(requested.count(), 1);
        // The developer page has an empty std::function here, which tests false; calling it would
        // throw std::bad_function_call.
        if (c.take) {
            EXPECT_TRUE(c.take(windows)) << "pending until taken";
            EXPECT_FALSE(c.take(windows)) << "taken once";
        }
        // For the developer page, which skips the takes above, this is the check that the request
        // itself leaves nothing pending.
        EXPECT_FALSE(windows.mainWindowRequestPending() || windows.settingsRequestPending() ||
                     windows.notesListRequestPending() || windows.liveNoteJumpPending())
            << "no other request";
    }
}

// Settings must be asked for first: the later notes list request has to withdraw it, so that a
// window coming up late finds one request and not two.
TEST(WindowRequestsTest, TheNotesListReplacesAPendingSettingsRequest) {
    WindowRequests windows;
    windows.requestSettings();
    windows.requestNotesList();
    EXPECT_FALSE(windows.settingsRequestPending());
    EXPECT_TRUE(windows.notesListRequestPending());
}

// Joins the gtest fixture with the test bed, so a test body can call build() and
// recordingDependencies() directly.
struct LiveNoteJumpTest : ::testing::Test, apptest::AppStateTestBed {};

TEST_F(LiveNoteJumpTest, AStartedRecordingAsksForItsNote) {
    auto state = build(recordingDependencies());
    EXPECT_FALSE(state->windows().liveNoteJumpPending());
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    // Taken right after startSession() with no wait between, so the jump has to be requested
    // before that call returns.
    EXPECT_TRUE(state->windows().takeLiveNoteJump());
    EXPECT_FALSE(state->windows().liveNoteJumpPending());
    state->live().cancelActiveSession();
}

}  // namespace
