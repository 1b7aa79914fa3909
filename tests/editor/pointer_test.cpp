// The mouse and pointer in a shown editor, offscreen, with the real layout:
// the caret beside block pictures and after a final line feed, clicks on
// task boxes and between paragraphs, the drag auto-scroll, the link click,
// Ctrl+Return for the picker and the pointer's shapes.
#include "ShownEditor.h"
#include "editor/InvertedIBeamCursor.h"
#include "editor/LayoutBridge.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
namespace attrs = markdown::attributes;

// One editor in a window of its own, shown and focused.
struct PointerEditor {
    // The default size is small on purpose for the tests that compare coordinates: the short notes
    // fit in it without scrolling, so document and viewport positions agree there.
    explicit PointerEditor(const QString& storage, QSize size = {520, 360})
        : coordinator(storage, QStringLiteral("DejaVu Sans"), 13) {
        // The view is attached, sized and shown before the text is built, so the styling and
        // layout already work at the final width.
        coordinator.setTextView(&view);
        view.resize(size);
        view.show();
        view.activateWindow();
        view.setFocus();
        coordinator.rebuildTextStorageAndStyle(storage, true);
    }
    // The text comes from the coordinator, while carets are set in the view's document. The tests
    // use offsets from the one as positions in the other, so both must count characters alike.
    QString text() const { return coordinator.text(); }
    qsizetype caret() const { return view.textCursor().position(); }
    // With a length of 0 this places a plain caret; a longer length selects that many characters
    // from `at`.
    void caretAt(qsizetype at, qsizetype length = 0) { editortest::selectInView(view, at, length); }
    // The rectangle of a block's first or last line, document coordinates.
    QRectF lineRect(int blockNumber, bool last) const {
        const QTextBlock b = view.document()->findBlockByNumber(blockNumber);
        // Called for its effect, not its result: Qt lays a document out lazily, and asking for the
        // block's rectangle forces the layout that far. Without it the line lookup below could
        // find no lines.
        view.document()->documentLayout()->blockBoundingRect(b);
        const QTextLayout* l = b.layout();
        // Qt gives a line's rectangle relative to its block's layout, so the layout's position is
        // added to reach document coordinates.
        return l->lineAt(last ? l->lineCount() - 1 : 0).rect().translated(l->position());
    }
    void setBottomMargin(int blockNumber, double margin) {
        QTextCursor c(view.document()->findBlockByNumber(blockNumber));
        // setBlockFormat replaces the whole format, so the margin is changed in a copy of the
        // current one and the block's other properties survive.
        QTextBlockFormat f = c.blockFormat();
        f.setBottomMargin(margin);
        c.setBlockFormat(f);
    }
    static void turnLoop() { QCoreApplication::processEvents(); }

    // Members are destroyed in reverse order, so the view outlives the coordinator that was given
    // its address. Keep the view declared first.
    NativeTextView view;
    NativeTextViewCoordinator coordinator;
};

// ---- The caret ----

TEST(EditorCaret, AFinalLineFeedPutsTheCaretAtTheTopOfTheEmptyLastLine) {
    // The final line feed makes three blocks: "one", "two" and an empty one. Position 8, the end
    // of the text, lies in the empty block.
    PointerEditor e(QStringLiteral("one\ntwo\n"));
    // With a top inset of 10 and 6 below the second paragraph.
    const double topBefore = e.lineRect(0, false).top();
    QTextFrameFormat root = e.view.document()->rootFrame()->frameFormat();
    root.setTopMargin(10);
    e.view.document()->rootFrame()->setFrameFormat(root);
    EXPECT_NEAR(e.lineRect(0, false).top(), topBefore + 10, 0.5) << "the inset";
    // The spacing Qt puts between two plain lines, without the paragraph's own.
    const QTextDocument& doc = *e.view.document();
    // Both margins are taken out of the measured distance, which leaves the part that belongs to
    // neither paragraph. The same part is expected again between "two" and the empty line.
    const double spacing = e.lineRect(1, false).top() - e.lineRect(0, true).bottom() -
                           doc.findBlockByNumber(0).blockFormat().bottomMargin() -
                           doc.findBlockByNumber(1).blockFormat().topMargin();
    e.setBottomMargin(1, 6);
    e.caretAt(e.text().size());
    // cursorRect is in viewport coordinates. Adding the scroll value turns it into the document
    // coordinates that lineRect uses.
    const double caretTop = e.view.cursorRect().top() + e.view.verticalScrollBar()->value();
    // The expected top is built up from its parts: the bottom of "two", the plain spacing, the new
    // margin of 6 and the empty block's own top margin. The next check compares the same caret
    // with the line the layout really made.
    EXPECT_NEAR(caretTop, e.lineRect(1, true).bottom() + spacing + 6 + doc.lastBlock().blockFormat().topMargin(), 0.5);
    EXPECT_NEAR(caretTop, e.lineRect(2, false).top(), 0.5) << "the top of the empty last line";
    EXPECT_EQ(e.view.cursorWidth(), 1);
}

