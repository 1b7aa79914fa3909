// Spelling marks in a shown editor, offscreen, with Hunspell's en_US
// dictionary and the real parser: which words are marked, that marks never
// enter the document or its history, and that the switches are reported.
#include "LayoutGeometry.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/SpellChecker.h"
#include "editor/SpellingMarks.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
using markdown::TextRange;

// Runs one editor with its spelling marks and records each policy the coordinator reports. The
// constructor makes a first check itself, so tests can look at the marks without turning the event
// loop.
struct SpellingEditor {
    explicit SpellingEditor(const QString& storage) : coordinator(storage, QStringLiteral("DejaVu Sans"), 13) {
        coordinator.setTextView(&view);
        // The callback is installed before the text is built, so a report made during the setup
        // would be recorded too. It captures `this`, so the object must stay where it was built.
        coordinator.onSpellCheckingPolicyChanged = [this](const markdown::SpellCheckingPolicy& p) {
            reported.push_back(p);
        };
        view.resize(520, 360);
        view.show();
        coordinator.rebuildTextStorageAndStyle(storage, true);
        // The marks may come back null, and marked() uses the pointer without a check. A test has
        // to have them before it asks for a word.
        marks = view.ensureSpellingMarks();
        if (marks) marks->checkVisibleBlocks();
    }
    QString text() const { return coordinator.text(); }
    bool marked(const QString& word) const {
        // Only the word's first occurrence is looked up. A word that is not in the text is
        // searched for at -1 and gives false, so a false result alone does not prove that the word
        // was checked.
        const qsizetype at = text().indexOf(word);
        const std::vector<TextRange> all = marks->marks();
        // The whole range must match: for "We recieve notes" the mark has to be location 3, length
        // 7, and one covering part of the word does not count.
        return std::find(all.begin(), all.end(), TextRange{at, word.size()}) != all.end();
    }

    NativeTextView view;
    NativeTextViewCoordinator coordinator;
    editor::SpellingMarks* marks = nullptr;
    std::vector<markdown::SpellCheckingPolicy> reported;
};

