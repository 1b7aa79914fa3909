// Find and replace over the bus in a shown editor, offscreen: the matches and
// the count posted back, the marks handed to the view, which match is
// revealed and how, and that a replacement is one named history step.
#include "LayoutGeometry.h"
#include "editor/DocumentText.h"
#include "editor/FindHighlights.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

using editor::FindHighlights;
using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
using markdown::TextRange;
using Channel = markdown::MarkdownEditorBus::Channel;

// The "find." prefix gives these tests bus names of their own. The names are the same for every
// FindEditor, so two editors alive at once listen on the same names and post their counts under
// the same one.
QString findBusName(Channel ch) { return QStringLiteral("find.") + markdown::MarkdownEditorBus::channelName(ch); }

// One editor in a window of its own, and the counts it posts.
struct FindEditor {
    // The bus names go into the configuration before the view is attached and the text loaded. The
    // two host callbacks are set after the load, so what the load itself reports on the spot is in
    // neither writes nor mutations.
    explicit FindEditor(const QString& storage) : coordinator(storage, QStringLiteral("DejaVu Sans"), 13) {
        markdown::MarkdownEditorConfiguration c = markdown::MarkdownEditorConfiguration::defaultConfiguration();
        for (Channel ch : markdown::MarkdownEditorBus::allChannels()) c.services.bus.name(ch) = findBusName(ch);
        coordinator.setConfiguration(c);
        coordinator.setTextView(&view);
        view.resize(520, 360);
        view.show();
        coordinator.rebuildTextStorageAndStyle(storage, true);
        // This callback and the two below capture `this`, so a FindEditor must stay where it was
        // built: a copied or moved one would still fill the vectors of the first.
        results = markdown::EditorNotificationCenter::shared().subscribe(
            findBusName(Channel::findResults),
            [this](const QVariantMap& info) { counts.push_back(info.value(QStringLiteral("count"))); });
        coordinator.onTextChanged = [this](const QString& storage) { writes.push_back(storage); };
        coordinator.onTextMutation = [this](const editor::MarkdownTextMutation& m) { mutations.push_back(m); };
    }
    QString text() const { return coordinator.text(); }
    // Static because a post is addressed to a bus name and not to one editor.
    static void post(Channel ch, const QVariantMap& info = {}) {
        markdown::EditorNotificationCenter::shared().post(findBusName(ch), info);
    }
    FindHighlights* marks() { return coordinator.find().highlights(); }
    // Find's selections now in the view.
    qsizetype marksInView() const {
        // Counts by the format property, so selections set by others are left out. The result can
        // be smaller than marks()->ranges().size(), since the view is handed just the marks near
        // what it shows.
        qsizetype n = 0;
        for (const auto& s : view.extraSelections())
            if (s.format.hasProperty(FindHighlights::kFindHighlightProperty)) ++n;
        return n;
    }
    int scroll() const { return view.verticalScrollBar()->value(); }
    qsizetype caret() const { return view.textCursor().position(); }
    void placeCaret(qsizetype at) {
        // textCursor() returns a copy, so the move has no effect until it is set back. setPosition
        // without KeepAnchor also drops a selection.
        QTextCursor c = view.textCursor();
        c.setPosition(int(at));
        view.setTextCursor(c);
    }

    // Declared before the coordinator, which holds a pointer to it: members are destroyed in
    // reverse order, so the coordinator goes first, while the view still exists.
    NativeTextView view;
    NativeTextViewCoordinator coordinator;
    // The raw values from the messages: one without a "count" would be kept as an invalid QVariant
    // and not pass for 0.
    std::vector<QVariant> counts;
    std::vector<QString> writes;  // the host binding's
    std::vector<editor::MarkdownTextMutation> mutations;
    // Declared last and so destroyed first, before the vector its callback appends to.
    markdown::EditorNotificationCenter::Token results;
};

QString longNote(int lines, const QString& word = QStringLiteral("line")) {
    QStringList out;
    for (int i = 0; i < lines; ++i) out << QStringLiteral("%1 %2").arg(word).arg(i);
    return out.join(QLatin1Char('\n'));
}

