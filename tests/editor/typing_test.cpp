// Typing in a shown editor, offscreen, with the real parser and styling:
// every key and input-method commit goes through the coordinator's edit
// gate; what the host receives, what is restyled and what Undo takes back.
#include "ShownEditor.h"
#include "core/Log.h"
#include "editor/EditorUndo.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownExtension.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
using markdown::TextRange;
namespace attrs = markdown::attributes;
using Channel = markdown::MarkdownEditorBus::Channel;

// One editor in a window of its own, shown and focused.
struct TypingEditor {
    // Follows the order a host would use: identity, configuration, view and callbacks first, then
    // the window, and the text last. The text is loaded once the view is shown and has its width.
    explicit TypingEditor(const QString& storage,
                          const markdown::MarkdownEditorConfiguration& config =
                              markdown::MarkdownEditorConfiguration::defaultConfiguration(),
                          std::optional<QString> id = std::nullopt)
        : coordinator(storage, QStringLiteral("DejaVu Sans"), 13) {
        coordinator.documentId = std::move(id);
        coordinator.setConfiguration(config);
        coordinator.setTextView(&view);
        // The two callbacks record the two things a host hears: the whole text in storage form,
        // and each single edit. Both capture `this`, so the editor has to stay where it was built.
        coordinator.onTextChanged = [this](const QString& s) { writes.push_back(s); };
        coordinator.onTextMutation = [this](const editor::MarkdownTextMutation& m) { mutations.push_back(m); };
        view.resize(520, 360);
        view.show();
        view.activateWindow();
        view.setFocus();
        coordinator.rebuildTextStorageAndStyle(storage, true);
    }

    // This is the text as displayed, where a link stored as [[Ana|p1]] reads [[Ana]]. Positions in
    // these tests count in it, while `writes` holds the storage form.
    QString text() const { return coordinator.text(); }
    void caretAt(qsizetype at, qsizetype length = 0) { editortest::selectInView(view, at, length); }
    qsizetype caret() const { return view.textCursor().position(); }
    void type(const QString& s) { QTest::keyClicks(&view, s); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&view, k, m); }
    void undo() { key(Qt::Key_Z, Qt::ControlModifier); }
    void redo() { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
    // A keystroke returns before the host's binding is written. One turn of the event loop
    // delivers the queued write, so tests call this before they look at `writes`.
    static void turnLoop() { QCoreApplication::processEvents(); }
    // The index falls with Undo and rises with Redo, so this counts the steps now in effect, not
    // those ever recorded.
    int undoSteps() { return coordinator.undoManager()->index(); }
    QTextCharFormat formatAt(qsizetype index) const {
        QTextCursor c(view.document());
        // charFormat() describes the character before the cursor, hence the step past the wanted
        // one.
        c.setPosition(int(index) + 1);
        return c.charFormat();
    }
    bool hiddenAt(qsizetype index) const {
        // Hidden markers keep their place in the text but get a font below one point. A format
        // without a point size reports 0, which the first comparison keeps from counting as
        // hidden.
        return formatAt(index).fontPointSize() > 0 && formatAt(index).fontPointSize() < 1;
    }

    // Members are destroyed in reverse order, so the coordinator goes before the view it was
    // given.
    NativeTextView view;
    NativeTextViewCoordinator coordinator;
    std::vector<QString> writes;
    std::vector<editor::MarkdownTextMutation> mutations;
};

markdown::MarkdownEditorConfiguration withBus(std::initializer_list<Channel> channels, const QString& prefix) {
    markdown::MarkdownEditorConfiguration c = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    // Only the channels listed get a name. The notification centre is shared by the whole process,
    // so each test passes a prefix of its own to keep its posts from reaching another test's
    // editor.
    for (Channel ch : channels) c.services.bus.name(ch) = prefix + markdown::MarkdownEditorBus::channelName(ch);
    return c;
}

// --- Edits and the host ---

TEST(EditorTyping, OneKeystrokeIsOneReportAndOneLaterWrite) {
    TypingEditor e(QStringLiteral("see [[Ana|p1]] now"));
    // The displayed text is "see [[Ana]] now", 15 characters, because the identifier is left out.
    // That is why the edit is reported at 15, although the stored text is longer.
    e.caretAt(e.text().size());
    e.type(QStringLiteral("!"));
    ASSERT_EQ(e.mutations.size(), 1u);
    EXPECT_EQ(e.mutations[0], (editor::MarkdownTextMutation{{15, 0}, QStringLiteral("!")}));
    EXPECT_TRUE(e.writes.empty()) << "the binding is written once the event loop turns";
    e.turnLoop();
    ASSERT_EQ(e.writes.size(), 1u);
    EXPECT_EQ(e.writes[0], QStringLiteral("see [[Ana|p1]] now!"));
}

TEST(EditorTyping, SameLengthReplacementRestyles) {
    TypingEditor e(QStringLiteral("# Title\nbody"));
    const double heading = e.formatAt(3).font().pixelSize();
    ASSERT_GT(heading, 13);
    // Replacing "#" by "x" leaves the length at 12, so a check that compared only lengths would
    // miss the change and keep the heading's font.
    e.caretAt(0, 1);
    e.type(QStringLiteral("x"));
    EXPECT_EQ(e.text(), QStringLiteral("x Title\nbody"));
    EXPECT_EQ(e.formatAt(3).font().pixelSize(), 13) << "no longer a heading";
}

TEST(EditorTyping, ThirdBacktickRestylesTheLinesBelow) {
    TypingEditor e(QStringLiteral("``\ncode line\n```\nmore"));
    // The spy is made after the editor has opened, so the restyle done on opening is not counted.
    QSignalSpy whole(&e.coordinator, &NativeTextViewCoordinator::wholeDocumentRestyled);
    ASSERT_EQ(e.formatAt(5).font().pixelSize(), 13);
    // The third backtick turns the first line into an opening fence that pairs with the one below.
    // The edit touches one line but changes the meaning of the next, so restyling its own
    // paragraph would not do. Position 5 lies in "code line" before and after the insertion.
    e.caretAt(2);
    e.type(QStringLiteral("`"));
    EXPECT_EQ(whole.count(), 1);
    EXPECT_LT(e.formatAt(5).font().pixelSize(), 13) << "the line below is code now";
}

TEST(EditorTyping, EditingAContainerFenceRestylesEverything) {
    markdown::MarkdownEditorConfiguration config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.extensions.push_back(std::make_shared<markdown::ContainerExtension>(QColor(0xEEEEFF)));
    TypingEditor e(QStringLiteral(":::\ninside\n:::\nafter"), config);
    QSignalSpy whole(&e.coordinator, &NativeTextViewCoordinator::wholeDocumentRestyled);
    // The edit makes the opening line ":::x". A fence decides how the lines after it are read, so
    // the whole document is styled again and not just this line.
    e.caretAt(3);
    e.type(QStringLiteral("x"));
    EXPECT_EQ(whole.count(), 1);
    e.caretAt(e.text().size());
    e.type(QStringLiteral("y"));
    EXPECT_EQ(whole.count(), 1) << "a line without a fence restyles its paragraphs only";
}