TEST(EditorSpelling, MisspellingsAreMarkedOnlyInPlainText) {
    ASSERT_TRUE(editor::SpellChecker::shared()) << "hunspell-en-us";
    struct Case {
        const char* name;
        QString note;
        bool marked;
    };
    // The same misspelling stands in each note and only its surroundings differ, so a missing mark
    // comes from the markup and not from the dictionary.
    const Case cases[] = {
        {"plain text", "We recieve notes", true},
        {"inline code", "We `recieve` notes", false},
        {"fenced code", "We\n```\nrecieve\n```\nnotes", false},
        {"inline LaTeX", "We $recieve^2$ notes", false},
        {"a link's text", "We [recieve](https://example.org) notes", false},
        {"a wiki link", "We [[recieve]] notes", false},
        {"an embed", "We ![[recieve.png]] notes", false},
        {"a table cell", "| recieve | b |\n| --- | --- |\n| c | d |", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpellingEditor e(c.note);
        ASSERT_NE(e.marks, nullptr);
        EXPECT_EQ(e.marked(QStringLiteral("recieve")), c.marked);
        EXPECT_FALSE(e.marked(QStringLiteral("notes")));
    }
}

TEST(EditorSpelling, MarksAreRenderOnlyAndFollowEdits) {
    SpellingEditor e(QStringLiteral("We recieve notes"));
    ASSERT_TRUE(e.marked(QStringLiteral("recieve")));
    const qsizetype at = e.text().indexOf(QStringLiteral("recieve"));
    QTextCursor c(e.view.document());
    // Two characters into the word, the cursor's format is that of the word's own letters, where
    // an underline stored in the document would show.
    c.setPosition(int(at) + 2);
    EXPECT_NE(c.charFormat().underlineStyle(), QTextCharFormat::SpellCheckUnderline) << "not a document format";
    EXPECT_EQ(e.coordinator.undoManager()->count(), 0) << "no history step";

    // A word typed is checked once the edit is done.
    e.view.setFocus();
    QTextCursor end = e.view.textCursor();
    end.setPosition(int(e.text().size()));
    e.view.setTextCursor(end);
    QTest::keyClicks(&e.view, QStringLiteral(" teh"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(e.marked(QStringLiteral("teh"))) << "the word at the caret is still being typed";
    e.marks->checkVisibleBlocks();
    EXPECT_FALSE(e.marked(QStringLiteral("teh"))) << "nor while the caret stays";
    QTextCursor away = e.view.textCursor();
    // Moving the caret to the start ends the typing of "teh". The check that follows may then mark
    // it, although the text has not changed since the last check.
    away.setPosition(0);
    e.view.setTextCursor(away);
    e.marks->checkVisibleBlocks();
    EXPECT_TRUE(e.marked(QStringLiteral("teh"))) << "once the caret left it";
    // A QTextCursor moves along with text inserted at its position, so `end`, set before " teh"
    // was typed, now stands after it. The space therefore finishes the word and the mark stays.
    e.view.setTextCursor(end);
    QTest::keyClicks(&e.view, QStringLiteral(" "));
    QCoreApplication::processEvents();
    EXPECT_TRUE(e.marked(QStringLiteral("teh")));
    EXPECT_TRUE(e.marked(QStringLiteral("recieve")));
    // " teh" is one step and the later space another, because moving the caret between them keeps
    // them from merging.
    EXPECT_EQ(e.coordinator.undoManager()->count(), 2) << "typing steps only, split by the caret move";

    // The marked word's suggestions lead the context menu.
    QTextCursor word(e.view.document());
    word.setPosition(int(at) + 2);
    // The caller owns the menu, hence the unique_ptr. The point lies inside the misspelled word,
    // which is what brings its suggestions to the top.
    std::unique_ptr<QMenu> menu(e.view.buildContextMenu(e.view.cursorRect(word).center()));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("receive"));
    QAction* toggle = menu->actions().last();
    EXPECT_EQ(toggle->text(), QStringLiteral("Check Spelling While Typing"));
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_TRUE(toggle->isChecked());
    menu->actions().first()->trigger();
    EXPECT_EQ(e.text(), QStringLiteral("We receive notes teh "));
    QCoreApplication::processEvents();
    EXPECT_FALSE(e.marked(QStringLiteral("receive")));
}

TEST(EditorSpelling, ANoteOpenedIsCheckedInViewNotAllAtOnce) {
    SpellingEditor e(QStringLiteral("short"));
    ASSERT_NE(e.marks, nullptr);
    QString note;
    // Each line is 17 characters with its line feed, so "Last" begins at 51000, far below the
    // first screen.
    for (int i = 0; i < 3000; ++i) note += QStringLiteral("We recieve notes\n");
    note += QStringLiteral("Last recieve");
    // The long note replaces the short one in the same view, so the existing marks object has to
    // drop its old results and start from what is in view.
    e.coordinator.rebuildTextStorageAndStyle(note, true);
    QCoreApplication::processEvents();
    e.marks->checkVisibleBlocks();
    const std::vector<TextRange> all = e.marks->marks();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), (TextRange{3, 7})) << "the first screen is checked";
    EXPECT_LT(all.size(), 100u) << "only the blocks in view";
    EXPECT_LT(all.back().location, note.lastIndexOf(QStringLiteral("Last"))) << "the end waits until it is shown";
}

// Marks put on and taken off many lines at once lay those lines out again,
// each line where laying the whole note out again puts it.
TEST(EditorSpelling, MarksOnManyLinesKeepTheLayoutWhole) {
    QString note;
    for (int i = 0; i < 40; ++i)
        note += QStringLiteral("Line %1 wrod and a longer tail of words that wraps once\n").arg(i);
    SpellingEditor e(note);
    ASSERT_NE(e.marks, nullptr);
    QTextDocument& document = *e.view.document();
    // This lays the document out to its end first, so the marks are put on lines that already have
    // a place and must keep it.
    document.documentLayout()->blockBoundingRect(document.lastBlock());
    // The constructor has already checked the visible blocks. Dropping those results makes the
    // next call mark many lines again at once.
    e.marks->invalidate();
    e.marks->checkVisibleBlocks();
    ASSERT_GT(e.marks->marks().size(), 3u);
    // The helper describes the first thing that differs, so an empty string means that the layout
    // matches a full one.
    EXPECT_EQ(editortest::differenceFromWholeLayout(document), "");
    e.marks->setEnabled(false);
    EXPECT_TRUE(e.marks->marks().empty());
    EXPECT_EQ(editortest::differenceFromWholeLayout(document), "") << "marks taken off";
}