TEST(EditorCaret, ABlockPictureHidesOrShrinksTheCaretAndASelectionShowsNone) {
    PointerEditor e(QStringLiteral("first\npicture here\nlast"));
    // What a formula renderer leaves on its anchor: a block picture on a tall line.
    const auto markPicture = [&](bool withOffset) {
        QTextCursor c(e.view.document()->findBlockByNumber(1));
        QTextBlockFormat bf = c.blockFormat();
        bf.setLineHeight(80, QTextBlockFormat::FixedHeight);
        c.setBlockFormat(bf);
        // Only the block's first character carries the picture's properties. "first" and its line
        // feed take positions 0 to 5, so the block starts at 6 and the caret at 9 stands beyond
        // the marked character. The caret's look must therefore follow the block, not the
        // character next to it.
        c.setPosition(c.block().position() + 1, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setProperty(attrs::latexIsBlock, true);
        if (withOffset) f.setProperty(attrs::latexBlockOffsetY, 40.0);
        c.mergeCharFormat(f);
    };
    markPicture(false);
    e.caretAt(9);
    EXPECT_EQ(e.view.cursorWidth(), 0);
    EXPECT_FALSE(e.view.isCaretShrunkToTextLine());
    e.caretAt(2);
    EXPECT_EQ(e.view.cursorWidth(), 1) << "elsewhere Qt's caret is back";

    // This second call merges the offset into the marks already there. Qt's own caret has width 0
    // with and without the offset, so isCaretShrunkToTextLine is what tells the two states apart.
    markPicture(true);
    e.caretAt(9);
    EXPECT_EQ(e.view.cursorWidth(), 0);
    EXPECT_TRUE(e.view.isCaretShrunkToTextLine());

    // The selection lies in the plain first block, so the missing caret is due to the selection
    // and not to the picture.
    e.caretAt(0, 3);
    EXPECT_EQ(e.view.cursorWidth(), 0);
    EXPECT_FALSE(e.view.isCaretShrunkToTextLine());
}

// ---- Clicks between paragraphs ----

TEST(EditorClicks, AClickBetweenParagraphsLandsOnTheNearerLine) {
    struct Case {
        const char* name;
        double gap;    // from the upper paragraph's last line to the next one's first
        double below;  // where the click lies under the upper line
        int expectBlock;
    };
    // The distance to the lower line is gap minus below. For the first case that is 13 - 3 = 10
    // against 3, so the upper block wins; for the second, 10 - 8 = 2 against 8, so the lower one
    // does; for the third both are 5.
    const Case cases[] = {
        {"3 below, the next line 10 further", 13, 3, 0},
        {"8 below, the next line 2 further", 10, 8, 1},
        {"a tie goes to the clicked paragraph", 10, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointerEditor e(QStringLiteral("one\ntwo"));
        // Qt's own line spacing plus the paragraph's space below.
        const QTextBlock upperBlock = e.view.document()->firstBlock();
        // Only the upper block's bottom margin is taken out here, because that is the value
        // replaced next. If the rest came to 2, a gap of 13 would need a margin of 11.
        const double leading =
            e.lineRect(1, false).top() - e.lineRect(0, true).bottom() - upperBlock.blockFormat().bottomMargin();
        e.setBottomMargin(0, c.gap - leading);
        const QRectF upper = e.lineRect(0, true);
        // The cases mean nothing unless the gap has the intended height, so a wrong setup stops
        // the test here.
        ASSERT_NEAR(e.lineRect(1, false).top() - upper.bottom(), c.gap, 0.5);
        // Position 2 is neither of the expected results, 3 and 7, so a click that leaves the caret
        // alone cannot pass.
        e.caretAt(2);
        // An x of 200 lies well to the right of three letters, which is why the caret should end
        // after "one" or "two" and not inside the word.
        const QPoint click(int(upper.left() + 200), int(std::lround(upper.bottom() + c.below)));
        QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, click);
        EXPECT_EQ(e.view.textCursor().block().blockNumber(), c.expectBlock);
        EXPECT_FALSE(e.view.textCursor().hasSelection());
        EXPECT_EQ(e.caret(), c.expectBlock == 0 ? 3 : 7) << "the line's end, as the x lies past it";
    }

    // Shift extends the selection as Qt does.
    PointerEditor e(QStringLiteral("one\ntwo"));
    e.setBottomMargin(0, 10);
    e.caretAt(5);
    const QRectF upper = e.lineRect(0, true);
    const QPoint gap(int(upper.left() + 200), int(upper.bottom() + 3));
    // A result of false means the remapping leaves this click alone. The real Shift click that
    // follows then has to select from the caret at 5.
    EXPECT_FALSE(e.view.remapClickInParagraphSpacing(gap, Qt::ShiftModifier));
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, gap);
    EXPECT_TRUE(e.view.textCursor().hasSelection());
}

