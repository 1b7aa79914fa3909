// The note page over the real state object: seeding and the mode memory, the
// title's commits on the virtual clock, the notes reaching SQLite, the pills,
// the live lines, mentions, the summary's states and the bottom overlay.
#include "UiTestBed.h"
#include "capture/LiveAudioLevels.h"
#include "core/SettingKeys.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"
#include "people/PeopleLinks.h"
#include "sessions/SQLiteSessionStore.h"
#include "ui/common/Appearance.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NoteDetailInputs.h"
#include "ui/sessiondetail/BottomOverlay.h"
#include "ui/sessiondetail/LiveStatusLines.h"
#include "ui/sessiondetail/MentionPicker.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"
#include "ui/sessiondetail/PillsRow.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/sessiondetail/SummaryBody.h"
#include "ui/sessiondetail/TranscriptListView.h"
#include "ui/sessiondetail/TranscriptPanel.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QVariantAnimation>

#include <cmath>

namespace {

using ui::sessiondetail::BodyMode;
using ui::sessiondetail::SessionDetailInputs;
using ui::sessiondetail::SessionDetailView;

// Builds a transcript line on the "them" track that lasts 900 ms, so pageLine(4000, ...) ends at
// 4900. Lines started less than 900 ms apart would overlap.
sessions::Session::Segment pageLine(std::int64_t startMs, const QString& text) {
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.startMs = startMs;
    seg.endMs = startMs + 900;
    seg.text = text;
    return seg;
}

// The id is the address behind an "email:" prefix, so two people need different addresses to count
// as two. The session ids run n0, n1 and so on up to the count asked for; a count of 0 leaves the
// list empty.
people::Person pagePerson(const QString& name, const QString& email, int notes = 1) {
    people::Person p;
    p.displayName = name;
    p.id = QStringLiteral("email:") + email;
    p.emails = {email};
    for (int i = 0; i < notes; ++i) p.sessionIDs << QStringLiteral("n%1").arg(i);
    return p;
}

// The notes editor reports edits, the link under the caret and its place once
// the event loop turned.
void notesEditorTurn() {
    // One pass can queue work for the next, so three run in a row. Tests call this between a
    // keystroke and any check of the draft notes or of a callback's count; without it they would
    // read the state from before the edit.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Inputs for a page shown alone, over a note made here.
SessionDetailInputs inputsFor(sessions::Session note) {
    // The note is moved into a shared const object, so a test cannot alter it through the inputs
    // afterwards. To show a changed note it has to build a new one and call setInputs again.
    // Callbacks stay unset until a test assigns them.
    SessionDetailInputs in;
    in.session = std::make_shared<const sessions::Session>(std::move(note));
    return in;
}

// A page over the real state object: the inputs are rebuilt from it whenever
// the note changes, as the main window does.
struct NotePageBed : uitest::UiTestBed {
    // Declared in the derived struct, so it is destroyed before the clock, the zoom and the state
    // object of the base, which the page refers to.
    std::unique_ptr<SessionDetailView> page;
    // The note the page stands for at this moment. The signal handler reads it on each signal, so
    // it follows later calls of show().
    QString shownID;

    SessionDetailView& show(const QString& id) {
        // The page is built on the first call only. Later calls give the same widget other inputs,
        // which is what lets the tests check a switch between notes and not just a fresh page.
        if (!page) {
            page = std::make_unique<SessionDetailView>(clock, *zoom);
            page->resize(700, 800);
            // The lambda's own id hides the outer one, so an update is compared with the note
            // shown now, not with the note of the first call. The page is the connection's context
            // object, so the connection ends when the page is destroyed.
            QObject::connect(&state->library(), &app::Library::sessionUpdated, page.get(), [this](const QString& id) {
                if (id == shownID) refresh();
            });
        }
        // Set before refresh(), which looks the note up by this id.
        shownID = id;
        refresh();
        return *page;
    }
    void refresh() {
        // While the note is the one being recorded, its snapshot comes from the live object;
        // otherwise from the library. The null check comes first because there may be no active
        // session at all.
        app::SessionSnapshot note = state->live().activeSession() && state->live().activeSession()->id == shownID
                                        ? state->live().activeSession()
                                        : state->library().session(shownID);
        page->setInputs(ui::main::noteDetailInputs(ui::main::notePageParts(*state), note, {}));
    }
    // The note as a fresh store over the same folder reads it.
    sessions::Session reread(const QString& id) {
        // Flushed before the second store opens the folder, so that what the state object has
        // already handed over can be read. This does not cut short the pause after typing: the
        // tests below still read the old text before that pause is over.
        state->flushJournal();
        sessions::SQLiteSessionStore fresh(dir.path(), clock);
        for (const sessions::Session& s : fresh.loadAll())
            if (s.id == id) return s;
        // An id that is not in the folder gives a default session, so a check for a particular
        // title fails with a readable message and does not crash.
        return {};
    }
};

struct SessionDetailViewTest : ::testing::Test, NotePageBed {};

// Each row seeds a new view and checks two things: the mode it opens in, and that this mode is
// what the memory holds afterwards.
TEST_F(SessionDetailViewTest, OpensOnSummaryWhenThereIsOneAndRemembersTheModeChosen) {
    struct Case {
        const char* name;
        std::optional<QString> summary;
        std::optional<QString> error;
        // Empty means that nothing is put into the memory for this note, so the choice rests on
        // the note's content alone.
        std::optional<BodyMode> remembered;
        BodyMode expected;
    };
    // A remembered Summary holds as long as there is a summary or a failure to show: the fourth
    // row has neither and falls back to the notes, the fifth keeps Summary for its error text.
    // Without a memory, a failure alone does not open Summary, as the second row shows.
    const std::vector<Case> cases{
        {"a summary", QStringLiteral("# Done"), std::nullopt, std::nullopt, BodyMode::summary},
        {"only a failure", std::nullopt, QStringLiteral("failed"), std::nullopt, BodyMode::notes},
        {"My notes chosen before", QStringLiteral("# Done"), std::nullopt, BodyMode::notes, BodyMode::notes},
        {"Summary chosen, summary gone", std::nullopt, std::nullopt, BodyMode::summary, BodyMode::notes},
        {"Summary chosen, only a failure left", std::nullopt, QStringLiteral("x"), BodyMode::summary,
         BodyMode::summary},
    };
    for (const Case& c : cases) {
        // The mode memory is keyed by note id and outlives the view, so every case needs a note of
        // its own. If the second row inherited the "summary" left by the first, its failure would
        // be enough to open Summary and the expected mode would be wrong.
        sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1);
        note.summary = c.summary;
        note.summaryError = c.error;
        // Has to be in place before setInputs, which seeds the mode from it.
        if (c.remembered) ui::sessiondetail::lastBodyMode().insert(note.id, *c.remembered);
        // Replacing the zoom destroys the previous one. That is possible here because the view
        // that referred to it ended with the previous pass of the loop.
        SessionDetailView view(clock, *(zoom = std::make_unique<core::TextZoom>(settings)));
        view.setInputs(inputsFor(note));
        EXPECT_EQ(view.state().bodyMode, c.expected) << c.name;
        // The mode in effect is written back, also when it differs from the one remembered: in the
        // fourth row the entry goes from summary to notes.
        EXPECT_EQ(ui::sessiondetail::lastBodyMode().value(note.id), c.expected) << c.name;
    }
}

// After "Stop & summarize" the summariser names the meeting and writes its
// summary while its page is shown: the page follows, as the list does.
TEST_F(SessionDetailViewTest, ThePageFollowsTheTitleAndTheSummaryAsTheyArrive) {
    // The note starts with a line but with neither notes nor a summary, so the page opens on the
    // notes and has a reason to move once a summary is being made.
    sessions::Session note = uitest::noteAt(QStringLiteral("Zoom"), 1);
    note.segments = {pageLine(0, QStringLiteral("we ship on friday"))};
    start({note});
    SessionDetailView& view = show(note.id);
    view.show();
    ASSERT_EQ(view.titleField()->text(), QStringLiteral("Zoom"));
    ASSERT_EQ(view.state().bodyMode, BodyMode::notes);

    // The bed rebuilds the inputs by itself only on sessionUpdated, so the test calls refresh()
    // after changing the set of notes being summarised.
    state->library().setSummarizingSessionIDs({note.id});
    refresh();
    EXPECT_EQ(view.state().bodyMode, BodyMode::summary) << "empty notes: the page shows the summary being made";
    EXPECT_EQ(view.summaryBody()->status().text, QStringLiteral("Analyzing transcript"));

    // Title and summary arrive in one update while the note still counts as being summarised. The
    // set is emptied afterwards, and only then is the finished summary expected to be visible.
    state->updateStoredSession(note.id, [](sessions::Session& s) {
        s.title = QStringLiteral("Launch plan");
        s.summary = QStringLiteral("## Decisions\n- Ship on Friday");
    });
    state->library().setSummarizingSessionIDs({});
    refresh();
    EXPECT_EQ(view.titleField()->text(), QStringLiteral("Launch plan"));
    EXPECT_EQ(view.titleField()->text(), state->library().session(note.id)->title) << "the list's title";
    EXPECT_TRUE(view.summaryBody()->summaryView()->isVisible());

    // A title being typed here is not overwritten.
    view.titleField()->setFocus();
    // The typed text is appended to "Launch plan", which leaves an uncommitted title in the field
    // when the next change comes from outside.
    QTest::keyClicks(view.titleField(), QStringLiteral(" draft"));
    state->updateStoredSession(note.id, [](sessions::Session& s) { s.title = QStringLiteral("From elsewhere"); });
    refresh();
    EXPECT_EQ(view.titleField()->text(), QStringLiteral("Launch plan draft"));
    view.commitPendingTitle();  // settled while the page stands, not as it goes
}

TEST_F(SessionDetailViewTest, HandsOverAnEditOnlyWhenItDiffersFromTheStoredNotes) {
    // The callback only counts and records; it does not store anything. The note in the inputs
    // therefore stays at "stored" throughout, and that is the text each edit is compared with.
    int calls = 0;
    QString last;
    SessionDetailInputs in = inputsFor(uitest::noteAt(QStringLiteral("Plan"), 1, QStringLiteral("stored")));
    in.onNotesChange = [&](const QString& text) {
        ++calls;
        last = text;
    };
    zoom = std::make_unique<core::TextZoom>(settings);
    SessionDetailView view(clock, *zoom);
    view.setInputs(in);
    view.show();
    EXPECT_EQ(calls, 0);  // seeding
    QTextEdit* text = view.notesEditor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral("!"));
    EXPECT_EQ(calls, 0) << "reported once the loop turns";
    notesEditorTurn();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, QStringLiteral("stored!"));
    // The text equals the stored notes again, so the count stays at 1 although the editor did
    // change.
    QTest::keyClick(text, Qt::Key_Backspace);  // back to the stored text
    notesEditorTurn();
    EXPECT_EQ(calls, 1);
}