TEST(EditorTyping, JoiningOrderedListsAndUndoRenumberTheRun) {
    TypingEditor e(QStringLiteral("1. a\n# h\n1. b\n2. c\n3. d"));
    const qsizetype d = e.text().indexOf(QStringLiteral("3. d"));
    EXPECT_FALSE(e.formatAt(d).hasProperty(attrs::orderedMarker)) << "its typed number is its place: shown as typed";
    e.caretAt(5, 4);  // "# h\n": the heading between the lists
    e.key(Qt::Key_Backspace);
    ASSERT_EQ(e.text(), QStringLiteral("1. a\n1. b\n2. c\n3. d"));
    const qsizetype dNow = e.text().indexOf(QStringLiteral("3. d"));
    // With the heading gone the four items form one list, and "3. d" is its fourth. The text keeps
    // the typed number; the right one is carried as a property for display.
    EXPECT_EQ(e.formatAt(dNow).property(attrs::orderedMarker).toString(), QStringLiteral("4."));
    e.undo();
    ASSERT_EQ(e.text(), QStringLiteral("1. a\n# h\n1. b\n2. c\n3. d"));
    // Undo puts back a line far above this one, yet the marker here has to go as well, since the
    // item is third in its list again.
    EXPECT_FALSE(e.formatAt(d).hasProperty(attrs::orderedMarker));
}

// Through the real editor: the typed closer steps over the one the pair put
// in, and stepping is no edit (nothing to take back, nothing reported).
TEST(EditorTyping, TypedClosersStepOverTheAutomaticOnes) {
    struct Case {
        const char* name;
        QString typed;
        QString text;
    };
    const Case cases[] = {
        {"a link", QStringLiteral("see [a](u) ok"), QStringLiteral("see [a](u) ok")},
        {"a task", QStringLiteral("- [ ] x"), QStringLiteral("- [ ] x")},
        {"a wiki link", QStringLiteral("[[Ana]] ok"), QStringLiteral("[[Ana]] ok")},
    };
    for (const Case& c : cases) {
        TypingEditor e(QString{});
        // Keys go in one at a time. Were a typed closer inserted instead of stepped over, the text
        // would end up with doubled brackets and the caret would not be at its end.
        e.type(c.typed);
        TypingEditor::turnLoop();
        EXPECT_EQ(e.text(), c.text) << c.name;
        EXPECT_EQ(e.caret(), c.text.size()) << c.name;
    }
    TypingEditor e(QString{});
    // The opening parenthesis has already brought its partner, so the text is "(a)" with the caret
    // before the closer. Typing ")" just moves the caret, and the number of reported edits stays
    // the same.
    e.type(QStringLiteral("(a"));
    const std::size_t reported = e.mutations.size();
    e.type(QStringLiteral(")"));
    EXPECT_EQ(e.text(), QStringLiteral("(a)"));
    EXPECT_EQ(e.mutations.size(), reported) << "no edit";
}

TEST(EditorTyping, AnEditThatLeavesTheNoteAsStoredWritesNothing) {
    TypingEditor e(QStringLiteral("abc"));
    e.caretAt(1, 1);
    e.type(QStringLiteral("b"));
    e.turnLoop();
    // The edit goes through the gate and is reported, but the storage text that results equals the
    // one last synced, so there is nothing to write to the host.
    EXPECT_EQ(e.mutations.size(), 1u);
    EXPECT_TRUE(e.writes.empty());
}

TEST(EditorTyping, UnsafeTextIsNormalisedButAnUneditedNoteIsNotRewritten) {
    // The line ending becomes a single newline, and U+FDD0, a noncharacter that Qt's text document
    // uses internally as a frame boundary, becomes U+FFFD.
    const QString stored = QStringLiteral("a\r\nb") + QChar(0xFDD0) + QStringLiteral("c");
    TypingEditor e(stored);
    EXPECT_EQ(e.text(), QStringLiteral("a\nb") + QChar(0xFFFD) + QStringLiteral("c"));
    EXPECT_EQ(e.view.document()->blockCount(), 2);
    e.turnLoop();
    EXPECT_TRUE(e.writes.empty());
    // The coordinator remembers the text as the host stored it, not as it was normalised.
    // Comparing with the normalised form would make merely opening the note look like a change.
    EXPECT_EQ(e.coordinator.lastSyncedText(), stored);
    e.caretAt(e.text().size());
    e.type(QStringLiteral("d"));
    e.turnLoop();
    ASSERT_EQ(e.writes.size(), 1u);
    // The first real edit writes the whole text, and with it the normalised characters.
    EXPECT_EQ(e.writes[0], QStringLiteral("a\nb") + QChar(0xFFFD) + QStringLiteral("cd"));
}

TEST(EditorTyping, ATextChangeThatBypassedTheGateIsStillProcessed) {
    TypingEditor e(QStringLiteral("plain"));
    // A cursor made straight from the document skips the key handling, so the coordinator learns
    // of the insertion after the fact.
    QTextCursor c(e.view.document());
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" **b**"));
    EXPECT_EQ(e.text(), QStringLiteral("plain **b**"));
    EXPECT_TRUE(e.mutations.empty()) << "an unannounced change is not reported as an edit";
    e.turnLoop();
    ASSERT_EQ(e.writes.size(), 1u);
    // Position 8 is the "b" between the asterisks. It being bold shows that the change was parsed
    // and styled, even though no edit was reported.
    EXPECT_EQ(e.formatAt(8).fontWeight(), QFont::Bold);
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("plain")) << "it is a history step of its own";
}

TEST(EditorTyping, RawSourceModeWritesTheTextAsIs) {
    markdown::MarkdownEditorConfiguration config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.rawSourceMode = true;
    TypingEditor e(QStringLiteral("# [[Ana|p1]]"), config);
    // In raw source the identifier is part of the displayed text, so display and storage are the
    // same and the write needs no translation.
    EXPECT_EQ(e.text(), QStringLiteral("# [[Ana|p1]]"));
    EXPECT_EQ(e.formatAt(3).font().pixelSize(), 13);
    e.caretAt(e.text().size());
    e.type(QStringLiteral("x"));
    e.turnLoop();
    ASSERT_EQ(e.writes.size(), 1u);
    EXPECT_EQ(e.writes[0], QStringLiteral("# [[Ana|p1]]x"));
    EXPECT_EQ(e.formatAt(3).font().pixelSize(), 13) << "no styling in raw source";
    EXPECT_TRUE(e.coordinator.activeTokenIndices().empty());
}

