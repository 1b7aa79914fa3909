// The transcript panel of the note page over the real state object: the
// display lines and their diff, find, copy, the list's rows, scrolling and
// live lines, and naming a speaker from its badge.
#include "UiTestBed.h"
#include "app/SpeakerNames.h"
#include "core/TextZoom.h"
#include "sessions/PersonIdentity.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SpeakerLabels.h"
#include "sessions/TranscriptCopy.h"
#include "ui/common/Buttons.h"
#include "ui/main/NoteDetailInputs.h"
#include "ui/sessiondetail/BottomOverlay.h"
#include "ui/sessiondetail/NoteControls.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/sessiondetail/SpeakerRenameForm.h"
#include "ui/sessiondetail/StatsPopover.h"
#include "ui/sessiondetail/TranscriptDelegate.h"
#include "ui/sessiondetail/TranscriptLineModel.h"
#include "ui/sessiondetail/TranscriptLines.h"
#include "ui/sessiondetail/TranscriptListView.h"
#include "ui/sessiondetail/TranscriptPanel.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <random>
#include <thread>

namespace {

using sessions::Session;
using Track = sessions::Session::Track;
using ui::sessiondetail::TranscriptLineModel;
using ui::sessiondetail::TranscriptLines;
using ui::sessiondetail::TranscriptPanel;

// The end is put 1.5 s after the start, so the start of the next line alone sets the gap between
// two lines: starts of 1000 and 2600 leave 100 ms. Without a speaker name the label falls back on
// "You" or "Them" by track.
Session::Segment panelLine(Track track, std::int64_t startMs, const QString& text,
                           std::optional<std::int64_t> speakerId = std::nullopt, const QString& speaker = {}) {
    Session::Segment s;
    s.track = track;
    s.startMs = startMs;
    s.endMs = startMs + 1500;
    s.text = text;
    s.speakerId = speakerId;
    s.speaker = speaker.isEmpty() ? (track == Track::you ? QStringLiteral("You") : QStringLiteral("Them")) : speaker;
    return s;
}

// Far-side lines 20 s apart (never merged), texts as given.
std::vector<Session::Segment> spacedLines(const QStringList& texts) {
    std::vector<Session::Segment> out;
    // Even positions go to Track::them and odd ones to Track::you, so three texts start at 0,
    // 20000 and 40000 ms as them, you, them. A test that needs one side throughout has to build
    // its lines itself.
    for (qsizetype i = 0; i < texts.size(); ++i)
        out.push_back(panelLine(i % 2 ? Track::you : Track::them, 20000 * i, texts[i]));
    return out;
}

QStringList lineTexts(const std::vector<TranscriptLines::Line>& lines) {
    QStringList out;
    for (const auto& l : lines) out << l.text();
    return out;
}

// ---- the display lines

TEST(TranscriptLines, BuildFollowsTheFiveSteps) {
    // The two segments carry the same words 100 ms apart on opposite tracks, which is what makes
    // the microphone line an echo of the far side.
    const Session::Segment them = panelLine(Track::them, 10000, QStringLiteral("we ship the release on friday"));
    Session::Segment echo = panelLine(Track::you, 10100, QStringLiteral("we ship the release on friday"));
    // Speaker 1's first part runs from 40000 to 41500 ms and the second starts at 41600, so same
    // speaker, same track and a 100 ms gap make them mergeable.
    const Session::Segment first =
        panelLine(Track::them, 40000, QStringLiteral("First part"), 1, QStringLiteral("Dana"));
    const Session::Segment second =
        panelLine(Track::them, 41600, QStringLiteral("and the rest."), 1, QStringLiteral("Dana"));
    // This line sits on the far-side track without a speaker id, under the bare label "ana". It
    // turns into the user's own line just in the case that passes "ana" as the handle, so the
    // track expected there differs from the one stored here.
    Session::Segment mine =
        panelLine(Track::them, 70000, QStringLiteral("my own words"), std::nullopt, QStringLiteral("ana"));
    // The last two fields are the expected result: texts and tracks run in parallel, one entry for
    // each display line, in display order.
    struct Case {
        const char* name;
        std::vector<Session::Segment> segments;
        std::optional<QString> handle;
        TranscriptLines::Hypotheses hypotheses;
        TranscriptLines::Starts starts;
        QStringList texts;
        std::vector<Track> tracks;
    };
    // The two live-line cases share their segments and hypotheses and differ in the starts alone.
    // With no start both live lines get the same position and the user's wins the tie; with 10.5
    // given for the far side, that line comes before the user's, which still counts as 1 s after
    // the latest.
    const std::vector<Case> cases{
        {"an echoing microphone line dropped", {them, echo}, {}, {}, {}, {them.text}, {Track::them}},
        {"neighbours merged", {first, second}, {}, {}, {}, {QStringLiteral("First part and the rest.")}, {Track::them}},
        {"a hypothesis echoing the far side dropped",
         {them},
         {},
         {{Track::you, QStringLiteral("we ship the release on friday")}},
         {},
         {them.text},
         {Track::them}},
        {"a hypothesis its own track settled dropped",
         {them},
         {},
         {{Track::them, QStringLiteral("we ship the release on friday")}},
         {},
         {them.text},
         {Track::them}},
        {"live lines without starts, both 1 s after the latest: the user's first",
         {them},
         {},
         {{Track::you, QStringLiteral("mine")}, {Track::them, QStringLiteral("theirs")}},
         {},
         {them.text, QStringLiteral("mine"), QStringLiteral("theirs")},
         {Track::them, Track::you, Track::them}},
        {"a live line without a start 1 s after the latest: after an earlier one",
         {them},
         {},
         {{Track::you, QStringLiteral("mine")}, {Track::them, QStringLiteral("theirs")}},
         {{Track::them, 10.5}},
         {them.text, QStringLiteral("theirs"), QStringLiteral("mine")},
         {Track::them, Track::them, Track::you}},
        {"a label that is the user's own handle is the user's side",
         {mine},
         QStringLiteral("ana"),
         {},
         {},
         {mine.text},
         {Track::you}},
    };
    for (const Case& c : cases) {
        const std::vector<TranscriptLines::Line> lines =
            TranscriptLines::build(c.segments, c.handle, c.hypotheses, c.starts);
        EXPECT_EQ(lineTexts(lines), c.texts) << c.name;
        std::vector<Track> tracks;
        for (const auto& l : lines) tracks.push_back(l.track());
        EXPECT_EQ(tracks, c.tracks) << c.name;
    }
}

// The model after any run of changes holds what a fresh one would, row for row,
// and its signals keep every view consistent.
TEST(TranscriptLines, TheDiffedModelEqualsAFreshOne) {
    // The fixed seed makes the run of 300 changes the same each time, so a step number printed by
    // a failure can be reproduced. Adding or reordering a draw changes every later step.
    std::mt19937 random(54);
    std::vector<Session::Segment> segments;
    TranscriptLines::Hypotheses hypotheses;
    TranscriptLineModel diffed;
    std::shared_ptr<const std::vector<TranscriptLines::Line>> shown;
    // In Fatal mode the tester aborts the process at the first inconsistent signal or index,
    // rather than recording a failure. It is declared after the model it watches and so is
    // destroyed before it.
    QAbstractItemModelTester tester(&diffed, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Each row becomes one string of id, text, speaker and stamp, so two models can be compared as
    // lists. Rows that are no line have a null lineAt(), and a live line has no segment, hence the
    // two checks. Row 0 is the consent line, so line n is in row n + 1 and the stamp is asked for
    // with r - 1.
    const auto rows = [](const TranscriptLineModel& m) {
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) {
            const TranscriptLineModel::Line* l = m.lineAt(r);
            out << m.data(m.index(r), TranscriptLineModel::IdRole).toString() + QLatin1Char('|') +
                       m.data(m.index(r)).toString() + QLatin1Char('|') +
                       (l && l->segment() ? l->segment()->speaker : QString()) +
                       (l && m.isStamped(std::size_t(r - 1)) ? QStringLiteral("|stamped") : QString());
        }
        return out;
    };
    for (int step = 0; step < 300; ++step) {
        // One of four changes is drawn: append a line, rename a speaker, lengthen a live line or
        // clear the live lines. Until three segments exist every step appends, whatever was drawn,
        // so the other changes start from a list with something in it.
        const int op = int(random() % 4);
        if (op == 0 || segments.size() < 3) {
            // The speaker is drawn in a statement of its own. C++ leaves the evaluation order of
            // function arguments open, so two draws inside the call below could come out
            // differently from one compiler to another.
            const auto speaker = std::int64_t(random() % 3);
            segments.push_back(panelLine(random() % 2 ? Track::you : Track::them, std::int64_t(segments.size()) * 5000,
                                         QStringLiteral("line %1").arg(step), speaker,
                                         sessions::SpeakerLabels::placeholder(speaker)));
        } else if (op == 1) {
            sessions::SpeakerLabels::rename(std::int64_t(random() % 3), QStringLiteral("Name %1").arg(step), segments);
        } else if (op == 2) {
            hypotheses[random() % 2 ? Track::you : Track::them] += QStringLiteral(" word%1").arg(step);
        } else {
            hypotheses.clear();
        }
        // The confirmed lines are built anew from the segments at each step. The same result then
        // feeds both models, so a difference between them can come from the diff alone.
        auto built = std::make_shared<TranscriptLines::Confirmed>(TranscriptLines::confirmed(segments, std::nullopt));
        // This shared pointer points at the lines inside the built object but shares ownership of
        // the whole object. Nothing is copied, and the lines stay alive for as long as somebody
        // holds the pointer, even after the next step has replaced it.
        const std::shared_ptr<const std::vector<TranscriptLines::Line>> confirmed(built, &built->lines);
        // Every other step, as the panel does, with the unchanged head of the lines shown now given.
        TranscriptLineModel::Known known;
        // On even steps the model is told which lines it holds and how many at the head are
        // unchanged; on odd steps it gets an empty value. Both ways of calling setLines()
        // therefore run on the same growing history.
        if (shown && step % 2 == 0) known = {shown, TranscriptLineModel::sameHead(*shown, *confirmed)};
        diffed.setLines(confirmed, TranscriptLines::live(*built, hypotheses, {}), known);
        // This must follow setLines(): the known head is measured against what the model held
        // before the change, so moving it up would compare the new lines with themselves.
        shown = confirmed;
        TranscriptLineModel fresh;
        fresh.setLines(confirmed, TranscriptLines::live(*built, hypotheses, {}));
        ASSERT_EQ(rows(diffed), rows(fresh)) << "step " << step;
    }
}

// ---- the page over the real state object

struct PanelBed : uitest::UiTestBed {
    std::unique_ptr<ui::sessiondetail::SessionDetailView> page;
    // The note that refresh() draws. The sessionUpdated handler compares against it, so updates to
    // other stored notes do not touch the page.
    QString shownID;
    // The person id last handed to the window's openPerson action, which stands in for opening
    // another page.
    QString openedPerson;

