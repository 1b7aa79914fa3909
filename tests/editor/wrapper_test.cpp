// The embedded editor as a host sees it, offscreen: inputs in through
// `update`, edits out through `textEdited`, sizes inside a page, per-note
// scroll and undo.
#include "LayoutGeometry.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"
#include "markdown/MarkdownCorpus.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using editor::NativeTextViewWrapper;
using HeightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior;

// Tests lean on the default id "A": the host starts on note A, and later checks look for "A" in
// offsets, histories and persisted ids. Fields left unset here keep their own defaults, so a test
// changes just what it is about.
NativeTextViewWrapper::Inputs wrapperInputs(const QString& text, HeightBehavior behavior,
                                            std::optional<QString> id = QStringLiteral("A")) {
    NativeTextViewWrapper::Inputs in;
    in.text = text;
    in.fontName = QStringLiteral("DejaVu Sans");
    in.fontSize = 13;
    in.documentId = std::move(id);
    in.configuration.heightBehavior = behavior;
    return in;
}

// Each line ends in a newline, so the document has one more block than `lines`, the last one
// empty. Numbered lines keep blocks apart by content as well as by position.
QString wrapperLongNote(int lines) {
    QString s;
    for (int i = 0; i < lines; ++i) s += QStringLiteral("Line %1 of the note\n").arg(i);
    return s;
}

// One turn is not enough when handling one event posts another, such as an edit written out,
// echoed by the host and then laid out again. This never waits, so a test that depends on a timer
// running out needs `QTest::qWait` instead.
void wrapperTurnLoop() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A page that scrolls: a label and the editor in a QScrollArea, as the note
// page holds it.
struct PageHost {
    // The scroll area takes ownership of the page and the page owns the wrapper, so `wrapper` is a
    // plain pointer that dies with `area`. The connection below captures `this`, so a host must
    // stay where it was built and not be copied or moved.
    explicit PageHost(const NativeTextViewWrapper::Inputs& in) : inputs(in) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel(QStringLiteral("Notes")));
        wrapper = new NativeTextViewWrapper(inputs, page);
        layout->addWidget(wrapper);
        // The stretch takes the page's spare height. Without it a short note's editor could be
        // pulled taller than its content, and the checks on `height()` would measure the page.
        layout->addStretch();
        area.setWidget(page);
        // The page follows the viewport's width but may grow taller than it, which is what gives
        // the outer scroll bar its range.
        area.setWidgetResizable(true);
        area.resize(600, 400);
        area.show();
        // This plays a host that stores the edit and updates at once, inside the signal itself.
        // `inputs.text` is therefore current after each edit, and a later push does not bring
        // older text back.
        QObject::connect(wrapper, &NativeTextViewWrapper::textEdited, [this](const QString& t) {
            edits.push_back(t);
            inputs.text = t;
            wrapper->update(inputs);
        });
        wrapperTurnLoop();
    }
    // Use this when the result depends on posted work, such as the page's layout. Tests that must
    // see the state before the loop turns call `wrapper->update` directly.
    void push() {
        wrapper->update(inputs);
        wrapperTurnLoop();
    }
    // Widget heights are whole pixels while the content height is fractional; rounding down would
    // cut off part of the last line.
    int contentHeight() const { return int(std::ceil(wrapper->baseContentHeight())); }

    NativeTextViewWrapper::Inputs inputs;
    QScrollArea area;
    NativeTextViewWrapper* wrapper = nullptr;
    std::vector<QString> edits;
};

// A scrolling editor in a window of its own.
struct ScrollingHost {
    // `inputs` is declared before `wrapper`, so the wrapper is built from the stored copy and is
    // destroyed while that copy is still alive. Callbacks put into the inputs may run during that
    // destruction, so what they capture must outlive the host.
    explicit ScrollingHost(const NativeTextViewWrapper::Inputs& in, QSize size = {600, 400})
        : inputs(in),
          wrapper(std::make_unique<NativeTextViewWrapper>(inputs)) {
        wrapper->resize(size);
        wrapper->show();
        QObject::connect(wrapper.get(), &NativeTextViewWrapper::textEdited, [this](const QString& t) {
            inputs.text = t;
            wrapper->update(inputs);
        });
        wrapperTurnLoop();
    }
    // The id and the text go in with one update, so the editor sees a switch of note and not an
    // edit of the one shown. The loop turns afterwards; tests of the moment right after a switch
    // set the inputs by hand.
    void show(const QString& id, const QString& text) {
        inputs.documentId = id;
        inputs.text = text;
        wrapper->update(inputs);
        wrapperTurnLoop();
    }
    QScrollBar* bar() const { return wrapper->textView()->verticalScrollBar(); }

    NativeTextViewWrapper::Inputs inputs;
    std::unique_ptr<NativeTextViewWrapper> wrapper;
};

// ---- The view and its sizes ----

TEST(EditorWrapper, UnknownFontFallsBackToTheSystemFontAsFontAndBaseFont) {
    auto in = wrapperInputs(QStringLiteral("text"), HeightBehavior::fitsContent);
    in.fontName = QStringLiteral("No Such Family Quillmere");
    PageHost host(in);
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_EQ(host.wrapper->textView()->baseFont.family(), system);
    EXPECT_EQ(host.wrapper->textView()->font().family(), system);
    // The fallback replaces the family only; the size asked for, 13, is kept in pixels.
    EXPECT_EQ(host.wrapper->textView()->baseFont.pixelSize(), 13);
}