TEST(EditorTyping, ParagraphsAndTheParseCache) {
    using C = NativeTextViewCoordinator;
    EXPECT_TRUE(C::paragraphRanges(QString(), {0, 0}).empty());
    // A caret after the final newline belongs to the last paragraph that has text, here "b\n" at
    // [2, 4). A paragraph includes its newline; the last one may lack it, as {4, 1} shows on the
    // next line.
    EXPECT_EQ(C::paragraphRanges(QStringLiteral("a\nb\n"), {4, 0}), (std::vector<TextRange>{{2, 2}}));
    EXPECT_EQ(C::paragraphRanges(QStringLiteral("a\nb\nc"), {0, 5}), (std::vector<TextRange>{{0, 2}, {2, 2}, {4, 1}}));

    TypingEditor e(QStringLiteral("```\nx\n```\nafter"));
    const auto& parsed = e.coordinator.parsedDocument(e.text(), std::nullopt);
    // The number is copied out because `parsed` is a reference, and a later parse may change what
    // it shows.
    const std::uint64_t version = parsed.version;
    ASSERT_EQ(parsed.codeBlockTokensWithIndices.size(), 1u);
    const qsizetype code = parsed.codeBlockTokensWithIndices[0].first;
    // For a code block the paragraphs to restyle include both fence lines, [0, 4) and [6, 10),
    // since these appear or disappear as the caret enters or leaves the block.
    const auto paragraphs = C::tokenRestyleParagraphs(e.text(), parsed.tokenList(), {code}, {});
    for (const TextRange fence : {TextRange{0, 4}, TextRange{6, 4}})
        EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), fence), paragraphs.end());
    EXPECT_EQ(e.coordinator.parsedDocument(e.text(), std::nullopt).version, version) << "the same text: no parse";
    // Swapping "x" for "y" keeps the length, so the cache has to compare the text itself to notice
    // that its parse is out of date.
    e.caretAt(4, 1);
    e.type(QStringLiteral("y"));  // same length, other text
    EXPECT_GT(e.coordinator.parsedDocument(e.text(), std::nullopt).version, version);
}

// --- Undo ---

TEST(EditorUndo, TypingIsOneStepUntilTheCaretMoves) {
    TypingEditor e(QString{});
    e.type(QStringLiteral("hello"));
    EXPECT_EQ(e.coordinator.undoManagerFor(QStringLiteral("__default__")), e.coordinator.undoManager())
        << "no id: the default key";
    // Five keys make one step, so a single Undo empties the note.
    EXPECT_EQ(e.undoSteps(), 1);
    e.undo();
    EXPECT_EQ(e.text(), QString());

    e.type(QStringLiteral("ab"));
    // Moving the caret closes the running step. "cd" is then typed at 1, between "a" and "b", and
    // starts a second one.
    e.key(Qt::Key_Left);
    e.type(QStringLiteral("cd"));
    EXPECT_EQ(e.text(), QStringLiteral("acdb"));
    // The undone "hello" does not count: the index was back at 0 when "ab" was typed.
    EXPECT_EQ(e.undoSteps(), 2);
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("ab"));
    EXPECT_EQ(e.caret(), 1) << "the selection before the step comes back";
    e.redo();
    EXPECT_EQ(e.text(), QStringLiteral("acdb"));
    e.undo();
    e.key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(e.text(), QStringLiteral("acdb")) << "Ctrl+Y redoes too";
}

TEST(EditorUndo, BackspaceRunsCoalesceAndPasteIsItsOwnStep) {
    TypingEditor e(QStringLiteral("abcdef"));
    e.caretAt(6);
    // Deletions next to each other merge like typed letters do. The typing after them is a step of
    // another kind, and the paste stays apart from the typing it follows, which makes three.
    for (int i = 0; i < 3; ++i) e.key(Qt::Key_Backspace);
    EXPECT_EQ(e.text(), QStringLiteral("abc"));
    EXPECT_EQ(e.undoSteps(), 1);
    e.type(QStringLiteral("xy"));
    QGuiApplication::clipboard()->setText(QStringLiteral("PASTE"));
    e.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e.text(), QStringLiteral("abcxyPASTE"));
    EXPECT_EQ(e.undoSteps(), 3);
    EXPECT_EQ(e.coordinator.undoManager()->undoText(), QStringLiteral("Paste"));
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("abcxy"));
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("abc"));
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("abcdef"));
}

TEST(EditorUndo, UndoingADeletedLinkBringsItsIdentifierBack) {
    TypingEditor e(QStringLiteral("x [[Ana|p1]] y"));
    ASSERT_EQ(e.text(), QStringLiteral("x [[Ana]] y"));
    // Positions [2, 9) are the displayed link. Its identifier is not among the deleted characters,
    // so Undo has to bring it back along with the text.
    e.caretAt(2, 7);
    e.key(Qt::Key_Delete);
    e.turnLoop();
    ASSERT_EQ(e.writes.back(), QStringLiteral("x  y"));
    e.undo();
    e.turnLoop();
    // The displayed text alone could only give [[Ana]] here; the write shows that the identifier
    // was restored too.
    EXPECT_EQ(e.writes.back(), QStringLiteral("x [[Ana|p1]] y"));
    // And it stays with the link at the next edit.
    e.caretAt(e.text().size());
    e.type(QStringLiteral("!"));
    e.turnLoop();
    EXPECT_EQ(e.writes.back(), QStringLiteral("x [[Ana|p1]] y!"));
}

// An edit beside a link writes the storage form again from the text view,
// where every link's name carries its identifier: the links it moves keep theirs.
TEST(EditorTyping, EditsBesideALinkKeepTheIdentifiersOfTheLinksTheyMove) {
    // Key_unknown marks the rows that type text instead of pressing a key.
    const struct {
        const char* name;
        qsizetype caret;
        const char* typed;  // or the key
        Qt::Key key;
        const char* stored;
    } cases[] = {
        {"a bracket", 1, "q[", Qt::Key_unknown, "zq[]z [[Ana Ruiz|p1]] and [[Bo|p2]]. zz"},
        {"a letter", 2, "q", Qt::Key_unknown, "zzq [[Ana Ruiz|p1]] and [[Bo|p2]]. zz"},
        {"a backspace", 3, "", Qt::Key_Backspace, "zz[[Ana Ruiz|p1]] and [[Bo|p2]]. zz"},
    };
    // The carets stand around the blank before the first link. Typing "q[" at 1 also brings the
    // closing bracket, so three characters go in; the backspace at 3 removes the blank, so the
    // links move the other way. Both identifiers have to follow in each case.
    for (const auto& c : cases) {
        TypingEditor e(QStringLiteral("zz [[Ana Ruiz|p1]] and [[Bo|p2]]. zz"));
        e.caretAt(c.caret);
        if (c.key != Qt::Key_unknown)
            e.key(c.key);
        else
            e.type(QString::fromUtf8(c.typed));
        e.turnLoop();
        ASSERT_FALSE(e.writes.empty()) << c.name;
        EXPECT_EQ(e.writes.back(), QString::fromUtf8(c.stored)) << c.name;
    }
}

