// The notes list: its rows by day with the live note on top, the preview
// line, the kind square and the time's day-half marker, and how changes reach
// it: an edit redraws one row and never resets the list.
#include "UiTestBed.h"
#include "app/NotePreview.h"
#include "support/PrintQString.h"
#include "ui/main/NoteRowLook.h"
#include "ui/main/NotesListModel.h"
#include "ui/main/NotesListView.h"

#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using ui::main::ListRow;
using ui::main::NotesListModel;

// Turns each row into one marked string, so a test can compare order, grouping and the live flag
// in a single list: "# " for a header, "* " for the live note, "- " for a stored one. Note rows
// are read through their session pointer, so it must be set on them; the other kinds use the row's
// own text or a fixed phrase.
QStringList describeRows(const NotesListModel& model) {
    QStringList out;
    for (const ListRow& r : model.rows()) {
        switch (r.kind) {
        case ListRow::Kind::header: out << QStringLiteral("# ") + r.text; break;
        case ListRow::Kind::note:
            out << (r.live ? QStringLiteral("* ") : QStringLiteral("- ")) + r.session->title;
            break;
        case ListRow::Kind::emptyHistory: out << QStringLiteral("(no notes yet)"); break;
        case ListRow::Kind::emptySearch: out << QStringLiteral("(no match: ") + r.text + QLatin1Char(')'); break;
        }
    }
    return out;
}