TEST(EditorFind, QueryTable) {
    struct Case {
        const char* name;
        QString text;
        QVariantMap request;
        int count;
        std::vector<TextRange> ranges;
        // An index into ranges, or -1 when there is no match to be current.
        qsizetype current;
    };
    // Ranges are in UTF-16 units. The precomposed é is one unit, so "e" matches {3, 1}; the
    // decomposed one is "e" plus a combining accent, and the match takes both, {3, 2}. In "aaaa"
    // the search goes on after the end of a match, at 2 and not at 1, so "aa" is found twice. With
    // three matches an index of 10 becomes 2 and -1 becomes 0.
    const Case cases[] = {
        {"every case", "Word word WORD", {{"query", "word"}}, 3, {{0, 4}, {5, 4}, {10, 4}}, 0},
        {"precomposed", QString::fromUtf8("caf\xC3\xA9"), {{"query", "e"}}, 1, {{3, 1}}, 0},
        {"decomposed", QString::fromUtf8("cafe\xCC\x81"), {{"query", "e"}}, 1, {{3, 2}}, 0},
        {"no overlaps", "aaaa", {{"query", "aa"}}, 2, {{0, 2}, {2, 2}}, 0},
        {"index clamped high", "a a a", {{"query", "a"}, {"currentIndex", 10}}, 3, {{0, 1}, {2, 1}, {4, 1}}, 2},
        {"index clamped low", "a a a", {{"query", "a"}, {"currentIndex", -1}}, 3, {{0, 1}, {2, 1}, {4, 1}}, 0},
        {"empty query", "a a a", {{"query", ""}}, 0, {}, -1},
    };
    for (const Case& c : cases) {
        FindEditor e(c.text);
        // A first query leaves marks of its own wherever the text has an "a", so the query under
        // test must replace them and not add to them. For the empty query this shows that the old
        // marks go.
        FindEditor::post(Channel::findQuery, {{"query", "a"}});
        FindEditor::post(Channel::findQuery, c.request);
        // Two requests, two answers, without the event loop running in between: a query is
        // answered during the post, also when it finds nothing.
        ASSERT_EQ(e.counts.size(), 2u) << c.name;
        EXPECT_EQ(e.counts.back(), QVariant(c.count)) << c.name;
        EXPECT_EQ(e.marks()->ranges(), c.ranges) << c.name;
        EXPECT_EQ(e.marks()->currentIndex(), c.current) << c.name;
        EXPECT_EQ(e.marksInView(), qsizetype(c.ranges.size())) << c.name;
        EXPECT_EQ(e.coordinator.undoManager()->count(), 0) << c.name << ": marking is no edit";
    }
}

// Each request has one thing wrong: a number as the query, a string as the index, no ranges to
// scroll to, a number as the replacement, an empty query to replace. Not even a count of 0 is
// posted, unlike for an empty findQuery, which is answered with 0.
TEST(EditorFind, MistypedRequestsDoNothing) {
    FindEditor e(QStringLiteral("a a"));
    FindEditor::post(Channel::findQuery, {{"query", 5}});
    FindEditor::post(Channel::findQuery, {{"query", "a"}, {"currentIndex", "1"}});
    FindEditor::post(Channel::findScrollToRange, {{"currentIndex", 0}});
    FindEditor::post(Channel::replaceAll, {{"query", "a"}, {"replacement", 3}});
    FindEditor::post(Channel::replaceCurrent, {{"query", ""}, {"replacement", "b"}});
    EXPECT_TRUE(e.counts.empty());
    EXPECT_EQ(e.marksInView(), 0);
    EXPECT_EQ(e.text(), QStringLiteral("a a"));
}