// The same in a long note whose rest is still plain, its slices not styled yet.
TEST(EditorTyping, AnEditRightAfterOpeningKeepsTheIdentifiersOfTheLinksInTheRest) {
    QString filler;
    while (filler.size() < 20000) filler += QStringLiteral("A line of the meeting's notes.\n\n");
    TypingEditor e(QStringLiteral("[[Ana|p1]] x\n\n") + filler + QStringLiteral("[[Bo|p2]] and ![[Chart|f3]] end"));
    // Keeps the test honest: if the whole note were styled on opening, the case it is about would
    // not arise.
    ASSERT_TRUE(e.coordinator.isStylingRest()) << "the rest is styled later";
    e.caretAt(0);
    e.type(QStringLiteral("q"));
    // The edit has to fall before the rest is styled, so the state is checked again after the key.
    // The second link is then still plain text, and its identifier must come from somewhere other
    // than its styling.
    ASSERT_TRUE(e.coordinator.isStylingRest());
    e.turnLoop();
    ASSERT_FALSE(e.writes.empty());
    // The start and the end are compared separately, one for the link beside the edit and one for
    // the links in the unstyled rest.
    EXPECT_TRUE(e.writes.back().startsWith(QStringLiteral("q[[Ana|p1]] x\n")));
    EXPECT_TRUE(e.writes.back().endsWith(QStringLiteral("[[Bo|p2]] and ![[Chart|f3]] end")))
        << e.writes.back().right(60).toStdString();
}

// A long note opens with only its first screen parsed; the constructs the
// caret stands in there are known all the same, so leaving them hides their
// markers again before the rest is styled.
TEST(EditorTyping, LeavingACaretActiveSpanRightAfterOpeningALongNoteHidesItsMarkers) {
    QString filler;
    while (filler.size() < 20000) filler += QStringLiteral("A line of the meeting's notes.\n\n");
    TypingEditor e(QStringLiteral("**bold** x\n\n") + filler);
    ASSERT_TRUE(e.coordinator.isStylingRest()) << "the rest is styled later";
    ASSERT_EQ(e.caret(), 0);
    EXPECT_FALSE(e.hiddenAt(0)) << "the caret is in the bold span";
    // The span covers [0, 8), so a caret at 9, before the "x", is clear of it. Both the opening
    // marker at 0 and the closing one at 7 have to be hidden.
    e.caretAt(9);
    ASSERT_TRUE(e.coordinator.isStylingRest());
    EXPECT_TRUE(e.hiddenAt(0));
    EXPECT_TRUE(e.hiddenAt(7));
}

TEST(EditorUndo, EachNoteHasItsOwnHistory) {
    TypingEditor e(QStringLiteral("A"), markdown::MarkdownEditorConfiguration::defaultConfiguration(),
                   QStringLiteral("note-a"));
    e.caretAt(1);
    e.type(QStringLiteral("1"));
    e.turnLoop();
    // The switch changes the history together with the text; what is typed from here on goes into
    // the second note's steps.
    e.coordinator.switchDocument(QStringLiteral("note-b"), QStringLiteral("B"));
    e.caretAt(1);
    e.type(QStringLiteral("2"));
    e.undo();
    // The first Undo took the "2" away. This one finds nothing left and must not reach over into
    // the other note's steps, which would rewrite the wrong text.
    e.undo();  // nothing more in B's history
    EXPECT_EQ(e.text(), QStringLiteral("B"));
    e.redo();
    EXPECT_EQ(e.text(), QStringLiteral("B2"));
    e.turnLoop();

    // Back to A unchanged: its history is there.
    e.coordinator.switchDocument(QStringLiteral("note-a"), QStringLiteral("A1"));
    // The text handed over is the one the note was left with, so the recorded steps still fit and
    // can be used.
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("A"));
    // Redo restores "A1", the text the note is reopened with at the end. Leaving it at "A" would
    // make that look like a change from elsewhere.
    e.redo();
    e.turnLoop();

    // B changed elsewhere meanwhile: its history is dropped.
    e.coordinator.switchDocument(QStringLiteral("note-b"), QStringLiteral("B2 changed elsewhere"));
    // The note was left as "B2". Steps recorded against that text hold positions that mean nothing
    // in the new one, so they are not replayed. The other note's history, checked next, is not
    // affected.
    EXPECT_FALSE(e.coordinator.undoManager()->canUndo());
    e.coordinator.switchDocument(QStringLiteral("note-a"), QStringLiteral("A1"));
    EXPECT_TRUE(e.coordinator.undoManager()->canUndo());
}

TEST(EditorUndo, TheHostReplacingTheTextEmptiesTheHistory) {
    TypingEditor e(QStringLiteral("one"));
    e.caretAt(3);
    e.type(QStringLiteral("!"));
    e.turnLoop();
    // A host often hands back the very text it was just sent. That must not cost the user the
    // history, so the rebuild compares before it clears.
    e.coordinator.rebuildTextStorageAndStyle(QStringLiteral("one!"), false);
    EXPECT_TRUE(e.coordinator.undoManager()->canUndo()) << "the same text: the history stays";
    e.coordinator.rebuildTextStorageAndStyle(QStringLiteral("changed elsewhere"), false);
    EXPECT_FALSE(e.coordinator.undoManager()->canUndo());
    // Ctrl+Z on the empty history leaves the host's text alone.
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("changed elsewhere"));
}

TEST(EditorUndo, RawSourceToggleEmptiesTheHistory) {
    TypingEditor e(QStringLiteral("**a**"));
    e.caretAt(5);
    e.type(QStringLiteral("b"));
    ASSERT_TRUE(e.coordinator.undoManager()->canUndo());
    // Raw source can show the same note with other text, for example with the identifiers of its
    // links, so positions recorded in one form need not fit the other. The history goes even here,
    // where both forms read the same.
    e.coordinator.setRawSourceMode(true);
    EXPECT_FALSE(e.coordinator.undoManager()->canUndo());
    EXPECT_EQ(e.text(), QStringLiteral("**a**b"));
}

// --- Input methods ---

void sendInputMethod(QWidget& w, const QString& preedit, const QString& commit = {}, int start = 0, int length = 0) {
    QList<QInputMethodEvent::Attribute> attributes;
    // The attribute puts a visible cursor at the end of the preedit, as an input method does while
    // composing.
    if (!preedit.isEmpty()) attributes.append({QInputMethodEvent::Cursor, int(preedit.size()), 1, QVariant()});
    QInputMethodEvent event(preedit, attributes);
    // A start and length without any text is a plain deletion around the caret, so the commit is
    // also set when just `length` is given. The start counts from the caret.
    if (!commit.isEmpty() || length) event.setCommitString(commit, start, length);
    // sendEvent delivers at once, so callers can check the result without turning the event loop.
    QApplication::sendEvent(&w, &event);
}

