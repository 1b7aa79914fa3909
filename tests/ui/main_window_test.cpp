// The main window's reactions: opening the live note when a meeting starts,
// forgetting a discarded one, the requests other code makes through the state
// object, the developer launch route, and moving through the history with the
// toolbar, the keys and the mouse's side buttons.
#include "UiTestBed.h"
#include "core/SettingKeys.h"
#include "sessions/ActiveSessionJournal.h"
#include "support/PrintQString.h"
#include "ui/common/Buttons.h"
#include "ui/diagnostics/DeveloperLogView.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/sessiondetail/LiveStatusLines.h"
#include "ui/sessiondetail/SessionDetailView.h"

#include <QAction>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using app::Route;
using ui::main::MainWindow;

// Puts the whole history into one string so that a failed comparison shows all of it. The index
// counts from 0, and entries after it are those that going forward would reach: "[list, people] at
// 0" is the list with people still ahead.
QString describeHistory(const MainWindow& w) {
    QStringList parts;
    for (const Route& r : w.history().entries()) parts << app::describe(r);
    return QStringLiteral("[%1] at %2").arg(parts.join(QStringLiteral(", "))).arg(w.history().index());
}

struct MainWindowTest : ::testing::Test, uitest::UiTestBed {
    std::unique_ptr<MainWindow> window;

    // start() has to come first, as it makes the state and the zoom that the window is built on.
    // Waiting until the window is active matters for the tests that send keys, since shortcuts
    // need an active window. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    MainWindow& open(const std::vector<sessions::Session>& notes = {}, QProcessEnvironment env = {}) {
        start(notes, false, std::move(env));
        window = std::make_unique<MainWindow>(*state, *zoom);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    // The window was given the state and the zoom by reference, so it goes first, while the test
    // bed still holds both.
    ~MainWindowTest() override { window.reset(); }
    // Reads the active session without checking for one, so it may be called only while a note is
    // live.
    QString liveRoute() const { return app::describe(Route::note(state->live().activeSession()->id)); }
};

TEST_F(MainWindowTest, AFreshWindowShowsTheListAndAMeetingThatStartsIsOpenedAtOnce) {
    MainWindow& w = open({uitest::noteAt(QStringLiteral("Standup"), 2)});
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list] at 0"));
    EXPECT_EQ(w.objectName(), QStringLiteral("main"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmere"));
    EXPECT_EQ(w.minimumSize(), QSize(520, 420));
    EXPECT_TRUE(w.command(QStringLiteral("find"))->isEnabled());
    EXPECT_FALSE(w.command(QStringLiteral("bold"))->isEnabled());
    EXPECT_FALSE(w.command(QStringLiteral("back"))->isEnabled());

    // From the people page: the live note opens with the people page as its back entry.
    w.visit(Route::people());
    // Nothing here visits the note: the click starts the session, and the window opens its page in
    // answer to that.
    QTest::mouseClick(w.toolbar()->newNoteButton(), Qt::LeftButton);
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, people, %1] at 2").arg(liveRoute()));
    auto* page = qobject_cast<ui::sessiondetail::SessionDetailView*>(w.currentPage());
    ASSERT_TRUE(page);
    // The field is really empty and "New note" is only its placeholder, so an untitled note is not
    // stored under that text.
    EXPECT_EQ(page->titleField()->text(), QString());
    EXPECT_EQ(page->titleField()->placeholderText(), QStringLiteral("New note"));
    // Only one note can be live, so the button and the command are both shut until it ends.
    EXPECT_FALSE(w.toolbar()->newNoteButton()->isEnabled());
    EXPECT_FALSE(w.command(QStringLiteral("newNote"))->isEnabled());
    EXPECT_FALSE(w.command(QStringLiteral("find"))->isEnabled());

    // Saved when it ends: the page stays on it and the history with it.
    const QString before = describeHistory(w);
    feed(capture, sessions::Session::Track::you, 0.5);
    // Waits for a first transcript segment so that the note has content when it stops; a blank one
    // could be thrown away instead of saved.
    testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); });
    stopAndStore();
    // The route names the note by its id, which saving keeps, so the same entry now leads to the
    // stored note.
    EXPECT_EQ(describeHistory(w), before);
    EXPECT_TRUE(w.toolbar()->newNoteButton()->isEnabled());
}

TEST_F(MainWindowTest, ABlankLiveNoteLeftForTheListIsDiscardedAndForgotten) {
    MainWindow& w = open();
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(state->live().activeSession());
    // Copied while the session is there; after the discard there is no active session left to ask.
    const QString id = state->live().activeSession()->id;
    // Leaving it for a person keeps it.
    w.visit(Route::person(QStringLiteral("P")));
    EXPECT_TRUE(state->live().activeSession());
    w.goBack();
    // Back to the list: thrown away, and its entry with it.
    w.goBack();
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_FALSE(state->library().session(id));
    // The history was [list, note, person(P)] at 2. Two steps back lead to index 0, and the note's
    // entry is then taken out, so the person moves up to be the next entry forward.
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, person(P)] at 0"));
}