TEST(EditorFind, ReplaceCurrentKeepsThePosition) {
    FindEditor e(QStringLiteral("cat dog cat dog cat"));
    // Case is ignored, so "CAT" matches at 0, 8 and 16, and index 1 is the one at 8.
    FindEditor::post(Channel::replaceCurrent, {{"query", "CAT"}, {"replacement", "cow"}, {"currentIndex", 1}});
    EXPECT_EQ(e.text(), QStringLiteral("cat dog cow dog cat"));
    ASSERT_FALSE(e.counts.empty());
    EXPECT_EQ(e.counts.back(), QVariant(2));
    // "cow" is no match, so the search after the replacement finds 0 and 16. The index stays 1 and
    // now means the match at 16, which is the next one to replace.
    EXPECT_EQ(e.marks()->ranges(), (std::vector<TextRange>{{0, 3}, {16, 3}}));
    EXPECT_EQ(e.marks()->currentIndex(), 1) << "the old third match is current";
    QUndoStack* history = e.coordinator.undoManager();
    EXPECT_EQ(history->count(), 1);
    EXPECT_EQ(history->undoText(), QStringLiteral("Replace"));
    e.coordinator.undo();
    EXPECT_EQ(e.text(), QStringLiteral("cat dog cat dog cat"));

    FindEditor none(QStringLiteral("dog"));
    // No currentIndex is given; with nothing to replace, the answer is still a count.
    FindEditor::post(Channel::replaceCurrent, {{"query", "cat"}, {"replacement", "cow"}});
    EXPECT_EQ(none.counts.back(), QVariant(0)) << "no match still answers";
}

TEST(EditorFind, ReplaceAllIsOneStepAndSearchesAgain) {
    FindEditor e(QStringLiteral("cat, Cat and CAT"));
    // The matches are fixed before anything is replaced: if the "cat" inside a new "tomcat" were
    // replaced in turn, the text would hold "tomtomcat". The count of 3 comes from the search made
    // afterwards on the new text.
    FindEditor::post(Channel::replaceAll, {{"query", "cat"}, {"replacement", "tomcat"}});
    EXPECT_EQ(e.text(), QStringLiteral("tomcat, tomcat and tomcat"));
    EXPECT_EQ(e.counts.back(), QVariant(3)) << "the replacement holds the query";
    QUndoStack* history = e.coordinator.undoManager();
    EXPECT_EQ(history->count(), 1);
    EXPECT_EQ(history->undoText(), QStringLiteral("Replace All"));
    e.coordinator.undo();
    EXPECT_EQ(e.text(), QStringLiteral("cat, Cat and CAT"));

    FindEditor readOnly(QStringLiteral("cat"));
    // Made read-only after the load, so it is the replacement that has to respect it.
    readOnly.view.setReadOnly(true);
    FindEditor::post(Channel::replaceAll, {{"query", "cat"}, {"replacement", "dog"}});
    EXPECT_EQ(readOnly.text(), QStringLiteral("cat"));
}

TEST(EditorFind, RevealScrollsOnlyWhenNeeded) {
    FindEditor e(longNote(400) + QStringLiteral("\nneedle"));
    // The first match is in block 1, already in sight at the top, so revealing it must not move
    // the view.
    FindEditor::post(Channel::findQuery, {{"query", "line 1"}});
    EXPECT_EQ(e.scroll(), 0) << "the first match is visible";

    FindEditor::post(Channel::findQuery, {{"query", "needle"}});
    ASSERT_GT(e.scroll(), 0);
    // The needle is the whole last block. Its top in the document less the scroll value is its
    // place in the viewport, which the checks below are about.
    const QTextBlock block = e.view.document()->lastBlock();
    const double top = e.view.document()->documentLayout()->blockBoundingRect(block).top() - e.scroll();
    const double height = e.view.viewport()->height();
    // A fifth below the top, unless the end of the text stops the scroll.
    if (e.scroll() < e.view.verticalScrollBar()->maximum()) {
        EXPECT_NEAR(top, 0.2 * height, 2);
    }
    // These bounds hold in both cases: even when the end of the text stops the scroll short, the
    // match's line begins inside the viewport.
    EXPECT_GE(top, 0);
    EXPECT_LE(top, height);

    const int before = e.scroll();
    // The note has only a few thousand characters, so position 100000 is past its end. The request
    // still replaces the needle's mark from before, which is why no mark at all is left.
    FindEditor::post(Channel::findScrollToRange,
                     {{"currentIndex", 0}, {"allRanges", QVariantList{QVariant::fromValue(TextRange{100000, 3})}}});
    EXPECT_EQ(e.marksInView(), 0) << "a range past the end is not marked";
    EXPECT_EQ(e.scroll(), before) << "nor revealed";
}