TEST(EditorInputMethod, ComposingChangesNothingUntilTheCommit) {
    TypingEditor e(QStringLiteral("a "));
    e.caretAt(2);
    sendInputMethod(e.view, QStringLiteral("k"));
    // The second preedit replaces the first instead of adding to it.
    sendInputMethod(e.view, QStringLiteral("ka"));
    EXPECT_TRUE(e.view.isComposing());
    e.turnLoop();
    EXPECT_TRUE(e.mutations.empty());
    EXPECT_TRUE(e.writes.empty());
    EXPECT_EQ(e.text(), QStringLiteral("a ")) << "the preedit is not in the document";
    // An empty preedit with a commit ends the composition. The committed text then passes through
    // the edit gate as one ordinary insertion at 2, with one report and one Undo step.
    sendInputMethod(e.view, {}, QStringLiteral("か"));
    EXPECT_FALSE(e.view.isComposing());
    EXPECT_EQ(e.text(), QStringLiteral("a か"));
    ASSERT_EQ(e.mutations.size(), 1u);
    EXPECT_EQ(e.mutations[0], (editor::MarkdownTextMutation{{2, 0}, QStringLiteral("か")}));
    EXPECT_EQ(e.undoSteps(), 1);
    e.turnLoop();
    EXPECT_EQ(e.writes, std::vector<QString>{QStringLiteral("a か")});
}

TEST(EditorInputMethod, ACommitReplacesTextAroundTheCaret) {
    TypingEditor e(QStringLiteral("xnihony"));
    e.caretAt(6);
    // Starting 5 before the caret at 6 and taking 5 characters replaces [1, 6), "nihon". Two
    // characters go in at 1, so the caret ends at 3.
    sendInputMethod(e.view, {}, QStringLiteral("日本"), -5, 5);
    EXPECT_EQ(e.text(), QStringLiteral("x日本y"));
    EXPECT_EQ(e.caret(), 3);
    // Removing the old characters and inserting the new ones is a single step, so one Undo
    // restores both.
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("xnihony"));
}

// In the middle of the heading, and at its end.
class EditorPreeditInHeading : public ::testing::TestWithParam<int> {};

TEST_P(EditorPreeditInHeading, IsDrawnInTheHeadingFont) {
    TypingEditor e(QStringLiteral("# Title"));
    e.caretAt(GetParam());
    // Qt keeps the preedit in the block's layout and not in the document, so its font shows only
    // in how much wider the laid-out line becomes.
    const QTextLayout* layout = e.view.document()->firstBlock().layout();
    const double before = layout->lineAt(0).naturalTextWidth();
    sendInputMethod(e.view, QStringLiteral("mmm"));
    const double grown = layout->lineAt(0).naturalTextWidth() - before;
    const QFont body = e.coordinator.baseStyle().font;
    // Drawn in the body font the preedit would widen the line by about 1.0 times this advance. The
    // factor 1.5 is reached only in the larger font of the heading.
    EXPECT_GT(grown, QFontMetricsF(body).horizontalAdvance(QStringLiteral("mmm")) * 1.5);
}

// Caret 4 has heading text on both sides; caret 7 is the end of the line, with no character after
// it to take a font from.
INSTANTIATE_TEST_SUITE_P(Carets, EditorPreeditInHeading, ::testing::Values(4, 7));

TEST(EditorInputMethod, AHostChangeWhileComposingEndsTheCompositionAndRebuilds) {
    TypingEditor e(QStringLiteral("old"));
    e.caretAt(3);
    sendInputMethod(e.view, QStringLiteral("ka"));
    ASSERT_TRUE(e.view.isComposing());
    // The host's text replaces both the note and the half-composed word. The composition is ended
    // first, so no preedit is left hanging in a layout that belongs to the old text.
    e.coordinator.rebuildTextStorageAndStyle(QStringLiteral("# new"), false);
    EXPECT_FALSE(e.view.isComposing());
    EXPECT_EQ(e.text(), QStringLiteral("# new"));
    EXPECT_GT(e.formatAt(3).font().pixelSize(), 13);
}

// --- Typing rules and keys ---

TEST(EditorKeys, ReturnContinuesAListAndUndoBypassesTheRules) {
    TypingEditor e(QStringLiteral("- a"));
    e.caretAt(3);
    // The list rule refuses the plain newline and makes its own edit instead, inserting a newline
    // and a new marker. The caret lands after them, at 3 + 3 = 6.
    e.key(Qt::Key_Return);
    EXPECT_EQ(e.text(), QStringLiteral("- a\n- "));
    EXPECT_EQ(e.caret(), 6);
    ASSERT_EQ(e.mutations.size(), 1u) << "only the rule's own edit, the newline was refused";
    EXPECT_EQ(e.mutations[0].replacement, QStringLiteral("\n- "));
    e.undo();
    EXPECT_EQ(e.text(), QStringLiteral("- a"));
    // Redo replays the recorded text. If it ran through the typing rules again, the inserted
    // newline could bring a second marker.
    e.redo();
    EXPECT_EQ(e.text(), QStringLiteral("- a\n- "));
}

TEST(EditorKeys, TextTypedAfterABlockFormulaGoesOnItsOwnLine) {
    TypingEditor e(QStringLiteral("$$\nx\n$$"));
    e.caretAt(e.text().size());
    // A letter directly after the closing marker would make that line "$$y", and the formula would
    // no longer be closed by a line of its own. The rule therefore puts a newline in first.
    e.type(QStringLiteral("y"));
    EXPECT_EQ(e.text(), QStringLiteral("$$\nx\n$$\ny"));
}

TEST(EditorKeys, ListStructureChanges) {
    struct Case {
        const char* name;
        QString text;
        TextRange range;
        QString replacement;
        bool changes;
    };
    // Each row gives the text before the edit, the range replaced and what replaces it. Marker
    // characters, the blank that completes a marker and newlines can change a list; letters inside
    // an item or a plain line cannot. A range reaching past the text counts as a change.
    const Case cases[] = {
        {"bullet to ordered marker", "- item", {0, 1}, "1.", true},
        {"a word inside the item", "- item", {2, 4}, "word", false},
        {"a new line", "plain", {5, 0}, "\n", true},
        {"typing a marker's blank", "-", {1, 0}, " ", true},
        {"plain text", "plain", {0, 1}, "P", false},
        {"outside the text", "ab", {1, 5}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor::EditGate::editChangesListStructure(c.text, c.range, c.replacement), c.changes);
    }
    TypingEditor e(QStringLiteral("word"));
    e.caretAt(2);
    e.key(Qt::Key_Tab);
    // Outside a list Tab is an ordinary character and goes in at the caret.
    EXPECT_EQ(e.text(), QStringLiteral("wo\trd"));
}

