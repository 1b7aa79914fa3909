// Tables wider than the text column in their sideways-scrolling strips, in
// a real editor offscreen: when strips exist, coalesced updates, the wheel,
// remembered positions, the reading column, clicks and the thin scroller.
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"
#include "editor/WideTableOverlay.h"
#include "markdown/MarkdownAttributes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextFrame>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using editor::NativeTextViewWrapper;
using editor::WideTableOverlay;

// Twelve columns, by default column0 to column11 over value0 to value11, which the tests count on
// being wider than the text column. A longer word widens the table. The word must hold no %1-style
// marker, or the second arg() would fill that in too.
QString overlayWideTable(const QString& word = QStringLiteral("column")) {
    QString header = QStringLiteral("|");
    QString separator = QStringLiteral("|");
    QString row = QStringLiteral("|");
    for (int i = 0; i < 12; ++i) {
        header += QStringLiteral(" %1%2 |").arg(word).arg(i);
        separator += QStringLiteral("---|");
        row += QStringLiteral(" value%1 |").arg(i);
    }
    return header + u'\n' + separator + u'\n' + row + u'\n';
}

QString overlayFiller(int lines) {
    QString s;
    for (int i = 0; i < lines; ++i) s += QStringLiteral("Filler line %1\n").arg(i);
    return s;
}

// A handler may queue more work for a later turn, so several rounds are run. Timers that are not
// yet due are not waited for.
void overlayTurns() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

struct OverlayHost {
    explicit OverlayHost(const QString& text, QSize size = {600, 400}, std::optional<double> readingWidth = {}) {
        inputs.text = text;
        inputs.fontName = QStringLiteral("DejaVu Sans");
        inputs.fontSize = 13;
        inputs.documentId = QStringLiteral("A");
        inputs.configuration.heightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior::scrolls;
        inputs.configuration.readingWidth = readingWidth;
        wrapper = std::make_unique<NativeTextViewWrapper>(inputs);
        wrapper->resize(size);
        wrapper->show();
        // The host plays the owner of the text: an edit comes back as textEdited, is stored and
        // fed in again. Without storing it, the next update would carry the text from before the
        // edit. The lambda holds this, so a host must not be moved.
        QObject::connect(wrapper.get(), &NativeTextViewWrapper::textEdited, [this](const QString& t) {
            inputs.text = t;
            wrapper->update(inputs);
        });
        overlayTurns();
    }
    editor::WideTableOverlays& strips() const { return *wrapper->textView()->wideTableOverlays(); }
    // Null both for no strip and for more than one, so a check on it also proves the count. Ask
    // again after an edit or a caret move, since a strip that went away may return as another
    // object.
    WideTableOverlay* only() const {
        const auto& all = strips().overlays();
        return all.size() == 1 ? *all.begin() : nullptr;
    }
    void setText(const QString& text) {
        inputs.text = text;
        wrapper->update(inputs);
        overlayTurns();
    }
    void putCaret(qsizetype at) {
        QTextCursor c = wrapper->textView()->textCursor();
        c.setPosition(int(at));
        wrapper->textView()->setTextCursor(c);
        overlayTurns();
    }

    NativeTextViewWrapper::Inputs inputs;
    std::unique_ptr<NativeTextViewWrapper> wrapper;
};

// One wheel notch is 120; a negative x scrolls to the right and a negative y down. Scroll areas
// take wheel events through their viewport, so that is the target to pass. sendEvent delivers at
// once, so bar values can be read straight after.
void overlayWheel(QWidget* target, QPoint delta) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

TEST(WideTableOverlay, StripsExistOnlyForWideTablesAndUpdatesCoalesce) {
    OverlayHost host(QStringLiteral("Intro\n\n") + overlayWideTable() + QStringLiteral("\n| small |\n|---|\n| a |\n"));
    ASSERT_EQ(host.strips().overlays().size(), 1u);  // the small table is drawn in the text
    WideTableOverlay* strip = host.only();
    ASSERT_TRUE(strip);
    const double column = host.wrapper->textView()->viewport()->width();
    EXPECT_EQ(strip->width(), int(std::ceil(column)));
    EXPECT_GT(strip->imageView()->width(), strip->width());

    // The host has already run its turns, so this is the count before the two requests; made
    // within one turn, they must add one update, not two.
    const int before = host.strips().updateCount();
    host.strips().requestUpdate();
    host.strips().requestUpdate();
    overlayTurns();
    EXPECT_EQ(host.strips().updateCount(), before + 1);

    host.setText(QStringLiteral("No tables at all."));
    EXPECT_TRUE(host.strips().overlays().empty());
}

