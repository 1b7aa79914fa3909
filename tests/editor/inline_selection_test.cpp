// The wiki link or embed under the caret, offscreen, with the real parser:
// what the host's picker hears while the user types and not on a click, the
// rectangle on scrolling, the rename when the caret leaves a link, and the
// host's replacement of the link under the caret.
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownEditorServices.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
using markdown::InlineSelectionKind;
using markdown::InlineSelectionState;
using markdown::TextRange;

// Names of people by identifier.
class NamedPeople final : public markdown::WikiLinkResolver {
public:
    // The hash is shared with the test, so a name changed there later is what the next lookup
    // returns.
    explicit NamedPeople(std::shared_ptr<QHash<QString, QString>> names) : names_(std::move(names)) {}
    std::optional<markdown::WikiLinkResolution> resolve(const QString&, TextRange) const override {
        return std::nullopt;
    }
    // An unknown identifier gives no name at all; one stored with an empty name gives that empty
    // name, a case of its own for the editor.
    std::optional<QString> name(const QString& id) const override {
        if (!names_->contains(id)) return std::nullopt;
        return names_->value(id);
    }

private:
    std::shared_ptr<QHash<QString, QString>> names_;
};

// One editor in a window of its own, shown and focused, and what its host hears.
struct PickerEditor {
    // The callbacks are set before the text is loaded, so what the load reports is recorded too.
    // Tests that look at later reports call clear() first.
    explicit PickerEditor(const QString& storage, QHash<QString, QString> initialNames = {})
        : coordinator(storage, QStringLiteral("DejaVu Sans"), 13),
          names(std::make_shared<QHash<QString, QString>>(std::move(initialNames))) {
        markdown::MarkdownEditorConfiguration c = markdown::MarkdownEditorConfiguration::defaultConfiguration();
        c.services.wikiLinks = std::make_shared<NamedPeople>(names);
        coordinator.setConfiguration(c);
        coordinator.setTextView(&view);
        coordinator.onTextChanged = [this](const QString& s) { writes.push_back(s); };
        coordinator.onInlineSelectionChange = [this](const std::optional<InlineSelectionState>& s) {
            states.push_back(s);
            order.push_back(QStringLiteral("state"));
        };
        coordinator.onCaretRectChange = [this](const QRectF& r) {
            rects.push_back(r);
            order.push_back(QStringLiteral("rect"));
        };
        view.resize(520, 200);
        view.show();
        view.activateWindow();
        view.setFocus();
        coordinator.rebuildTextStorageAndStyle(storage, true);
    }
    QString text() const { return coordinator.text(); }
    // Moves the caret from code. Many tests stop one position short this way and press an arrow
    // key for the last step, so that the move that counts comes from the keyboard.
    void caretAt(qsizetype at) {
        QTextCursor c = view.textCursor();
        c.setPosition(int(at));
        view.setTextCursor(c);
    }
    qsizetype caret() const { return view.textCursor().position(); }
    void key(Qt::Key k) { QTest::keyClick(&view, k); }
    void clear() {
        // Runs the loop first, so reports still queued arrive now and are dropped with the rest.
        // The writes are kept.
        turnLoop();
        states.clear();
        rects.clear();
        order.clear();
    }
    static void turnLoop() { QCoreApplication::processEvents(); }

    NativeTextView view;
    NativeTextViewCoordinator coordinator;
    std::shared_ptr<QHash<QString, QString>> names;  // the people's current names
    std::vector<std::optional<InlineSelectionState>> states;
    std::vector<QRectF> rects;
    // The two callbacks fill separate vectors, which cannot tell which call came first; this one
    // can.
    std::vector<QString> order;
    std::vector<QString> writes;
};