    // The page is created and connected on the first call; later calls change the note and refresh
    // the same page, so its size and open panel carry over between notes. The state object is used
    // at once, so start() has to come first.
    ui::sessiondetail::SessionDetailView& show(const QString& id) {
        if (!page) {
            page = std::make_unique<ui::sessiondetail::SessionDetailView>(clock, *zoom);
            page->resize(700, 900);
            const auto again = [this] { refresh(); };
            // The page is the context object of these connections, so they end with it. Without
            // that a late signal could call refresh() on a page already destroyed.
            QObject::connect(&state->library(), &app::Library::sessionUpdated, page.get(), [this](const QString& id) {
                if (id == shownID) refresh();
            });
            QObject::connect(&state->live(), &app::LiveMeeting::activeSessionChanged, page.get(), again);
            QObject::connect(&state->live(), &app::LiveMeeting::liveHypothesesChanged, page.get(), again);
        }
        shownID = id;
        refresh();
        return *page;
    }
    void refresh() {
        // While the shown note is the one being recorded, the live snapshot is taken instead of
        // the library's, so that lines delivered during the meeting reach the page. For any other
        // note the library is asked by id.
        app::SessionSnapshot note = state->live().activeSession() && state->live().activeSession()->id == shownID
                                        ? state->live().activeSession()
                                        : state->library().session(shownID);
        ui::main::NoteWindowActions window;
        window.openPerson = [this](const QString& personID) { openedPerson = personID; };
        page->setInputs(ui::main::noteDetailInputs(ui::main::notePageParts(*state), note, window));
    }
    TranscriptPanel& panel() { return *page->transcriptPanel(); }
    TranscriptLineModel& model() { return *panel().model(); }
    ui::sessiondetail::TranscriptListView& list() { return *panel().list(); }
    // Shows the page with its panel open and the lines built.
    TranscriptPanel& open(const QString& id) {
        // The inputs are set before the page becomes visible and before the panel opens, as the
        // lines are built on the opening. Settling last means that a test can read rows and
        // geometry as soon as this returns.
        show(id);
        page->show();
        page->overlay()->setPanel(true, false);
        settleBuild();
        return panel();
    }
    void settleBuild() {
        // Waiting covers both building and loading, since the rows are not final until both have
        // ended. The extra rounds give the list time to handle queued work before positions are
        // read. A timeout is recorded as a failure, but the test carries on because this is an
        // EXPECT.
        EXPECT_TRUE(testsupport::waitUntil([this] { return !panel().isBuilding() && !panel().isLoading(); }));
        for (int i = 0; i < 3; ++i) settle();
    }
    // Keys are added to whatever the field already holds, so a test that searches a second time
    // clears the field first.
    void typeFind(const QString& query) {
        panel().startFind();
        QTest::keyClicks(panel().findField(), query);
    }
    // A hidden counter reads as an empty string, so comparing with QString() checks that no count
    // is shown.
    QString counter() { return panel().findCounter()->isVisible() ? panel().findCounter()->text() : QString(); }
    // A stored note with these lines.
    QString storeNote(std::vector<Session::Segment> lines, const std::function<void(Session&)>& more = {}) {
        Session note = uitest::noteAt(QStringLiteral("Plan"), 1);
        note.segments = Session::Transcript(std::move(lines));
        if (more) more(note);
        notes.push_back(note);
        return note.id;
    }
    std::vector<Session> notes;
};

struct TranscriptPanelTest : ::testing::Test, PanelBed {};

// "budget" occurs once in the first line and twice in the third, which gives the three matches
// that the counter steps through. The lines with "aaaa" and "Résumé" are there for overlapping
// matches and for accents.
TEST_F(TranscriptPanelTest, FindCountsStepsWrapsAndEnds) {
    const QString id = storeNote(spacedLines({QStringLiteral("budget first"), QStringLiteral("no match here"),
                                              QStringLiteral("the budget and the budget"), QStringLiteral("aaaa"),
                                              QStringLiteral("Résumé and RESUME")}));
    start(notes);
    TranscriptPanel& p = open(id);
    EXPECT_TRUE(p.findButton()->isVisible());

    typeFind(QStringLiteral("   "));  // only spaces: like no query
    EXPECT_EQ(counter(), QString());
    EXPECT_FALSE(p.nextMatch()->isEnabled());
    EXPECT_FALSE(p.previousMatch()->isEnabled());

    p.findField()->clear();
    typeFind(QStringLiteral("budget"));
    EXPECT_EQ(counter(), QStringLiteral("1/3"));
    EXPECT_EQ(p.findCounter()->accessibleName(), QStringLiteral("1/3"));
    QTest::keyClick(p.findField(), Qt::Key_Return);
    EXPECT_EQ(counter(), QStringLiteral("2/3"));
    // From 2/3 the first of these two presses reaches 3/3 and the second passes the end, back to
    // the first match.
    QTest::keyClick(p.findField(), Qt::Key_Return);
    QTest::keyClick(p.findField(), Qt::Key_Return);
    EXPECT_EQ(counter(), QStringLiteral("1/3"));  // wrapped
    QTest::mouseClick(p.previousMatch(), Qt::LeftButton);
    EXPECT_EQ(counter(), QStringLiteral("3/3"));
    QTest::mouseClick(p.nextMatch(), Qt::LeftButton);
    EXPECT_EQ(counter(), QStringLiteral("1/3"));

    // Replaces the query and returns each match as a pair of line index and offset within that
    // line's text. It is also called for its side effect alone, to set a query.
    const auto offsets = [&](const QString& query) {
        p.findField()->clear();
        QTest::keyClicks(p.findField(), query);
        std::vector<std::pair<std::size_t, qsizetype>> out;
        for (const auto& o : p.occurrences()) out.emplace_back(o.lineIndex, o.offset);
        return out;
    };
    // Matches may overlap: in "aaaa" the query "aa" is found at 0, 1 and 2, not just at 0 and 2.
    EXPECT_EQ(offsets(QStringLiteral("aa")), (std::vector<std::pair<std::size_t, qsizetype>>{{3, 0}, {3, 1}, {3, 2}}));
    // Case and accents are ignored, yet offsets count in the text as displayed: "Résumé" takes 6
    // characters and " and " 5, so the second match starts at 11.
    EXPECT_EQ(offsets(QStringLiteral("resume")), (std::vector<std::pair<std::size_t, qsizetype>>{{4, 0}, {4, 11}}));
    offsets(QStringLiteral("zebra"));
    EXPECT_EQ(counter(), QStringLiteral("0/0"));
    // Stepping with no matches has to leave the cursor at 0, as there is no count to wrap around.
    QTest::keyClick(p.findField(), Qt::Key_Return);
    EXPECT_EQ(counter(), QStringLiteral("0/0"));
    EXPECT_EQ(page->state().findCursor, 0);

    // Escape ends find completely: the query is dropped along with the capsule, so the next
    // startFind() opens an empty field instead of the old search.
    QTest::keyClick(p.findField(), Qt::Key_Escape);
    EXPECT_FALSE(page->state().isFinding);
    EXPECT_TRUE(page->state().findQuery.isEmpty());
    EXPECT_FALSE(p.findCapsule()->isVisible());
    EXPECT_TRUE(p.findButton()->isVisible());
    p.startFind();
    EXPECT_TRUE(p.findField()->text().isEmpty());

    QTest::keyClicks(p.findField(), QStringLiteral("budget"));
    QTest::mouseClick(p.hideButton(), Qt::LeftButton);  // "Hide transcript" ends find
    EXPECT_FALSE(page->state().panelOpen);
    EXPECT_FALSE(page->state().isFinding);
    EXPECT_TRUE(page->state().findQuery.isEmpty());
    EXPECT_FALSE(p.findCapsule()->isVisible());
}

TEST_F(TranscriptPanelTest, NothingIsBuiltBeforeTheFirstOpeningNorForANotesKeystrokeOrWhileClosed) {
    const QString id =
        storeNote({panelLine(Track::them, 1000, QStringLiteral("first"), 0, QStringLiteral("Speaker 1")),
                   panelLine(Track::them, 40000, QStringLiteral("second"), 1, QStringLiteral("Speaker 2"))});
    start(notes);
    show(id);
    // The page is visible here but its panel is still closed, so neither a build nor a load may
    // start and the model holds no lines.
    page->show();
    settle();
    EXPECT_FALSE(panel().isBuilding());
    EXPECT_FALSE(panel().isLoading());
    EXPECT_EQ(model().lineCount(), 0u);

    page->overlay()->setPanel(true, false);
    settleBuild();
    ASSERT_EQ(model().lineCount(), 2u);
    // The address of the first line serves as proof. If the republished note caused a rebuild, the
    // model would hold other line objects; the same address after settling shows that the old ones
    // were kept, which equal texts could not show.
    const TranscriptLineModel::Line* shown = &model().line(0);
    state->library().updateNotes(QStringLiteral("typed"), id);  // republishes the note
    EXPECT_FALSE(panel().isBuilding());
    settleBuild();
    EXPECT_EQ(&model().line(0), shown);

    page->overlay()->setPanel(false, false);
    // Unlike the typed notes above, a rename does change what the lines show. With the panel
    // closed that work still has to wait, so no build may be under way right after it.
    ASSERT_EQ(state->speakerNames().renameSpeaker(id, 0, QStringLiteral("Robin")), std::nullopt);
    EXPECT_FALSE(panel().isBuilding());  // closed: only marked stale
}

TEST_F(TranscriptPanelTest, LiveLinesAreFoundAndLosingMatchesKeepsOneCursor) {
    start();
    record();
    const QString id = state->live().activeSession()->id;
    // One confirmed line with a single "alpha", followed below by a live line with two, gives
    // three matches. The live line comes after the confirmed one, so its line index is 1.
    state->live().deliverSegment(panelLine(Track::you, 1000, QStringLiteral("alpha one")));
    settle();
    state->live().setLiveHypotheses({{Track::them, QStringLiteral("beta alpha gamma alpha")}});
    TranscriptPanel& p = open(id);
    typeFind(QStringLiteral("alpha"));
    EXPECT_EQ(counter(), QStringLiteral("1/3"));
    ASSERT_EQ(p.occurrences().size(), 3u);
    EXPECT_EQ(p.occurrences()[2].lineIndex, 1u);  // in the live line
    QTest::keyClick(p.findField(), Qt::Key_Return);
    QTest::keyClick(p.findField(), Qt::Key_Return);
    EXPECT_EQ(counter(), QStringLiteral("3/3"));
    // The live line loses its matches: the counter, the colour and the next step follow the last match.
    state->live().setLiveHypotheses({{Track::them, QStringLiteral("something else")}});
    settle();
    EXPECT_EQ(counter(), QStringLiteral("1/1"));
    // The cursor stood on the third match, index 2, when two of the three went away. It is brought
    // back to the last one left, index 0, and a further step wraps onto that same match.
    EXPECT_EQ(p.effectiveCursor(), 0);
    QTest::keyClick(p.findField(), Qt::Key_Return);
    EXPECT_EQ(counter(), QStringLiteral("1/1"));
}

TEST_F(TranscriptPanelTest, CopyIsOfferedWithSegmentsAndCopiesWithTimecodesUntilTheTickGoes) {
    const QString withLines = storeNote(spacedLines({QStringLiteral("hello"), QStringLiteral("there")}),
                                        [](Session& note) { note.notes = QStringLiteral("Budget first"); });
    const QString without = storeNote({});
    start(notes);
    TranscriptPanel& p = open(without);
    EXPECT_FALSE(p.copyButton()->isVisible());
    EXPECT_EQ(p.copyButton()->accessibleName(), QStringLiteral("Copy the full transcript with timecodes"));
    // The page and its open panel are reused, so show() and a settled build are enough here; the
    // same button has to appear once the note has segments.
    show(withLines);
    settleBuild();
    ASSERT_TRUE(p.copyButton()->isVisible());
    QTest::mouseClick(p.copyButton(), Qt::LeftButton);
    settleBuild();
    // The expected text is made from the whole stored note rather than from the rows on screen, so
    // merging or dropping lines for display does not decide what is copied. The true asks for
    // timecodes.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sessions::transcriptForCopy(*state->wholeSession(withLines), true));
    EXPECT_TRUE(page->state().didCopyTranscript);
    EXPECT_EQ(p.copyButton()->symbol(), QStringLiteral("checkmark"));
    // The clock is the test's own, so no real time passes. The tick lasts 1.5 s: it still stands
    // at 1400 ms and is gone at 1600.
    clock.advance(1400);
    EXPECT_TRUE(page->state().didCopyTranscript);
    clock.advance(200);
    EXPECT_FALSE(page->state().didCopyTranscript);
    EXPECT_EQ(p.copyButton()->symbol(), QStringLiteral("doc.on.doc"));

    // The actions menu's copy 1 s after the panel's: one reset, 1.5 s after the later copy, for both ticks.
    QTest::mouseClick(p.copyButton(), Qt::LeftButton);
    // Counted from the panel's copy, the menu's comes at 1000 ms. At 2000 ms the first copy's own
    // 1.5 s have run out, yet its tick stays, because the later copy moved the shared reset to
    // 2500 ms.
    clock.advance(1000);
    page->controls()->copyNotes();
    EXPECT_TRUE(page->state().didCopyFromMenu);
    clock.advance(1000);
    EXPECT_EQ(p.copyButton()->symbol(), QStringLiteral("checkmark"));
    clock.advance(500);
    EXPECT_FALSE(page->state().didCopyFromMenu);
    EXPECT_FALSE(page->state().didCopyTranscript);
    EXPECT_EQ(p.copyButton()->symbol(), QStringLiteral("doc.on.doc")) << "the icon follows the shared reset";
}

TEST_F(TranscriptPanelTest, TheStatisticsIconsOpenAndCloseTheControlsPopoversUnderThemselves) {
    const QString id = storeNote(spacedLines({QStringLiteral("hello")}));
    start(notes);
    // The page fits the screen, so a popover has room below its icon.
    show(id);
    // show() creates the page at 700 by 900, so the smaller height is set after it. The open()
    // that follows finds the page already there and keeps this size.
    page->resize(700, 520);
    TranscriptPanel& p = open(id);
    // No account is listed for developer access in the tests: the icon is shown here as it would be for one.
    p.developerButton()->show();
    settle();
    // The popover and its flag are functions rather than values, as both have to be read after a
    // click: what they return at the time the table is made says nothing about the open state.
    struct Case {
        const char* name;
        ui::common::IconButton* icon;
        std::function<ui::sessiondetail::StatsPopover*()> popover;
        std::function<bool()> flag;
    };
    const std::vector<Case> cases{
        {"sound settings and stats", p.statsButton(), [this] { return page->controls()->statsPopover(); },
         [this] { return page->state().showStats; }},
        {"developer diagnostics", p.developerButton(), [this] { return page->controls()->devStatsPopover(); },
         [this] { return page->state().showDevStats; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.icon->isVisible());
        QTest::mouseClick(c.icon, Qt::LeftButton);
        settle();
        ui::sessiondetail::StatsPopover* popover = c.popover();
        ASSERT_NE(popover, nullptr);
        EXPECT_TRUE(popover->isVisible());
        EXPECT_TRUE(c.flag());
        // Both rectangles are in screen coordinates, as the popover's frame is not relative to the
        // icon's parent. QRect's bottom() is the last row of pixels inside, so a popover whose top
        // is 1 to 12 pixels further down passes as just below.
        const QRect icon(c.icon->mapToGlobal(QPoint(0, 0)), c.icon->size());
        const QRect shown = popover->frameGeometry();
        EXPECT_GT(shown.top(), icon.bottom()) << "below its icon";
        EXPECT_LE(shown.top(), icon.bottom() + 12) << "just below its icon";
        EXPECT_LE(shown.left(), icon.left());
        EXPECT_GE(shown.right(), icon.right()) << "over its icon's column";
        EXPECT_LE(shown.right(), page->frameGeometry().right()) << "kept over the window";
        // The same icon closes what it opened. The flag is checked along with the visibility, so
        // the page state cannot go on saying that a popover is open after it has gone.
        QTest::mouseClick(c.icon, Qt::LeftButton);
        settle();
        EXPECT_FALSE(popover->isVisible());
        EXPECT_FALSE(c.flag());
    }
}

TEST_F(TranscriptPanelTest, TheDeveloperIconNeedsAListedAccount) {
    start({}, true);  // user-1, ana@example.com
    const QSet<QString> none;
    // Either list is enough by itself, the first holding identifiers and the second e-mail
    // addresses, and with no account the answer is no even when the identifier is listed.
    EXPECT_FALSE(TranscriptPanel::showsDeveloperIcon(nullptr, {QStringLiteral("user-1")}, none));
    EXPECT_TRUE(TranscriptPanel::showsDeveloperIcon(account.get(), {QStringLiteral("user-1")}, none));
    EXPECT_TRUE(TranscriptPanel::showsDeveloperIcon(account.get(), none, {QStringLiteral("ana@example.com")}));
    EXPECT_FALSE(TranscriptPanel::showsDeveloperIcon(account.get(), {QStringLiteral("user-2")}, none));

    // An account without an e-mail address qualifies only through its identifier.
    core::Json claims = core::Json::object();
    // The claims hold an identifier and an expiry one day, 86400 s, after the test's noon, and
    // leave out an e-mail address. The missing claim is what this second account is for.
    claims["userId"] = "user-1";
    claims["exp"] = uitest::localNoon().unixSeconds() + 86400.0;
    // Tokens of this form use the URL-safe Base64 alphabet without the trailing padding, which is
    // not Qt's default encoding.
    const auto b64 = [](const QByteArray& b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QString token =
        QString::fromLatin1(b64(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                            b64(QByteArray::fromStdString(core::json::dumpCompact(claims))) + ".c2ln");
    account::AccountManager::Dependencies deps;
    deps.clock = &clock;
    account::AccountManager noEmail(std::make_shared<account::InMemoryTokenStore>(token),
                                    account::TokenServerClient(account::TokenServerConfig{}), deps);
    ASSERT_TRUE(noEmail.isSignedIn());
    EXPECT_TRUE(TranscriptPanel::showsDeveloperIcon(&noEmail, {QStringLiteral("user-1")}, none));
    EXPECT_FALSE(TranscriptPanel::showsDeveloperIcon(&noEmail, none, {QStringLiteral("ana@example.com")}));
}

TEST(TranscriptPanel, OnlyAnHttpsPrivacyPageIsOpened) {
    // Two things are needed for an address to be accepted, the https scheme and a host. The fifth
    // entry has the scheme but an empty host and is refused, and so is an empty address.
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("https://quillmere.ai/privacy"), true},
        {QStringLiteral("http://quillmere.ai/privacy"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("https:///privacy"), false},
        {QString(), false},
    };
    for (const auto& [address, opened] : cases)
        EXPECT_EQ(TranscriptPanel::privacyPageAddress(address).has_value(), opened) << address.toStdString();
}

// ---- the list

struct TranscriptListTest : ::testing::Test, PanelBed {};

TEST_F(TranscriptListTest, TheConsentLineLeadsAndTheEmptyMessageFollowsTheState) {
    const QString id = storeNote({});
    start(notes);
    open(id);
    // A note without lines still has three rows: the consent line, the message in place of the
    // lines, and the bottom marker. With lines, the first one takes the message's row 1.
    ASSERT_EQ(model().rowCount(), 3);
    EXPECT_EQ(model().kind(0), TranscriptLineModel::RowKind::consent);
    // The consent row holds a real widget, set into the list for its index, so its button is
    // looked up there by object name.
    auto* more = list().indexWidget(model().index(0))->findChild<QPushButton*>(QStringLiteral("learnMore"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->accessibleName(), QStringLiteral("Learn more \u203A"));
    EXPECT_EQ(model().data(model().index(1)).toString(), QStringLiteral("No transcript."));
    EXPECT_EQ(model().data(model().index(2), TranscriptLineModel::IdRole).toString(),
              QStringLiteral("transcript-bottom"));

    // The message depends on the inputs alone, so it is tried with a bare struct and no panel. The
    // live flag stays set while the model status goes from loading to failed to ready.
    ui::sessiondetail::SessionDetailInputs in;
    in.isLive = true;
    in.modelStatus = transcription::SttModelStatus::loadingModel();
    EXPECT_EQ(TranscriptPanel::emptyMessage(in),
              QStringLiteral("Preparing on-device model\u2026 recording continues and the transcript will catch up"));
    in.modelStatus = transcription::SttModelStatus::failed(QStringLiteral("no model file"));
    EXPECT_EQ(TranscriptPanel::emptyMessage(in), QStringLiteral("Transcription unavailable: no model file"));
    in.modelStatus = transcription::SttModelStatus::ready();
    EXPECT_EQ(TranscriptPanel::emptyMessage(in), QStringLiteral("Listening\u2026"));

    // Live, the message gives way to the first live line.
    record();
    const QString live = state->live().activeSession()->id;
    open(live);
    EXPECT_EQ(model().kind(1), TranscriptLineModel::RowKind::empty);
    state->live().setLiveHypotheses({{Track::them, QStringLiteral("hello")}});
    settleBuild();
    ASSERT_EQ(model().kind(1), TranscriptLineModel::RowKind::line);
    EXPECT_EQ(model().data(model().index(1)).toString(), QStringLiteral("hello"));
}

TEST_F(TranscriptListTest, StampsBadgesAndColours) {
    // Two speakers with ids 0 and 5 alternate, at 5, 90, 130 and 260 s. The jump in the ids is
    // deliberate input: the colour and label of speaker 5 are checked below.
    std::vector<Session::Segment> lines{
        panelLine(Track::them, 5000, QStringLiteral("a"), 0, QStringLiteral("Speaker 1")),
        panelLine(Track::them, 90000, QStringLiteral("b"), 5, QStringLiteral("Speaker 6")),
        panelLine(Track::them, 130000, QStringLiteral("c"), 0, QStringLiteral("Speaker 1")),
        panelLine(Track::them, 260000, QStringLiteral("d"), 5, QStringLiteral("Speaker 6")),
    };
    const QString id = storeNote(lines);
    start(notes);
    open(id);
    ASSERT_EQ(model().lineCount(), 4u);
    std::vector<bool> stamped;
    // Line b comes 85 s after the stamp of a and gets none; c comes 125 s after that stamp and d
    // 130 s after c, and both get one. As c is just 40 s after b, the distance to the line before
    // does not decide it.
    for (int row = 1; row <= 4; ++row) stamped.push_back(!panel().delegate()->geometry(row).stamp.isEmpty());
    EXPECT_EQ(stamped, (std::vector<bool>{true, false, true, true}));  // 0:05, 2:10, 4:20; not 1:30
    EXPECT_TRUE(model().showLabels());
    EXPECT_FALSE(panel().delegate()->geometry(2).badge.isEmpty());
    EXPECT_EQ(model().data(model().index(2), Qt::AccessibleTextRole).toString(), QStringLiteral("Speaker 6: b"));
    const TranscriptLineModel::Line& five = *model().lineAt(2);
    // The second argument says whether labels are shown. With them a far-side line takes a
    // speaker's colour; without them it falls back on the one colour of the far side.
    EXPECT_EQ(ui::sessiondetail::transcriptBubbleFill(five, true),
              ui::common::color(core::theme::palette::bubbleSpeakers[1]));
    EXPECT_EQ(ui::sessiondetail::transcriptBubbleFill(five, false),
              ui::common::color(core::theme::palette::bubbleThem));
    const auto live = TranscriptLineModel::Line::hypothesis(Track::you, QStringLiteral("live"));
    // A live line is filled translucently, even on the user's side. QColor stores alpha as an
    // integer, so 0.55 does not come back exactly and needs a tolerance.
    EXPECT_NEAR(ui::sessiondetail::transcriptBubbleFill(live, true).alphaF(), 0.55, 0.01);
}

TEST_F(TranscriptListTest, ScrollingUpShowsTheJumpButtonWhichJumpsToTheEnd) {
    QStringList texts;
    for (int i = 0; i < 200; ++i) texts << QStringLiteral("line number %1 with a few words in it").arg(i);
    const QString id = storeNote(spacedLines(texts));
    start(notes);
    open(id);
    QScrollBar* bar = list().verticalScrollBar();
    // This has to hold for the checks after it to mean anything: with a list that fits its
    // viewport, value and maximum are both 0 and "at the end" would pass by itself.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());  // opened at the end
    auto* jump = list().jumpButton();
    EXPECT_FALSE(jump->isVisible());
    bar->setValue(bar->maximum() - 25);
    // The fade runs in real time, not on the test's clock, so the test waits for its length plus
    // 60 ms before it expects full opacity.
    QTest::qWait(ui::sessiondetail::JumpToLatestButton::kFadeMs + 60);
    EXPECT_TRUE(jump->isVisible());
    EXPECT_DOUBLE_EQ(jump->opacity(), 1.0);
    EXPECT_TRUE(page->state().transcriptScrolledUp);
    EXPECT_EQ(jump->accessibleName(), QStringLiteral("Scroll to the latest"));
    QTest::mouseClick(jump, Qt::LeftButton, {}, jump->rect().center());
    EXPECT_EQ(bar->value(), bar->maximum());  // at once, no animation
    EXPECT_FALSE(page->state().transcriptScrolledUp);

    // Closing and reopening lands at the end.
    bar->setValue(0);
    page->overlay()->setPanel(false, false);
    page->overlay()->setPanel(true, false);
    settleBuild();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TranscriptListTest, CopyOfAMergedLineAndStepsThroughMatchesCentreEach) {
    // The first part ends at 2500 ms and the rest starts at 2600, so the two become one display
    // line in row 1. Copying that row has to give the joined text, not one segment's.
    std::vector<Session::Segment> lines = {
        panelLine(Track::them, 1000, QStringLiteral("First part"), 1, QStringLiteral("Dana")),
        panelLine(Track::them, 2600, QStringLiteral("and the rest."), 1, QStringLiteral("Dana")),
    };
    // The targets stand at 20, 70 and 120 of 150, far from each other and from both ends. Each
    // step therefore has to scroll, and there is enough list above and below for the match to
    // reach the middle.
    for (int i = 0; i < 150; ++i)
        lines.push_back(panelLine(i % 2 ? Track::you : Track::them, 30000 + 20000 * i,
                                  i == 20 || i == 70 || i == 120 ? QStringLiteral("the target line")
                                                                 : QStringLiteral("filler %1").arg(i)));
    const QString id = storeNote(lines);
    start(notes);
    open(id);
    std::unique_ptr<QMenu> menu = list().menuForRow(1);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);  // with a badge: Copy, Rename speaker…
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Rename speaker\u2026"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("First part and the rest."));

    typeFind(QStringLiteral("target"));
    for (int step = 0; step < 3; ++step) {
        // The row is looked up from the current match: its line index is turned into a model row,
        // which lies one further down because of the consent line. The first pass checks the match
        // chosen on typing, and each Return prepares the next pass.
        const std::size_t line = panel().occurrences()[std::size_t(panel().effectiveCursor())].lineIndex;
        const QRect row = list().visualRect(model().index(TranscriptLineModel::rowOfLine(line)));
        EXPECT_NEAR(row.center().y(), list().viewport()->height() / 2, 2) << step;
        QTest::keyClick(panel().findField(), Qt::Key_Return);
    }
}

TEST_F(TranscriptListTest, LinesDeliveredFromAWorkerAppearInOrderAndAGrowingLiveLineStaysOneRow) {
    start();
    record();
    const QString id = state->live().activeSession()->id;
    open(id);
    // The segments are handed over from another thread while the panel belongs to this one. The
    // join makes sure that all five have been delivered before the wait below starts, in which
    // this thread takes them in.
    std::thread worker([this] {
        for (int i = 0; i < 5; ++i)
            state->live().deliverSegment(
                panelLine(i % 2 ? Track::you : Track::them, 20000 * i, QStringLiteral("delivered %1").arg(i)));
    });
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([this] {
        settleBuild();
        return model().lineCount() == 5;
    }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(model().data(model().index(i + 1)).toString(), QStringLiteral("delivered %1").arg(i));
    state->live().setLiveHypotheses({{Track::them, QStringLiteral("growing")}});
    settleBuild();
    // Counted with the live line already present: consent line, five delivered lines, live line
    // and bottom marker. The spies are created after that too, so they see the growth of the live
    // line and not its arrival.
    const int rows = model().rowCount();
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
    state->live().setLiveHypotheses({{Track::them, QStringLiteral("growing longer")}});
    settleBuild();
    EXPECT_EQ(model().rowCount(), rows);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_GE(changed.count(), 1);
    // The bottom marker is the last row, so the live line is at rows - 2.
    EXPECT_EQ(model().data(model().index(rows - 2)).toString(), QStringLiteral("growing longer"));
}

TEST_F(TranscriptListTest, AtTheEndTheListStaysThereAsItsLastLineGrowsAndLinesArriveAndScrolledAwayItStays) {
    start();
    record();
    const QString id = state->live().activeSession()->id;
    for (int i = 0; i < 60; ++i)
        state->live().upsertSegment(panelLine(i % 2 ? Track::you : Track::them, 20000 * i,
                                              QStringLiteral("line number %1 with a few words in it").arg(i)));
    open(id);
    QScrollBar* bar = list().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), bar->maximum());
    // The user keeps talking: the words end the last line, which grows by a
    // row or two each time; then lines of their own.
    std::int64_t at = 20000 * 59;
    // Adding 1600 ms starts the new words 100 ms after the 1500 ms segment before them, on the
    // same track, so they join the last line. Adding 20000 leaves a gap too wide for that and
    // gives a row of its own.
    const auto say = [this, &at](int step, bool ownLine) {
        at += ownLine ? 20000 : 1600;
        state->live().upsertSegment(
            panelLine(Track::you, at, QStringLiteral("and then a few more words were spoken, step %1").arg(step)));
        settleBuild();
    };
    // Growing must not add rows, so this count is held through the first six steps. It ensures
    // that they test a taller last row and not new rows, which the three steps after them do.
    const int rows = model().rowCount();
    for (int step = 0; step < 6; ++step) {
        say(step, false);
        ASSERT_EQ(model().rowCount(), rows) << step;
        ASSERT_EQ(bar->value(), bar->maximum()) << step;
    }
    for (int step = 6; step < 9; ++step) {
        say(step, true);
        ASSERT_EQ(bar->value(), bar->maximum()) << step;
    }
    EXPECT_FALSE(list().jumpButton()->isShown());

    // Scrolled away, the rows on screen stay where they are.
    bar->setValue(bar->maximum() / 2);
    settle();
    // The row at the top edge and its exact position are remembered; the position may be negative
    // when the row is partly scrolled out. Comparing both shows a shift of a few pixels that the
    // row alone would hide.
    const QModelIndex top = list().indexAt(QPoint(0, 0));
    const int y = list().visualRect(top).top();
    // Steps 9 and 10 make the last line grow and step 11 adds a row, so both kinds of change
    // happen below the part of the list on screen.
    for (int step = 9; step < 12; ++step) say(step, step == 11);
    EXPECT_EQ(list().indexAt(QPoint(0, 0)), top);
    EXPECT_EQ(list().visualRect(top).top(), y);
    EXPECT_LT(bar->value(), bar->maximum());
}

TEST_F(TranscriptListTest, RowsStandWhereTheirHeightsPutThemAsALiveLineGrowsOnItsLinesAndOntoNewOnes) {
    start();
    record();
    const QString id = state->live().activeSession()->id;
    for (int i = 0; i < 40; ++i)
        state->live().upsertSegment(
            panelLine(i % 2 ? Track::you : Track::them, 20000 * i, QStringLiteral("line number %1").arg(i)));
    open(id);
    QScrollBar* bar = list().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // A few words at a time: mostly on the lines the live line has, now and then onto a new one.
    QString words = QStringLiteral("so");
    // The two counters prove that the loop met both cases: a step where the live row kept its
    // height and one where it grew. Without them a change of font or width could leave one case
    // untested unnoticed.
    int lastHeight = 0;
    int kept = 0;
    int grown = 0;
    for (int step = 0; step < 40; ++step) {
        words += QStringLiteral(" w%1").arg(step);
        state->live().setLiveHypotheses({{Track::them, words}});
        settleBuild();
        const int liveRow = model().rowCount() - 2;
        ASSERT_EQ(model().data(model().index(liveRow)).toString(), words) << step;
        // The walk starts from where row 0 really is, above the viewport when the list is at its
        // end, and then expects each row directly under the one before. QRect's bottom() is the
        // last pixel inside, hence the + 1.
        int y = list().visualRect(model().index(0)).top();
        for (int row = 0; row < model().rowCount(); ++row) {
            const QRect r = list().visualRect(model().index(row));
            ASSERT_EQ(r.top(), y) << "step " << step << " row " << row;
            // The height on screen is compared with the one the row asks for now, so a height kept
            // from before the live line wrapped would show up here.
            ASSERT_EQ(r.height(), list().sizeHintForIndex(model().index(row)).height())
                << "step " << step << " row " << row;
            y = r.bottom() + 1;
        }
        ASSERT_EQ(bar->value(), bar->maximum()) << step;
        const int height = list().visualRect(model().index(liveRow)).height();
        // The first step has no earlier height to compare with, so counting begins at the second.
        if (step > 0) ++(height == lastHeight ? kept : grown);
        lastHeight = height;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(grown, 0);
}

// ---- badges and the rename form

struct SpeakerBadgeTest : ::testing::Test, PanelBed {
    // Made for speaker 1, the one whose label twoSpeakers() sets, so an attribution passed there
    // belongs to rows 2 and 3.
    static sessions::SpeakerAttribution attribution(sessions::SpeakerAttribution::State state, const QString& name,
                                                    std::optional<QString> evidence = std::nullopt) {
        sessions::SpeakerAttribution a;
        a.speakerId = 1;
        a.name = name;
        a.state = state;
        a.source = sessions::SpeakerAttribution::Source::transcript;
        a.evidence = std::move(evidence);
        return a;
    }
    // Two far-side speakers; speaker 1 labelled as given.
    QString twoSpeakers(const QString& label, std::optional<sessions::SpeakerAttribution> a = {},
                        QStringList attendees = {}) {
        return storeNote({panelLine(Track::them, 1000, QStringLiteral("hello"), 0, QStringLiteral("Speaker 1")),
                          panelLine(Track::them, 30000, QStringLiteral("hi there"), 1, label),
                          panelLine(Track::them, 60000, QStringLiteral("and more"), 1, label)},
                         [a, attendees](Session& s) {
                             if (a) s.speakerAttributions = {*a};
                             s.attendees = attendees;
                         });
    }
    ui::sessiondetail::SpeakerRenameForm& form() { return *panel().renameForm(); }
};

TEST_F(SpeakerBadgeTest, AttributionsShapeTheBadgeAndTheForm) {
    using State = sessions::SpeakerAttribution::State;
    // An empty marker, heading, accept or dismiss text means that there is none: for the form's
    // parts a missing widget is read as an empty string below.
    struct Case {
        const char* name;
        std::optional<sessions::SpeakerAttribution> attribution;
        QString tooltip, marker, heading, accept, dismiss;
        bool personLink;
    };
    const std::vector<Case> cases{
        {"none", std::nullopt, QStringLiteral("Rename this speaker"), {}, {}, {}, {}, false},
        {"confirmed",
         attribution(State::confirmed, QStringLiteral("Dana")),
         QStringLiteral("Rename this speaker"),
         {},
         {},
         {},
         {},
         true},
        {"automatic with evidence",
         attribution(State::automatic, QStringLiteral("Dana"), QStringLiteral("said her name")),
         QStringLiteral("Named automatically: said her name"),
         QStringLiteral("\u2726\u2726\u2726"),
         QStringLiteral("Named automatically"),
         QStringLiteral("That's right"),
         {},
         true},
        {"suggested", attribution(State::suggested, QStringLiteral("Dana")),
         QStringLiteral("Might be Dana: click to decide"), QStringLiteral("\u00B7 Dana?"),
         QStringLiteral("Might be Dana"), QStringLiteral("Yes, Dana"), QStringLiteral("Not Dana"), false},
    };
    // Every case gets a note of its own, all stored before start() takes the collection, and
    // ids[i] belongs to cases[i].
    std::vector<QString> ids;
    for (const Case& c : cases) ids.push_back(twoSpeakers(QStringLiteral("Speaker 2"), c.attribution));
    start(notes);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const sessions::SpeakerAttribution* a = c.attribution ? &*c.attribution : nullptr;
        EXPECT_EQ(ui::sessiondetail::badgeTooltip(a), c.tooltip) << c.name;
        EXPECT_EQ(ui::sessiondetail::badgeMarker(a), c.marker) << c.name;
        open(ids[i]);
        panel().openRenameForm(2);
        ASSERT_TRUE(form().isVisible()) << c.name;
        EXPECT_EQ(form().title()->text(), QStringLiteral("Who is Speaker 2?")) << c.name;
        EXPECT_EQ(form().attributionHeading() ? form().attributionHeading()->text() : QString(), c.heading) << c.name;
        EXPECT_EQ(form().acceptButton() ? form().acceptButton()->text() : QString(), c.accept) << c.name;
        EXPECT_EQ(form().dismissButton() ? form().dismissButton()->text() : QString(), c.dismiss) << c.name;
        EXPECT_EQ(form().personLink() != nullptr, c.personLink) << c.name;
        if (form().personLink()) {
            // Following the link closes the form and passes on the person's identity, worked out
            // from the name alone as there is no e-mail address.
            QTest::mouseClick(form().personLink(), Qt::LeftButton);
            EXPECT_EQ(openedPerson, sessions::PersonIdentity::identity(QStringLiteral("Dana"), std::nullopt)) << c.name;
            EXPECT_FALSE(form().isVisible()) << c.name;
        }
        // Hiding the form by any route has to clear the badge id in the page state, otherwise the
        // page would still count a badge as being renamed. After a click on the link it is hidden
        // already.
        form().hide();
        EXPECT_FALSE(page->state().renamingBadgeID.has_value()) << c.name;
    }
}

TEST_F(SpeakerBadgeTest, TheFormSeedsItsFieldOffersSixInviteesAndMovesToASecondBadge) {
    QStringList invitees;
    // Eight invitees are given and six buttons expected, so the limit on suggestions is what gets
    // tested.
    for (const char* n : {"Ada", "Ben", "Cleo", "Dev", "Eli", "Fay", "Gus", "Hal"}) invitees << QString::fromLatin1(n);
    const QString placeholder = twoSpeakers(QStringLiteral("Speaker 2"), {}, invitees);
    const QString named = twoSpeakers(QStringLiteral("Robin"));
    start(notes);
    open(placeholder);
    // A click on the badge's rectangle opens the form for that line; a click on the bubble does not.
    const QRect row = list().visualRect(model().index(2));
    const ui::sessiondetail::TranscriptDelegate::RowGeometry parts = panel().delegate()->geometry(2);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, row.topLeft() + parts.bubble.center().toPoint());
    EXPECT_FALSE(form().isVisible());
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, row.topLeft() + parts.badge.center().toPoint());
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(page->state().renamingBadgeID, model().lineAt(2)->segment()->id);
    // A placeholder label such as "Speaker 2" is not offered as text to edit, and there is nothing
    // to reset. The note labelled "Robin" below shows the opposite: a filled field and a reset
    // button.
    EXPECT_TRUE(form().nameField()->text().isEmpty());
    EXPECT_FALSE(form().resetButton()->isVisibleTo(&form()));
    EXPECT_EQ(form().suggestionButtons().size(), 6u);
    // A second badge moves the form and seeds it again.
    panel().openRenameForm(1);
    EXPECT_EQ(form().title()->text(), QStringLiteral("Who is Speaker 1?"));
    EXPECT_EQ(form().content().speakerId, 0);
    EXPECT_EQ(page->state().renamingBadgeID, model().lineAt(1)->segment()->id);

