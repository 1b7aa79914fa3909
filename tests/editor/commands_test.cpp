// The formatting commands in a shown editor, offscreen, with the real parser:
// what each does to the Markdown source and the selection, that each is one
// history step, that the bus reaches only the focused editor, and the
// context menu the text view builds.
#include "ShownEditor.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>

namespace {

using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
using markdown::TextRange;
using Channel = markdown::MarkdownEditorBus::Channel;

// Gives each channel in `allChannels()` a name under "cmd.". The names must be the ones `busName`
// builds, or a posted request would find no listener.
markdown::MarkdownEditorConfiguration commandsConfig() {
    markdown::MarkdownEditorConfiguration c = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    for (Channel ch : markdown::MarkdownEditorBus::allChannels())
        c.services.bus.name(ch) = QStringLiteral("cmd.") + markdown::MarkdownEditorBus::channelName(ch);
    return c;
}

QString busName(Channel ch) { return QStringLiteral("cmd.") + markdown::MarkdownEditorBus::channelName(ch); }

// One editor in a window of its own, shown and focused.
struct CommandEditor {
    // The configuration goes in before the view is shown, so the editor has its channel names by
    // the time it takes the focus.
    explicit CommandEditor(const QString& storage) : coordinator(storage, QStringLiteral("DejaVu Sans"), 13) {
        coordinator.setConfiguration(commandsConfig());
        editortest::showTextView(coordinator, view, storage);
    }
    QString text() const { return coordinator.text(); }
    void select(qsizetype at, qsizetype length = 0) { editortest::selectInView(view, at, length); }
    // Start and end are in text order whichever way the selection was made, so the length is never
    // negative; a bare caret gives length 0.
    TextRange selection() const {
        const QTextCursor c = view.textCursor();
        return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    }
    // Static because a request names no editor: it goes to the shared center under the channel's
    // name, and it is up to the editors to decide who acts.
    static void post(Channel ch, const QVariantMap& info = {}) {
        markdown::EditorNotificationCenter::shared().post(busName(ch), info);
    }