TEST_F(SessionDetailViewTest, ATitleTypedForOneNoteGoesToItWhenAnotherIsShown) {
    // The title is typed while Alpha is shown and its pause has not run out when Beta takes over
    // the same page. The commit has to carry Alpha's id, not the id of the note shown when it
    // happens.
    const sessions::Session a = uitest::noteAt(QStringLiteral("Alpha"), 1);
    const sessions::Session b = uitest::noteAt(QStringLiteral("Beta"), 2);
    start({a, b});
    SessionDetailView& view = show(a.id);
    view.titleField()->selectAll();
    QTest::keyClicks(view.titleField(), QStringLiteral("  Alpha renamed "));
    show(b.id);
    // Well past the 600 ms pause, so a delayed commit left over from Alpha would have fired by now
    // and would show up in Beta's title.
    clock.advance(2000);
    EXPECT_EQ(state->library().session(a.id)->title, QStringLiteral("Alpha renamed"));
    EXPECT_EQ(state->library().session(b.id)->title, QStringLiteral("Beta"));
    EXPECT_EQ(view.titleField()->text(), QStringLiteral("Beta"));
}

// Destroying a shown page hides it from inside QWidget's destructor, when
// the page's own members are gone: a title being typed must not be committed
// from there.
TEST_F(SessionDetailViewTest, APageDestroyedMidTitleCommitsNothingAsItGoes) {
    // Declared before the view, so the counter is still there for a callback made while the view
    // is being destroyed.
    int renames = 0;
    SessionDetailInputs in = inputsFor(uitest::noteAt(QStringLiteral("Plan"), 1));
    in.onRename = [&renames](const QString&, const QString&) { ++renames; };
    zoom = std::make_unique<core::TextZoom>(settings);
    auto view = std::make_unique<SessionDetailView>(clock, *zoom);
    view->setInputs(in);
    view->show();
    view->titleField()->setFocus();
    QTest::keyClicks(view->titleField(), QStringLiteral(" typed"));
    // Without a commit waiting, the checks below would pass for a page that had nothing to commit.
    ASSERT_TRUE(view->state().titleCommit.has_value());
    // The page is still visible here, so its destruction takes the path through hiding. In
    // TitleFieldTest hide() on a living page does commit, and the two cases must stay apart.
    view.reset();
    EXPECT_EQ(renames, 0);
    clock.advance(2000);
    EXPECT_EQ(renames, 0) << "the scheduled commit went with the page";
}

TEST_F(SessionDetailViewTest, ARecordingStartOpensThePanelAndItsEndKeepsIt) {
    start();
    record();
    feed(capture, sessions::Session::Track::you, 0.5);  // a line, so the note is kept when it stops
    settle();
    const QString id = state->live().activeSession()->id;
    SessionDetailView& view = show(id);
    EXPECT_TRUE(view.state().panelOpen);  // seeded live
    // Closed by hand during the recording. The end of the recording must leave it closed, just as
    // the second round further down must leave it open.
    view.setPanel(false);
    state->live().stopSession();
    // Stopping only begins the finishing, which goes on in the background. The wait is bounded at
    // 10 s so that a hang does not block the whole run.
    testsupport::waitUntil([this] { return !state->live().isFinalizing(); }, 10000);
    refresh();
    EXPECT_FALSE(view.state().panelOpen);
    // A second start on the same note opens the panel again, although it was closed by hand
    // before. What counts is the change from not live to live, which the page sees in the refresh
    // after settle().
    state->live().resumeSession(id);
    settle();
    refresh();
    EXPECT_TRUE(view.state().panelOpen);
    state->live().stopSession();
    testsupport::waitUntil([this] { return !state->live().isFinalizing(); }, 10000);
    refresh();
    EXPECT_TRUE(view.state().panelOpen);
}

TEST_F(SessionDetailViewTest, TheBaseFontFollowsTheZoomWithinItsRange) {
    start({uitest::noteAt(QStringLiteral("Plan"), 1)});
    SessionDetailView& view = show(state->library().sessions().first()->id);
    // The levels -10 and 20 lie outside the allowed range, and their sizes are those of its two
    // ends; level 0 gives the plain 13 pixels. The tolerance of 0.005 covers the two decimals the
    // expected sizes are written with.
    for (const auto& [level, pixels] : std::vector<std::pair<int, double>>{{-10, 9.77}, {0, 13.0}, {20, 23.03}}) {
        settings.set(core::setting::textZoomLevel, level);  // written by other means: pulled into range
        EXPECT_NEAR(view.basePixelSize(), pixels, 0.005) << level;
        // A QFont takes whole pixels only, so the column's font has the rounded size: 9.77 becomes
        // 10 and 23.03 becomes 23.
        EXPECT_EQ(view.column()->font().pixelSize(), qRound(pixels)) << level;
    }
}

TEST_F(SessionDetailViewTest, TypingIsSavedOnce800MsAfterTheLastKeyAndAFreshStoreReadsIt) {
    const sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1);
    start({note});
    SessionDetailView& view = show(note.id);
    view.show();
    QTextEdit* text = view.notesEditor()->textView();
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("Call Ana"));
    // The editor reports the typing only once the loop turns, so this has to come before the clock
    // moves for the pause to be measured from here.
    notesEditorTurn();
    clock.advance(700);
    // 700 ms is still within the pause of 800 ms, so the folder holds the old, empty notes even
    // though reread() flushes the journal.
    EXPECT_EQ(reread(note.id).notes, QString());
    // Brings the total to 900 ms, past the 800 ms at which the save is due.
    clock.advance(200);
    EXPECT_EQ(reread(note.id).notes, QStringLiteral("Call Ana"));
}