TEST(EditorFind, ClearingKeepsTheTopLineAndOtherSelections) {
    FindEditor e(longNote(400));
    // A selection over the first two characters without find's property, standing for one set by
    // other code.
    QTextEdit::ExtraSelection own;
    own.cursor = QTextCursor(e.view.document());
    own.cursor.setPosition(0);
    own.cursor.setPosition(2, QTextCursor::KeepAnchor);
    e.view.setExtraSelections({own});
    FindEditor::post(Channel::findQuery, {{"query", "line 2"}, {"currentIndex", 60}});
    const int scrolled = e.scroll();
    ASSERT_GT(scrolled, 0);
    FindEditor::post(Channel::findClearHighlights);
    EXPECT_EQ(e.scroll(), scrolled);
    EXPECT_EQ(e.marksInView(), 0);
    // Exactly one left: the selection set above survived both the marking and the clearing.
    EXPECT_EQ(e.view.extraSelections().size(), 1) << "only find's marks go";
}

TEST(EditorFind, MarksMoveWithTheText) {
    FindEditor e(QStringLiteral("cat dog cat dog cat"));
    FindEditor::post(Channel::findQuery, {{"query", "cat"}, {"currentIndex", 2}});
    // The edit covers the second match exactly and makes the text 2 shorter, so the mark at 16
    // moves to 14. The current match was the third; with one before it gone, its index drops from
    // 2 to 1.
    e.coordinator.proposeEdit({8, 3}, QStringLiteral("x"), NativeTextViewCoordinator::EditOrigin::typing);
    EXPECT_EQ(e.text(), QStringLiteral("cat dog x dog cat"));
    EXPECT_EQ(e.marks()->ranges(), (std::vector<TextRange>{{0, 3}, {14, 3}})) << "the edited match goes";
    EXPECT_EQ(e.marks()->currentIndex(), 1);
    EXPECT_EQ(e.marksInView(), 2);
}

TEST(EditorFind, OnlyMarksNearTheViewAreHandedToQt) {
    // Each line is "x" and a number, so there is one match per line, 20000 in all.
    FindEditor e(longNote(20000, QStringLiteral("x")));
    FindEditor::post(Channel::findQuery, {{"query", "x"}});
    EXPECT_EQ(e.counts.back(), QVariant(20000));
    EXPECT_GT(e.marksInView(), 0);
    // The count covers the whole note, while the view gets a small part of the marks: Qt goes
    // through its extra selections when it paints, so handing over 20000 would make scrolling
    // slow.
    EXPECT_LT(e.marksInView(), 1000);
    // Scrolling hands the marks of the new place.
    e.view.verticalScrollBar()->setValue(e.view.verticalScrollBar()->maximum());
    // cursorForPosition takes viewport coordinates, so this is the line at the top of the view
    // after the scroll. A mark that starts there or later belongs to the new place.
    const QTextCursor last = e.view.cursorForPosition(QPoint(2, 2));
    bool marked = false;
    for (const auto& s : e.view.extraSelections())
        if (s.cursor.selectionStart() >= last.block().position()) marked = true;
    EXPECT_TRUE(marked);
}

// Each block's format and each character's, to compare two documents' looks.
struct DocumentLook {
    std::vector<QTextBlockFormat> blocks;
    // One entry per character and not per fragment, so two documents with the same look compare
    // equal even when Qt has cut their text into different fragments.
    std::vector<QTextCharFormat> characters;
    friend bool operator==(const DocumentLook&, const DocumentLook&) = default;
};

// Block formats and character formats are all this compares; the text and the geometry of the
// lines are checked elsewhere.
DocumentLook lookOf(const QTextDocument& document) {
    DocumentLook look;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        look.blocks.push_back(b.blockFormat());
        for (QTextBlock::iterator f = b.begin(); !f.atEnd(); ++f)
            for (int i = 0; i < f.fragment().length(); ++i) look.characters.push_back(f.fragment().charFormat());
    }
    return look;
}