TEST(EditorInlineSelection, TypingInALinkOpensThePickerAClickDoesNot) {
    PickerEditor e(QStringLiteral("see [[An]] x"));
    // Position 8 is right after "An", so the typed "n" makes the link "[[Ann]]", 7 characters from
    // 4.
    e.caretAt(8);
    e.clear();
    QTest::keyClicks(&e.view, QStringLiteral("n"));
    e.turnLoop();
    ASSERT_FALSE(e.states.empty());
    ASSERT_TRUE(e.states.back().has_value());
    EXPECT_EQ(e.states.back()->kind, InlineSelectionKind::wikiLink);
    EXPECT_EQ(e.states.back()->selection.displayRange, (TextRange{4, 7}));
    EXPECT_EQ(e.states.back()->selection.placeholder, QStringLiteral("[[Ann]]"));
    ASSERT_FALSE(e.rects.empty());
    EXPECT_FALSE(e.rects.back().isEmpty());
    // A host that opens its picker on the state already knows where to put it.
    EXPECT_EQ(e.order.front(), QStringLiteral("rect")) << "the rectangle comes first";
    EXPECT_TRUE(e.coordinator.isWikiLinkActive);

    // Out of the link first, so that the click really enters it.
    e.caretAt(0);
    e.clear();
    // cursorRect answers in viewport coordinates, the same ones the click on the viewport takes.
    const QRect target = e.view.cursorRect([&] {
        QTextCursor c(e.view.document());
        c.setPosition(8);
        return c;
    }());
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, target.center());
    e.turnLoop();
    // A report does arrive, but an empty one, which tells the host that no picker is wanted.
    ASSERT_FALSE(e.states.empty());
    EXPECT_FALSE(e.states.back().has_value()) << "a click reports nothing";
    EXPECT_FALSE(e.coordinator.isWikiLinkActive);
}

TEST(EditorInlineSelection, ContextTable) {
    struct Case {
        const char* name;
        QString text;
        qsizetype location;
        std::optional<NativeTextViewCoordinator::InlineTokenContext::Kind> kind;
    };
    using Kind = NativeTextViewCoordinator::InlineTokenContext::Kind;
    // Locations are caret positions between characters. In "a [[Ann]]" the brackets are at 2 and
    // 3, so 4 is the first position past them and 7 the last before the closing pair; 3 lies
    // between the two brackets and does not count.
    const Case cases[] = {
        {"just after the brackets", "a [[Ann]]", 4, Kind::wikiLink},
        {"on the second bracket", "a [[Ann]]", 3, std::nullopt},
        {"just before the closing", "a [[Ann]]", 7, Kind::wikiLink},
        {"inside inline code", "a `[[Ann]]`", 6, std::nullopt},
        {"inside a fence", "```\n[[Ann]]\n```", 7, std::nullopt},
        {"an embed", "![[pic]]", 4, Kind::imageEmbed},
    };
    for (const Case& c : cases) {
        PickerEditor e(c.text);
        const auto& parsed = e.coordinator.parsedDocument(e.text(), std::nullopt);
        const auto context = e.coordinator.inlineTokenContext(c.location, parsed, parsed.codeTokens, e.text());
        EXPECT_EQ(context.has_value(), c.kind.has_value()) << c.name;
        // Both must be set before they are read; a mismatch has already been reported by the check
        // above.
        if (context && c.kind) {
            EXPECT_EQ(context->kind, *c.kind) << c.name;
        }
    }
}

TEST(EditorInlineSelection, EmbedReportsItsPlaceholderOnlyInsideTheBrackets) {
    PickerEditor e(QStringLiteral("x\n![[pic|img1]]\ny"));
    // Looked up in the displayed text and not in the storage string, whose positions can differ.
    const qsizetype bang = e.text().indexOf(QLatin1Char('!'));
    // After "![[pi"; the key then moves past the "c", still inside the brackets.
    e.caretAt(bang + 5);
    e.clear();
    e.key(Qt::Key_Right);
    e.turnLoop();
    ASSERT_FALSE(e.states.empty());
    ASSERT_TRUE(e.states.back().has_value());
    EXPECT_EQ(e.states.back()->kind, InlineSelectionKind::imageEmbed);
    EXPECT_TRUE(e.states.back()->selection.placeholder.startsWith(QStringLiteral("![[pic")));
    EXPECT_TRUE(e.states.back()->selection.placeholder.endsWith(QStringLiteral("]]")));

    e.caretAt(bang + 1);
    e.clear();
    e.key(Qt::Key_Left);
    e.turnLoop();
    ASSERT_EQ(e.caret(), bang);
    ASSERT_FALSE(e.states.empty());
    EXPECT_FALSE(e.states.back().has_value()) << "on the \"!\" no state";
    // The flag and the reported state differ here: at the "!" the embed still counts as active
    // while the host is told nothing.
    EXPECT_TRUE(e.coordinator.isImageEmbedActive);
}