// ---- Drag auto-scroll ----

TEST(EditorDrag, NearTheWindowsBottomEdgeADragScrollsTwelvePixelsPerTick) {
    // Two hundred lines are far taller than the 300 pixel view, so the scroll bar has room for the
    // steps counted below.
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QStringLiteral("line %1").arg(i);
    PointerEditor e(lines.join(QLatin1Char('\n')), {400, 300});
    QPoint pointer = e.view.mapToGlobal(QPoint(100, 100));
    // The lambda holds `pointer` by reference, so each later assignment moves the pointer that the
    // next tick reads, without a real mouse.
    e.view.pointerSource = [&] { return pointer; };
    QTest::mousePress(e.view.viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(e.view.isDragBoostRunning());
    QScrollBar* bar = e.view.verticalScrollBar();
    const int start = bar->value();

    // 3 px above the bottom edge, but only 4 px from the press: no scroll yet.
    const QPoint bottom = e.view.window()->mapToGlobal(QPoint(100, e.view.window()->height() - 3));
    pointer = QPoint(e.view.mapToGlobal(QPoint(100, 100)).x(), bottom.y());
    const int distance = bottom.y() - e.view.mapToGlobal(QPoint(100, 100)).y();
    // The bottom point must lie more than 5 px from the press, or the later ticks would stay under
    // the drag threshold and prove nothing about the edge.
    ASSERT_GT(distance, 5);
    pointer = e.view.mapToGlobal(QPoint(104, 100));
    // Ticks are called directly instead of waiting for a timer, so the scroll value can be
    // compared after each one.
    e.view.performDragBoostTick();
    EXPECT_EQ(bar->value(), start);
    // Past the 5 px threshold and at the edge: each tick scrolls 12.
    pointer = bottom;
    e.view.performDragBoostTick();
    EXPECT_EQ(bar->value(), start + 12);
    e.view.performDragBoostTick();
    EXPECT_EQ(bar->value(), start + 24);
    // Away from the edges nothing moves.
    pointer = e.view.window()->mapToGlobal(QPoint(100, 150));
    e.view.performDragBoostTick();
    EXPECT_EQ(bar->value(), start + 24);
    QTest::mouseRelease(e.view.viewport(), Qt::LeftButton, {}, QPoint(100, 150));
    EXPECT_FALSE(e.view.isDragBoostRunning());
}

// ---- Link click ----

TEST(EditorClicks, OnlyAStillUnmodifiedClickReachesTheLinkHandler) {
    struct Case {
        const char* name;
        QPoint move;
        Qt::KeyboardModifiers modifiers;
        bool reaches;
    };
    const Case cases[] = {
        {"no movement, no modifier", {}, {}, true},
        {"a 2 px move", {2, 0}, {}, false},
        {"Ctrl held", {}, Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointerEditor e(QStringLiteral("see [[Ana|p1]] now"));
        std::vector<QString> clicked;
        e.coordinator.onLinkClick = [&](const QString& id) { clicked.push_back(id); };
        // The caret already in the link, so its markers show before the click.
        const int n = int(e.text().indexOf(QStringLiteral("Ana"))) + 1;
        e.caretAt(n);
        QTextCursor at(e.view.document());
        at.setPosition(n);
        const QRect left = e.view.cursorRect(at);
        at.setPosition(n + 1);
        // Halfway between the caret places on either side of one letter is a point on that letter,
        // so the press hits the link's text and not a boundary.
        const QPoint p((left.x() + e.view.cursorRect(at).x()) / 2, left.center().y());
        QTest::mousePress(e.view.viewport(), Qt::LeftButton, c.modifiers, p);
        QTest::mouseRelease(e.view.viewport(), Qt::LeftButton, c.modifiers, p + c.move);
        // Pending events run before the count, so a handler called from a queued event is counted
        // too.
        e.turnLoop();
        // The count must be exactly one, so a click reported on both press and release would fail.
        EXPECT_EQ(clicked.size(), c.reaches ? 1u : 0u);
    }
}

// ---- Keys ----

TEST(EditorKeys, CtrlReturnConfirmsAndOpensThePickersChoice) {
    PointerEditor e(QStringLiteral("see [[An"));
    using K = editor::InlinePreviewKey;
    std::vector<K> sent;
    // The handler answers true for each key it gets. The text is compared afterwards to show that
    // no line break was typed as well.
    e.coordinator.onInlinePreviewKey = [&](K k) {
        sent.push_back(k);
        return true;
    };
    e.caretAt(e.text().size());
    // The flag is set by hand, so the key routing is tested without a picker on screen.
    e.coordinator.isWikiLinkActive = true;
    QTest::keyClick(&e.view, Qt::Key_Return, Qt::ControlModifier);
    // The keypad's Enter arrives with KeypadModifier as well, so the test for Ctrl has to ignore
    // that extra flag.
    QTest::keyClick(&e.view, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(sent, (std::vector<K>{K::confirmAndOpen, K::confirmAndOpen}));
    EXPECT_EQ(e.text(), QStringLiteral("see [[An"));
    sent.clear();
    QTest::keyClick(&e.view, Qt::Key_Return);
    QTest::keyClick(&e.view, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    // Plain Return and Ctrl+Shift+Return may still send other picker keys; only confirmAndOpen is
    // ruled out.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), K::confirmAndOpen), 0);
    // Without an open picker Ctrl+Return is not the picker's.
    e.coordinator.isWikiLinkActive = false;
    sent.clear();
    // The handler is still installed here, so the flag alone must keep the key from it.
    QTest::keyClick(&e.view, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(sent.empty());
}

// ---- Task boxes ----

// Pixels in `rect` of the viewport darker than mid grey.
int darkPixels(NativeTextView& view, const QRect& rect) {
    const QImage shot = view.viewport()->grab().toImage();
    int n = 0;
    // QRect's bottom and right are the last pixels inside it, so the loops include them: a height
    // of 10 from top 5 covers rows 5 to 14. Points outside the picture are skipped.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (shot.rect().contains(x, y) && qGray(shot.pixel(x, y)) < 128) ++n;
    return n;
}

TEST(EditorTaskBoxes, AClickOnTheBoxTicksItAsOneUndoStepAndDrawsItAtOnce) {
    PointerEditor e(QStringLiteral("- [ ] buy milk\nnext"));
    // The caret goes to the second line, away from the task's marker, so that the box is drawn in
    // place of its source.
    e.caretAt(e.text().size());
    const qsizetype box = e.text().indexOf(QStringLiteral("[ ]"));
    const QRectF run = editor::LayoutBridge(*e.view.document()).boundingRect({box, 3});
    const double s = editor::TaskCheckboxGeometry::size(e.view.baseFont);
    // The square ends 4 px left of "[ ]".
    const QRect square(int(run.left() - s - 4), int(run.center().y() - s / 2), int(s), int(s));
    const QPoint centre = square.center();
    e.turnLoop();
    const int darkBefore = darkPixels(e.view, square);
    const int steps = e.coordinator.undoManager()->index();

    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(e.text(), QStringLiteral("- [x] buy milk\nnext"));
    EXPECT_EQ(e.caret(), e.text().size()) << "the caret stays";
    EXPECT_EQ(e.coordinator.undoManager()->index(), steps + 1);
    e.turnLoop();
    // More than one side length of extra dark pixels is required, so a few changed edge pixels do
    // not count as a tick.
    EXPECT_GT(darkPixels(e.view, square), darkBefore + int(s)) << "drawn checked";

    // A click on the text is the text's.
    QTextCursor onText(e.view.document());
    onText.setPosition(int(e.text().indexOf(QStringLiteral("milk"))) + 1);
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, e.view.cursorRect(onText).center());
    EXPECT_EQ(e.text(), QStringLiteral("- [x] buy milk\nnext"));

    // One undo takes the tick back; a second click clears it.
    QTest::keyClick(&e.view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(e.text(), QStringLiteral("- [ ] buy milk\nnext"));
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(e.text(), QStringLiteral("- [x] buy milk\nnext"));
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(e.text(), QStringLiteral("- [ ] buy milk\nnext"));

    // A refused change changes nothing, and the click is still the box's.
    e.view.setReadOnly(true);
    // The return value tells whether the box was hit, not whether the text changed, so it is true
    // even in a read-only view.
    EXPECT_TRUE(e.view.toggleTaskCheckboxIfHit(centre));
    EXPECT_EQ(e.text(), QStringLiteral("- [ ] buy milk\nnext"));
}

// ---- Pointer ----

TEST(EditorPointer, ThePointerShapeFollowsWhatIsUnderIt) {
    PointerEditor e(QStringLiteral("- [ ] task\nplain words and [a link](https://example.org) here"));
    e.caretAt(e.text().size());  // off the task's marker, where its source would show instead of the box
    const qsizetype box = e.text().indexOf(QStringLiteral("[ ]"));
    const QRectF run = editor::LayoutBridge(*e.view.document()).boundingRect({box, 3});
    const double s = editor::TaskCheckboxGeometry::size(e.view.baseFont);
    // This is the centre of the same square as in the task box test: 4 px of space and half a side
    // to the left of "[ ]".
    const QPoint overBox(int(run.left() - s / 2 - 4), int(run.center().y()));
    QTextCursor c(e.view.document());
    c.setPosition(int(e.text().indexOf(QStringLiteral("words"))) + 1);
    const QPoint overText = e.view.cursorRect(c).center();
    c.setPosition(int(e.text().indexOf(QStringLiteral("link"))) + 1);
    const QPoint overLink = e.view.cursorRect(c).center();
    const auto shapeAt = [&](QPoint p) {
        QTest::mouseMove(e.view.viewport(), p);
        QMouseEvent move(QEvent::MouseMove, p, e.view.viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // The event is also sent directly, so the viewport handles a move before the shape is
        // read, even when the point is the same as in the previous call. The second look at
        // overText depends on that.
        QApplication::sendEvent(e.view.viewport(), &move);
        return e.view.viewport()->cursor().shape();
    };
    EXPECT_EQ(shapeAt(overBox), Qt::ArrowCursor);
    EXPECT_EQ(shapeAt(overText), Qt::IBeamCursor);
    // The exclusion outranks the text under the pointer: the same point that just gave an I-beam
    // now gives an arrow.
    e.view.isCursorExcluded = [](const QPoint&) { return true; };
    EXPECT_EQ(shapeAt(overText), Qt::ArrowCursor);
    e.view.isCursorExcluded = nullptr;
    // A read-only view keeps the hand over links but shows an arrow over plain text, where nothing
    // can be typed.
    e.view.setReadOnly(true);
    EXPECT_EQ(shapeAt(overLink), Qt::PointingHandCursor);
    EXPECT_EQ(shapeAt(overText), Qt::ArrowCursor);
}

TEST(EditorPointer, TheRecolouredIBeamHasAnInkBodyAndABlockHalo) {
    const QColor ink(Qt::white), halo(QColor(200, 40, 40));
    for (const qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const QImage image = editor::InvertedIBeamCursor::pixmap(ink, halo, scale).toImage();
        EXPECT_EQ(image.size(), QSize(int(editor::InvertedIBeamCursor::width * scale),
                                      int(editor::InvertedIBeamCursor::height * scale)));
        // Pixel positions are in the scaled image, so the centre column is computed from the
        // scaled width.
        const int cx = int(editor::InvertedIBeamCursor::width * scale / 2);
        const int cy = image.height() / 2;
        EXPECT_EQ(image.pixelColor(cx, cy).rgb(), ink.rgb()) << "the stem";
        // One unscaled pixel to the right is 1 image pixel at scale 1 and 2 at scale 2, so the
        // halo must begin there at both scales.
        EXPECT_EQ(image.pixelColor(cx + int(scale), cy).rgb(), halo.rgb()) << "its outline";
        EXPECT_EQ(image.pixelColor(0, cy).alpha(), 0) << "clear around it";
    }
    const QCursor a = editor::InvertedIBeamCursor::cursor(ink, halo, 1);
    EXPECT_EQ(a.hotSpot(), QPoint(editor::InvertedIBeamCursor::width / 2, editor::InvertedIBeamCursor::height / 2));
    // Two pixmaps have equal cache keys only when they share the same data, so a cursor drawn anew
    // for each call would fail.
    EXPECT_EQ(a.pixmap().cacheKey(), editor::InvertedIBeamCursor::cursor(ink, halo, 1).pixmap().cacheKey())
        << "made once per colour pair";
}

}  // namespace