// How a fresh editor shows `storage` with the caret at `caret`.
DocumentLook freshLook(const QString& storage, qsizetype caret) {
    // This editor listens on the same bus names as the one under test, so nothing may be posted
    // while it is alive. The look is returned by value because the document dies with the editor.
    // The caret is placed so that both documents are compared with it at the same position.
    FindEditor fresh(storage);
    fresh.placeCaret(caret);
    return lookOf(*fresh.view.document());
}

// Replace All replaces each match where it stands, inside one step: the text,
// the document's lines, the looks, the caret after the last replacement and
// one write to the host; undo brings back the exact text, looks and caret,
// redo the replacement.
TEST(EditorFind, ReplaceAllRoundTripTable) {
    struct Case {
        const char* name;
        QString text;
        QString query;
        QString replacement;
        QString replaced;
    };
    // In "aaaaa" the matches of "aa" are at 0 and 2 and the last "a" is left over, which gives
    // "bba". In "removed" the spaces around the words stay, hence the double space and the one at
    // the end.
    const Case cases[] = {
        {"one paragraph", "cat, Cat and CAT!", "cat", "tiger", "tiger, tiger and tiger!"},
        {"across paragraphs", "cat\nmid\n\n- cat\n1. cat\n2. end", "cat", "dog", "dog\nmid\n\n- dog\n1. dog\n2. end"},
        {"removed", "a cat b cat", "cat", "", "a  b "},
        {"next to each other", "aaaaa", "aa", "b", "bba"},
        {"a line feed in the replacement", "a;b;c", ";", "\n", "a\nb\nc"},
        {"lines broken into a list", "items: one; two", "; ", "\n- ", "items: one\n- two"},
        {"headings made and unmade", "x one\n# two x\nthree", "x", "#", "# one\n# two #\nthree"},
        {"a code fence made", "x\ncode\nx\nafter", "x", "```", "```\ncode\n```\nafter"},
        // A word for a word: the line after keeps its look, or is styled again.
        {"above a heading's underline", "cat\n===\n\n- cat\nlazy", "cat", "dog", "dog\n===\n\n- dog\nlazy"},
        {"a tag's name", "<cat>\nx\n\n<b>cat</b>\ny", "cat", "div", "<div>\nx\n\n<b>div</b>\ny"},
    };
    for (const Case& c : cases) {
        FindEditor e(c.text);
        // A place that differs from where Replace All leaves the caret, so undo has to bring it
        // back and cannot pass by leaving it alone.
        e.placeCaret(1);
        QCoreApplication::processEvents();
        // back() needs at least one match, so a row whose query is not in its text must not be
        // added.
        const qsizetype lastEnd = editor::FindAndReplace::findMatches(c.query, c.text).back().end();
        // What follows the last match is the same before and after, so the caret is measured from
        // the end. In "cat, Cat and CAT!" the last match ends at 16 of 17, one character from the
        // end; the new text has 23, so the caret belongs at 22.
        const qsizetype caretAfter = c.replaced.size() - (c.text.size() - lastEnd);

        FindEditor::post(Channel::replaceAll, {{"query", c.query}, {"replacement", c.replacement}});
        EXPECT_EQ(e.text(), c.replaced) << c.name;
        // The coordinator's text and the document's are compared apart, since the two could drift.
        EXPECT_EQ(editor::DocumentText::raw(*e.view.document()), c.replaced) << c.name;
        // A line feed in the replacement must start a real block: the raw text alone would not
        // tell it from a line break inside a block.
        EXPECT_EQ(e.view.document()->blockCount(), c.replaced.count(QLatin1Char('\n')) + 1) << c.name;
        EXPECT_EQ(e.caret(), caretAfter) << c.name;
        EXPECT_TRUE(lookOf(*e.view.document()) == freshLook(c.replaced, caretAfter)) << c.name << ": looks";
        QUndoStack* history = e.coordinator.undoManager();
        EXPECT_EQ(history->count(), 1) << c.name;
        EXPECT_EQ(history->undoText(), QStringLiteral("Replace All")) << c.name;
        // The write to the host is awaited through the event loop. Comparing the whole vector, and
        // not its last entry, is what rules out a second write.
        QCoreApplication::processEvents();
        EXPECT_EQ(e.writes, std::vector<QString>{c.replaced}) << c.name << ": one binding write";

        e.coordinator.undo();
        EXPECT_EQ(e.text(), c.text) << c.name;
        EXPECT_EQ(editor::DocumentText::raw(*e.view.document()), c.text) << c.name;
        EXPECT_EQ(e.caret(), 1) << c.name;
        EXPECT_TRUE(lookOf(*e.view.document()) == freshLook(c.text, 1)) << c.name << ": looks after undo";
        QCoreApplication::processEvents();
        EXPECT_EQ(e.writes.back(), c.text) << c.name;

        // Redo must find the document as undo left it, and the undo after it must work just as the
        // first did.
        e.coordinator.redo();
        EXPECT_EQ(e.text(), c.replaced) << c.name;
        EXPECT_EQ(e.caret(), caretAfter) << c.name;
        EXPECT_TRUE(lookOf(*e.view.document()) == freshLook(c.replaced, caretAfter)) << c.name << ": looks after redo";
        e.coordinator.undo();
        EXPECT_EQ(e.text(), c.text) << c.name;
    }
}