// A meeting a crash cut short comes back at launch; its page says why the
// note is there, until the user has left it once.
TEST_F(MainWindowTest, ANoteRecoveredAfterACrashSaysSoOnItsPageUntilLeftOnce) {
    sessions::Session interrupted = uitest::noteAt(QStringLiteral("Cut short"), 1, QStringLiteral("agenda"));
    // The missing end time is what makes this a meeting cut short.
    interrupted.endedAt.reset();
    // Written before open(), because the journal is read when the state starts; a later entry
    // would not be recovered in this run.
    sessions::ActiveSessionJournal(dir.path()).record(interrupted);
    const sessions::Session other = uitest::noteAt(QStringLiteral("Standup"), 2);
    MainWindow& w = open({other});
    ASSERT_TRUE(state->library().session(interrupted.id));
    // Gives the lines the user can see: none if the page is not a note, has no status lines or
    // hides them. The page is looked up on each call because moving through the history changes
    // it.
    const auto statusLines = [&w]() -> QStringList {
        auto* page = qobject_cast<ui::sessiondetail::SessionDetailView*>(w.currentPage());
        auto* lines = page ? page->findChild<ui::sessiondetail::LiveStatusLines*>() : nullptr;
        QStringList texts;
        if (lines && lines->isVisible())
            for (const auto& line : lines->lines()) texts << line.text;
        return texts;
    };

    // The other note is opened first to show that the notice belongs to the recovered note and not
    // to the first one opened after the crash.
    w.visit(Route::note(other.id));
    EXPECT_EQ(statusLines(), QStringList());
    w.visit(Route::note(interrupted.id));
    EXPECT_EQ(statusLines(), QStringList{ui::sessiondetail::kRecoveredAfterCrash});
    // Going back leaves the note once and going forward returns to the same entry, this time
    // without the notice.
    w.goBack();
    w.goForward();
    EXPECT_EQ(statusLines(), QStringList()) << "said once";
}

TEST_F(MainWindowTest, RequestsThroughTheStateObjectAreHonouredAsTheyCome) {
    MainWindow& w = open({uitest::noteAt(QStringLiteral("Standup"), 2)});
    const QString stored = state->library().sessions().first()->id;

    state->windows().requestSettings();
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, settings] at 1"));
    // A request is used up when it is honoured; left pending, it would be carried out again the
    // next time the window shows.
    EXPECT_FALSE(state->windows().settingsRequestPending());
    state->windows().requestSettings();  // already there
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, settings] at 1"));

    state->windows().requestDeveloperWindow();
    EXPECT_TRUE(qobject_cast<ui::DeveloperLogView*>(w.currentPage()));

    // The notes list, from anywhere but the live note: a fresh history.
    w.visit(Route::note(stored));
    state->windows().requestNotesList();
    // All earlier entries are gone, the settings and the developer page included, not just the
    // ones ahead.
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list] at 0"));
    EXPECT_FALSE(state->windows().notesListRequestPending());

    // From the live note: the note stays on top of the list.
    record();
    // Puts an entry ahead of the live note, so that the request below has something to drop: the
    // settings go, the list and the live note stay.
    w.visit(Route::settings());
    w.goBack();
    state->windows().requestNotesList();
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, %1] at 1").arg(liveRoute()));

    // A note that is gone shows so.
    w.visit(Route::note(QStringLiteral("gone")));
    auto* page = qobject_cast<ui::sessiondetail::SessionDetailView*>(w.currentPage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->missingNote()->isVisibleTo(page));
    EXPECT_EQ(page->missingNote()->text(), QStringLiteral("Note not found"));
}

TEST_F(MainWindowTest, RequestsMadeWhileTheWindowWasNotUpAreHonouredWhenItShows) {
    // start() makes only the state, so the recording and the request for the settings happen with
    // no window to answer them.
    start();
    record();
    state->windows().requestSettings();
    window = std::make_unique<MainWindow>(*state, *zoom);
    // Building the window honours nothing yet; showing it does. The live note is opened first and
    // the settings on top of it, so going back from the settings leads to the note.
    EXPECT_EQ(describeHistory(*window), QStringLiteral("[list] at 0"));
    window->show();
    EXPECT_EQ(describeHistory(*window), QStringLiteral("[list, %1, settings] at 2").arg(liveRoute()));
    EXPECT_FALSE(state->windows().liveNoteJumpPending());
}