TEST(EditorKeys, ShiftTabOutdentsOrLeavesTheList) {
    struct Case {
        const char* name;
        QString before;
        qsizetype caret;
        QString after;
    };
    // One press removes one level: a tab, or two blanks. An item with no level left gives up its
    // marker and becomes plain text, a task together with its box. The bullet character differs
    // from the hyphen in that one tab is its first level, so it leaves the list where the hyphen
    // moves out.
    const Case cases[] = {
        {"hyphen item leaves the list", "- item", 6, "item"},
        {"task item loses its box too", "- [ ] task", 10, "task"},
        {"a tab-indented item moves out", "\t- item", 7, "- item"},
        {"four blanks lose two", "    - item", 10, "  - item"},
        {"a bullet character at level one leaves", "\t\u2022 item", 7, "item"},
        {"a plain line loses its tab", "\tplain", 6, "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypingEditor e(c.before);
        e.caretAt(c.caret);
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        e.key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(e.text(), c.after);
    }
    TypingEditor plain(QStringLiteral("plain"));
    plain.caretAt(3);
    // With nothing to take away the handler says it did not use the key.
    EXPECT_FALSE(plain.coordinator.keys().handleBacktab());
}

TEST(EditorKeys, PickerKeysAreConsumedOnlyWhenTheHostTakesThem) {
    TypingEditor e(QStringLiteral("line one\nline two"));
    std::vector<editor::InlinePreviewKey> sent;
    bool consume = false;
    e.coordinator.onInlinePreviewKey = [&](editor::InlinePreviewKey k) {
        // `consume` is captured by reference, so the test can change the host's answer between
        // keys.
        sent.push_back(k);
        return consume;
    };
    e.caretAt(3);
    e.key(Qt::Key_Down);
    EXPECT_TRUE(sent.empty()) << "no picker open";
    // Both lines share the column: 3 in the first line is 9 + 3 = 12 in the text.
    EXPECT_EQ(e.caret(), 12);

    // From here the keys are offered to the host first. Its answer decides: on false the editor
    // handles the key as usual, on true the key ends there.
    e.coordinator.isWikiLinkActive = true;
    e.key(Qt::Key_Up);
    EXPECT_EQ(e.caret(), 3) << "the host declined: the caret moves";
    consume = true;
    e.key(Qt::Key_Return);
    e.key(Qt::Key_Escape);
    e.key(Qt::Key_Down);
    // Return put in no newline and Down did not move the caret, as the host had taken them.
    EXPECT_EQ(e.text(), QStringLiteral("line one\nline two"));
    EXPECT_EQ(e.caret(), 3);
    using K = editor::InlinePreviewKey;
    // The first Down is missing from the list because it was pressed before the picker was open.
    EXPECT_EQ(sent, (std::vector<K>{K::moveUp, K::confirm, K::cancel, K::moveDown}));
}

// Records the addresses QDesktopServices is asked to open.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls its handler by the method's name through Qt's meta-object system, so
    // this has to be a slot.
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST(EditorLinks, ClicksPlaceTheCaretOpenOrReport) {
    OpenedLinks opened;
    // The schemes that must be refused get the handler as well. A link that slipped through would
    // then be counted here instead of starting a program. The registration is process-wide and is
    // taken back at the end of the test.
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");

    TypingEditor e(QStringLiteral("go [site](https://example.org/a) or [[Ana|p1]] x"));
    std::vector<QString> clicked;
    e.coordinator.onLinkClick = [&](const QString& id) { clicked.push_back(id); };
    const qsizetype s = e.text().indexOf(QStringLiteral("site"));
    // The left third of the first character: the caret goes before the link.
    EXPECT_TRUE(e.coordinator.keys().handleLinkClick(s, 0.2));
    // The text starts with "go [site]", so "site" begins at 4 and the caret goes to 3, before the
    // bracket.
    EXPECT_EQ(e.caret(), s - 1);
    EXPECT_TRUE(opened.urls.empty());
    // Its middle opens it.
    EXPECT_TRUE(e.coordinator.keys().handleLinkClick(s + 1, 0.5));
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], QUrl(QStringLiteral("https://example.org/a")));

    // The same through the mouse: the fraction comes from the glyph's span.
    const auto pointAt = [&](qsizetype index, double across) {
        QTextCursor c(e.view.document());
        c.setPosition(int(index));
        const QRect left = e.view.cursorRect(c);
        c.setPosition(int(index) + 1);
        const QRect right = e.view.cursorRect(c);
        return QPoint(int(left.x() + across * (right.x() - left.x())), left.center().y());
    };
    // Moves the caret away first, so that its arrival at s - 1 can come only from the click.
    e.caretAt(e.text().size());
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, pointAt(s, 0.1));
    // The click at a tenth of the width falls in the left part and places the caret; the count of
    // opened links stays at 1. The next one, in the middle of a later letter, opens the link.
    EXPECT_EQ(e.caret(), s - 1);
    EXPECT_EQ(opened.urls.size(), 1u);
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, pointAt(s + 2, 0.5));
    EXPECT_EQ(opened.urls.size(), 2u);

    const qsizetype ana = e.text().indexOf(QStringLiteral("Ana"));
    EXPECT_TRUE(e.coordinator.keys().handleLinkClick(ana + 1, 0.5));
    // The report is checked after the event loop has turned, as the host need not hear of the
    // click before then. It gets the identifier, not the displayed name.
    e.turnLoop();
    EXPECT_EQ(clicked, std::vector<QString>{QStringLiteral("p1")});

    struct Case {
        QString href;
        bool opens;
    };
    // Only web and mail schemes open. The last row shows that capitals in the scheme make no
    // difference.
    const Case cases[] = {{"http://a.example", true},
                          {"mailto:a@b.example", true},
                          {"file:///etc/passwd", false},
                          {"javascript:alert(1)", false},
                          {"HTTPS://A.EXAMPLE/caps", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href.toStdString());
        opened.urls.clear();
        // The log is shared by the process and would otherwise still hold the entries of earlier
        // rows, which would upset the count of one below.
        core::LogStore::shared().clear();
        EXPECT_EQ(NativeTextView::openLink(c.href), c.opens);
        EXPECT_EQ(opened.urls.size(), c.opens ? 1u : 0u);
        const auto entries = core::LogStore::shared().entries();
        if (c.opens) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].area, core::Log::editor().tag());
        // The message names the scheme alone. An address may carry private details, so it stays
        // out of the log.
        EXPECT_EQ(entries[0].message,
                  QStringLiteral("link not opened: %1 links are not opened").arg(QUrl(c.href).scheme()));
        EXPECT_FALSE(entries[0].message.contains(c.href)) << "the address is never logged";
    }
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST(EditorLinks, TheHostsReplacementPutsTheLinkInWithItsIdentifier) {
    TypingEditor e(QStringLiteral("see [[An]] x"));
    e.caretAt(8);
    editor::InlineReplacementRequest request;
    request.id = QUuid::createUuid();
    // Display positions: [4, 10) is "[[An]]", while the replacement comes in storage form with its
    // identifier. Once inserted it shows as the 7 characters "[[Ana]]", which puts the caret at 4
    // + 7 = 11.
    request.selection.displayRange = {4, 6};
    request.storageFragment = QStringLiteral("[[Ana|p1]]");
    e.coordinator.applyInlineReplacement(request);
    EXPECT_EQ(e.text(), QStringLiteral("see [[Ana]] x"));
    EXPECT_EQ(e.caret(), 11);
    EXPECT_EQ(e.coordinator.undoManager()->undoText(), QStringLiteral("Insert Link"));
    e.turnLoop();
    EXPECT_EQ(e.writes.back(), QStringLiteral("see [[Ana|p1]] x"));

    // A fresh id makes this a request of its own, so its range, [10, 50) in a text of 13, is the
    // ground for ignoring it. Cutting the range to fit would replace text the host did not mean.
    request.id = QUuid::createUuid();
    request.selection.displayRange = {10, 40};
    e.coordinator.applyInlineReplacement(request);
    EXPECT_EQ(e.text(), QStringLiteral("see [[Ana]] x")) << "a range past the end is ignored";
}