// Matches in a few places far apart reach Qt as changes there only, not as
// one change over all that lies between them, which Qt would lay out again;
// they are still one history step.
TEST(EditorFind, ReplaceAllFarApartChangesOnlyWhereTheMatchesAre) {
    QString text = longNote(400);
    text.replace(QStringLiteral("line 5\n"), QStringLiteral("line *cat* 5\n"));
    text.replace(QStringLiteral("line 390\n"), QStringLiteral("line cat 390\n"));
    FindEditor e(text);
    // Lets what the load queued run before the signal is connected, so its changes are not
    // recorded as the replacement's.
    QCoreApplication::processEvents();
    std::vector<TextRange> changes;
    // The position and the added length describe the document after the change, so the blocks can
    // be looked up in it afterwards. The removed length is not needed.
    QObject::connect(e.view.document(), &QTextDocument::contentsChange, [&](int at, int, int added) {
        changes.push_back({at, added});
    });
    FindEditor::post(Channel::replaceAll, {{"query", "cat"}, {"replacement", "**dog**"}});
    QString replaced = text;
    replaced.replace(QStringLiteral("cat"), QStringLiteral("**dog**"));
    EXPECT_EQ(e.text(), replaced);
    ASSERT_FALSE(changes.empty());
    const QTextDocument& document = *e.view.document();
    for (const TextRange& r : changes) {
        const int first = document.findBlock(int(r.location)).blockNumber();
        // end() - 1 is the last changed character. For a change that only removes, the added
        // length is 0 and end() - 1 would lie before the change, perhaps in the block above; max
        // keeps it at the location.
        const int last = document.findBlock(int(std::max(r.location, r.end() - 1))).blockNumber();
        // The replacement holds no line feed, so the block numbers stay 5 and 390 throughout. A
        // change from one to the other would show as first 5 and last 390.
        EXPECT_TRUE((first == 5 && last == 5) || (first == 390 && last == 390)) << first << " to " << last;
    }
    EXPECT_EQ(e.coordinator.undoManager()->count(), 1);
    EXPECT_TRUE(lookOf(document) == freshLook(replaced, e.caret())) << "looks";
    e.coordinator.undo();
    EXPECT_EQ(e.text(), text);
    EXPECT_TRUE(lookOf(document) == freshLook(text, e.caret())) << "looks after undo";
}