TEST(EditorSpelling, AnEditOfSeveralRangesChecksOnlyTheirBlocks) {
    // Every line holds "wrod"; the edit replaces "cat" on two lines far apart.
    // The lines between them were never in view and are not edited.
    struct Case {
        const char* name;
        // The line `between` is 25 in both cases and lies between the two edited lines, so
        // checking one span from the first edit to the last would mark it.
        int lines, firstEdited, lastEdited, between;
    };
    const Case cases[] = {
        {"a short note", 60, 2, 50, 25},
        {"a long note", 1000, 5, 60, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString note;
        for (int i = 0; i < c.lines; ++i)
            note += (i == c.firstEdited || i == c.lastEdited) ? QStringLiteral("Line wrod cat\n")
                                                              : QStringLiteral("Line wrod\n");
        SpellingEditor e(note);
        ASSERT_NE(e.marks, nullptr);
        const auto markedOnLine = [&](int line) {
            const QTextBlock b = e.view.document()->findBlockByNumber(line);
            const std::vector<TextRange> all = e.marks->marks();
            // "Line " is 5 characters long, so "wrod" is the range of 4 characters starting 5 into
            // the block, on edited and unedited lines alike.
            return std::find(all.begin(), all.end(), TextRange{b.position() + 5, 4}) != all.end();
        };
        ASSERT_TRUE(markedOnLine(0));
        ASSERT_FALSE(markedOnLine(c.between)) << "not in view";
        const qsizetype first = note.indexOf(QStringLiteral("cat")), last = note.lastIndexOf(QStringLiteral("cat"));
        // Both ranges are offsets into the text before the edit. "dog" is as long as "cat", so no
        // line moves and the ranges looked up afterwards stay comparable.
        ASSERT_TRUE(e.coordinator.proposeEdits(
            {{{first, 3}, QStringLiteral("dog"), {}}, {{last, 3}, QStringLiteral("dog"), {}}},
            QStringLiteral("Replace All")));
        QCoreApplication::processEvents();
        EXPECT_TRUE(markedOnLine(c.firstEdited));
        EXPECT_TRUE(markedOnLine(c.lastEdited));
        EXPECT_FALSE(markedOnLine(c.between)) << "a block between the edits is not checked";
    }
}

TEST(EditorSpelling, TheSwitchesAreReportedAndOffClearsTheMarks) {
    SpellingEditor e(QStringLiteral("We recieve notes"));
    ASSERT_FALSE(e.marks->marks().empty());
    e.view.toggleContinuousSpellChecking();
    EXPECT_TRUE(e.marks->marks().empty());
    e.view.toggleGrammarChecking();
    e.view.toggleAutomaticSpellingCorrection();
    // Exactly three reports, one for each toggle, also means that building the editor reported
    // nothing.
    ASSERT_EQ(e.reported.size(), 3u);
    // The switches start on. The first toggle clears only the first field, and after the third all
    // are off.
    EXPECT_EQ(e.reported[0], (markdown::SpellCheckingPolicy{false, true, true}));
    EXPECT_EQ(e.reported[2], (markdown::SpellCheckingPolicy{false, false, false}));
    EXPECT_EQ(e.coordinator.userSpellingPreferences(), e.reported[2]);
    e.view.toggleContinuousSpellChecking();
    // Switching back on is followed by a check of the visible blocks, which puts the mark back on
    // the unchanged word.
    e.marks->checkVisibleBlocks();
    EXPECT_TRUE(e.marked(QStringLiteral("recieve")));
}

TEST(EditorSpelling, TypedQuotesCurlOutsideCode) {
    SpellingEditor e(QStringLiteral("x `code` y"));
    e.view.setFocus();
    QTextCursor c = e.view.textCursor();
    c.setPosition(int(e.text().size()));
    e.view.setTextCursor(c);
    // The character before a quote decides its direction: after a space it opens, as before "hi"
    // and "x", and after a letter it closes, which also gives the apostrophe in "it's".
    QTest::keyClicks(&e.view, QStringLiteral(" \"hi\" it's 'x'"));
    EXPECT_EQ(e.text(), QStringLiteral("x `code` y \u201Chi\u201D it\u2019s \u2018x\u2019"));
    // After an opening bracket a quote opens.
    EXPECT_EQ(e.coordinator.keys().substitutedQuote(QStringLiteral("'"), 1), QStringLiteral("\u2019"));
    QTest::keyClicks(&e.view, QStringLiteral(" ("));
    EXPECT_EQ(e.coordinator.keys().substitutedQuote(QStringLiteral("\""), e.view.textCursor().position()),
              QStringLiteral("\u201C"));
    // Inside code a quote stays as typed.
    c.setPosition(int(e.text().indexOf(QStringLiteral("code"))) + 2);
    e.view.setTextCursor(c);
    QTest::keyClicks(&e.view, QStringLiteral("\""));
    EXPECT_TRUE(e.text().startsWith(QStringLiteral("x `co\"de`")));
}

}  // namespace