// A long note's rest is styled in slices; the strips follow once, when the
// last slice is done, not after each one, and a table at the end gets its strip.
TEST(WideTableOverlay, ALongNotesRestUpdatesTheStripsOnceItIsStyled) {
    OverlayHost host(QStringLiteral("Intro\n\n"));
    host.inputs.documentId = QStringLiteral("long");
    QString items;  // lines the styling changes, so every slice writes
    for (int i = 0; i < 6000; ++i) items += QStringLiteral("- item %1 with **bold** words\n").arg(i);
    host.setText(items + u'\n' + overlayWideTable());
    editor::NativeTextViewCoordinator& coordinator = *host.wrapper->coordinator();
    // The note must be long enough for styling to be still under way after the turns in setText,
    // or nothing would be left to measure.
    ASSERT_TRUE(coordinator.isStylingRest());
    int slices = 0;
    // Counts document changes made during a slice; changes from elsewhere fail the check and are
    // left out, and slices done within setText are already over.
    QObject::connect(host.wrapper->textView()->document(), &QTextDocument::contentsChange, [&] {
        if (coordinator.isStylingRestSlice()) ++slices;
    });
    int updates = 0;
    QElapsedTimer waited;
    waited.start();
    // The limit of 30 seconds turns a stall into a failed assertion below instead of an endless
    // loop.
    while (coordinator.isStylingRest() && waited.elapsed() < 30'000) {
        const int before = host.strips().updateCount();
        QCoreApplication::processEvents();
        // Updates from before the first counted slice are skipped. With 5 slices counted, up to 4
        // updates pass.
        if (slices > 0) updates += host.strips().updateCount() - before;
    }
    ASSERT_FALSE(coordinator.isStylingRest());
    const int duringSlices = updates;
    overlayTurns();
    EXPECT_GT(slices, 2) << "the rest took several slices";
    EXPECT_LT(duringSlices, slices) << "not an update per slice";
    EXPECT_GT(host.strips().updateCount(), 0);
    EXPECT_TRUE(host.only()) << "the table at the end has its strip";
}