// Takes one editor through empty, with a header, without it, with it again, and then typed into.
// At each stage the height must be exactly header plus rounded-up content, so room left over from
// an earlier stage shows up as a difference.
TEST(EditorWrapper, FitsContentIsHeaderPlusContentAndFollowsTyping) {
    auto in = wrapperInputs(QString(), HeightBehavior::fitsContent);
    in.configuration.scrollers.hasVerticalScroller = true;  // ignored when fitting the content
    PageHost host(in);
    NativeTextViewWrapper& w = *host.wrapper;
    EXPECT_EQ(w.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w.activeBottomOverscroll(), 0);
    EXPECT_GE(w.sizeHint().height(), 0);
    EXPECT_EQ(w.height(), host.contentHeight());

    QWidget header;
    header.setFixedHeight(40);
    header.setMinimumWidth(10);
    host.inputs.header = &header;
    host.inputs.text = wrapperLongNote(30);
    host.push();
    // The hint and the real height are checked apart: the hint is what the editor asks for, the
    // height is what the page's layout gave it after the loop turned.
    EXPECT_EQ(w.sizeHint().height(), 40 + host.contentHeight());
    EXPECT_EQ(w.height(), 40 + host.contentHeight());
    EXPECT_EQ(header.parentWidget(), &w);
    EXPECT_EQ(w.textView()->geometry().top(), 40);
    // The page scrolls; the editor has nothing to scroll.
    EXPECT_GT(host.area.verticalScrollBar()->maximum(), 0);
    // A range here would mean two nested scroll bars, with the inner one taking movement meant for
    // the page.
    EXPECT_EQ(w.textView()->verticalScrollBar()->maximum(), 0);

    // Removing the header gives its room back; giving one again shows it.
    host.inputs.header = nullptr;
    host.push();
    // Removing the header must also unparent it, since the caller still owns it: a child left
    // behind would be deleted together with the editor.
    EXPECT_EQ(header.parentWidget(), nullptr);
    EXPECT_EQ(w.height(), host.contentHeight());
    EXPECT_EQ(w.textView()->geometry().top(), 0);
    host.inputs.header = &header;
    host.push();
    EXPECT_EQ(header.parentWidget(), &w);
    // Qt hides a widget when its parent changes, so putting the header back is not enough; it has
    // to be shown again as well.
    EXPECT_TRUE(header.isVisible());

    // Typed lines grow the editor.
    host.inputs.header = nullptr;
    host.push();
    // Taken after the header is gone, so the growth measured below comes from the typed lines
    // alone.
    const int before = w.height();
    w.textView()->setFocus();
    w.textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.textView(), QStringLiteral("more"));
    QTest::keyClick(w.textView(), Qt::Key_Return);
    QTest::keyClicks(w.textView(), QStringLiteral("and more"));
    wrapperTurnLoop();
    EXPECT_GT(w.height(), before);
    EXPECT_EQ(w.height(), host.contentHeight());
}