TEST(EditorSpelling, OffInCodeLinksAndFormulasAndTheUsersTogglesAreReported) {
    TypingEditor e(QStringLiteral("plain `code` [l](https://a.example) $x$"));
    struct Case {
        qsizetype caret;
        bool suppressed;
    };
    // The carets stand in plain text, in the code, after the link's text, inside the formula, and
    // last at the end of "plain". The last row shows that checking comes back after a suppressed
    // place.
    for (const Case c : {Case{2, false}, Case{8, true}, Case{15, true}, Case{37, true}, Case{5, false}}) {
        e.caretAt(c.caret);
        EXPECT_EQ(e.coordinator.spellingSuppressed(), c.suppressed) << c.caret;
    }
    std::vector<markdown::SpellCheckingPolicy> reported;
    e.coordinator.onSpellCheckingPolicyChanged = [&](const markdown::SpellCheckingPolicy& p) { reported.push_back(p); };
    const markdown::SpellCheckingPolicy mine{false, true, false};
    // A change made by the user goes two ways: it is reported to the host and kept as the editor's
    // own preference.
    e.coordinator.didToggleSpellCheckingPolicy(mine);
    EXPECT_EQ(reported, std::vector<markdown::SpellCheckingPolicy>{mine});
    EXPECT_EQ(e.coordinator.userSpellingPreferences(), mine);
}

// --- Selection ---

TEST(EditorSelection, MarkersShowOnlyWhileTheCaretIsInTheConstruct) {
    TypingEditor e(QStringLiteral("a **bold** z"));
    e.caretAt(5);
    EXPECT_FALSE(e.hiddenAt(2)) << "inside: the markers show";
    // Position 9 is between the two closing asterisks, still inside the span [2, 10). Three steps
    // to the right lead to the end of the text at 12, and leaving by key has to restyle just as a
    // direct move does.
    e.caretAt(9);
    for (int i = 0; i < 3; ++i) e.key(Qt::Key_Right);
    EXPECT_EQ(e.caret(), 12);
    EXPECT_TRUE(e.hiddenAt(2)) << "left by arrow: hidden again";
}

TEST(EditorSelection, ADragRestylesOnceOnRelease) {
    TypingEditor e(QStringLiteral("a **bold** z"));
    e.caretAt(12);
    ASSERT_TRUE(e.hiddenAt(2));
    // The view's current event tells the coordinator how a selection came about. Restyling during
    // a drag would show markers and shift the text under the pointer, so it waits.
    e.view.setCurrentEvent(NativeTextView::CurrentEvent::leftMouseDragged);
    e.caretAt(5, 3);
    EXPECT_TRUE(e.hiddenAt(2)) << "nothing restyled while dragging";
    e.view.setCurrentEvent(NativeTextView::CurrentEvent::leftMouseUp);
    // Releasing the button does not change the selection, so no change is signalled by itself; the
    // coordinator is told by hand to look again.
    e.coordinator.selectionDidChange();
    e.view.setCurrentEvent(NativeTextView::CurrentEvent::none);
    EXPECT_FALSE(e.hiddenAt(2));
}

TEST(EditorSelection, ClickingIntoInlineLatexSelectsItsSource) {
    TypingEditor e(QStringLiteral("see $x+y$ here"));
    e.caretAt(0);
    // The event is set around the caret's move so that the coordinator takes it for a mouse press.
    e.view.setCurrentEvent(NativeTextView::CurrentEvent::leftMouseDown);
    e.caretAt(6);
    e.view.setCurrentEvent(NativeTextView::CurrentEvent::none);
    const QTextCursor c = e.view.textCursor();
    // The formula is [4, 9) with its dollar signs. The selection [5, 8) is the source "x+y"
    // between them.
    EXPECT_EQ(c.selectionStart(), 5);
    EXPECT_EQ(c.selectionEnd(), 8);
}

TEST(EditorSelection, TheEmbedAtTheEndOfTheText) {
    TypingEditor alone(QStringLiteral("text\n![[photo]]"));
    const auto& parsed = alone.coordinator.parsedDocument(alone.text(), std::nullopt);
    // The caret at the end of the text touches the end of the embed and still finds it. With a
    // newline after the embed, as below, the end of the text is on the next line and finds
    // nothing.
    EXPECT_TRUE(alone.coordinator.caret().imageEmbedToken(alone.text().size(), parsed, alone.text()));
    TypingEditor broken(QStringLiteral("text\n![[photo]]\n"));
    const auto& parsed2 = broken.coordinator.parsedDocument(broken.text(), std::nullopt);
    EXPECT_FALSE(broken.coordinator.caret().imageEmbedToken(broken.text().size(), parsed2, broken.text()));
}

// "^^text^^" in a colour of its own.
class InkExtension final : public markdown::MarkdownExtension {
public:
    QString id() const override { return QStringLiteral("ink"); }
    std::optional<markdown::InlineSyntax> inlineSyntax() const override {
        return markdown::InlineSyntax{QStringLiteral("^^"), QStringLiteral("^^"), true, true, false, false};
    }
    // Sets the colour and no more; the caret is expected to pick up exactly this foreground.
    QTextCharFormat contentAttributes(const markdown::MarkdownEditorTheme&) const override {
        QTextCharFormat f;
        f.setForeground(QColor(0xCC0000));
        return f;
    }
    QString html(const QString& children) const override { return children; }
};

TEST(EditorSelection, CaretTakesTheSpanInkWhenAsked) {
    markdown::MarkdownEditorConfiguration config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.extensions.push_back(std::make_shared<InkExtension>());
    config.cursorFollowsSpanInk = true;
    TypingEditor e(QStringLiteral("ab ^^red^^ cd"), config);
    const QColor body = config.theme.bodyText.resolve(core::theme::Appearance::light);
    e.caretAt(1);
    EXPECT_EQ(e.view.palette().color(QPalette::Text), body);
    // The word "red" is [5, 8), so these are its start, a place inside it and its end. Both edges
    // count as inside the span.
    for (qsizetype at : {5, 6, 8}) {
        e.caretAt(at);
        EXPECT_EQ(e.view.palette().color(QPalette::Text), QColor(0xCC0000)) << at;
    }
}