TEST(DayHalfMarker, OnlyATrailingWordOfLettersAfterWhiteSpaceIsSetApart) {
    struct Case {
        QString time;
        std::optional<ui::main::DayHalfSplit> expected;
    };
    // A split keeps the white space as its own part, so time, space and marker joined give the
    // input back, also with the narrow no-break space U+202F. The rest stay whole: "a.m." has dots
    // among its letters, "9:05 " has nothing after the space, and in the last case the word comes
    // first and digits come last.
    const Case cases[] = {
        {QStringLiteral("9:05 AM"),
         ui::main::DayHalfSplit{QStringLiteral("9:05"), QStringLiteral(" "), QStringLiteral("AM")}},
        {QStringLiteral("9:05\u202FPM"),
         ui::main::DayHalfSplit{QStringLiteral("9:05"), QStringLiteral("\u202F"), QStringLiteral("PM")}},
        {QStringLiteral("21:05"), std::nullopt},
        {QStringLiteral("9:05 a.m."), std::nullopt},
        {QStringLiteral("9:05 "), std::nullopt},
        {QStringLiteral("오후 9:05"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.toStdString());
        const auto got = ui::main::splitDayHalf(c.time);
        // Stops at the first case where only one side has a value, so the reads below never touch
        // an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->time, c.expected->time);
        EXPECT_EQ(got->space, c.expected->space);
        EXPECT_EQ(got->marker, c.expected->marker);
    }
}

TEST(NoteRows, TheKindSquareShowsIncognitoBeforeACallBeforeADocument) {
    // With both flags set the first argument wins; the second only counts once the first is false.
    EXPECT_EQ(ui::main::chipSymbol(true, true), QStringLiteral("lock.document"));
    EXPECT_EQ(ui::main::chipSymbol(true, false), QStringLiteral("lock.document"));
    EXPECT_EQ(ui::main::chipSymbol(false, true), QStringLiteral("phone"));
    EXPECT_EQ(ui::main::chipSymbol(false, false), QStringLiteral("doc.text"));
}

TEST(NotePreview, NotesThenSummaryThenTheFirstThingSaidElseNoNotes) {
    // Builds a session with nothing but notes, summary and segments. The segments are stored in
    // the order given, not by start time, so a case can pass them out of order.
    const auto preview = [](QString notes, std::optional<QString> summary, std::vector<std::pair<int, QString>> said) {
        sessions::Session s;
        s.notes = std::move(notes);
        s.summary = std::move(summary);
        for (auto& [start, text] : said) {
            sessions::Session::Segment seg;
            seg.startMs = start;
            seg.text = text;
            s.segments.push_back(seg);
        }
        return app::notePreview(s);
    };
    // Rule lines and a bare "#" hold no text and are passed over. The first line with text loses
    // its heading marks, and "rest" is not reached.
    EXPECT_EQ(preview(QStringLiteral("---\n***\n___\n===\n#\n## Plan for Q3\nrest"), std::nullopt, {}),
              QStringLiteral("Plan for Q3"));
    EXPECT_EQ(preview(QString(), QStringLiteral("# Summary heading\nbody"), {}), QStringLiteral("Summary heading"));
    // Only the leading mark goes: "- " is dropped and the check box stays. By the same rule the
    // next case loses its opening asterisks but keeps the closing pair, and a numbered line keeps
    // its number.
    EXPECT_EQ(preview(QStringLiteral("- [ ] call back"), std::nullopt, {}), QStringLiteral("[ ] call back"));
    EXPECT_EQ(preview(QStringLiteral("**Bold** start"), std::nullopt, {}), QStringLiteral("Bold** start"));
    EXPECT_EQ(preview(QStringLiteral("1. First"), std::nullopt, {}), QStringLiteral("1. First"));
    // Blank lines and a lone dash count as no notes, so the preview falls through to what was
    // said. The segment at 1000 ms wins over the one at 9000 although it is listed second, and its
    // text is trimmed.
    EXPECT_EQ(preview(QStringLiteral("\n  \n-\n"), std::nullopt,
                      {{9000, QStringLiteral("later")}, {1000, QStringLiteral("  first said \n")}}),
              QStringLiteral("first said"));
    // With equal start times the segment stored first wins.
    EXPECT_EQ(preview(QString(), std::nullopt, {{500, QStringLiteral("one")}, {500, QStringLiteral("two")}}),
              QStringLiteral("one"));
    EXPECT_EQ(preview(QString(), std::nullopt, {{0, QStringLiteral("   ")}}), QStringLiteral("No notes"));
    EXPECT_EQ(preview(QString(), std::nullopt, {}), QStringLiteral("No notes"));
}

// Joins the test bed to the gtest fixture. Each test calls start() before it builds a model,
// because the model is made from the library and live session that state hands out.
struct NotesList : ::testing::Test, uitest::UiTestBed {};

TEST_F(NotesList, TheLiveNoteIsOnTopUnderNowAndTheStoredOnesUnderTheirDays) {
    // The second number is the note's age in hours: 2 and 4 fall under today, 24 under yesterday,
    // and 24 * 5 under a header of its own. Three headers and four notes make the seven rows
    // checked below.
    start({uitest::noteAt(QStringLiteral("Standup"), 2), uitest::noteAt(QStringLiteral("Planning"), 4),
           uitest::noteAt(QStringLiteral("Retro"), 24), uitest::noteAt(QStringLiteral("Kickoff"), 24 * 5)});
    NotesListModel model(state->library(), state->live(), clock);
    const QStringList before = describeRows(model);
    ASSERT_EQ(before.size(), 7);
    EXPECT_EQ(before.mid(0, 5), (QStringList{"# Today", "- Standup", "- Planning", "# Yesterday", "- Retro"}));
    EXPECT_TRUE(before[5].startsWith(QLatin1String("# "))) << before[5].toStdString();  // a date
    EXPECT_EQ(before[6], QStringLiteral("- Kickoff"));

    record();
    // The model was built before the recording began, so it has to pick up the live note by itself
    // and put its group above the stored days.
    EXPECT_EQ(describeRows(model).mid(0, 3), (QStringList{"# Now", "* New note", "# Today"}));
    // Passing true asks for the live row; the lookups without it are for stored notes.
    const int liveRow = model.rowOfNote(state->live().activeSession()->id, true);
    EXPECT_TRUE(model.index(liveRow).data(NotesListModel::LiveRole).toBool());
    EXPECT_TRUE(
        model.index(liveRow).data(Qt::AccessibleTextRole).toString().startsWith(QLatin1String("New note, recording")));

    // "Delete…" is offered on every stored row and never on the live one.
    ui::main::NotesListView view(&model);
    std::unique_ptr<QMenu> liveMenu(view.makeRowMenu(liveRow));
    ASSERT_EQ(liveMenu->actions().size(), 2);
    EXPECT_EQ(liveMenu->actions()[0]->text(), QStringLiteral("Rename\u2026"));
    // The live note's menu has the same two entries as a stored one, but its delete entry is
    // disabled rather than left out.
    EXPECT_EQ(liveMenu->actions()[1]->text(), QStringLiteral("Delete\u2026"));
    EXPECT_FALSE(liveMenu->actions()[1]->isEnabled());
    // With the Now header and the live note in front, the rows run Now, New note, Today, Standup,
    // Planning, so index 4 is a stored note.
    std::unique_ptr<QMenu> storedMenu(view.makeRowMenu(model.rowOfNote(model.rows()[4].session->id)));
    EXPECT_TRUE(storedMenu->actions()[1]->isEnabled());
}

TEST_F(NotesList, AnEditRedrawsItsRowAndNeverResetsTheListWhileAddsAndDeletesMoveOnlyTheirRows) {
    const sessions::Session standup = uitest::noteAt(QStringLiteral("Standup"), 2);
    start({standup, uitest::noteAt(QStringLiteral("Retro"), 24)});
    NotesListModel model(state->library(), state->live(), clock);
    // The spies and the rebuild count are taken after construction, so filling the model the first
    // time is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const int rebuilds = model.rebuilds();

    state->library().updateNotes(QStringLiteral("## Agenda\nitems"), standup.id);
    ASSERT_EQ(changed.count(), 1);
    const int row = model.rowOfNote(standup.id);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), row);
    EXPECT_EQ(model.index(row).data(NotesListModel::PreviewRole).toString(), QStringLiteral("Agenda"));
    state->library().rename(standup.id, QStringLiteral("Daily standup"));
    EXPECT_EQ(model.index(row).data(Qt::DisplayRole).toString(), QStringLiteral("Daily standup"));
    EXPECT_EQ(model.rebuilds(), rebuilds);
    // Counts can't be negative, so a zero sum means that neither edit inserted, removed or reset
    // anything.
    EXPECT_EQ(inserted.count() + removed.count() + resets.count(), 0);

    // A meeting recorded and stored: the Now group comes and goes, the note lands under Today.
    record();
    EXPECT_EQ(describeRows(model).mid(0, 2), (QStringList{"# Now", "* New note"}));
    feed(capture, sessions::Session::Track::you, 0.5);
    // The segment may turn up after feed() has returned, so the test polls for it before it stops
    // the recording.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
    stopAndStore();
    // The stored note stands above the older one of the same day. Its session has moved from the
    // live group to the library, and the Now header went with it.
    EXPECT_EQ(describeRows(model), (QStringList{"# Today", "- New note", "- Daily standup", "# Yesterday", "- Retro"}));
    state->library().deleteSession(standup.id);
    // The Today header stays because another note is still under it.
    EXPECT_EQ(describeRows(model), (QStringList{"# Today", "- New note", "# Yesterday", "- Retro"}));
    // This spy has watched since the start, so it covers the edits, the recording, the storing and
    // the deletion.
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(NotesList, WithoutNotesItSaysSoAndWhileRecordingOnlyTheLiveNoteShows) {
    start();
    NotesListModel model(state->library(), state->live(), clock);
    EXPECT_EQ(describeRows(model), QStringList{"(no notes yet)"});
    EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("No notes yet"));
    record();
    // The live note replaces the placeholder row; the two are not shown together.
    EXPECT_EQ(describeRows(model), (QStringList{"# Now", "* New note"}));
    // A search also hides the live note: with nothing found, one row carrying the query is all
    // that remains, even during a recording.
    model.setSearch(true, QStringLiteral("budget"), {});
    EXPECT_EQ(describeRows(model), QStringList{"(no match: budget)"});
    EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("No notes match \u201Cbudget\u201D"));
}

TEST_F(NotesList, TheDaysRollOverAtMidnight) {
    start({uitest::noteAt(QStringLiteral("Standup"), 2)});
    NotesListModel model(state->library(), state->live(), clock);
    EXPECT_EQ(describeRows(model).first(), QStringLiteral("# Today"));
    // Thirteen hours take the clock past midnight only if it starts at 11:00 or later, so the
    // bed's start time matters here. Nothing in the library changes; the header must follow the
    // clock alone.
    clock.advance(13 * 3600 * 1000);
    EXPECT_EQ(describeRows(model).first(), QStringLiteral("# Yesterday"));
}

}  // namespace