TEST(EditorWrapper, FitsContentPassesTheWheelAndRevealsTheCaretInThePage) {
    PageHost host(wrapperInputs(wrapperLongNote(80), HeightBehavior::fitsContent));
    NativeTextViewWrapper& w = *host.wrapper;
    QScrollBar* page = host.area.verticalScrollBar();
    ASSERT_GT(page->maximum(), 0);

    // An angle delta of -120 is one notch of a common wheel, turned towards the user. The pixel
    // delta is empty, as with a plain mouse.
    QWheelEvent wheel(QPointF(50, 50), w.textView()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Goes to the viewport because that is where Qt delivers wheel events in a scroll area.
    // `sendEvent` returns after the event has travelled up through the parents, so the page's
    // offset can be read at once.
    QCoreApplication::sendEvent(w.textView()->viewport(), &wheel);
    EXPECT_GT(page->value(), 0);
    EXPECT_EQ(w.textView()->verticalScrollBar()->value(), 0);

    // The caret at the end: the page scrolls to show it, the editor does not.
    page->setValue(0);
    w.textView()->setFocus();
    w.textView()->moveCursor(QTextCursor::End);
    wrapperTurnLoop();
    const QRect caret = w.textView()->cursorRect();
    // `mapTo` needs an ancestor as its target; the page's viewport is one, which lets the caret be
    // measured against what the page really shows.
    const QPoint inViewport = w.textView()->viewport()->mapTo(host.area.viewport(), caret.bottomLeft());
    EXPECT_GT(page->value(), 0);
    EXPECT_LE(inViewport.y(), host.area.viewport()->height());
    EXPECT_EQ(w.textView()->verticalScrollBar()->value(), 0);
}

// The column is the reading width plus an inset on both sides, 700 + 2 * 20 = 740, centred in the
// view: (1000 - 740) / 2 = 130. At a width of 1001 the exact place is 130.5 and the column stays
// at 130; at 1010 it is 135 and the column moves.
TEST(EditorWrapper, ReadingColumnIsCentredAndIgnoresHalfPointChanges) {
    auto in = wrapperInputs(QStringLiteral("text"), HeightBehavior::scrolls);
    in.configuration.readingWidth = 700;
    in.configuration.textInsets = {20, 10};
    ScrollingHost host(in, {1000, 500});
    const QRect column = host.wrapper->textView()->viewport()->geometry();
    EXPECT_EQ(column.x(), 130);
    EXPECT_EQ(column.width(), 740);
    host.wrapper->resize(1001, 500);  // x would be 130.5
    EXPECT_EQ(host.wrapper->textView()->viewport()->geometry().x(), 130);
    host.wrapper->resize(1010, 500);
    EXPECT_EQ(host.wrapper->textView()->viewport()->geometry().x(), 135);

    // A safe area is room around the viewport, beside the column's sides.
    host.inputs.configuration.safeAreaInsets = {28, 4, 0, 0};
    host.wrapper->update(host.inputs);
    const QRect inset = host.wrapper->textView()->viewport()->geometry();
    EXPECT_EQ(inset.top(), 28);
    EXPECT_EQ(inset.x(), 139);
    // This differs from a header, which lowers the minimum by its own height.
    EXPECT_EQ(host.bar()->minimum(), 0);  // nothing scrolls under it
}

// The host's text carries the target after the bar, while the document holds the link without it.
// Positions in the view therefore count display characters, not those of the host's string.
TEST(EditorWrapper, StorageFormLinksShowInDisplayFormFromTheFirstFrame) {
    PageHost host(wrapperInputs(QStringLiteral("See [[Ana|person:1]] now"), HeightBehavior::fitsContent));
    EXPECT_EQ(host.wrapper->coordinator()->text(), QStringLiteral("See [[Ana]] now"));
    EXPECT_EQ(host.wrapper->textView()->document()->toRawText(), QStringLiteral("See [[Ana]] now"));
}

TEST(EditorWrapper, OverscrollTable) {
    const markdown::OverscrollPolicy policy;
    // The line height is taken off each full overscroll before rounding down, so one line of text
    // stays in view at the end of the scroll.
    const double line = 16;
    struct Row {
        double content, visible, expected;
    };
    // The second row in numbers: the ramp runs from 15 % of the viewport, 120, to the whole of it,
    // 800. Content of 460 is (460 - 120) / 680 = 0.5 along it. The free space is 800 - 460 = 340
    // and the full overscroll is 400 - 16 = 384, so the result is 0.5 * (340 + 384) = 362. At
    // content 800 no space is free and the full 384 remains, which is the third row.
    const Row rows[] = {
        {100, 800, 0},                                                 // under 15 % of the viewport
        {460, 800, std::floor(0.5 * (340 + std::floor(400 - line)))},  // half way
        {800, 800, std::floor(400 - line)},
        {5000, 2000, std::floor(450 - line)},  // capped at 450
        {500, 60, std::floor(40 - line)},      // raised to 40
    };
    for (const Row& r : rows)
        EXPECT_EQ(NativeTextViewWrapper::resolvedOverscroll(r.content, r.visible, 0, line, policy, false), r.expected)
            << r.content << " in " << r.visible;
    // These are the sizes of the third row, which gave 384; the last argument alone turns the
    // overscroll off.
    EXPECT_EQ(NativeTextViewWrapper::resolvedOverscroll(800, 800, 0, line, policy, true), 0);
}

TEST(EditorWrapper, ScrollRangeIsClampedWithOverscrollAndHeaderRoom) {
    ScrollingHost host(wrapperInputs(wrapperLongNote(100), HeightBehavior::scrolls));
    NativeTextViewWrapper& w = *host.wrapper;
    const int visible = w.textView()->viewport()->height();
    EXPECT_GT(w.activeBottomOverscroll(), 0);
    // The scroll bar's largest value is the offset at which the bottom of content plus overscroll
    // meets the bottom of the viewport, hence the visible height taken off.
    EXPECT_EQ(host.bar()->maximum(), int(std::ceil(w.baseContentHeight() + w.activeBottomOverscroll())) - visible);
    host.bar()->setValue(1'000'000);
    EXPECT_EQ(host.bar()->value(), host.bar()->maximum());

    // A header makes room above the text: the least offset is minus its height.
    QWidget header;
    header.setFixedHeight(28);
    host.inputs.header = &header;
    // A plain update without a loop turn: the new range has to be in place as soon as the update
    // returns.
    host.wrapper->update(host.inputs);
    EXPECT_EQ(host.bar()->minimum(), -28);

    // Content shorter than the view cannot scroll.
    host.inputs.header = nullptr;
    // The header is cleared in the same update that changes the note, so the range is worked out
    // afresh for both at once.
    host.show(QStringLiteral("B"), QStringLiteral("short"));
    EXPECT_EQ(host.bar()->maximum(), 0);
}

// ---- The update cycle ----

TEST(EditorWrapper, HostEchoOfTypedTextDoesNotRebuild) {
    PageHost host(wrapperInputs(QStringLiteral("Hello"), HeightBehavior::fitsContent));
    NativeTextViewWrapper& w = *host.wrapper;
    w.textView()->setFocus();
    w.textView()->moveCursor(QTextCursor::End);
    // The document's revision rises with each change to it, so an equal number before and after
    // the host's echo proves that nothing was written, even if the text would have looked the
    // same.
    const int revisionBefore = w.textView()->document()->revision();
    QTest::keyClicks(w.textView(), QStringLiteral(" world"));
    const int revisionAfterTyping = w.textView()->document()->revision();
    EXPECT_GT(revisionAfterTyping, revisionBefore);
    EXPECT_TRUE(host.edits.empty());  // written once the loop turns
    wrapperTurnLoop();
    // Six keystrokes reach the host as one edit, because the write waits for the loop and then
    // sends the text as it stands.
    ASSERT_EQ(host.edits.size(), 1U);
    EXPECT_EQ(host.edits.back(), QStringLiteral("Hello world"));
    // The host wrote it back and updated: nothing rebuilt, the caret stayed.
    EXPECT_EQ(w.textView()->document()->revision(), revisionAfterTyping);
    // The end of "Hello world", 11 characters. Setting the text anew would have sent the caret
    // back to the start.
    EXPECT_EQ(w.textView()->textCursor().position(), 11);
    EXPECT_GT(w.coordinator()->undoManager()->index(), 0);
}

TEST(EditorWrapper, CallbacksGivenInALaterPassAreUsed) {
    // The note page makes the editor first and sets its callbacks after; a
    // pass that changes nothing else must still hand them on.
    ScrollingHost host(wrapperInputs(QStringLiteral("Hello world"), HeightBehavior::scrolls));
    int mutations = 0;
    host.inputs.onTextMutation = [&](const editor::MarkdownTextMutation&) { ++mutations; };
    // The text, font and configuration are the same as before, so an early return for unchanged
    // inputs must come after the callbacks are taken over.
    host.wrapper->update(host.inputs);
    QTextEdit* text = host.wrapper->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral("!"));
    wrapperTurnLoop();
    EXPECT_EQ(mutations, 1);
}

TEST(EditorWrapper, FontSizeChangeRebuildsWithTheNewBaseFont) {
    PageHost host(wrapperInputs(QStringLiteral("Hello"), HeightBehavior::fitsContent));
    const int before = host.wrapper->height();
    host.inputs.fontSize = 26;
    // The size is twice the starting 13. The page must turn its loop before the wrapper's real
    // height can follow the larger text.
    host.push();
    EXPECT_EQ(host.wrapper->textView()->baseFont.pixelSize(), 26);
    EXPECT_GT(host.wrapper->height(), before);
}