// The blocks a Replace All touched are laid out on their own, the rest only
// moved: every line stands where laying the whole note out again puts it,
// words longer or shorter than the ones replaced, wrapping changed, a word
// wider than the line, right-to-left text, tabs, headings, lists and a table.
// Also while Qt still lays the note out in steps, right after it is opened.
TEST(EditorFind, ReplaceAllLaysOutAsTheWholeNoteLaidOutAgain) {
    // One word without a place to break, wider than the 520 pixel window.
    const QString wide(300, QLatin1Char('w'));
    QString text;
    for (int i = 0; i < 40; ++i) {
        text += QStringLiteral("# Heading cat %1\n\n## Sub cat\nright under it, cat\n\n").arg(i);
        text += QStringLiteral("A long paragraph about the cat that wraps over several lines of the narrow window, "
                               "with the cat again near its end and more words after it, cat.\n\n");
        text += QStringLiteral("- a cat in a list\n- plain item\n1. cat numbered\n\n");
        text += QStringLiteral("> quoted cat\n\nsnake\u05e9\u05dc\u05d5\u05dd cat \u05e2\u05d5\u05dc\u05dd\n\n");
        text += QStringLiteral("tab\tcat\there\n\n") + wide + QStringLiteral("cat\n\n");
        text += QStringLiteral("**bold cat** and `code cat` and [a cat](https://example.com/cat)\n\nno match here\n\n");
        text += QStringLiteral("| name | pet |\n|---|---|\n| Ana | cat |\n\n");
    }
    // With laidOut false the replacement is made right after the load, without waiting for styling
    // and layout to reach the end of the note.
    const struct {
        const char* replacement;
        bool laidOut;
    } cases[] = {{"dog", true},
                 {"a much longer replacement that wraps", true},
                 {"", true},
                 {"\u05d7\u05ea\u05d5\u05dc", true},
                 {"dog", false}};
    for (const auto& c : cases) {
        FindEditor e(text);
        QTextDocument& document = *e.view.document();
        QCoreApplication::processEvents();
        if (c.laidOut) {
            QElapsedTimer waited;
            waited.start();
            while (e.coordinator.isStylingRest() && waited.elapsed() < 10000) {
                // Asking for the last block's rectangle makes Qt lay out everything up to it, and
                // the events let the styling go on. The time limit turns a styling that never ends
                // into a failed check and not a hang.
                document.documentLayout()->blockBoundingRect(document.lastBlock());
                QCoreApplication::processEvents();
            }
            ASSERT_FALSE(e.coordinator.isStylingRest()) << "the note is styled to its end";
        }
        const std::string name = std::string(c.replacement) + (c.laidOut ? "" : ", while laid out in steps");
        FindEditor::post(Channel::replaceAll, {{"query", "cat"}, {"replacement", QString::fromUtf8(c.replacement)}});
        // An empty string means no difference; any other is printed with the failure and tells
        // where the layouts part.
        EXPECT_EQ(editortest::differenceFromWholeLayout(document), "") << name;
        e.coordinator.undo();
        EXPECT_EQ(editortest::differenceFromWholeLayout(document), "") << name << ", undone";
    }
}

TEST(EditorFind, ReplaceAllOfLinksPutsTheirIdentifiersBack) {
    FindEditor e(QStringLiteral("[[Ana|p1]] and [[Ana|p2]]."));
    // The identifiers are not in the displayed text, which is why the query below is "[[ana]]"
    // without one. They come back in what the host is sent.
    ASSERT_EQ(e.text(), QStringLiteral("[[Ana]] and [[Ana]]."));
    FindEditor::post(Channel::replaceAll, {{"query", "[[ana]]"}, {"replacement", "Bob"}});
    QCoreApplication::processEvents();
    ASSERT_FALSE(e.writes.empty());
    EXPECT_EQ(e.writes.back(), QStringLiteral("Bob and Bob."));
    ASSERT_FALSE(e.mutations.empty());
    // One range from the start of the first match to the end of the last, in displayed positions:
    // 7 for a link, 5 for " and " and 7 again make 19. The full stop is outside.
    EXPECT_EQ(e.mutations.back(), (editor::MarkdownTextMutation{{0, 19}, QStringLiteral("Bob and Bob")}))
        << "reported as the one edit of the span";
    e.coordinator.undo();
    QCoreApplication::processEvents();
    // Both links look alike in the text, so this also shows that p1 and p2 return to their own
    // places.
    EXPECT_EQ(e.writes.back(), QStringLiteral("[[Ana|p1]] and [[Ana|p2]]."));
    e.coordinator.redo();
    QCoreApplication::processEvents();
    EXPECT_EQ(e.writes.back(), QStringLiteral("Bob and Bob."));
}