TEST(EditorInlineSelection, ScrollingResendsTheRectangleOnlyWithAPickerOpen) {
    QString text = QStringLiteral("[[An]]");
    for (int i = 0; i < 200; ++i) text += QStringLiteral("\nline");
    PickerEditor e(text);
    e.caretAt(3);
    e.key(Qt::Key_Right);
    e.clear();
    ASSERT_TRUE(e.coordinator.isWikiLinkActive);
    e.view.verticalScrollBar()->setValue(40);
    e.turnLoop();
    // Exactly one: a scroll sends the rectangle once, and the reports of the key press were
    // cleared before it.
    EXPECT_EQ(e.rects.size(), 1u);

    // The last line is far from the link. The scroll below is a real change of value, so the
    // silence is due to the closed picker.
    e.caretAt(text.size());
    e.key(Qt::Key_Left);
    e.clear();
    ASSERT_FALSE(e.coordinator.isWikiLinkActive);
    e.view.verticalScrollBar()->setValue(0);
    e.turnLoop();
    EXPECT_TRUE(e.rects.empty());
}

TEST(EditorInlineSelection, LeavingARenamedLinkWritesTheNewName) {
    // The stored name and the known one agree at first, so opening the note has nothing to rename.
    PickerEditor e(QStringLiteral("see [[Ana|p1]] now"), {{QStringLiteral("p1"), QStringLiteral("Ana")}});
    ASSERT_EQ(e.text(), QStringLiteral("see [[Ana]] now"));
    e.names->insert(QStringLiteral("p1"), QStringLiteral("Anna"));  // renamed while the note is open
    e.caretAt(6);
    e.key(Qt::Key_Right);  // into the name
    e.clear();
    // End puts the caret after " now", out of the link, and leaving it is what triggers the
    // rename.
    e.key(Qt::Key_End);
    e.turnLoop();
    EXPECT_EQ(e.text(), QStringLiteral("see [[Anna]] now"));
    EXPECT_EQ(e.caret(), e.text().size()) << "a later caret moves with the name";
    ASSERT_FALSE(e.writes.empty());
    EXPECT_EQ(e.writes.back(), QStringLiteral("see [[Anna|p1]] now")) << "the id is kept";
    QUndoStack* history = e.coordinator.undoManager();
    EXPECT_EQ(history->undoText(), QStringLiteral("Update Link Name"));
    const int steps = history->count();
    e.coordinator.undo();
    EXPECT_EQ(e.text(), QStringLiteral("see [[Ana]] now"));
    // QUndoStack still counts a step that was undone, so the number stays. That the text shows
    // "Ana" is the proof that undo does not set off the rename again.
    EXPECT_EQ(history->count(), steps);
}

TEST(EditorInlineSelection, UnusableNamesChangeNothing) {
    // "]" and "|" have a meaning inside a link, so a name with either would change how it is read.
    // An empty name would leave nothing to show, and "Ana" is the name already there.
    for (const QString& name :
         {QStringLiteral("An]a"), QStringLiteral("A|b"), QStringLiteral(""), QStringLiteral("Ana")}) {
        PickerEditor e(QStringLiteral("see [[Ana|p1]] now"), {{QStringLiteral("p1"), QStringLiteral("Ana")}});
        e.names->insert(QStringLiteral("p1"), name);
        e.caretAt(6);
        e.key(Qt::Key_Right);
        e.key(Qt::Key_End);
        e.turnLoop();
        EXPECT_EQ(e.text(), QStringLiteral("see [[Ana]] now")) << name.toStdString();
        // Not even an empty step may be left in the history.
        EXPECT_EQ(e.coordinator.undoManager()->count(), 0) << name.toStdString();
    }
}