    open(named);
    panel().openRenameForm(2);
    EXPECT_EQ(form().nameField()->text(), QStringLiteral("Robin"));
    EXPECT_TRUE(form().resetButton()->isVisibleTo(&form()));

    // Badge sizes follow the zoom step up to 6 and down to -3 and stay the same beyond: 9 gives
    // the size of 6 and -5 that of -3. Step 5 is still smaller than 6, so the upper limit is not
    // reached early.
    EXPECT_EQ(ui::sessiondetail::TranscriptLook::badgePixels(9), ui::sessiondetail::TranscriptLook::badgePixels(6));
    EXPECT_EQ(ui::sessiondetail::TranscriptLook::badgePixels(-5), ui::sessiondetail::TranscriptLook::badgePixels(-3));
    EXPECT_GT(ui::sessiondetail::TranscriptLook::badgePixels(6), ui::sessiondetail::TranscriptLook::badgePixels(5));
}

TEST_F(SpeakerBadgeTest, ARefusedNameKeepsTheFormOpenWithTheReason) {
    const QString id = twoSpeakers(QStringLiteral("Speaker 2"));
    start(notes);
    open(id);
    panel().openRenameForm(2);
    // "you" is a name the labels refuse. The form shows the very reason that the rule returns and
    // the page state holds it as well, so the form stays open for another try.
    QTest::keyClicks(form().nameField(), QStringLiteral("you"));
    QTest::keyClick(form().nameField(), Qt::Key_Return);
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().errorLabel()->text(), sessions::SpeakerLabels::rejection(QStringLiteral("you")).value());
    EXPECT_EQ(page->state().speakerNameError, sessions::SpeakerLabels::rejection(QStringLiteral("you")));
    form().nameField()->clear();
    QTest::keyClicks(form().nameField(), QStringLiteral("Robin"));
    QTest::mouseClick(form().saveButton(), Qt::LeftButton);
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(page->state().speakerNameError.has_value());
    // Saving closes the form at once, while the rows get the new name through a rebuild, so the
    // label is read after settling.
    settleBuild();
    EXPECT_EQ(model().lineAt(2)->segment()->speaker, QStringLiteral("Robin"));
}