TEST_F(SessionDetailViewTest, TheTitleIsStored600MsAfterTheLastKeyAndAQuitSoonAfterStillStoresIt) {
    const sessions::Session a = uitest::noteAt(QStringLiteral("Alpha"), 1);
    const sessions::Session b = uitest::noteAt(QStringLiteral("Beta"), 2);
    start({a, b});
    SessionDetailView& view = show(a.id);
    view.titleField()->selectAll();
    QTest::keyClicks(view.titleField(), QStringLiteral("Roadmap"));
    // The first step stops at 500 ms and the second lands exactly on 600 ms, so the title must be
    // stored when the pause is just complete, not some time after it.
    clock.advance(500);
    EXPECT_EQ(reread(a.id).title, QStringLiteral("Alpha"));
    clock.advance(100);
    EXPECT_EQ(reread(a.id).title, QStringLiteral("Roadmap"));

    // Quitting 0.3 s after a keystroke: the window's quit path commits it first.
    ui::main::MainWindow window(*state, *zoom);
    // The window has a note page of its own, apart from the one made by show(), which goes on
    // showing the first note.
    window.visit(app::Route::note(b.id));
    ASSERT_TRUE(window.notePage());
    window.notePage()->titleField()->selectAll();
    QTest::keyClicks(window.notePage()->titleField(), QStringLiteral("Budget"));
    // Only half of the 600 ms pause, so the delayed commit cannot have run and the title can reach
    // the store only through commitPendingEdits().
    clock.advance(300);
    // The order matters: this hands the typed title to the state object, and finishBeforeQuit then
    // writes what the state object holds. The other way round, the title would arrive after the
    // last write.
    window.commitPendingEdits();
    state->finishBeforeQuit(app::AppState::kQuitSaveBoundMs);
    EXPECT_EQ(reread(b.id).title, QStringLiteral("Budget"));

    // Going to another note within the pause: the title goes to the note it was typed for.
    window.visit(app::Route::note(a.id));
    window.notePage()->titleField()->selectAll();
    QTest::keyClicks(window.notePage()->titleField(), QStringLiteral("Plan A"));
    // The clock is not advanced here, so it is the leaving itself that commits the title.
    window.visit(app::Route::list());
    EXPECT_EQ(reread(a.id).title, QStringLiteral("Plan A"));
}

TEST_F(SessionDetailViewTest, TheWindowOffersBoldAndItalicOnlyWhileTheNotesAreShown) {
    // The note has both notes and a summary. It therefore opens on the summary, and there is text
    // that a wrongly applied bold would change.
    sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1, QStringLiteral("word"));
    note.summary = QStringLiteral("# Done");
    start({note});
    ui::main::MainWindow window(*state, *zoom);
    window.visit(app::Route::note(note.id));
    ASSERT_TRUE(window.notePage());
    EXPECT_EQ(window.notePage()->state().bodyMode, BodyMode::summary);
    EXPECT_FALSE(window.command(QStringLiteral("bold"))->isEnabled());
    // Triggering a disabled QAction does nothing. The stored notes are compared afterwards to show
    // that no asterisks got into them.
    window.command(QStringLiteral("bold"))->trigger();
    EXPECT_EQ(state->library().session(note.id)->notes, QStringLiteral("word"));
    window.notePage()->setBodyMode(BodyMode::notes);
    EXPECT_TRUE(window.command(QStringLiteral("bold"))->isEnabled());
    EXPECT_TRUE(window.command(QStringLiteral("italic"))->isEnabled());
    // With the list shown there is no notes editor to act on, so the commands go off again
    // although the page was last in notes mode.
    window.visit(app::Route::list());
    EXPECT_FALSE(window.command(QStringLiteral("italic"))->isEnabled());
}

TEST_F(SessionDetailViewTest, NotesChangedElsewhereAreAdoptedWhenNothingTypedHereIsPending) {
    const sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1, QStringLiteral("first"));
    start({note});
    SessionDetailView& view = show(note.id);
    int handed = 0;
    // Another device's edit arrives through a reload of the store.
    sessions::Session changed = note;
    changed.notes = QStringLiteral("from elsewhere");
    // Saved straight into the store, past the state object, which learns of it only through the
    // reload in the next line.
    store->save(changed);
    state->library().reloadFromStore();
    const auto counting =
        ui::main::noteDetailInputs(ui::main::notePageParts(*state), state->library().session(note.id), {});
    SessionDetailInputs in = counting;
    // The counter takes the place of the real callback, so the change is not passed on to the
    // state object. Taking over the stored text must not look like an edit made here, or each
    // reload would cause another save.
    in.onNotesChange = [&](const QString&) { ++handed; };
    view.setInputs(in);
    EXPECT_EQ(view.notesEditor()->textView()->toPlainText(), QStringLiteral("from elsewhere"));
    EXPECT_EQ(view.state().draftNotes, QStringLiteral("from elsewhere"));
    EXPECT_EQ(handed, 0);
}

TEST_F(SessionDetailViewTest, EachNoteKeepsItsOwnUndoAcrossASwitch) {
    const sessions::Session a = uitest::noteAt(QStringLiteral("Alpha"), 1, QStringLiteral("alpha"));
    const sessions::Session b = uitest::noteAt(QStringLiteral("Beta"), 2, QStringLiteral("beta"));
    start({a, b});
    SessionDetailView& view = show(a.id);
    view.show();
    // The page keeps its text view when it switches notes, so this one pointer shows Alpha, then
    // Beta, then Alpha again.
    QTextEdit* text = view.notesEditor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral(" one"));
    notesEditorTurn();
    show(b.id);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("beta"));
    // Beta was never edited, so undo has nothing to take back. A history shared between the notes
    // would turn this text into something from Alpha.
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    notesEditorTurn();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("beta")) << "nothing of Alpha's history in Beta";
    show(a.id);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("alpha one"));
    // The characters of " one" were typed in one go and count as one undo step, so a single Ctrl+Z
    // brings back "alpha".
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    notesEditorTurn();
    EXPECT_EQ(view.state().draftNotes, QStringLiteral("alpha"));
}

// ---- the title

struct TitleFieldTest : ::testing::Test, NotePageBed {
    // One pair of note id and title for each rename, in the order they were asked for.
    std::vector<std::pair<QString, QString>> renames;
    // Opens a page with no state object behind it. A rename is only recorded and the stored title
    // never changes, so the tests see exactly what the field hands over. The zoom is made first
    // because the page keeps a reference to it.
    SessionDetailView& open(const QString& title) {
        zoom = std::make_unique<core::TextZoom>(settings);
        page = std::make_unique<SessionDetailView>(clock, *zoom);
        SessionDetailInputs in = inputsFor(uitest::noteAt(title, 1));
        in.onRename = [this](const QString& id, const QString& t) { renames.emplace_back(id, t); };
        page->setInputs(in);
        return *page;
    }
};

TEST_F(TitleFieldTest, CommitsAfterAPauseOnReturnOnLeavingAndNeverTwice) {
    // A "New note" shows its placeholder; a title typed is given 0.6 s after the last key, once.
    SessionDetailView& view = open(QStringLiteral("New note"));
    // The field is empty so that typing starts a new title, while seededTitle keeps the stored
    // "New note" for later comparison.
    EXPECT_EQ(view.titleField()->text(), QString());
    EXPECT_EQ(view.titleField()->placeholderText(), QStringLiteral("New note"));
    EXPECT_EQ(view.state().seededTitle, QStringLiteral("New note"));
    QTest::keyClicks(view.titleField(), QStringLiteral("Sta"));
    // Each key starts the pause afresh. When the check comes, 400 + 599 = 999 ms have passed since
    // "Sta" but only 599 since the last key, so nothing has been renamed; one more millisecond
    // does it.
    clock.advance(400);
    QTest::keyClicks(view.titleField(), QStringLiteral("ndup "));
    clock.advance(599);
    EXPECT_TRUE(renames.empty());
    clock.advance(1);
    ASSERT_EQ(renames.size(), 1u);
    // The title is trimmed as it is handed over: "Standup " in the field becomes "Standup" in the
    // rename.
    EXPECT_EQ(renames[0].second, QStringLiteral("Standup"));
    EXPECT_EQ(view.titleField()->text(), QStringLiteral("Standup "));  // the blanks stay until the next seed

    // Return renames at once, and the pending delayed commit is gone.
    renames.clear();
    QTest::keyClicks(view.titleField(), QStringLiteral("x"));
    QTest::keyClick(view.titleField(), Qt::Key_Return);
    // Far enough for the delayed commit of the "x" to have fired as well. A second entry would
    // mean that Return did not cancel it.
    clock.advance(1000);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].second, QStringLiteral("Standup x"));
}