// A link keeps its identifier through a Replace All in its name or one that
// moves it, its undo and its redo.
TEST(EditorFind, ReplaceAllKeepsTheIdentifiersOfLinks) {
    const QString stored = QStringLiteral("zz [[Ana Ruiz|p1]] and [[Ana Ruiz|p2]]. zz");
    // The queries run over the displayed text, where the identifiers are missing, and ignore case:
    // "a r" takes the end of "Ana", the space and the "R", which leaves "AnXyuiz".
    const struct {
        const char* query;
        const char* stored;
    } cases[] = {
        {"ana", "zz [[Xy Ruiz|p1]] and [[Xy Ruiz|p2]]. zz"},   // the name's start
        {"ruiz", "zz [[Ana Xy|p1]] and [[Ana Xy|p2]]. zz"},    // its end
        {"a r", "zz [[AnXyuiz|p1]] and [[AnXyuiz|p2]]. zz"},   // across its middle
        {"and", "zz [[Ana Ruiz|p1]] Xy [[Ana Ruiz|p2]]. zz"},  // the second link moves
        {"zz", "Xy [[Ana Ruiz|p1]] and [[Ana Ruiz|p2]]. Xy"},
    };
    for (const auto& c : cases) {
        FindEditor e(stored);
        FindEditor::post(Channel::replaceAll, {{"query", c.query}, {"replacement", "Xy"}});
        QCoreApplication::processEvents();
        ASSERT_FALSE(e.writes.empty()) << c.query;
        EXPECT_EQ(e.writes.back(), QString::fromUtf8(c.stored)) << c.query;
        e.coordinator.undo();
        QCoreApplication::processEvents();
        EXPECT_EQ(e.writes.back(), stored) << c.query << ", undone";
        e.coordinator.redo();
        QCoreApplication::processEvents();
        EXPECT_EQ(e.writes.back(), QString::fromUtf8(c.stored)) << c.query << ", redone";
    }
}

// Marks moved by several edits at once land where the same edits made one by
// one, last first, put them.
TEST(EditorFind, MarksMoveWithSeveralEdits) {
    using Edits = std::vector<std::pair<TextRange, qsizetype>>;
    struct Case {
        const char* name;
        Edits edits;
        std::vector<TextRange> marks;
        qsizetype current;
    };
    // The marks of "cat" in "cat dog cat dog cat": 0, 8 and 16. The marks
    // move while the text stays: the words after it keep each step's marks
    // within the text.
    const Case cases[] = {
        {"between the marks", {{{4, 3}, 1}, {{12, 3}, 5}}, {{0, 3}, {6, 3}, {16, 3}}, 2},
        {"touching a mark's edges", {{{3, 0}, 2}, {{11, 2}, 0}}, {{0, 3}, {10, 3}, {16, 3}}, 2},
        {"inside a mark", {{{1, 1}, 1}, {{9, 1}, 1}}, {{16, 3}}, 0},
        {"over a mark", {{{7, 5}, 0}, {{19, 0}, 1}}, {{0, 3}, {11, 3}}, 1},
    };
    for (const Case& c : cases) {
        FindEditor e(QStringLiteral("cat dog cat dog cat and so on"));
        FindEditor::post(Channel::findQuery, {{"query", "cat"}, {"currentIndex", 2}});
        FindEditor one(QStringLiteral("cat dog cat dog cat and so on"));
        FindEditor::post(Channel::findQuery, {{"query", "cat"}, {"currentIndex", 2}});
        // Called directly on the marks, so the document itself is not edited.
        e.marks()->textEdited(c.edits);
        // Last first, because an edit further down does not shift the positions of those above it.
        // Taken from the front, the second edit's range would already be out of date.
        for (auto edit = c.edits.rbegin(); edit != c.edits.rend(); ++edit)
            one.marks()->textEdited(edit->first, edit->second);
        EXPECT_EQ(e.marks()->ranges(), c.marks) << c.name;
        EXPECT_EQ(e.marks()->currentIndex(), c.current) << c.name;
        EXPECT_EQ(one.marks()->ranges(), c.marks) << c.name << ": one by one";
        EXPECT_EQ(one.marks()->currentIndex(), c.current) << c.name << ": one by one";
    }
}

}  // namespace