TEST_F(SpeakerBadgeTest, AcceptingASuggestionRelabelsEveryLineAndReachesSQLite) {
    const QString id = twoSpeakers(QStringLiteral("Speaker 2"),
                                   attribution(sessions::SpeakerAttribution::State::suggested, QStringLiteral("Dana")));
    start(notes);
    open(id);
    // The form is opened from row 3, the second line of speaker 1, and row 2 has to change with
    // it: the name belongs to the speaker, not to the line clicked.
    panel().openRenameForm(3);
    ASSERT_NE(form().acceptButton(), nullptr);
    QTest::mouseClick(form().acceptButton(), Qt::LeftButton);
    EXPECT_FALSE(form().isVisible());
    settleBuild();
    EXPECT_EQ(model().lineAt(2)->segment()->speaker, QStringLiteral("Dana"));
    EXPECT_EQ(model().lineAt(3)->segment()->speaker, QStringLiteral("Dana"));
    // Pending writes have to be on disk before a second store opens the same directory. That store
    // shares no memory with the state object, so what it loads shows what was really saved.
    state->flushJournal();
    sessions::SQLiteSessionStore fresh(dir.path(), clock);
    const std::optional<Session> stored = fresh.load(id);
    ASSERT_TRUE(stored && stored->hasTranscript());
    // Counting the lines keeps the loop from passing on a note where speaker 1 has none; the two
    // lines of that speaker are expected, and speaker 0's is skipped.
    int relabelled = 0;
    for (const Session::Segment& seg : stored->segments) {
        if (seg.speakerId != 1) continue;
        EXPECT_EQ(seg.speaker, QStringLiteral("Dana"));
        ++relabelled;
    }
    EXPECT_EQ(relabelled, 2);
}

}  // namespace