TEST(EditorWrapper, RawModeToggleEmptiesUndoAndClearsTheLinkFlagAfterTheCycle) {
    auto in = wrapperInputs(QStringLiteral("Text"), HeightBehavior::fitsContent);
    in.isWikiLinkActive = true;
    PageHost host(in);
    NativeTextViewWrapper& w = *host.wrapper;
    QSignalSpy flag(&w, &NativeTextViewWrapper::wikiLinkActiveChanged);
    w.textView()->setFocus();
    w.textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.textView(), QStringLiteral("!"));
    wrapperTurnLoop();
    ASSERT_GT(w.coordinator()->undoManager()->count(), 0);
    // Typing may already have reported a change of the flag, so the spy is emptied to count only
    // what the switch of mode causes.
    flag.clear();

    host.inputs.configuration.rawSourceMode = true;
    // Updated directly, not pushed, so the state between the end of the cycle and the next loop
    // turn can be looked at. The undo stack is already empty there, while the signal is still to
    // come.
    w.update(host.inputs);
    EXPECT_EQ(w.coordinator()->undoManager()->count(), 0);
    EXPECT_TRUE(w.coordinator()->currentConfiguration().rawSourceMode);
    EXPECT_TRUE(flag.isEmpty());  // not during the cycle
    wrapperTurnLoop();
    ASSERT_EQ(flag.size(), 1);
    EXPECT_FALSE(flag.front().front().toBool());
}

// Finds no link and differs from another resolver only in its fingerprint, so a restyle after it
// is put in place can come only from the change of service, not from a new answer about a link.
class WrapperTestResolver final : public markdown::WikiLinkResolver {
public:
    explicit WrapperTestResolver(std::size_t print) : print_(print) {}
    std::optional<markdown::WikiLinkResolution> resolve(const QString&, markdown::TextRange) const override {
        return std::nullopt;
    }
    std::size_t fingerprint() const override { return print_; }

private:
    std::size_t print_;
};

// The image counterpart of the resolver above: it gives an empty image for each request, leaving
// the fingerprint as the one thing that can be noticed.
class WrapperTestImages final : public markdown::EmbeddedImageProvider {
public:
    explicit WrapperTestImages(std::size_t print) : print_(print) {}
    QImage image(const markdown::EmbeddedImageRequest&) const override { return {}; }
    std::size_t fingerprint() const override { return print_; }

private:
    std::size_t print_;
};

// A restyle writes only paragraphs that look wrong, so one is seen by the
// look it puts back on a character put wrong before it.
TEST(EditorWrapper, ServiceFingerprintsDecideTheRestyle) {
    PageHost host(wrapperInputs(QStringLiteral("See [[Ana]]\n\nand *more*"), HeightBehavior::fitsContent));
    QTextDocument* document = host.wrapper->textView()->document();
    // The index is found in the coordinator's display text and used as a document position, which
    // works because the document holds that same text.
    const int at = int(host.wrapper->coordinator()->text().indexOf(QStringLiteral("more")));
    // Strikes out one character straight in the document, behind the editor's back. No markup in
    // this note gives a strikeout, so it stays until a restyle rewrites that paragraph.
    const auto putWrong = [&] {
        QTextCharFormat wrong;
        wrong.setFontStrikeOut(true);
        QTextCursor c(document);
        c.setPosition(at);
        c.setPosition(at + 1, QTextCursor::KeepAnchor);
        c.mergeCharFormat(wrong);
    };
    const auto restyled = [&] {
        QTextCursor c(document);
        // A cursor without a selection reports the format of the character before it, so reading
        // the one at `at` means standing at `at + 1`.
        c.setPosition(at + 1);
        return !c.charFormat().fontStrikeOut();
    };

    putWrong();
    // The control case: if a push without changes restyled as well, the checks below would prove
    // nothing about the services.
    host.push();  // nothing changed
    EXPECT_FALSE(restyled());

    host.inputs.configuration.services.wikiLinks = std::make_shared<WrapperTestResolver>(7);
    host.wrapper->update(host.inputs);
    EXPECT_TRUE(restyled());

    // The restyle before has repaired the character, so it has to be put wrong again for the image
    // service to be tested on its own. The paragraph holds neither link nor image, so the restyle
    // must reach beyond those that use the service.
    putWrong();
    host.inputs.configuration.services.images = std::make_shared<WrapperTestImages>(9);
    host.wrapper->update(host.inputs);
    EXPECT_TRUE(restyled());
    EXPECT_EQ(host.wrapper->coordinator()->text(), QStringLiteral("See [[Ana]]\n\nand *more*"));
}

TEST(EditorWrapper, InlineReplacementAppliedOnceAndOnlyToItsNote) {
    PageHost host(wrapperInputs(QStringLiteral("Met [[An"), HeightBehavior::fitsContent));
    NativeTextViewWrapper& w = *host.wrapper;
    QSignalSpy handled(&w, &NativeTextViewWrapper::inlineReplacementHandled);

    editor::InlineReplacementRequest other;
    other.id = QUuid::createUuid();
    other.documentId = QStringLiteral("B");
    // Start and length: four characters from position 4, the "[[An" at the end of "Met [[An".
    other.selection.displayRange = {4, 4};
    other.storageFragment = QStringLiteral("[[Ana|person:1]]");
    host.inputs.pendingInlineReplacement = other;
    // The request names note B while A is shown. It must leave the text alone but still be
    // reported as handled, so the host can drop it.
    host.push();
    EXPECT_EQ(w.coordinator()->text(), QStringLiteral("Met [[An"));
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled.front().front().toUuid(), other.id);

    editor::InlineReplacementRequest mine = other;
    // The id is what marks a request as already done. A new request, even one with the same
    // content, needs a new one.
    mine.id = QUuid::createUuid();
    mine.documentId = QStringLiteral("A");
    host.inputs.pendingInlineReplacement = mine;
    w.update(host.inputs);
    w.update(host.inputs);  // seen twice before the host clears it
    wrapperTurnLoop();
    EXPECT_EQ(w.coordinator()->text(), QStringLiteral("Met [[Ana]]"));
    // A second application would show as another undo step, even if it happened to leave the same
    // text.
    EXPECT_EQ(w.coordinator()->undoManager()->count(), 1);
    ASSERT_FALSE(host.edits.empty());
    // The view shows the link in display form, but the host gets the storage form with its target;
    // losing it here would lose it from the saved note.
    EXPECT_EQ(host.edits.back(), QStringLiteral("Met [[Ana|person:1]]"));
}