// The host's replacement of the link under the caret.
TEST(EditorInlineSelection, ReplacementTable) {
    struct Case {
        const char* name;
        QString text;
        // In displayed positions, while the fragment below is in storage form and may carry an
        // identifier.
        TextRange range;
        QString fragment;
        bool embed;
        QString expectedText;
        QString expectedStorage;
        // Empty when the request cannot be applied; the loop then checks that the text is
        // untouched and skips the rest.
        QString undoName;
    };
    const Case cases[] = {
        {"a person",
         "met [[An]] x",
         {4, 6},
         "[[Ana|person:1]]",
         false,
         "met [[Ana]] x",
         "met [[Ana|person:1]] x",
         "Insert Link"},
        {"no id", "met [[An]] x", {4, 6}, "[[Ana]]", false, "met [[Ana]] x", "met [[Ana]] x", "Insert Link"},
        {"an embed",
         "x [[p]]",
         {2, 5},
         "![[pic|img1]]",
         true,
         "x ![[pic|img1]]",
         "x ![[pic|img1]]",
         "Insert Image Embed"},
        {"past the end", "x", {0, 40}, "[[Ana|p1]]", false, "x", "x", ""},
    };
    for (const Case& c : cases) {
        PickerEditor e(c.text);
        // Away from where the replacement leaves the caret, so the check on it further down means
        // something.
        e.caretAt(1);
        e.turnLoop();
        const int scroll = e.view.verticalScrollBar()->value();
        editor::InlineReplacementRequest request;
        request.id = QUuid::createUuid();
        request.selection.displayRange = c.range;
        request.storageFragment = c.fragment;
        request.isImageEmbedMode = c.embed;
        e.coordinator.applyInlineReplacement(request);
        e.turnLoop();
        // Recorded also for the range past the end, where nothing is replaced.
        EXPECT_EQ(e.coordinator.lastAppliedInlineReplacementID(), request.id) << c.name << ": recorded";
        EXPECT_EQ(e.coordinator.undoManager()->undoText(), c.undoName) << c.name;
        EXPECT_EQ(e.view.verticalScrollBar()->value(), scroll) << c.name;
        if (c.undoName.isEmpty()) {
            EXPECT_EQ(e.text(), c.text) << c.name;
            continue;
        }
        if (!c.embed) {
            EXPECT_EQ(e.text(), c.expectedText) << c.name;
        }
        ASSERT_FALSE(e.writes.empty()) << c.name;
        EXPECT_EQ(e.writes.back(), c.expectedStorage) << c.name;
        // The caret belongs right after the new link, whose length is the old one plus the growth
        // of the text. "met [[An]] x" grows from 12 to 13, so it is 4 + 13 - 12 + 6 = 11, just
        // behind "]]".
        EXPECT_EQ(e.caret(), c.range.location + e.text().size() - c.text.size() + c.range.length) << c.name;
        if (!c.embed) {
            // The link's id is known only when the fragment carries one.
            const TextRange link{c.range.location, e.text().size() - c.text.size() + c.range.length};
            const std::optional<QString> id = e.coordinator.wikiLinkID(link);
            // No identifier and an empty one count as the same here.
            EXPECT_EQ(id && !id->isEmpty(), c.fragment.contains(QLatin1Char('|'))) << c.name;
        }
    }
}

TEST(EditorInlineSelection, ReturnIsConfirmOnlyWhenTheHostTakesIt) {
    PickerEditor e(QStringLiteral("see [[An]] x"));
    std::vector<editor::InlinePreviewKey> keys;
    bool take = false;
    // Captures `take` by reference, so the test can switch between refusing and taking the key
    // without setting a new callback.
    e.coordinator.onInlinePreviewKey = [&](editor::InlinePreviewKey k) {
        keys.push_back(k);
        return take;
    };
    e.caretAt(7);
    e.key(Qt::Key_Right);
    e.turnLoop();
    ASSERT_TRUE(e.coordinator.isWikiLinkActive);
    e.key(Qt::Key_Return);
    EXPECT_EQ(e.text(), QStringLiteral("see [[An\n]] x")) << "not taken: an ordinary Return";
    e.coordinator.undo();
    // Undo leaves the caret where the history puts it, so the link is entered again by key to have
    // the picker active for the second try.
    e.caretAt(7);
    e.key(Qt::Key_Right);
    e.turnLoop();
    ASSERT_TRUE(e.coordinator.isWikiLinkActive);
    const QString before = e.text();
    take = true;
    e.key(Qt::Key_Return);
    EXPECT_EQ(e.text(), before) << "taken by the picker";
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), editor::InlinePreviewKey::confirm);
    keys.clear();
    // With Control and Shift held, Return must not be offered as confirmAndOpen. Other keys, or
    // none, may be reported.
    QTest::keyClick(&e.view, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    for (editor::InlinePreviewKey k : keys) EXPECT_NE(k, editor::InlinePreviewKey::confirmAndOpen);
}

}  // namespace