TEST(EditorSelection, ReadOnlyShowsNoActiveTokens) {
    TypingEditor e(QStringLiteral("a **bold** z"));
    e.view.setReadOnly(true);
    e.caretAt(5);
    EXPECT_TRUE(e.coordinator.activeTokenIndices().empty());
    // Styles the text once more with the caret still at 5. In an editable note that caret would
    // bring the markers out; here they stay hidden, as a reader has no use for them.
    e.coordinator.restyleParagraphs({{0, e.text().size()}});
    EXPECT_TRUE(e.hiddenAt(2));
    e.type(QStringLiteral("x"));
    e.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(e.text(), QStringLiteral("a **bold** z")) << "neither typing nor undo";
}

TEST(EditorSelection, OnlyTheNamedSelectionStatesArePosted) {
    auto config = withBus({Channel::selectionBoldDidChange}, QStringLiteral("sel1."));
    TypingEditor e(QStringLiteral("a **bold** z"), config);
    std::vector<bool> bold;
    auto token = markdown::EditorNotificationCenter::shared().subscribe(
        QStringLiteral("sel1.selectionBoldDidChange"),
        [&](const QVariantMap& info) { bold.push_back(info.value(markdown::busKeys::isBold).toBool()); });
    // Position 5 is in the bold word and 11 is past it, so the two moves post one true and one
    // false.
    e.caretAt(5);
    e.caretAt(11);
    EXPECT_EQ(bold, (std::vector<bool>{true, false}));
    EXPECT_EQ(
        markdown::EditorNotificationCenter::shared().subscriberCount(QStringLiteral("sel1.selectionItalicDidChange")),
        0);
}

// --- The bus ---

TEST(EditorBus, SubscriptionsFollowTheConfiguration) {
    auto& center = markdown::EditorNotificationCenter::shared();
    const QString bold = QStringLiteral("bus1.applyBoldRequest");
    TypingEditor e(QStringLiteral("text"));
    EXPECT_EQ(center.subscriberCount(bold), 0) << "no names, nothing observed";
    const auto config = withBus({Channel::applyBoldRequest, Channel::findQuery}, QStringLiteral("bus1."));
    e.coordinator.setConfiguration(config);
    // Setting the same configuration again must not subscribe a second time, or the single post
    // below would arrive as two commands.
    e.coordinator.setConfiguration(config);
    QSignalSpy commands(&e.coordinator, &NativeTextViewCoordinator::busCommand);
    center.post(bold);
    EXPECT_EQ(commands.count(), 1);
    // A configuration without names takes the earlier subscriptions back, so the editor stops
    // answering to a name it no longer has.
    e.coordinator.setConfiguration(markdown::MarkdownEditorConfiguration::defaultConfiguration());
    EXPECT_EQ(center.subscriberCount(bold), 0);
}

TEST(EditorBus, FormattingReachesTheFocusedEditorFindReachesBoth) {
    // Declared before the editors so that it is destroyed after them. The views become its
    // children below, and a parent destroyed first would try to delete them although they are
    // members of their editors.
    QWidget window;
    const auto config = withBus({Channel::applyBoldRequest, Channel::findQuery}, QStringLiteral("bus2."));
    TypingEditor a(QStringLiteral("a"), config);
    TypingEditor b(QStringLiteral("b"), config);
    a.view.setParent(&window);
    b.view.setParent(&window);
    window.show();
    // Keyboard focus belongs to the active window, so the window is activated before the second
    // view asks for it.
    QApplication::setActiveWindow(&window);
    b.view.setFocus();
    QSignalSpy spyA(&a.coordinator, &NativeTextViewCoordinator::busCommand);
    QSignalSpy spyB(&b.coordinator, &NativeTextViewCoordinator::busCommand);
    // Both editors listen to the same name. A formatting command would change text in each of
    // them, so the one without focus lets it pass; the query for finding is answered by both,
    // bringing the counts to 1 and 2.
    markdown::EditorNotificationCenter::shared().post(QStringLiteral("bus2.applyBoldRequest"));
    EXPECT_EQ(spyA.count(), 0);
    EXPECT_EQ(spyB.count(), 1);
    markdown::EditorNotificationCenter::shared().post(QStringLiteral("bus2.findQuery"), {{"query", "x"}});
    EXPECT_EQ(spyA.count(), 1);
    EXPECT_EQ(spyB.count(), 2);
}

// A highlighter that announces changes of its colours.
class AnnouncingHighlighter final : public markdown::SyntaxHighlighter {
public:
    std::optional<QList<QTextLayout::FormatRange>> highlight(const QString&,
                                                             const std::optional<QString>&) const override {
        // No result means no colours, which is enough here: the test is about the notification,
        // not the highlighting.
        return std::nullopt;
    }
    QFont codeFont(double size) const override {
        return markdown::PlainTextSyntaxHighlighter::shared()->codeFont(size);
    }
    QColor backgroundColor() const override { return Qt::transparent; }
    // Giving a name makes the coordinator listen for it and restyle the whole document, since new
    // colours can affect any code in it.
    std::optional<QString> appearanceDidChangeNotification() const override {
        return QStringLiteral("test.highlighterAppearance");
    }
};

TEST(EditorBus, AnAppearancePostFromAnotherViewIsIgnored) {
    markdown::MarkdownEditorConfiguration config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.services.syntaxHighlighter = std::make_shared<AnnouncingHighlighter>();
    TypingEditor e(QStringLiteral("text"), config);
    NativeTextView other;
    QSignalSpy whole(&e.coordinator, &NativeTextViewCoordinator::wholeDocumentRestyled);
    auto& center = markdown::EditorNotificationCenter::shared();
    // The sender travels in the post under "object", stored as a plain QObject pointer so that it
    // can be read back as one. Another view's change says nothing about this editor's colours and
    // is passed over, while a post without a sender, as below, concerns everyone.
    center.post(QStringLiteral("test.highlighterAppearance"),
                {{QStringLiteral("object"), QVariant::fromValue(static_cast<QObject*>(&other))}});
    EXPECT_EQ(whole.count(), 0);
    center.post(QStringLiteral("test.highlighterAppearance"));
    EXPECT_EQ(whole.count(), 1);
    // The view's own change of palette is announced with the view as object.
    QPalette p = e.view.palette();
    p.setColor(QPalette::Base, Qt::black);
    // The palette change makes the view post by itself. Its sender is this editor's own view, so
    // the count goes from 1 to 2.
    e.view.setPalette(p);
    EXPECT_EQ(whole.count(), 2);
}

}  // namespace

#include "typing_test.moc"