TEST_F(TitleFieldTest, ABlankOrUnchangedTitleRenamesNothingAndShowsTheStoredOne) {
    SessionDetailView& view = open(QStringLiteral("Weekly"));
    // A blank title is never handed over; Return puts the stored one back into the field.
    view.titleField()->clear();
    QTest::keyClick(view.titleField(), Qt::Key_Return);
    clock.advance(1000);
    EXPECT_EQ(view.titleField()->text(), QStringLiteral("Weekly"));
    view.titleField()->selectAll();
    // Trimmed, this is the stored title again, so there is nothing to rename and the field drops
    // the extra blanks.
    QTest::keyClicks(view.titleField(), QStringLiteral("  Weekly  "));
    QTest::keyClick(view.titleField(), Qt::Key_Return);
    EXPECT_EQ(view.titleField()->text(), QStringLiteral("Weekly"));
    QTest::keyClick(view.titleField(), Qt::Key_Return);
    clock.advance(1000);
    EXPECT_TRUE(renames.empty());
}

TEST_F(TitleFieldTest, LeavingTheScreenWithinThePauseStillGivesTheTitle) {
    SessionDetailView& view = open(QStringLiteral("Weekly"));
    // hide() reaches the page's handling only if the page was shown before.
    view.show();
    view.titleField()->setFocus();
    view.titleField()->selectAll();
    QTest::keyClicks(view.titleField(), QStringLiteral("Retro"));
    clock.advance(200);
    view.hide();
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].second, QStringLiteral("Retro"));
    // Leaving has already given the title away, so the pause running out must not give it a second
    // time.
    clock.advance(1000);
    EXPECT_EQ(renames.size(), 1u);
}

// ---- the pills