TEST_F(MainWindowTest, ADeveloperLaunchRouteIsVisitedOnceWithNoFocusKeptAndItsNoteRemembered) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUILLMERE_OPEN_NOTE"), QStringLiteral("last"));
    const sessions::Session latest = uitest::noteAt(QStringLiteral("Latest"), 1);
    // The older note is passed first, so "last" has to be decided by the notes' times and not by
    // their place in this list.
    MainWindow& w = open({uitest::noteAt(QStringLiteral("Older"), 5), latest}, env);
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, note(%1)] at 1").arg(latest.id));
    EXPECT_EQ(settings.get(core::setting::devLastOpenNote), latest.id);
    // No control keeps the keyboard focus.
    testsupport::waitUntil([&] { return w.focusWidget() == w.centralWidget(); }, 1000);
    // The focus settles a little after the page opens, so the line above only waits for it, and
    // this one is the check.
    EXPECT_EQ(w.focusWidget(), w.centralWidget());
    w.goBack();
    // Showing the window again must not visit the launch route a second time; that would move the
    // index from 0 back to the note.
    w.hide();
    w.show();
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, note(%1)] at 0").arg(latest.id));
}

TEST_F(MainWindowTest, BackAndForwardByToolbarKeysAndTheMouseSideButtons) {
    MainWindow& w = open({uitest::noteAt(QStringLiteral("Standup"), 2)});
    const QString id = state->library().sessions().first()->id;
    // On the list the side button is not taken.
    EXPECT_FALSE(w.goBack());
    w.visit(Route::people());
    w.visit(Route::note(id));
    EXPECT_EQ(describeHistory(w), QStringLiteral("[list, people, note(%1)] at 2").arg(id));

    QTest::mouseClick(w.toolbar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(w.history().index(), 1);
    EXPECT_TRUE(w.toolbar()->forwardButton()->isEnabled());
    QTest::keyClick(&w, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(w.history().index(), 2);
    EXPECT_FALSE(w.toolbar()->forwardButton()->isEnabled());
    // The brackets with Ctrl do the same as the arrows with Alt. At the last entry a step forward
    // leaves the index where it is instead of running past the end.
    QTest::keyClick(&w, Qt::Key_BracketRight, Qt::ControlModifier);  // at the end: nothing
    EXPECT_EQ(w.history().index(), 2);
    QTest::keyClick(&w, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(w.history().index(), 1);
    QTest::keyClick(&w, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(w.history().index(), 0);

    // The release goes to the page and not to the window, since that is what lies under the mouse;
    // the window has to notice it from there. The page is fetched again for each later release
    // because every move shows another one.
    QWidget* inside = w.currentPage();
    QTest::mouseRelease(inside, Qt::ForwardButton);
    EXPECT_EQ(w.history().index(), 1);
    QTest::mouseRelease(w.currentPage(), Qt::ForwardButton);
    QTest::mouseRelease(w.currentPage(), Qt::BackButton);
    EXPECT_EQ(w.history().index(), 1);
    // Another window of the application is left alone.
    QWidget other;
    other.show();
    QTest::mouseRelease(&other, Qt::BackButton);
    EXPECT_EQ(w.history().index(), 1);
    // Hidden, the window stops watching the side buttons.
    w.hide();
    // The index is 1, so a release that was still noticed would move it to 0.
    QTest::mouseRelease(w.centralWidget(), Qt::BackButton);
    EXPECT_EQ(w.history().index(), 1);
}

TEST_F(MainWindowTest, TheTextSizeCommandsStepTheZoomWithinItsRange) {
    MainWindow& w = open();
    QTest::keyClick(&w, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), 1);
    // Nine more presses from 1 would reach 10; the level stops at 6.
    for (int i = 0; i < 9; ++i) QTest::keyClick(&w, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), 6);
    QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), 0);
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(settings.get(core::setting::textZoomLevel), -1);
}

// Closing the window keeps the program running under the shell's rule; Ctrl+Q asks to quit.
TEST_F(MainWindowTest, ClosingOnlyHidesItAndCtrlQAsksToQuit) {
    MainWindow& w = open();
    QSignalSpy quit(&w, &MainWindow::quitRequested);
    const bool before = QApplication::quitOnLastWindowClosed();
    // This flag belongs to the whole application and is put back below. With it on, closing the
    // last window would end the event loop by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    // 7 tells who ended the loop: if closing the window had quit the program, exec() would have
    // returned before this timer, with another code.
    QTimer::singleShot(300, &w, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    QApplication::setQuitOnLastWindowClosed(before);
    EXPECT_FALSE(w.isVisible());
    // A minimised window is the harder case for bringToFront(): it has to undo that state as well
    // as show the window.
    w.showMinimized();
    w.bringToFront();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    // The window only announces the wish to quit; ending the program is left to whoever listens to
    // the signal.
    EXPECT_EQ(quit.count(), 1);
}

}  // namespace