    // Declared before the coordinator, so the view is built first and outlives it.
    NativeTextView view;
    NativeTextViewCoordinator coordinator;
};

using Command = std::function<void(NativeTextViewCoordinator&)>;

// Makes a table command out of a request. The coordinator handed in is ignored, since the request
// has to find the editor by way of the bus. Channel and info are captured by value because the
// command runs long after this call has returned.
Command bus(Channel ch, QVariantMap info = {}) {
    return [ch, info](NativeTextViewCoordinator&) { CommandEditor::post(ch, info); };
}

// Each row: the text and selection before, the command, the text and
// selection after; then one undo brings the text back.
TEST(EditorCommands, CommandTable) {
    // One character but two UTF-16 units in a QString, and ranges count units: in "ab" + emoji +
    // "cd" the "c" is at 4.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* name;
        QString text;
        // Location and length; a length of 0 is a caret.
        TextRange before;
        Command command;
        QString expected;
        TextRange after;
    };
    // The selection after follows the text: wrapping "hello" in "**" takes the caret from 2 to 4,
    // while unwrapping "**word**" selects the bare word, {0, 4}. A new code block puts the caret
    // on its empty line: in "ab\n```\n\n```\ncd" that is 7, after "ab", a line feed, the fence and
    // its line feed. A heading level is held between 0 and 6, and level 0 still writes the blank,
    // which gives " Title".
    const Case cases[] = {
        {"bold wraps the word at the caret", "hello", {2, 0}, bus(Channel::applyBoldRequest), "**hello**", {4, 0}},
        {"bold between two blanks", "a  b", {2, 0}, bus(Channel::applyBoldRequest), "a **** b", {4, 0}},
        {"bold unwraps inside", "**word**", {4, 0}, bus(Channel::applyBoldRequest), "word", {0, 4}},
        {"bold unwraps just before", "**word**", {0, 0}, bus(Channel::applyBoldRequest), "word", {0, 4}},
        {"bold unwraps just after", "**word**", {8, 0}, bus(Channel::applyBoldRequest), "word", {0, 4}},
        {"bold of bold-italic", "***both***", {5, 0}, bus(Channel::applyBoldRequest), "*both*", {1, 4}},
        {"italic of bold-italic", "***both***", {5, 0}, bus(Channel::applyItalicRequest), "**both**", {2, 4}},
        {"italic keeps blanks outside", " word ", {0, 6}, bus(Channel::applyItalicRequest), " *word* ", {2, 4}},
        {"highlight never wraps the word", "hello", {2, 0}, bus(Channel::applyHighlightRequest), "he====llo", {4, 0}},
        {"an emoji ends the word",
         "ab" + emoji + "cd",
         {2, 0},
         bus(Channel::applyBoldRequest),
         "**ab**" + emoji + "cd",
         {4, 0}},
        {"strikethrough wraps a selection",
         "a word",
         {2, 4},
         bus(Channel::applyStrikethroughRequest),
         "a ~~word~~",
         {4, 4}},
        {"inline code wraps the word", "call it", {2, 0}, bus(Channel::applyInlineCodeRequest), "`call` it", {3, 0}},
        {"heading replaces a level",
         "### Title",
         {0, 0},
         bus(Channel::applyHeadingRequest, {{"level", 2}}),
         "## Title",
         {3, 5}},
        {"heading trims and keeps the line feed",
         "  # Title\nnext",
         {0, 0},
         bus(Channel::applyHeadingRequest, {{"level", 2}}),
         "## Title\nnext",
         {3, 5}},
        {"heading of the same level",
         "# Title",
         {3, 0},
         bus(Channel::applyHeadingRequest, {{"level", 1}}),
         "# Title",
         {2, 5}},
        {"heading on an empty line", "", {0, 0}, bus(Channel::applyHeadingRequest, {{"level", 3}}), "### ", {4, 0}},
        {"heading level clamped to six",
         "Title",
         {0, 0},
         bus(Channel::applyHeadingRequest, {{"level", 1000000}}),
         "###### Title",
         {7, 5}},
        {"negative heading level is zero",
         "Title",
         {0, 0},
         bus(Channel::applyHeadingRequest, {{"level", -4}}),
         " Title",
         {1, 5}},
        {"bullet on a bullet", "- item", {3, 0}, bus(Channel::applyUnorderedListRequest), "- item", {2, 4}},
        {"bullet on a numbered item", "1. item", {3, 0}, bus(Channel::applyUnorderedListRequest), "- 1. item", {2, 7}},
        {"numbered list", "item\nnext", {1, 0}, bus(Channel::applyOrderedListRequest), "1. item\nnext", {3, 4}},
        {"blockquote out", "> quote", {7, 0}, bus(Channel::applyBlockquoteRequest), "quote", {5, 0}},
        {"blockquote in", "quote", {2, 3}, bus(Channel::applyBlockquoteRequest), "> quote", {4, 3}},
        {"code block mid-line", "abcd", {2, 0}, bus(Channel::applyCodeBlockRequest), "ab\n```\n\n```\ncd", {7, 0}},
        {"rule", "ab", {2, 0}, bus(Channel::applyHorizontalRuleRequest), "ab\n---\n", {7, 0}},
        {"link around a selection",
         "site",
         {0, 4},
         bus(Channel::applyLinkRequest, {{"url", "u"}}),
         "[site](u)",
         {9, 0}},
        {"link without a selection", "", {0, 0}, bus(Channel::applyLinkRequest, {{"url", "u"}}), "[](u)", {1, 0}},
        {"link address of another type", "", {0, 0}, bus(Channel::applyLinkRequest, {{"url", 7}}), "[]()", {1, 0}},
        {"image", "x", {1, 0}, bus(Channel::applyImageRequest, {{"url", "u"}}), "x![](u)", {7, 0}},
        {"slot",
         "hello",
         {2, 0},
         [](NativeTextViewCoordinator& c) { c.commands().didMarkdownItalic(); },
         "*hello*",
         {3, 0}},
    };
    for (const Case& c : cases) {
        CommandEditor e(c.text);
        e.select(c.before.location, c.before.length);
        // Taken after opening and selecting, so that only what the command adds is counted.
        const int steps = e.coordinator.undoManager()->count();
        c.command(e.coordinator);
        EXPECT_EQ(e.text(), c.expected) << c.name;
        EXPECT_EQ(e.selection(), c.after) << c.name;
        // Holds even where the text comes out the same, as for "# Title" set to level 1 again or a
        // bullet on a bullet: those rows also add a step.
        EXPECT_EQ(e.coordinator.undoManager()->count(), steps + 1) << c.name << ": one history step";
        e.coordinator.undo();
        EXPECT_EQ(e.text(), c.text) << c.name << ": undone";
    }
}