TEST(PillsRow, ShowTheSwitcherAndItsSegmentsAsTheSummaryStateSays) {
    // The first line of flags describes the note and the inputs; the second holds what is expected
    // of the pills.
    struct Case {
        const char* name;
        bool summary, error, summarizing, canSummarize, lines, incognito;
        bool switcher, summarySegment, incognitoPill;
    };
    // A failure alone brings up the switcher, but without a Summary segment as long as the note
    // cannot be summarised or has no lines; either is enough, as the second and third rows show.
    // The segment's flag is worked out apart from the switcher's: in the first row it is true
    // while the switcher is hidden.
    const std::vector<Case> cases{
        {"nothing", false, false, false, true, true, false, false, true, false},
        {"only a failure, cannot summarise", false, true, false, false, true, false, true, false, false},
        {"only a failure, no lines", false, true, false, true, false, false, true, false, false},
        {"being summarised", false, false, true, false, false, false, true, true, false},
        {"a summary, incognito", true, false, false, false, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        sessions::Session s = uitest::noteAt(QStringLiteral("N"), 1);
        if (c.summary) s.summary = QStringLiteral("# S");
        if (c.error) s.summaryError = QStringLiteral("failed");
        if (c.lines) s.segments = {pageLine(0, QStringLiteral("hi"))};
        s.incognito = c.incognito;
        SessionDetailInputs in = inputsFor(s);
        in.isSummarizing = c.summarizing;
        in.canSummarize = c.canSummarize;
        const auto v = ui::sessiondetail::PillsVisibility::of(in);
        EXPECT_EQ(v.modeSwitcher, c.switcher) << c.name;
        EXPECT_EQ(v.summarySegment, c.summarySegment) << c.name;
        EXPECT_EQ(v.incognitoPill, c.incognito) << c.name;
        // Without a Summary segment there is nothing to highlight for that mode, while My notes
        // can be highlighted in each of these rows.
        EXPECT_EQ(v.highlights(BodyMode::summary), c.summarySegment) << c.name;
        EXPECT_TRUE(v.highlights(BodyMode::notes)) << c.name;
    }
}

TEST(PillsRow, HoverHighlightsFollowTheCornerTable) {
    using Hover = ui::sessiondetail::PillSegmentHover;
    using Corners = Hover::Corners;
    // The arguments are the side, the size of the segment, the outer radius and the inset. The
    // whole shape is given no radius and falls back to half its size: 56 / 2 = 28.
    const Hover leading{Hover::Side::leading, 56, 23, 5};
    const Hover trailing{Hover::Side::trailing, 56, 23, 5};
    const Hover whole{Hover::Side::whole, 56, std::nullopt, 5};
    // The first and fourth values belong to the leading side, the second and third to the trailing
    // side. The outer corners get the 23 passed in, the ones towards the neighbour a small 4.
    EXPECT_EQ(leading.corners(), (Corners{23, 4, 4, 23}));
    EXPECT_EQ(trailing.corners(), (Corners{4, 23, 23, 4}));
    EXPECT_EQ(whole.corners(), (Corners{28, 28, 28, 28}));
    // There is no inset on the side that meets the neighbour. A 56 by 56 segment thus gives a
    // leading highlight of 56 - 5 = 51 by 56 - 5 - 5 = 46, which reaches up to the right edge at
    // 56.
    EXPECT_EQ(leading.margins(), QMarginsF(5, 5, 0, 5));
    EXPECT_EQ(trailing.margins(), QMarginsF(0, 5, 5, 5));
    EXPECT_EQ(whole.margins(), QMarginsF(5, 5, 5, 5));
    // The leading highlight touches its neighbour's edge.
    EXPECT_EQ(leading.shape(QRectF(0, 0, 56, 56)).boundingRect(), QRectF(5, 5, 51, 46));
}

TEST(PillsRow, TheSwitcherKeepsItsNamesAndShowsOnlyTheActiveLabel) {
    sessions::Session s = uitest::noteAt(QStringLiteral("N"), 1);
    s.summary = QStringLiteral("# S");
    // Settings, zoom and clock are declared before the view, so they are destroyed after it; the
    // view refers to the last two for its whole life.
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    core::VirtualClock clock;
    SessionDetailView view(clock, zoom);
    view.setInputs(inputsFor(s));
    auto* sw = view.pills()->switcher();
    EXPECT_EQ(sw->notesSegment()->accessibleName(), QStringLiteral("My notes"));
    EXPECT_EQ(sw->summarySegment()->accessibleName(), QStringLiteral("Summary"));
    EXPECT_TRUE(sw->summarySegment()->isActive());
    // Measured while the notes segment is inactive and shows no label. After the click it must be
    // wider, because the label has been added.
    const int narrow = sw->notesSegment()->sizeHint().width();
    QTest::mouseClick(sw->notesSegment(), Qt::LeftButton);
    EXPECT_EQ(view.state().bodyMode, BodyMode::notes);
    EXPECT_GT(sw->notesSegment()->sizeHint().width(), narrow);
}

// ---- the live lines

TEST(LiveStatusLines, WarningsComeInTheirOrderAndNothingWhileFinishing) {
    // The warnings are worked out from the inputs and the time passed in, so fixed instants are
    // enough and no clock has to run.
    const core::Date now = uitest::localNoon();
    SessionDetailInputs in;
    in.isLive = true;
    // Exactly 15 s without a chunk is still within the limit; the warning needs more than that.
    in.stats.you.lastChunkAt = now.addingSeconds(-15);
    EXPECT_EQ(ui::sessiondetail::healthWarnings(in, now), QStringList());
    // The seconds are cut, not rounded: 16.9 reads as 16 s.
    in.stats.you.lastChunkAt = now.addingSeconds(-16.9);
    EXPECT_EQ(ui::sessiondetail::healthWarnings(in, now),
              QStringList{QStringLiteral("You: audio stopped flowing 16 s ago")});
    // Three more causes are added to the first. The list must keep its fixed order: your track,
    // their track, the microphone, the system audio.
    in.stats.them.audibleSecondsSinceLastResult = 30;
    in.micStatus = capture::CaptureStatus::quiet;
    in.systemAudioStatus = capture::SystemAudioStatus::silent;
    in.modelStatus = transcription::SttModelStatus::loadingModel();
    const QStringList warnings = ui::sessiondetail::healthWarnings(in, now);
    ASSERT_EQ(warnings.size(), 4);
    EXPECT_EQ(warnings[1], QStringLiteral("Them: hearing audio but nothing transcribed for 30 s"));
    EXPECT_EQ(warnings[2], QStringLiteral("Barely hearing your microphone - check it is the input you are speaking "
                                          "into, and its level"));
    EXPECT_TRUE(warnings[3].startsWith(QStringLiteral("No system audio heard yet")));
    in.micDeviceName = QStringLiteral("Desk Mic");
    const auto lines = ui::sessiondetail::liveStatusLines(in, now);
    // Four warnings, then the line about the model, then the microphone's name. Only the first
    // four carry the warning flag, and a loading model is not one of them.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[3].warning);
    EXPECT_FALSE(lines[4].warning);
    EXPECT_TRUE(lines[4].text.startsWith(QStringLiteral("Preparing on-device model")));
    EXPECT_EQ(lines[5].text, QStringLiteral("Microphone: Desk Mic"));
    // An unavailable system audio source is not reported as silent, so its warning drops out and
    // three are left.
    in.systemAudioStatus = capture::SystemAudioStatus::unavailable;
    EXPECT_EQ(ui::sessiondetail::healthWarnings(in, now).size(), 3);
    // The inputs still hold everything that gave warnings a moment ago; finishing alone empties
    // the list.
    in.isFinalizing = true;
    EXPECT_TRUE(ui::sessiondetail::liveStatusLines(in, now).empty());
}

TEST(LiveStatusLines, TheLinesFollowTheClockOnlyWhileRecordingAndShown) {
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    core::VirtualClock clock(uitest::localNoon());
    SessionDetailView view(clock, zoom);
    SessionDetailInputs in = inputsFor(uitest::noteAt(QStringLiteral("Live"), 0));
    in.isLive = true;
    in.stats.you.lastChunkAt = clock.now();
    view.setInputs(in);
    view.show();
    EXPECT_TRUE(view.liveLines()->lines().empty());
    // setInputs is not called again, so the new line can come only from the page's own timer on
    // this clock. 17 s is past the limit of 15.
    clock.advance(17000);
    ASSERT_EQ(view.liveLines()->lines().size(), 1u);
    EXPECT_EQ(view.liveLines()->lines()[0].text, QStringLiteral("You: audio stopped flowing 17 s ago"));
    view.hide();
    // The view is the only user of this clock, so a count of zero means that the hidden page has
    // stopped its timer and does not go on refreshing unseen.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// ---- the summary

TEST(SummaryBody, TheStatusFollowsTheTableWithBothOtherwiseRows) {
    using Kind = ui::sessiondetail::SummaryStatus::Kind;
    // The flags are turned into a note and inputs in the loop below. signedIn is kept apart
    // because it is handed to the function as a separate argument.
    struct Case {
        const char* name;
        bool summary, error, summarizing, live, lines, signedIn;
        Kind kind;
        QString text;
    };
    // The rows show which state wins when several apply. Being summarised comes before an old
    // failure, and a failure before an existing summary; after that come recording, missing lines
    // and the sign-in. The failed row expects "boom" because the stored error text is shown as it
    // is.
    const std::vector<Case> cases{
        {"regenerating", true, false, true, false, true, false, Kind::analyzing, "Regenerating summary"},
        {"analysing", false, true, true, false, true, false, Kind::analyzing, "Analyzing transcript"},
        {"failed with a summary", true, true, false, false, true, false, Kind::failed, "boom"},
        {"summary", true, false, false, false, true, false, Kind::none, ""},
        {"recording", false, false, false, true, true, false, Kind::muted, "Available after the meeting."},
        {"no lines", false, false, false, false, false, false, Kind::muted, "No transcript to summarize."},
        {"signed out", false, false, false, false, true, false, Kind::muted, "Sign in to generate summaries."},
        {"signed in", false, false, false, false, true, true, Kind::muted, "No summary yet."},
    };
    for (const Case& c : cases) {
        sessions::Session s = uitest::noteAt(QStringLiteral("N"), 1);
        if (c.summary) s.summary = QStringLiteral("# S");
        if (c.error) s.summaryError = QStringLiteral("boom");
        if (c.lines) s.segments = {pageLine(0, QStringLiteral("hi"))};
        SessionDetailInputs in = inputsFor(s);
        in.isSummarizing = c.summarizing;
        in.isLive = c.live;
        EXPECT_EQ(ui::sessiondetail::SummaryStatus::of(in, c.signedIn),
                  (ui::sessiondetail::SummaryStatus{c.kind, c.kind == Kind::none ? QString() : c.text}))
            << c.name;
    }
}

// The body stands alone here, without a page around it, so the test can change the mode behind its
// back.
TEST(SummaryBody, RegenerateChecksTheModeAndTheSummariserAgainWhenPressed) {
    sessions::Session s = uitest::noteAt(QStringLiteral("N"), 1);
    s.summary = QStringLiteral("# Plan\n- ship");
    s.summaryError = QStringLiteral("The last try failed");
    s.segments = {pageLine(0, QStringLiteral("hi"))};
    int asked = 0;
    SessionDetailInputs in = inputsFor(s);
    in.canSummarize = true;
    in.onGenerateSummary = [&] { ++asked; };
    BodyMode mode = BodyMode::summary;
    ui::sessiondetail::SummaryBody body;
    // The body asks through this callback when a button is pressed. Changing the local variable
    // therefore takes effect at once, while the mode given to setInputs is the one it was last
    // drawn for.
    body.setCurrentMode([&] { return mode; });
    body.setInputs(in, mode, 1.0);
    body.show();
    EXPECT_TRUE(body.summaryView()->isVisible());
    EXPECT_EQ(body.statusLabel()->text(), QStringLiteral("The last try failed"));
    EXPECT_TRUE(body.retryButton()->isVisible());
    EXPECT_FALSE(body.regenerateButton()->isVisible()) << "after a failure the one action is Retry";
    // Retry uses the same callback as Regenerate, so one counter serves both buttons.
    QTest::mouseClick(body.retryButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    s.summaryError.reset();
    // The inputs hold a copy of the note, so clearing the error in the local one changes nothing
    // on screen until a new copy is handed over.
    in.session = std::make_shared<sessions::Session>(s);
    body.setInputs(in, mode, 1.0);
    EXPECT_FALSE(body.retryButton()->isVisible());
    ASSERT_TRUE(body.regenerateButton()->isVisible());
    // The button stays visible because the body has not been given new inputs. The press must be
    // dropped on the strength of the mode read at that moment.
    mode = BodyMode::notes;
    QTest::mouseClick(body.regenerateButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1) << "not in My notes";
    mode = BodyMode::summary;
    QTest::mouseClick(body.regenerateButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 2);
}

// Whatever the summary's state, the page offers at most one way to ask for
// one: "Generate notes", "Retry" or "Regenerate", never two side by side.
TEST(SummaryBody, OneSummaryActionPerState) {
    // The flags and the mode set the page up, and the labels of the buttons found visible are then
    // compared as a list. A second button would make the list longer and fail the row.
    struct Case {
        const char* name;
        bool summary, error, summarizing;
        BodyMode mode;
        const char* action;  // the one visible, or "" for none
    };
    // A failure replaces the pill by Retry in the summary, but in My notes the pill stays, since
    // Retry belongs to the summary's body. With both a summary and a failure, Retry takes the
    // place of Regenerate.
    const std::vector<Case> cases{
        {"nothing yet, My notes", false, false, false, BodyMode::notes, "Generate notes"},
        {"nothing yet, Summary", false, false, false, BodyMode::summary, "Generate notes"},
        {"failed, Summary", false, true, false, BodyMode::summary, "Retry"},
        {"failed, My notes", false, true, false, BodyMode::notes, "Generate notes"},
        {"summary", true, false, false, BodyMode::summary, "Regenerate"},
        {"summary and a failed regeneration", true, true, false, BodyMode::summary, "Retry"},
        {"being made", false, false, true, BodyMode::summary, ""},
    };
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    core::VirtualClock clock;
    SessionDetailView view(clock, zoom);
    view.resize(800, 900);
    // isVisible() is false for any child of a window that is not shown, so the page has to be up
    // before the buttons are looked at.
    view.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions::Session s = uitest::noteAt(QStringLiteral("Zoom"), 1);
        s.segments = {pageLine(0, QStringLiteral("hi"))};
        if (c.summary) s.summary = QStringLiteral("# Plan");
        if (c.error) s.summaryError = QStringLiteral("The model did not answer.");
        SessionDetailInputs in = inputsFor(s);
        in.canSummarize = true;
        in.isSummarizing = c.summarizing;
        in.onGenerateSummary = [] {};
        view.setInputs(in);
        // Set by hand after the inputs, because seeding picks the mode from the note: one with
        // neither summary nor failure would open on the notes even in the row that is about
        // Summary.
        view.setBodyMode(c.mode);
        QStringList shown;
        if (view.overlay()->generatePill()->isVisible()) shown << QStringLiteral("Generate notes");
        if (c.mode == BodyMode::summary) {
            if (view.summaryBody()->retryButton()->isVisible()) shown << QStringLiteral("Retry");
            if (view.summaryBody()->regenerateButton()->isVisible()) shown << QStringLiteral("Regenerate");
        }
        // An empty action string starts with its terminating zero, which selects the empty list:
        // no button may be visible.
        EXPECT_EQ(shown, *c.action ? QStringList{QString::fromUtf8(c.action)} : QStringList{});
    }
}

// ---- the notes editor and mentions

struct NotesEditorTest : ::testing::Test {
    // The order of these members matters: the zoom is built from the settings and the view from
    // the clock and the zoom, and they are destroyed in reverse.
    core::InMemorySettings settings;
    core::TextZoom zoom{settings};
    core::VirtualClock clock;
    SessionDetailView view{clock, zoom};
    std::vector<QString> opened;

    // Has to return void, because the ASSERT inside leaves the function with a plain return.
    void open(sessions::Session note, people::PersonList known) {
        SessionDetailInputs in = inputsFor(std::move(note));
        in.people = std::move(known);
        in.onOpenPerson = [this](const QString& id) { opened.push_back(id); };
        view.setInputs(in);
        view.resize(700, 700);
        view.show();
        // A widget gets the keyboard focus only in the active window, so the editor is focused
        // after the window has become active. The picker and the formatting tests depend on that
        // focus.
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        view.notesEditor()->textView()->setFocus();
    }
    QTextEdit* text() const { return view.notesEditor()->textView(); }
    // Typing and the turn of the event loop go together, so a test can read stored() or the picker
    // directly after the call.
    void type(const QString& s) {
        QTest::keyClicks(text(), s);
        notesEditorTurn();
    }
    void key(Qt::Key k) {
        QTest::keyClick(text(), k);
        notesEditorTurn();
    }
    // What the page holds of the editor's text, in storage form.
    QString stored() const { return view.state().draftNotes; }
};

TEST_F(NotesEditorTest, ThePickerOffersAtMostSixWithThisNotesOwnPeopleOnceAndKeepsTheHighlightInside) {
    // Ten people who all match "sam", with 10 notes for the first down to 1 for the last. Together
    // with the participant below there are eleven candidates for six rows.
    people::PersonList known;
    for (int i = 0; i < 10; ++i)
        known.push_back(pagePerson(QStringLiteral("Sam %1").arg(i), QStringLiteral("sam%1@x.org").arg(i), 10 - i));
    sessions::Session note = uitest::noteAt(QStringLiteral("Sync"), 1);
    sessions::Participant guest;
    guest.name = QStringLiteral("Sam Guest");
    guest.email = QStringLiteral("guest@x.org");
    note.participants.push_back(guest);
    open(note, known);
    type(QStringLiteral("[[sam"));
    ASSERT_TRUE(view.mentionPicker()->isVisible());
    EXPECT_EQ(view.mentionPicker()->rowCount(), 6);
    const people::PersonList matches = view.currentMentionMatches();
    // The participant is offered first (preferred) and once.
    EXPECT_EQ(matches.front().displayName, QStringLiteral("Sam Guest"));
    EXPECT_EQ(std::count_if(matches.begin(), matches.end(),
                            [](const people::Person& p) { return p.displayName == QStringLiteral("Sam Guest"); }),
              1);
    // The highlight starts at 0 and does not wrap round to the last row.
    key(Qt::Key_Up);
    EXPECT_EQ(view.state().mentionIndex, 0);
    // Eight steps down over six rows stop at index 5, the last one.
    for (int i = 0; i < 8; ++i) key(Qt::Key_Down);
    EXPECT_EQ(view.state().mentionIndex, 5);
    // The query is now "samzzz", which matches nobody, and a picker with no rows is hidden.
    type(QStringLiteral("zzz"));
    EXPECT_FALSE(view.mentionPicker()->isVisible());
}

TEST_F(NotesEditorTest, ReturnWritesTheStoredLinkWhoseClickGivesTheKeyBack) {
    // The name and the key both contain characters that have a meaning inside a link, and the key
    // also has "%41", which a careless decoding would turn into "A".
    people::Person odd = pagePerson(QStringLiteral("Ana | Lee]"), QStringLiteral("x"));
    odd.id = QStringLiteral("name:ana|lee]%41");
    open(uitest::noteAt(QStringLiteral("Sync"), 1), {odd});
    type(QStringLiteral("Ask [[an"));
    ASSERT_TRUE(view.mentionPicker()->isVisible());
    key(Qt::Key_Return);
    // In the name, the bar becomes a blank, which leaves three blanks in a row, and the closing
    // bracket is gone. In the key, "|" becomes %7C, "]" becomes %5D and "%" becomes %25, so "%41"
    // is stored as "%2541" and decodes back to "%41".
    EXPECT_EQ(stored(), QStringLiteral("Ask [[Ana   Lee|person:name:ana%7Clee%5D%2541]]"));
    EXPECT_FALSE(view.mentionPicker()->isVisible());
    EXPECT_FALSE(view.state().pendingMention.has_value()) << "the editor handled it";
    // A click on the link's name opens the person by the key as it was.
    QTextCursor at(text()->document());
    // Position 7 lies inside the name, just behind the four characters of "Ask ". The point is
    // taken before the caret is moved away, so that the click itself has to bring it to the link.
    at.setPosition(7);
    const QPoint point = text()->cursorRect(at).center();
    text()->moveCursor(QTextCursor::End);
    QTest::mouseClick(text()->viewport(), Qt::LeftButton, {}, point);
    notesEditorTurn();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("name:ana|lee]%41"));
}

TEST_F(NotesEditorTest, AnImageEmbedOpensNoPicker) {
    open(uitest::noteAt(QStringLiteral("Sync"), 1), {pagePerson(QStringLiteral("Ana"), QStringLiteral("ana@x.org"))});
    // Ana would match the letter "a", so it is the exclamation mark before the brackets that keeps
    // the picker closed.
    type(QStringLiteral("![[a"));
    EXPECT_FALSE(view.state().mentionState.has_value());
    EXPECT_FALSE(view.mentionPicker()->isVisible());
}

TEST_F(NotesEditorTest, BoldActsOnTheFocusedNotesAndIsNotOfferedInSummary) {
    sessions::Session note = uitest::noteAt(QStringLiteral("Sync"), 1, QStringLiteral("word"));
    note.summary = QStringLiteral("# S");
    // A note with a summary would open on it. The remembered mode makes the page start on the
    // notes, where the formatting is available.
    ui::sessiondetail::lastBodyMode().insert(note.id, BodyMode::notes);
    open(note, {});
    text()->selectAll();
    ASSERT_TRUE(view.notesFormatting());
    view.notesFormatting()->bold();
    notesEditorTurn();
    EXPECT_EQ(stored(), QStringLiteral("**word**"));
    // The editor is hidden from here on. The page then offers no formatting object, and the stored
    // text must stay as the one bold left it.
    view.setBodyMode(BodyMode::summary);
    EXPECT_FALSE(view.notesFormatting());
    // Even a stray request reaches no hidden editor.
    markdown::EditorNotificationCenter::shared().post(ui::sessiondetail::kNotesApplyItalic);
    notesEditorTurn();
    EXPECT_EQ(stored(), QStringLiteral("**word**"));
}

TEST_F(NotesEditorTest, ThePlaceholderSaysWhetherTheMeetingIsOn) {
    SessionDetailInputs in = inputsFor(uitest::noteAt(QStringLiteral("Sync"), 1));
    view.setInputs(in);
    EXPECT_EQ(view.notesEditor()->inputs().placeholder->text, QStringLiteral("Add notes\u2026"));
    // Only this flag changes between the two calls. The placeholder has to follow it on the same
    // note, not only when another note is seeded.
    in.isLive = true;
    view.setInputs(in);
    EXPECT_EQ(view.notesEditor()->inputs().placeholder->text, QStringLiteral("Jot notes during the meeting\u2026"));
    EXPECT_EQ(view.notesEditor()->textView()->accessibleName(), QStringLiteral("My notes"));
}

TEST_F(NotesEditorTest, EmptyNotesHaveRoomAndAClickInTheAreaOrReturnInTheTitleReachesThem) {
    open(uitest::noteAt(QStringLiteral("Sync"), 1), {});
    // The least height is the larger of 120 pixels and three lines of the 16-pixel font rounded
    // down, so a font with tall lines also gets its room.
    const QFontMetricsF body(ui::common::uiFont(16));
    EXPECT_GE(view.notesEditor()->height(), std::max(120.0, std::floor(3 * body.lineSpacing()))) << "room while empty";
    EXPECT_TRUE(view.notesEditor()->textView()->viewport()->isVisible());

    // A click below the editor, in the page, puts the caret into the notes.
    view.titleField()->setFocus();
    // The title must hold the focus first; otherwise the check after the click would pass without
    // the click doing anything.
    ASSERT_FALSE(text()->hasFocus());
    QWidget* column = view.column();
    // A point 10 pixels under the editor's lower edge, in the column's coordinates.
    const QPoint below = view.notesEditor()->mapTo(column, QPoint(20, view.notesEditor()->height() + 10));
    // QTest delivers the click to the widget it is given and does not look for the one under the
    // point. The test therefore finds the child there and maps the point into it, or clicks the
    // column itself if there is none.
    QTest::mouseClick(column->childAt(below) ? column->childAt(below) : column, Qt::LeftButton, {},
                      column->childAt(below) ? column->childAt(below)->mapFrom(column, below) : below);
    EXPECT_TRUE(text()->hasFocus());
    type(QStringLiteral("typed"));
    EXPECT_EQ(stored(), QStringLiteral("typed"));

    // Return in the title takes the caret to the start of the notes.
    view.titleField()->setFocus();
    // The caret was behind "typed" at position 5, so finding it at 0 shows that Return moved it
    // and did not merely give the editor the focus back.
    QTest::keyClick(view.titleField(), Qt::Key_Return);
    EXPECT_TRUE(text()->hasFocus());
    EXPECT_EQ(text()->textCursor().position(), 0);
}

// The contrast of what the notes editor shows: its most frequent colour is
// what is behind the text, its ink the pixel that stands out from it most.
double notesContrast(QWidget& viewport, QRgb* behindOut = nullptr) {
    // The widget is drawn into an image, so the colours are those really painted and not those a
    // palette promises.
    const QImage image = viewport.grab().toImage();
    const auto luminance = [](QRgb c) {
        // The sRGB channel is made linear before the weighted sum, as the WCAG definition of
        // relative luminance asks. Black gives 0 and white 1.
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    // The alpha bits are forced to opaque, so that one colour is not counted as two because of a
    // differing alpha. The image must not be empty, since the search below starts from the first
    // entry.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb behind = counts.cbegin().key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(behind)) behind = it.key();
    if (behindOut) *behindOut = behind;
    // A picture of one colour gives 1, the smallest ratio there is. Black on white gives (1 +
    // 0.05) / (0 + 0.05) = 21.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // The lighter of the two always goes on top of the fraction, so the same sum serves dark
        // text on light and light text on dark. Softened edge pixels lie between the two colours
        // and do not raise the result.
        const double a = luminance(it.key()), b = luminance(behind);
        best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    return best;
}

TEST_F(NotesEditorTest, TheNotesFollowTheLookLiveAndStayReadable) {
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // later tests in the same process would otherwise inherit the look.
    const QPalette before = QApplication::palette();
    core::InMemorySettings look;
    {
        // No D-Bus connection is open under this name, so no desktop setting can reach the test;
        // the scheme is set by hand in the next line. The inner block ends this object's life
        // before the old palette is put back.
        ui::common::Appearance appearance(look, QDBusConnection(QStringLiteral("none")));
        appearance.setDesktopScheme(core::theme::Appearance::light);
        appearance.apply();
        open(uitest::noteAt(QStringLiteral("Sync"), 1,
                            QStringLiteral("Plain words and **bold** ones\n\n```\ncode here\n```\n\nafter")),
             {});
        QWidget& shown = *text()->viewport();
        // A point of the code block's band left of its text (its copy button is right).
        const auto bandPoint = [&] {
            // Finds the block by its text, so the fence lines around it do not have to be counted.
            // The layout's coordinates are those of the document, hence the scroll position is
            // taken off to get a point in the viewport.
            for (QTextBlock b = text()->document()->begin(); b.isValid(); b = b.next())
                if (b.text() == QStringLiteral("code here")) {
                    const QRectF r = text()->document()->documentLayout()->blockBoundingRect(b);
                    return QPoint(int(r.left()) + 1, int(r.center().y()) - text()->verticalScrollBar()->value());
                }
            // Outside any image, so the check on the band's position fails if the block is not
            // found.
            return QPoint(-1, -1);
        };
        struct Step {
            core::ThemePreference preference;
            bool dark;
        };
        // Light comes twice, so the way back from dark is tested as well as the way there.
        for (const Step step : {Step{core::ThemePreference::light, false}, Step{core::ThemePreference::dark, true},
                                Step{core::ThemePreference::light, false}}) {
            // Only the setting is written. The appearance object has to notice it and carry the
            // change to the editor that is already open.
            core::storeThemePreference(look, step.preference);
            notesEditorTurn();
            QRgb behind = 0;
            // 4.5 to 1 is the least contrast WCAG asks for normal text at level AA.
            EXPECT_GE(notesContrast(shown, &behind), 4.5) << core::rawValue(step.preference).toStdString();
            EXPECT_EQ(qGray(behind) < 128, step.dark) << core::rawValue(step.preference).toStdString();
            // The code block stands on a band of its own, not the editor's background.
            const QImage shot = shown.grab().toImage();
            const QPoint band = bandPoint();
            ASSERT_TRUE(shot.rect().contains(band));
            EXPECT_EQ(shot.pixel(band) | 0xFF000000, core::theme::palette::surface.resolve().rgb())
                << core::rawValue(step.preference).toStdString();
            // Together with the check above this rules out a band that merely has the same colour
            // as the background.
            EXPECT_NE(shot.pixel(band) | 0xFF000000, behind) << core::rawValue(step.preference).toStdString();
            EXPECT_EQ(view.notesEditor()->coordinator()->appearance(),
                      step.dark ? core::theme::Appearance::dark : core::theme::Appearance::light);
        }
    }
    QApplication::setPalette(before);
}

// ---- the bottom overlay

TEST(BottomOverlay, ThePanelHeightFollowsTheWindowWithinItsBounds) {
    // 500 gives the lower bound and 1400 the upper one; 800 lies between them, where the height
    // follows the window.
    EXPECT_EQ(ui::sessiondetail::panelHeight(500), 280);
    EXPECT_EQ(ui::sessiondetail::panelHeight(800), 360);
    EXPECT_EQ(ui::sessiondetail::panelHeight(1400), 560);
}

TEST(BottomOverlay, TheRecordControlAndTheGeneratePillFollowTheInputs) {
    using ui::sessiondetail::RecordControlCase;
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    core::VirtualClock clock;
    SessionDetailView view(clock, zoom);
    sessions::Session s = uitest::noteAt(QStringLiteral("N"), 1);
    s.segments = {pageLine(0, QStringLiteral("hi"))};
    SessionDetailInputs in = inputsFor(s);
    in.isLive = true;
    view.setInputs(in);
    // The same control is looked at through all the changes below, since the overlay updates it
    // and does not build a new one.
    auto* record = view.overlay()->collapsed()->cluster()->record();
    EXPECT_EQ(record->currentCase(), RecordControlCase::stop);
    EXPECT_FALSE(record->isEnabled());  // no stop callback
    int stops = 0;
    in.onStop = [&] { ++stops; };
    // Changing the local inputs does not reach the page; each change needs another setInputs.
    view.setInputs(in);
    view.resize(700, 800);
    view.show();
    // A page seeded with a live note opens its panel. The control under test sits in the collapsed
    // bar, so the panel is closed before the click.
    view.setPanel(false);
    EXPECT_TRUE(record->isEnabled());
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    // isLive and the stop callback are both still set, so finishing has to win over stop and
    // switch the control off.
    in.isFinalizing = true;
    view.setInputs(in);
    EXPECT_EQ(record->currentCase(), RecordControlCase::finishing);
    EXPECT_EQ(record->accessibleName(), QStringLiteral("Finishing\u2026"));
    EXPECT_FALSE(record->isEnabled());

    // After the meeting: Resume when offered, else the toggle alone with a round hit area.
    in.isLive = in.isFinalizing = false;
    // With neither a stop nor a resume callback the control has nothing to offer and its case is
    // none; the callbacks decide this, not the note.
    in.onStop = nullptr;
    in.onResume = [] {};
    view.setInputs(in);
    EXPECT_EQ(record->accessibleName(), QStringLiteral("Resume"));
    in.onResume = nullptr;
    view.setInputs(in);
    EXPECT_EQ(record->currentCase(), RecordControlCase::none);
    auto* toggle = view.overlay()->collapsed()->cluster()->toggle();
    EXPECT_EQ(toggle->hoverShape().side, ui::sessiondetail::PillSegmentHover::Side::whole);
    // The point lies in the corner of the button's rectangle but outside the round shape, so it
    // must not count as a hit.
    EXPECT_FALSE(toggle->hitButton(QPoint(2, 2)));

    // "Generate notes": a finished meeting with lines and no summary, when it can be summarised.
    EXPECT_FALSE(ui::sessiondetail::showsGeneratePill(in, BodyMode::notes));
    // The one input that changes between the two checks: the note already has a line, has no
    // summary and is not live.
    in.canSummarize = true;
    EXPECT_TRUE(ui::sessiondetail::showsGeneratePill(in, BodyMode::notes));
    int asked = 0;
    in.onGenerateSummary = [&] { ++asked; };
    view.setInputs(in);
    ASSERT_TRUE(view.overlay()->generatePill()->isVisible());
    // One press does two things: it asks for the summary and turns the page to Summary, where its
    // progress can be seen.
    QTest::mouseClick(view.overlay()->generatePill(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(view.state().bodyMode, BodyMode::summary);
    // Each change breaks one condition and leaves the others met, so every one of them is shown to
    // be enough to hide the pill.
    for (auto change : std::vector<std::function<void(SessionDetailInputs&)>>{
             [](SessionDetailInputs& i) { i.isLive = true; }, [](SessionDetailInputs& i) { i.isSummarizing = true; },
             [](SessionDetailInputs& i) {
                 // The note in the inputs is const and shared with the original inputs, so a copy
                 // is edited and put in its place.
                 auto with = std::make_shared<sessions::Session>(*i.session);
                 with->summary = QStringLiteral("# S");
                 i.session = with;
             }}) {
        SessionDetailInputs other = in;
        change(other);
        EXPECT_FALSE(ui::sessiondetail::showsGeneratePill(other, BodyMode::notes));
    }
}

// Over the real state object: a finished note that could be summarised, its
// transcript open to the end. Nothing floats over the last line, also after
// the page is drawn again (any change of the note does it).
TEST_F(SessionDetailViewTest, NothingFloatsOverTheTranscriptsLastLine) {
    sessions::Session note = uitest::noteAt(QStringLiteral("Zoom"), 1);
    // Forty lines, 4 s apart, meant to be more than the panel can show at once, so that the last
    // one is reached by scrolling.
    for (int i = 0; i < 40; ++i) note.segments.push_back(pageLine(i * 4000, QStringLiteral("line %1").arg(i)));
    start({note});
    SessionDetailView& view = show(note.id);
    view.show();
    // Taken from the page as the state object filled them; only canSummarize is set, so that the
    // pill is visible before the panel opens.
    ui::sessiondetail::SessionDetailInputs in = view.inputs();
    in.canSummarize = true;
    view.setInputs(in);
    ASSERT_TRUE(view.overlay()->generatePill()->isVisible());
    view.setPanel(true);
    // The panel opens with an animation, and positions measured before it has ended would not be
    // the final ones.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.overlay()->panel()->progress() == 1.0; }));
    view.setInputs(in);  // drawn again with the panel open
    QCoreApplication::processEvents();
    auto* list = view.transcriptPanel()->list();
    // The scrolling is followed by a turn of the event loop, so that the row's rectangle is read
    // after pending layout work.
    list->scrollToLatest();
    QCoreApplication::processEvents();
    const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
    // The row's rectangle is given in the list's viewport. It is mapped into the page, as are the
    // floating widgets below, because rectangles from different widgets cannot be compared.
    const QRect lastLine(list->viewport()->mapTo(&view, list->visualRect(last).topLeft()),
                         list->visualRect(last).size());
    ASSERT_TRUE(lastLine.isValid());
    for (QWidget* floating :
         std::initializer_list<QWidget*>{view.overlay()->generatePill(), view.overlay()->collapsed()}) {
        // A hidden widget keeps its geometry but covers nothing, so it is left out.
        if (!floating->isVisible()) continue;
        const QRect over(floating->mapTo(&view, QPoint(0, 0)), floating->size());
        EXPECT_FALSE(over.intersects(lastLine)) << floating->objectName().toStdString();
    }
    EXPECT_FALSE(view.overlay()->generatePill()->isVisible()) << "the pill gives way to the open panel";
    view.setPanel(false);
    EXPECT_TRUE(view.overlay()->generatePill()->isVisible()) << "and comes back when it closes";
}

// The panel closes with its spring inside the overlay's mask, so every frame
// it draws is repainted over; once closed the mask lets the page show again.
TEST(BottomOverlay, TheClosingPanelStaysInsideTheMaskUntilItIsGone) {
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    core::VirtualClock clock;
    SessionDetailView view(clock, zoom);
    sessions::Session note = uitest::noteAt(QStringLiteral("N"), 1);
    note.segments = {pageLine(0, QStringLiteral("hi"))};
    view.setInputs(inputsFor(note));
    view.resize(700, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setPanel(true);
    // Closing starts from a fully open panel, so the values caught below belong to the closing
    // alone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.overlay()->panel()->progress() == 1.0; }));
    view.setPanel(false);
    // Held mid-close by the animation's own clock: a loaded machine can skip
    // frames past any window a wall-clock wait would try to catch.
    QVariantAnimation* spring = nullptr;
    // The overlay may own several animations; the one running directly after setPanel(false) is
    // the one that closes the panel.
    for (QVariantAnimation* a : view.overlay()->findChildren<QVariantAnimation*>())
        if (a->state() == QAbstractAnimation::Running) spring = a;
    ASSERT_TRUE(spring);
    // Paused, the animation no longer moves with real time. Setting its time in steps of 5 ms
    // moves the progress in small known steps until it lies between 0.02 and 0.6, clearly closing
    // but not yet gone.
    spring->pause();
    for (int t = 0; t <= spring->duration(); t += 5) {
        spring->setCurrentTime(t);
        const qreal p = view.overlay()->panel()->progress();
        if (p > 0.02 && p < 0.6) break;
    }
    const qreal held = view.overlay()->panel()->progress();
    ASSERT_TRUE(held > 0.02 && held < 0.6) << "caught while closing";
    // Kept as a value, since the panel's own geometry changes as it closes. Its centre is needed
    // again at the end to ask whether the mask still covers that place.
    const QRect closing = view.overlay()->panel()->geometry();
    ASSERT_FALSE(closing.isEmpty());
    EXPECT_TRUE(view.overlay()->mask().contains(closing)) << "the closing frames are inside the mask";
    spring->resume();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.overlay()->panel()->progress() == 0.0; }));
    // Lets a mask update that was queued by the last frame take effect before it is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.overlay()->mask().contains(closing.center())) << "closed: the page shows there again";
}

TEST(BottomOverlay, AClickInThisWindowClosesThePanelAndOneInAnotherDoesNot) {
    core::InMemorySettings settings;
    core::TextZoom zoom(settings);
    core::VirtualClock clock;
    SessionDetailView view(clock, zoom);
    view.setInputs(inputsFor(uitest::noteAt(QStringLiteral("N"), 1)));
    view.resize(700, 800);
    view.show();
    view.activateWindow();
    // The page has to be the active window first, so that the clicks below come from a settled
    // state.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Without a parent this is a window of its own, in the same application. A handler that sees
    // every click of the application has to tell the two windows apart.
    QWidget other;
    other.resize(200, 200);
    other.show();
    view.setPanel(true);
    ASSERT_TRUE(view.state().panelOpen);
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(view.state().panelOpen);
    // The title field is in the page's window but outside the panel, so this click counts as one
    // beside it.
    QTest::mouseClick(view.titleField(), Qt::LeftButton);
    EXPECT_FALSE(view.state().panelOpen);
}

TEST(BottomOverlay, TheBarsTakeTheWarningColourWhileNothingIsHeard) {
    capture::LiveAudioLevels levels;
    // A fixed value in place of chance, so the bars do not differ from run to run.
    levels.random = [] { return 0.5f; };
    ui::sessiondetail::LiveTranscriptWave wave(20);
    wave.setLevels(&levels);
    const QColor you = ui::common::color(core::theme::palette::wave::you);
    EXPECT_EQ(wave.barColors().first, you);
    // Nine chunks of pure silence on your own track, from 0 to 4 s in steps of half a second. The
    // times are passed in, so nothing has to wait.
    for (double at = 0; at <= 4; at += 0.5)
        levels.ingest(sessions::Session::Track::you, {0.0f}, at, levels.generation());
    // Makes sure that the levels have reached the silent state, so that a failure below points at
    // the wave and not at the levels.
    ASSERT_TRUE(levels.silentTooLong());
    const QColor warn = ui::common::color(core::theme::palette::wave::silentWarning);
    // Both colours of the pair turn, although the silence was fed to your track only.
    EXPECT_EQ(wave.barColors(), std::make_pair(warn, warn));
}

}  // namespace