// The larger part of the movement decides: (-120, 0) goes to the table, (0, -120) to the editor
// although the strip receives it. The 80 filler lines give the editor something to scroll, and
// each step compares with the values left by the one before.
TEST(WideTableOverlay, WheelAcrossScrollsTheTableOtherwiseTheEditor) {
    OverlayHost host(QStringLiteral("Intro\n\n") + overlayWideTable() + overlayFiller(80));
    WideTableOverlay* strip = host.only();
    ASSERT_TRUE(strip);
    QScrollBar* editorBar = host.wrapper->textView()->verticalScrollBar();
    const int editorTop = editorBar->value();

    overlayWheel(strip->viewport(), QPoint(-120, 0));
    EXPECT_GT(strip->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(editorBar->value(), editorTop);

    const int across = strip->horizontalScrollBar()->value();
    overlayWheel(strip->viewport(), QPoint(0, -120));
    EXPECT_EQ(strip->horizontalScrollBar()->value(), across);
    EXPECT_GT(editorBar->value(), editorTop);

    const int down = editorBar->value();
    overlayWheel(strip->viewport(), QPoint(-120, -120));  // a tie goes to the editor
    EXPECT_EQ(strip->horizontalScrollBar()->value(), across);
    EXPECT_GT(editorBar->value(), down);
}

TEST(WideTableOverlay, PositionSurvivesRestylesAndTheTablesReturn) {
    const QString note = QStringLiteral("Intro\n\n") + overlayWideTable() + QStringLiteral("\nAfter.\n");
    OverlayHost host(note);
    WideTableOverlay* strip = host.only();
    ASSERT_TRUE(strip);
    // A bar clamps what it is set to, so the table must overflow by at least 300 pixels for the
    // later comparisons with 300 to hold.
    strip->horizontalScrollBar()->setValue(300);
    const qint64 id = strip->sourceID();

    // An edit elsewhere restyles; the strip keeps its place.
    host.putCaret(2);
    // Inserts at 2 and replaces nothing: "Intro" becomes "Inxtro" and the table moves from 7 to 8,
    // yet its id and scroll position must stay.
    ASSERT_TRUE(host.wrapper->coordinator()->proposeEdit({2, 0}, QStringLiteral("x"),
                                                         editor::NativeTextViewCoordinator::EditOrigin::typing));
    overlayTurns();
    ASSERT_TRUE(host.only());
    EXPECT_EQ(host.only()->sourceID(), id);
    EXPECT_EQ(host.only()->horizontalScrollBar()->value(), 300);

    // The caret in the table shows its source (no strip); leaving brings it back at 300.
    const qsizetype tableAt = host.wrapper->coordinator()->text().indexOf(u'|');
    // Two past the first pipe is inside the header's first cell. The index comes from the edited
    // text, since the one from before would be off by one.
    host.putCaret(tableAt + 2);
    EXPECT_TRUE(host.strips().overlays().empty());
    host.putCaret(0);
    ASSERT_TRUE(host.only());
    EXPECT_EQ(host.only()->horizontalScrollBar()->value(), 300);
}

TEST(WideTableOverlay, ReadingColumnStripSpansTheEditorWithItsContentAtTheColumn) {
    // A 700 pixel column in a 1000 pixel view leaves 300 pixels beside it; the longer word keeps
    // the table wider than the column.
    OverlayHost host(QStringLiteral("Intro\n\n") + overlayWideTable(QStringLiteral("wordwordword")), {1000, 500},
                     700.0);
    WideTableOverlay* strip = host.only();
    ASSERT_TRUE(strip);
    editor::NativeTextView* view = host.wrapper->textView();
    EXPECT_EQ(strip->parentWidget(), view);
    EXPECT_EQ(strip->x(), 0);
    EXPECT_EQ(strip->width(), 1000);
    // The strip starts at x 0 of the view, so its inset is compared in the view's coordinates: the
    // viewport's offset plus the document's left margin.
    const double columnX = view->viewport()->geometry().x() + view->document()->rootFrame()->frameFormat().leftMargin();
    EXPECT_NEAR(strip->leftContentInset(), columnX, 1.0);
    EXPECT_GT(columnX, 100);
}

TEST(WideTableOverlay, ClickPutsTheCaretAtTheTableAndTheStripNeverScrollsVertically) {
    OverlayHost host(QStringLiteral("Intro\n\n") + overlayWideTable() + QStringLiteral("\nAfter.\n"));
    WideTableOverlay* strip = host.only();
    ASSERT_TRUE(strip);
    host.putCaret(0);
    host.wrapper->textView()->clearFocus();
    QTest::mouseClick(strip->imageView(), Qt::LeftButton, {}, QPoint(30, 10));
    const qsizetype tableAt = host.wrapper->coordinator()->text().indexOf(u'|');
    EXPECT_EQ(host.wrapper->textView()->textCursor().position(), tableAt);
    // Offscreen the application may have no focus widget at all, which is accepted too.
    EXPECT_TRUE(host.wrapper->textView()->hasFocus() || QApplication::focusWidget() == nullptr);

    // The content is taller than a strip squeezed to 20 pixels; still no vertical scrolling.
    OverlayHost other(QStringLiteral("Intro\n\n") + overlayWideTable());
    WideTableOverlay* s = other.only();
    ASSERT_TRUE(s);
    s->resize(s->width(), 20);
    overlayTurns();
    // Two ways to force a scroll: the bar directly, and ensureVisible(), which moves the bars
    // itself to bring y 60 into view.
    s->verticalScrollBar()->setValue(10);
    s->ensureVisible(10, 60);
    EXPECT_EQ(s->verticalScrollBar()->value(), 0);
}

TEST(WideTableOverlay, ClickOnATableInTheTextPutsTheCaretAtItsFirstCharacter) {
    const QString note = QStringLiteral("Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter.\n");
    OverlayHost host(note);
    EXPECT_TRUE(host.strips().overlays().empty());  // narrow: drawn in the text
    host.putCaret(0);
    editor::NativeTextView* view = host.wrapper->textView();
    const qsizetype tableAt = note.indexOf(u'|');
    const QRect anchor = view->cursorRect(QTextCursor(view->document()->findBlock(int(tableAt))));
    QTextCursor onAnchor(view->document());
    // One past the anchor, because charFormat() reads the character before the cursor; the picture
    // hangs on the table's first character, at 7.
    onAnchor.setPosition(int(tableAt) + 1);
    const auto picture = editor::editorImageFrom(onAnchor.charFormat().property(markdown::attributes::latexImage));
    ASSERT_TRUE(picture);
    // In the picture's right half, where Qt alone would put the caret after the anchor.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(anchor.x() + int(picture->size().width()) - 10, anchor.y() - 10));
    EXPECT_EQ(view->textCursor().position(), tableAt);
    // Below the table the click is the text's own.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->cursorRect(QTextCursor(view->document()->lastBlock())).center());
    // The table starts at 7, so this asks for more than 27; the empty last block is at 45, past
    // the table's end.
    EXPECT_GT(view->textCursor().position(), tableAt + 20);
}

TEST(WideTableOverlay, KnobIsAFivePixelPill) {
    OverlayHost host(QStringLiteral("Intro\n\n") + overlayWideTable());
    WideTableOverlay* strip = host.only();
    ASSERT_TRUE(strip);
    editor::SubtleScroller* scroller = strip->scroller();
    EXPECT_EQ(scroller->height(), editor::SubtleScroller::thickness);
    const QRectF knob = scroller->knobRect();
    // An empty rectangle would meet the height limit below without there being a knob.
    ASSERT_FALSE(knob.isEmpty());
    EXPECT_LE(knob.height(), 5.0);
    EXPECT_NEAR(knob.center().y(), scroller->height() / 2.0, 0.5);
    EXPECT_FALSE(scroller->isKnobShown());
    scroller->setValue(40);
    EXPECT_TRUE(scroller->isKnobShown());
    // The change of value has shown the knob; qWait runs the event loop past the delay, with 200
    // ms to spare, so that the hiding can happen.
    QTest::qWait(editor::SubtleScroller::hideDelayMs + 200);
    EXPECT_FALSE(scroller->isKnobShown());
}

}  // namespace