TEST(EditorCommands, RequestsThatDoNothing) {
    {
        // Another widget of the window has the keyboard.
        QWidget window;
        // Declared after `window`, so that the view and the line edit, its children on the stack,
        // are destroyed before it. The other way round the window would delete them as its own.
        CommandEditor e(QStringLiteral("hello"));
        e.view.setParent(&window);
        QLineEdit other(&window);
        window.show();
        QApplication::setActiveWindow(&window);
        other.setFocus();
        // Without this the test could pass for the wrong reason, with no widget focused at all.
        ASSERT_EQ(window.focusWidget(), &other);
        CommandEditor::post(Channel::applyBoldRequest);
        EXPECT_EQ(e.text(), QStringLiteral("hello"));
    }
    {
        CommandEditor e(QStringLiteral("Title"));
        // A QVariant could turn the string "2" into a number, yet it does not count as a level.
        // Neither does a missing one, which read as 0 would have given " Title".
        CommandEditor::post(Channel::applyHeadingRequest, {{"level", "2"}});
        CommandEditor::post(Channel::applyHeadingRequest);
        EXPECT_EQ(e.text(), QStringLiteral("Title")) << "a level must be an integer";
    }
    {
        CommandEditor e(QStringLiteral("hello"));
        e.view.setReadOnly(true);
        e.select(2);
        // Called directly instead of over the bus, so it is the command itself that has to respect
        // read-only. The caret is in a word that would otherwise be wrapped.
        e.coordinator.commands().didMarkdownBold();
        EXPECT_EQ(e.text(), QStringLiteral("hello"));
    }
}

TEST(EditorCommands, HeadingActionCarriesItsLevel) {
    CommandEditor e(QStringLiteral("Title"));
    QAction heading;
    // `triggered` carries only a checked flag, so the level has to reach the slot through the
    // action's data.
    heading.setData(3);
    QObject::connect(&heading, &QAction::triggered, &e.coordinator.commands(),
                     &editor::FormattingCommands::didMarkdownHeading);
    heading.trigger();
    EXPECT_EQ(e.text(), QStringLiteral("### Title"));
}