TEST(EditorWrapper, ReadOnlyHasAClearCaretAndEditableGetsItBack) {
    auto in = wrapperInputs(QStringLiteral("Text"), HeightBehavior::fitsContent);
    in.isEditable = false;
    PageHost host(in);
    NativeTextViewWrapper& w = *host.wrapper;
    EXPECT_TRUE(w.textView()->isReadOnly());
    // Qt paints the caret in the palette's text colour, so a transparent one hides it while the
    // text can still be selected with the mouse.
    EXPECT_EQ(w.textView()->palette().color(QPalette::Text), QColor(Qt::transparent));
    EXPECT_TRUE(w.textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    host.inputs.isEditable = true;
    host.push();
    EXPECT_FALSE(w.textView()->isReadOnly());
    EXPECT_NE(w.textView()->palette().color(QPalette::Text).alpha(), 0);
}

TEST(EditorWrapper, PlaceholderShowsOnlyWhileEmpty) {
    auto in = wrapperInputs(QString(), HeightBehavior::fitsContent);
    in.placeholder = NativeTextViewWrapper::Placeholder{QStringLiteral("Add notes…"), {}, QColor(Qt::gray)};
    PageHost host(in);
    NativeTextViewWrapper& w = *host.wrapper;
    // Gives null if the placeholder is not a label, and the assertion then ends the test before
    // the pointer is used. The same label is watched through the pushes below: it is hidden and
    // shown again, not replaced.
    auto* label = qobject_cast<QLabel*>(w.textView()->placeholderWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Add notes…"));
    EXPECT_EQ(label->parentWidget(), w.textView()->viewport());
    // The label lies over the viewport, so clicks must pass through it to put the caret in the
    // text.
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(label->isVisible());
    host.inputs.text = QStringLiteral("x");
    host.push();
    EXPECT_FALSE(label->isVisible());
    host.inputs.text = QString();
    host.push();
    EXPECT_TRUE(label->isVisible());
}

// ---- Per-note scroll and undo ----

TEST(EditorWrapper, ReturningToANoteRestoresItsScrollWithoutTheHostsCallback) {
    std::vector<std::pair<QString, double>> persisted;  // outlives the editor, which reports on leaving
    ScrollingHost host(wrapperInputs(wrapperLongNote(200), HeightBehavior::scrolls));
    host.inputs.onPersistScrollOffset = [&](const QString& id, double y) { persisted.emplace_back(id, y); };
    host.wrapper->update(host.inputs);
    host.bar()->setValue(300);

    host.show(QStringLiteral("B"), wrapperLongNote(150));
    // B has no remembered offset and starts at the top; A's 300 must not carry over, although B is
    // long enough to take it.
    EXPECT_EQ(host.bar()->value(), 0);
    ASSERT_EQ(persisted.size(), 1U);
    // The offset is reported under the id of the note being left, so it has to be read before the
    // new id and text are taken over.
    EXPECT_EQ(persisted.front(), std::make_pair(QStringLiteral("A"), 300.0));
    EXPECT_EQ(host.wrapper->scrollOffsets().value(QStringLiteral("A")), 300);

    // No `restoreScrollOffset` is given in this test, so the 300 can come only from the offsets
    // the editor keeps itself.
    host.show(QStringLiteral("A"), wrapperLongNote(200));
    EXPECT_EQ(host.bar()->value(), 300);
    EXPECT_FALSE(host.wrapper->pendingScrollRestoreDocumentId());
}

// Qt lays a long note out after its first screen, on a timer; the editor
// must not force the rest while it estimates its height.
void waitUntilLaidOut(const NativeTextViewWrapper& wrapper) {
    // The wait is bounded, so a layout that never ends fails in the caller's next assertion
    // instead of hanging the run.
    QElapsedTimer waited;
    waited.start();
    while (wrapper.isLayingOut() && waited.elapsed() < 20'000) QTest::qWait(5);
    wrapperTurnLoop();  // Qt reports the final size on a later turn
}

TEST(EditorWrapper, ALongNoteOpensWithItsFirstScreenLaidOutAndLandsOnItsRestoredPlace) {
    const QString note = wrapperLongNote(20'000);
    ScrollingHost host(wrapperInputs(QStringLiteral("short"), HeightBehavior::scrolls));
    // Set by hand instead of through `show`, which would turn the loop and let the layout timer
    // run before the first look.
    host.inputs.documentId = QStringLiteral("long");
    host.inputs.text = note;
    host.wrapper->update(host.inputs);
    // Paints at once, within the call, so the first screen is drawn while no timer has yet had a
    // chance to lay out more.
    host.wrapper->textView()->viewport()->repaint();
    ASSERT_TRUE(host.wrapper->isLayingOut()) << "the whole note was laid out before the first paint";
    const double estimate = host.wrapper->baseContentHeight();
    // Asked again because the call before it could itself have finished the layout; an estimate
    // that did so would be exact but would make opening a long note slow.
    EXPECT_TRUE(host.wrapper->isLayingOut()) << "estimating laid nothing more out";
    EXPECT_GT(host.bar()->maximum(), 100'000) << "the range stands for the whole note";

    waitUntilLaidOut(*host.wrapper);
    ASSERT_FALSE(host.wrapper->isLayingOut());
    QTextDocument* doc = host.wrapper->textView()->document();
    const double exact = doc->documentLayout()->documentSize().height();
    // Five per cent either way: if the note turns out 320,000 high, the estimate may miss it by
    // 16,000.
    EXPECT_NEAR(estimate, exact, exact * 0.05);
    EXPECT_EQ(host.bar()->maximum(), int(std::ceil(exact + host.wrapper->activeBottomOverscroll())) -
                                         host.wrapper->textView()->viewport()->height());

    // Far down, away and back: the same line is on top again.
    host.bar()->setValue(150'000);
    // The block at the viewport's top corner is kept besides the offset, since an equal offset
    // could show another line if the heights above it had changed.
    const int topBlock = host.wrapper->textView()->cursorForPosition(QPoint(0, 0)).blockNumber();
    host.show(QStringLiteral("other"), QStringLiteral("short"));
    host.inputs.documentId = QStringLiteral("long");
    host.inputs.text = note;
    host.wrapper->update(host.inputs);
    // Checked before the loop turns: the offset is restored against the estimated range. The check
    // after the wait shows that the exact heights arriving later do not move it.
    EXPECT_EQ(host.bar()->value(), 150'000);
    waitUntilLaidOut(*host.wrapper);
    EXPECT_EQ(host.bar()->value(), 150'000);
    EXPECT_EQ(host.wrapper->textView()->cursorForPosition(QPoint(0, 0)).blockNumber(), topBlock);
}

// The height of the characters at `at`, to tell a styled heading from plain text.
double wrapperPointSizeAt(const NativeTextViewWrapper& wrapper, qsizetype at) {
    QTextCursor c(wrapper.textView()->document());
    // One further than `at`, because a cursor reports the format of the character before it.
    c.setPosition(int(at) + 1);
    // Measured through font metrics because Qt gives a point size of -1 for a font set in pixels,
    // as the editor's base font is.
    return QFontMetricsF(c.charFormat().font()).height();
}

TEST(EditorWrapper, ALongNoteIsStyledFromItsFirstScreenAndTheRestFollowsWhileItCanBeTyped) {
    const QString note = QStringLiteral("# Top\n") + wrapperLongNote(4000) + QStringLiteral("# Bottom\n");
    ScrollingHost host(wrapperInputs(QStringLiteral("short"), HeightBehavior::scrolls));
    // Measured on the short note before the switch, so the plain height does not depend on how far
    // the long note has been styled.
    const double body = wrapperPointSizeAt(*host.wrapper, 1);
    host.show(QStringLiteral("long"), note);
    NativeTextViewCoordinator& coordinator = *host.wrapper->coordinator();
    ASSERT_TRUE(coordinator.isStylingRest()) << "a long note is not styled all at once";
    EXPECT_GT(wrapperPointSizeAt(*host.wrapper, note.indexOf(QStringLiteral("Top"))), body);
    const qsizetype bottom = note.indexOf(QStringLiteral("Bottom"));
    EXPECT_EQ(wrapperPointSizeAt(*host.wrapper, bottom), body) << "the rest goes in plain first";

    // Typed while the rest is styled: the text and its history are the user's.
    QTextEdit* text = host.wrapper->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::Start);
    QTest::keyClicks(text, QStringLiteral("Go "));
    // Counted after the typing but before the rest is styled, so any undo step added by the
    // styling shows up as a difference.
    const int steps = coordinator.undoManager()->count();
    QElapsedTimer waited;
    waited.start();
    while (coordinator.isStylingRest() && waited.elapsed() < 20'000) QTest::qWait(5);
    ASSERT_FALSE(coordinator.isStylingRest());
    // The "Go " typed at the start has pushed the heading three characters on from where it was
    // found in `note`.
    EXPECT_GT(wrapperPointSizeAt(*host.wrapper, bottom + 3), body) << "styled in the end";
    EXPECT_EQ(host.inputs.text, QStringLiteral("Go ") + note);
    EXPECT_EQ(coordinator.undoManager()->count(), steps) << "styling adds no step";
}

// Styled after it opens and laid out to its end in slices, a long note in
// the page stands as laying it all out again puts it.
TEST(EditorWrapper, ALongNoteStyledAfterOpeningStandsAsLaidOutWhole) {
    PageHost host(wrapperInputs(QStringLiteral("short"), HeightBehavior::fitsContent));
    host.inputs.documentId = QStringLiteral("long");
    host.inputs.text = markdowncorpus::meetingNotes(300 * 1024);
    host.push();
    NativeTextViewCoordinator& coordinator = *host.wrapper->coordinator();
    ASSERT_TRUE(coordinator.isStylingRest());
    QElapsedTimer waited;
    waited.start();
    while ((coordinator.isStylingRest() || host.wrapper->isLayingOut()) && waited.elapsed() < 30'000) QTest::qWait(5);
    wrapperTurnLoop();
    QTextDocument& document = *host.wrapper->textView()->document();
    // Noted before the comparison below, which may lay the document out again. Should that change
    // its size, the height read after the next loop turn would differ from this one.
    const int shown = host.wrapper->height();
    EXPECT_EQ(editortest::differenceFromWholeLayout(document), "");
    wrapperTurnLoop();
    EXPECT_EQ(host.wrapper->height(), shown) << "the page took the note's final height";
}

TEST(EditorWrapper, RetainedSetDropsOtherNotesState) {
    std::vector<QString> persisted;
    ScrollingHost host(wrapperInputs(wrapperLongNote(100), HeightBehavior::scrolls));
    auto& w = *host.wrapper;
    host.inputs.onPersistScrollOffset = [&](const QString& id, double) { persisted.push_back(id); };
    w.textView()->setFocus();
    // Gives note A an undo history; without one, the check that it was dropped would pass for no
    // reason.
    QTest::keyClicks(w.textView(), QStringLiteral("x"));
    wrapperTurnLoop();

    // Names neither A nor B, so leaving A must drop its state, while B is kept for being the note
    // shown.
    host.inputs.retainedScrollDocumentIds = QSet<QString>{QStringLiteral("C")};
    host.show(QStringLiteral("B"), QStringLiteral("b"));
    // Dropping the editor's own copy does not silence the callback: the host is still told where A
    // was left.
    EXPECT_EQ(persisted, std::vector<QString>{QStringLiteral("A")});
    EXPECT_FALSE(w.scrollOffsets().contains(QStringLiteral("A")));
    host.wrapper->update(host.inputs);  // the next cycle's prune
    EXPECT_FALSE(w.coordinator()->hasHistoryFor(QStringLiteral("A")));

    // An empty set keeps only the shown note.
    host.inputs.retainedScrollDocumentIds = QSet<QString>{};
    // B now has a history of its own to lose once C is shown.
    QTest::keyClicks(w.textView(), QStringLiteral("y"));
    wrapperTurnLoop();
    host.show(QStringLiteral("C"), QStringLiteral("c"));
    host.wrapper->update(host.inputs);
    // C has no entry either, although it is the note shown; B, just left, is outside the empty
    // set.
    EXPECT_TRUE(w.scrollOffsets().isEmpty());
    EXPECT_FALSE(w.coordinator()->hasHistoryFor(QStringLiteral("B")));
}

TEST(EditorWrapper, UndoIsKeptOnlyWhenTheNoteCameBackUnchanged) {
    ScrollingHost host(wrapperInputs(QStringLiteral("alpha"), HeightBehavior::scrolls));
    auto& w = *host.wrapper;
    w.textView()->setFocus();
    w.textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.textView(), QStringLiteral(" one"));
    wrapperTurnLoop();
    // This is the text the host got back through `textEdited`. Returning to A with exactly this
    // text is what lets its undo steps be kept.
    const QString typed = host.inputs.text;
    ASSERT_EQ(typed, QStringLiteral("alpha one"));

    host.show(QStringLiteral("B"), QStringLiteral("beta"));
    EXPECT_EQ(w.coordinator()->undoManager()->count(), 0);
    host.show(QStringLiteral("A"), typed);
    EXPECT_GT(w.coordinator()->undoManager()->count(), 0);

    host.show(QStringLiteral("B"), QStringLiteral("beta"));
    // The kept steps were recorded against "alpha one"; played on other text they would change the
    // wrong characters, so the history is dropped.
    host.show(QStringLiteral("A"), QStringLiteral("changed elsewhere"));
    EXPECT_EQ(w.coordinator()->undoManager()->count(), 0);
}

TEST(EditorWrapper, AnotherNoteWithEqualTextSwitchesAtOnce) {
    ScrollingHost host(wrapperInputs(QString(), HeightBehavior::scrolls));
    auto& w = *host.wrapper;
    w.textView()->setFocus();
    QTest::keyClicks(w.textView(), QStringLiteral("x"));
    wrapperTurnLoop();
    ASSERT_EQ(host.inputs.text, QStringLiteral("x"));
    // Comparing texts alone would take this for a pass without changes and leave the editor on A,
    // with A's history.
    host.show(QStringLiteral("B"), QStringLiteral("x"));  // same text as the note left
    EXPECT_EQ(w.coordinator()->documentId, QStringLiteral("B"));
    EXPECT_EQ(w.coordinator()->undoManager()->count(), 0);
    // With A's history still in place, this would take back the "x" typed there and change note B.
    QTest::keyClick(w.textView(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.coordinator()->text(), QStringLiteral("x"));
}

TEST(EditorWrapper, ScrollRestoreStopsAtTheMaximumAndWaitsForHeight) {
    auto in = wrapperInputs(wrapperLongNote(60), HeightBehavior::scrolls);
    // Far past the end of sixty lines, so the restore has to settle for the scroll bar's maximum
    // and count as done, not stay armed for a place it can never reach.
    in.restoreScrollOffset = [](const QString&) { return std::optional<double>(1'000'000); };
    ScrollingHost host(in);
    EXPECT_EQ(host.bar()->value(), host.bar()->maximum());
    EXPECT_FALSE(host.wrapper->pendingScrollRestoreDocumentId());

    // No height yet: the target is handed to the deferred restore.
    NativeTextViewWrapper hidden(wrapperInputs(QString(), HeightBehavior::scrolls));
    // Shown, but with no height, so no range can be worked out to scroll in.
    hidden.resize(600, 0);
    hidden.show();
    auto next = wrapperInputs(wrapperLongNote(60), HeightBehavior::scrolls, QStringLiteral("B"));
    next.restoreScrollOffset = [](const QString&) { return std::optional<double>(200); };
    hidden.update(next);
    EXPECT_TRUE(hidden.hasDeferredScrollRestore());
    // The two states exclude each other here: handing the target to the deferred restore disarms
    // the pending one.
    EXPECT_FALSE(hidden.pendingScrollRestoreDocumentId());
    // A wheel turn cancels it.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(hidden.textView()->viewport(), &wheel);
    EXPECT_FALSE(hidden.hasDeferredScrollRestore());
}

// With no text there is nothing to scroll, so the restore stays armed and each rebuild uses up one
// attempt. Showing B takes the first of four and leaves 3; the font sizes 14, 15 and 16 take it to
// 2, 1 and 0, and it is then given up.
TEST(EditorWrapper, EmptyTextKeepsTheRestoreArmedForFourAttempts) {
    ScrollingHost host(wrapperInputs(QStringLiteral("a"), HeightBehavior::scrolls));
    host.inputs.restoreScrollOffset = [](const QString&) { return std::optional<double>(300); };
    host.show(QStringLiteral("B"), QString());
    EXPECT_EQ(host.wrapper->pendingScrollRestoreDocumentId(), QStringLiteral("B"));
    EXPECT_EQ(host.wrapper->pendingScrollRestoreAttempts(), 3);
    for (int font = 14; font <= 16; ++font) {
        host.inputs.fontSize = font;  // each rebuilds
        host.wrapper->update(host.inputs);
    }
    EXPECT_FALSE(host.wrapper->pendingScrollRestoreDocumentId());
}

TEST(EditorWrapper, DestructionPersistsOnlyWithoutAnArmedRestore) {
    // Declared outside the inner scopes because the editors report while they are being destroyed.
    std::vector<QString> persisted;
    {
        auto in = wrapperInputs(QStringLiteral("a"), HeightBehavior::scrolls);
        in.onPersistScrollOffset = [&](const QString& id, double) { persisted.push_back(id); };
        ScrollingHost host(in);
        host.inputs.restoreScrollOffset = [](const QString&) { return std::optional<double>(300); };
        host.show(QStringLiteral("B"), QString());
        ASSERT_TRUE(host.wrapper->pendingScrollRestoreDocumentId());
        // Leaving A has just reported its offset; that is cleared so only a report made on
        // destruction is counted.
        persisted.clear();
    }
    // While a restore is armed the view is not yet where the note was left, so reporting its
    // offset would replace the saved 300 with a place the user never chose.
    EXPECT_TRUE(persisted.empty());
    {
        auto in = wrapperInputs(QStringLiteral("x"), HeightBehavior::scrolls);
        in.onPersistScrollOffset = [&](const QString& id, double) { persisted.push_back(id); };
        ScrollingHost host(in);
    }
    EXPECT_EQ(persisted, std::vector<QString>{QStringLiteral("A")});
}

TEST(EditorWrapper, RevealKeepsA24PointMarginAndSuppressionLastsOnce) {
    ScrollingHost host(wrapperInputs(wrapperLongNote(200), HeightBehavior::scrolls));
    auto& w = *host.wrapper;
    host.bar()->setValue(400);
    // The flag holds back one reveal and is used up by it: the first call leaves the bar at 400,
    // the second scrolls to the top.
    w.textView()->suppressAutoRevealOnce = true;
    w.revealRange({0, 0});
    EXPECT_EQ(host.bar()->value(), 400);
    w.revealRange({0, 0});
    EXPECT_EQ(host.bar()->value(), host.bar()->minimum());

    // Far below: the caret ends 24 above the bottom edge.
    const qsizetype late = w.coordinator()->text().size() / 2;
    // A length of 0 reveals just the place of a caret, with nothing selected.
    w.revealRange({late, 0});
    QTextCursor c(w.textView()->document());
    c.setPosition(int(late));
    // `cursorRect` is in viewport coordinates, so the margin can be read directly from the
    // viewport's height.
    EXPECT_EQ(w.textView()->cursorRect(c).bottom(), w.textView()->viewport()->height() - 24);
}

// ---- The header ----

// A header whose own height the test sets, as a host's content would change it.
class WrapperTestHeader : public QWidget {
public:
    int natural = 60;
    QSize sizeHint() const override { return {100, natural}; }
    // Setting `natural` alone tells no one; `updateGeometry` is what makes the parent ask for the
    // size hint again. Tests use either way, depending on whether the editor should hear of the
    // change.
    void grow(int to) {
        natural = to;
        updateGeometry();
    }
};

TEST(EditorWrapper, HeaderExpandsOverAnimationAndASecondAnimationWins) {
    WrapperTestHeader header;
    auto in = wrapperInputs(wrapperLongNote(40), HeightBehavior::scrolls);
    in.header = &header;
    in.headerCollapsedHeight = 10;
    in.headerExpanded = false;
    ScrollingHost host(in);
    auto& w = *host.wrapper;
    EXPECT_EQ(w.headerHeight(), 10);
    EXPECT_EQ(host.bar()->minimum(), -10);
    // An offset of minus the header's height is the top of the range, where the whole header is in
    // view.
    EXPECT_EQ(host.bar()->value(), -10);  // the header shows above the text

    // A collapsed header ignores its content's growth.
    header.grow(80);
    wrapperTurnLoop();
    EXPECT_EQ(w.headerHeight(), 10);

    host.inputs.headerExpanded = true;
    w.update(host.inputs);
    EXPECT_TRUE(w.isHeaderAnimating());
    // Right after the update the header must not already stand at its full height; a jump to 80
    // would satisfy the final check below as well.
    EXPECT_LT(w.headerHeight(), 80);
    // It passes through the heights between.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.headerHeight() > 10 && w.headerHeight() < 80; }, 1000));
    QTest::qWait(NativeTextViewWrapper::kHeaderAnimationMs + 50);
    EXPECT_FALSE(w.isHeaderAnimating());
    EXPECT_EQ(w.headerHeight(), 80);
    EXPECT_EQ(host.bar()->value(), -80);  // the text followed the header down

    // Collapse, then expand before it ends: the expansion wins.
    host.inputs.headerExpanded = false;
    w.update(host.inputs);
    // Long enough for the collapse to be under way, so the expansion starts from a height in
    // between.
    QTest::qWait(60);
    host.inputs.headerExpanded = true;
    w.update(host.inputs);
    // The wait reaches past the time the first animation would have ended too, so a late finish of
    // the collapse would show as a height of 10.
    QTest::qWait(NativeTextViewWrapper::kHeaderAnimationMs + 150);
    EXPECT_FALSE(w.isHeaderAnimating());
    EXPECT_EQ(w.headerHeight(), 80);
}

TEST(EditorWrapper, HeaderSnapsToTheNewNotesHeightAfterASwitch) {
    WrapperTestHeader header;
    auto in = wrapperInputs(QStringLiteral("a"), HeightBehavior::scrolls);
    in.header = &header;
    ScrollingHost host(in);
    auto& w = *host.wrapper;
    EXPECT_EQ(w.headerHeight(), 60);

    // Set without `grow`, so the editor gets no notice; the switch of note must itself ask for the
    // header's height.
    header.natural = 90;  // the next note's header is taller
    host.show(QStringLiteral("B"), QStringLiteral("b"));
    EXPECT_FALSE(w.isHeaderAnimating());
    EXPECT_EQ(w.headerHeight(), 90);
    header.grow(100);  // still inside the snap window
    wrapperTurnLoop();
    EXPECT_FALSE(w.isHeaderAnimating());
    EXPECT_EQ(w.headerHeight(), 100);

    // Waits until the snap window has run out, so the next change of height is treated as one made
    // while the note is being read.
    QTest::qWait(NativeTextViewWrapper::kHeaderSnapMs + 50);
    header.grow(40);  // later changes animate
    wrapperTurnLoop();
    EXPECT_TRUE(w.isHeaderAnimating());

    // Removing the header puts the text at the top.
    host.inputs.header = nullptr;
    // The header is taken away in the middle of its animation; height and range must drop to 0 at
    // once, and no later animation step may put room back.
    w.update(host.inputs);
    EXPECT_EQ(w.headerHeight(), 0);
    EXPECT_EQ(host.bar()->minimum(), 0);
    EXPECT_EQ(header.parentWidget(), nullptr);
}

}  // namespace