TEST(EditorCommands, WordRangeTable) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        QString text;
        qsizetype at;
        // Empty when there is no word at the position, or when the position is outside the text:
        // -1, or 3 in a text of length 2.
        std::optional<TextRange> expected;
    };
    // An underscore belongs to the word, so "snake_case" is whole at length 10. The combining
    // accent is a unit of its own, which makes the accented word 5 long and not 4.
    const Case cases[] = {
        {"snake_case x", 3, TextRange{0, 10}},
        {QString::fromUtf8("cafe\xCC\x81 x"), 2, TextRange{0, 5}},  // a mark stays in the word
        {"ab" + emoji + "cd", 4, TextRange{4, 2}},
        {"a  b", 2, std::nullopt},
        {"ab", -1, std::nullopt},
        {"ab", 3, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(editor::FormattingCommands::wordRange(c.at, c.text), c.expected) << c.text.toStdString();
}

// The menu the text view shows, as the host's hook receives it.
struct ShownMenu {
    // `texts` and `enabled` run in step, one entry for each item that is not a separator.
    // `accessibleNames` can come out shorter, so compare the sizes before pairing them.
    std::vector<QString> texts;
    std::vector<bool> enabled;
    std::vector<QString> accessibleNames;
    TextRange range;
};

// Opens the menu by a real context menu event and records it in the view's hook. sendEvent returns
// only after the event is handled, so `shown` can be read straight after.
ShownMenu openContextMenu(CommandEditor& e) {
    ShownMenu shown;
    e.view.onBuildContextMenu = [&shown](QMenu* menu, TextRange range) {
        shown.range = range;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
        int index = 0;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                shown.texts.push_back(action->text());
                shown.enabled.push_back(action->isEnabled());
            }
            if (accessible && index < accessible->childCount() && !action->isSeparator())
                shown.accessibleNames.push_back(accessible->child(index)->text(QAccessible::Name));
            // Separators count too, since the accessible children are looked up by the action's
            // place in the whole menu.
            ++index;
        }
        return menu;
    };
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), e.view.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(e.view.viewport(), &event);
    // A popup left open would go on taking the mouse and keyboard input meant for the next test.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    return shown;
}

TEST(EditorContextMenu, NamesTheLastStepAndReachesTheHost) {
    CommandEditor e(QStringLiteral("hello world"));
    e.select(6);
    auto* data = new QMimeData;
    data->setText(QStringLiteral("big"));
    // The clipboard takes ownership of `data`, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keyClick(&e.view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(e.text(), QStringLiteral("hello bigworld"));
    // Moving the selection is not a history step, so the menu must still offer to undo the paste.
    // "hello" is the range the hook should be given.
    e.select(0, 5);

    const ShownMenu menu = openContextMenu(e);
    EXPECT_EQ(menu.range, (TextRange{0, 5}));
    // An assertion that stops the test, because taking the first 7 of a shorter list would run
    // past its end.
    ASSERT_GE(menu.texts.size(), 7u);
    const std::vector<QString> head(menu.texts.begin(), menu.texts.begin() + 7);
    EXPECT_EQ(head, (std::vector<QString>{"Undo Paste", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"}));
    EXPECT_TRUE(menu.enabled[0]);
    EXPECT_FALSE(menu.enabled[1]) << "nothing to redo";
    EXPECT_EQ(menu.texts.back(), QStringLiteral("Check Spelling While Typing"));
    ASSERT_EQ(menu.accessibleNames.size(), menu.texts.size());
    EXPECT_EQ(menu.accessibleNames, menu.texts);
}

TEST(EditorContextMenu, ItemsGoThroughTheHistory) {
    CommandEditor e(QStringLiteral("hello world"));
    QMenu* built = e.view.buildContextMenu(QPoint(5, 5));
    // Finds an item by its exact text, or gives null, so looking up "Undo Delete" also checks how
    // the step is named.
    auto action = [&](QMenu* menu, const QString& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    delete built;
    e.select(5, 6);
    // The menu belongs to the caller, who deletes it, and is built again after each change so that
    // its items match the present selection and history.
    built = e.view.buildContextMenu(QPoint(5, 5));
    action(built, QStringLiteral("Delete"))->trigger();
    delete built;
    EXPECT_EQ(e.text(), QStringLiteral("hello"));
    built = e.view.buildContextMenu(QPoint(5, 5));
    QAction* undo = action(built, QStringLiteral("Undo Delete"));
    ASSERT_NE(undo, nullptr);
    // `undo` came out of `built`, so it is triggered before that menu is deleted.
    undo->trigger();
    delete built;
    EXPECT_EQ(e.text(), QStringLiteral("hello world"));
}

}  // namespace
