// The editor document's layout gathering changes: the touched blocks laid out
// as Qt lays them out, the rest moved, and Qt's own road whenever the note is
// not in the plain flow it knows how to lay out alone.
#include "LayoutGeometry.h"
#include "editor/EditorDocumentLayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

using editor::EditorDocumentLayout;

// A document laid out to its end at a fixed width, under the editor's layout.
struct LaidOutDocument {
    explicit LaidOutDocument(const QString& text) {
        document.setDocumentLayout(layout);
        document.setPlainText(text);
        document.setTextWidth(300);
        document.documentLayout()->documentSize();
    }
    // "x" inserted at the start of each block numbered in `numbers`, from the
    // last up, each in an edit block of its own, inside one gathering.
    void insertInBlocks(std::initializer_list<int> numbers) {
        const EditorDocumentLayout::Gathering gathering(layout);
        for (auto n = std::rbegin(numbers); n != std::rend(numbers); ++n) {
            QTextCursor c(document.findBlockByNumber(*n));
            c.insertText(QStringLiteral("x"));
        }
    }

    QTextDocument document;
    EditorDocumentLayout* layout = new EditorDocumentLayout(&document);
};

QString lines(int count, const QString& line) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << line.arg(i);
    return out.join(QLatin1Char('\n'));
}

TEST(EditorDocumentLayout, GatheredChangesLayOutAsTheWholeDocumentLaidOutAgain) {
    const struct {
        const char* name;
        QString text;
        std::initializer_list<int> edited;
    } cases[] = {
        {"short lines", lines(60, QStringLiteral("line %1")), {3, 30, 59}},
        {"wrapping lines",
         lines(40, QStringLiteral("a line of words long enough to wrap over the narrow page, number %1")),
         {0, 20, 39}},
        {"a word wider than the page", lines(10, QStringLiteral("%1") + QString(120, QLatin1Char('w'))), {1, 8}},
        {"empty blocks between", QStringLiteral("a\n\n\nb\n\n\nc"), {0, 3, 6}},
    };
    for (const auto& c : cases) {
        LaidOutDocument d(c.text);
        d.insertInBlocks(c.edited);
        EXPECT_EQ(editortest::differenceFromWholeLayout(d.document), "") << c.name;
    }
}

// A block inside the span left without lines (its layout cleared and never
// redone) would stay so if only the touched blocks were laid out: Qt's own
// road lays out the whole span.
TEST(EditorDocumentLayout, ABlockLeftWithoutLinesInTheSpanIsLaidOutToo) {
    LaidOutDocument d(lines(30, QStringLiteral("line %1")));
    d.document.findBlockByNumber(15).clearLayout();
    d.insertInBlocks({2, 28});
    EXPECT_EQ(d.document.findBlockByNumber(15).layout()->lineCount(), 1);
    EXPECT_EQ(editortest::differenceFromWholeLayout(d.document), "");
}

// Blocks added or removed while gathering: the span of the changes is laid
// out by Qt, as one edit block would have had it.
TEST(EditorDocumentLayout, BlocksAddedWhileGatheringTakeQtsRoad) {
    LaidOutDocument d(lines(30, QStringLiteral("line %1")));
    {
        const EditorDocumentLayout::Gathering gathering(d.layout);
        QTextCursor(d.document.findBlockByNumber(25)).insertText(QStringLiteral("one\ntwo"));
        QTextCursor(d.document.findBlockByNumber(4)).insertText(QStringLiteral("x"));
    }
    EXPECT_EQ(d.document.blockCount(), 31);
    EXPECT_EQ(editortest::differenceFromWholeLayout(d.document), "");
}

// A long note's look set slice by slice, each slice one edit block under a
// restyling, as a note is styled after it opens: larger type for blocks
// `from` to `to`, `perSlice` blocks at a time.
void restyleInSlices(LaidOutDocument& d, int from, int to, int perSlice) {
    QTextCharFormat large;
    large.setFontPointSize(22);
    for (int first = from; first <= to; first += perSlice) {
        const EditorDocumentLayout::Restyling restyling(d.layout);
        const QTextBlock last = d.document.findBlockByNumber(std::min(to, first + perSlice - 1));
        QTextCursor c(d.document.findBlockByNumber(first));
        c.beginEditBlock();
        c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        c.mergeCharFormat(large);
        c.endEditBlock();
    }
}

TEST(EditorDocumentLayout, BlocksRestyledInPlaceStandAsTheWholeDocumentLaidOutAgainOncePlaced) {
    const struct {
        const char* name;
        QString text;
        int from, to, perSlice;
    } cases[] = {
        {"short lines", lines(80, QStringLiteral("line %1")), 10, 79, 7},
        {"wrapping lines",
         lines(50, QStringLiteral("a line of words long enough to wrap over the narrow page, number %1")), 0, 40, 6},
        {"empty blocks between", QStringLiteral("a\n\n\nb\n\n\nc\n\nd"), 3, 8, 2},
    };
    for (const auto& c : cases) {
        LaidOutDocument d(c.text);
        restyleInSlices(d, c.from, c.to, c.perSlice);
        EXPECT_TRUE(d.layout->hasUnplacedBlocks()) << c.name;
        EXPECT_EQ(d.document.findBlockByNumber(c.to).layout()->lineAt(0).height(),
                  d.document.findBlockByNumber(c.from).layout()->lineAt(0).height())
            << c.name << ": each block's lines laid out in its slice";
        d.layout->placeRestyled();
        EXPECT_FALSE(d.layout->hasUnplacedBlocks()) << c.name;
        EXPECT_EQ(editortest::differenceFromWholeLayout(d.document), "") << c.name;
    }
}

// Whatever would show or use where the blocks stand places them first.
TEST(EditorDocumentLayout, RestyledBlocksArePlacedBeforeTheyAreDrawnHitOrMovedByAnotherChange) {
    const struct {
        const char* name;
        std::function<void(LaidOutDocument&)> act;
    } cases[] = {
        {"drawn",
         [](LaidOutDocument& d) {
             QImage image(300, 4000, QImage::Format_ARGB32);
             QPainter painter(&image);
             QAbstractTextDocumentLayout::PaintContext context;
             context.clip = QRectF(0, 0, 300, 4000);
             d.layout->draw(&painter, context);
         }},
        {"hit below them", [](LaidOutDocument& d) { d.layout->hitTest(QPointF(5, 3000), Qt::FuzzyHit); }},
        {"typed into further down",
         [](LaidOutDocument& d) {
             QTextCursor(d.document.findBlockByNumber(70)).insertText(QStringLiteral("typed "));
         }},
        {"typed into further up",
         [](LaidOutDocument& d) {
             QTextCursor(d.document.findBlockByNumber(1)).insertText(QStringLiteral("typed\n"));
         }},
    };
    for (const auto& c : cases) {
        LaidOutDocument d(lines(80, QStringLiteral("line %1")));
        restyleInSlices(d, 10, 60, 10);
        ASSERT_TRUE(d.layout->hasUnplacedBlocks()) << c.name;
        c.act(d);
        EXPECT_FALSE(d.layout->hasUnplacedBlocks()) << c.name;
        EXPECT_EQ(editortest::differenceFromWholeLayout(d.document), "") << c.name;
    }
}

// A long note Qt lays out in steps: its first screens at once, the rest on
// its timer. Every block has spacing below it.
struct SteppedDocument {
    SteppedDocument() {
        document.setDocumentLayout(layout);
        document.setPlainText(lines(2000, QStringLiteral("line %1")));
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        QTextBlockFormat spaced;
        spaced.setBottomMargin(10);
        all.mergeBlockFormat(spaced);
        document.setTextWidth(300);
    }
    int firstBlockNotLaidOut() const {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            if (b.layout()->lineCount() == 0) return b.blockNumber();
        return -1;
    }

    QTextDocument document;
    EditorDocumentLayout* layout = new EditorDocumentLayout(&document);
};

TEST(EditorDocumentLayout, APointBetweenTwoBlocksAnswersAsLaidOutWholeWhileQtLaysOutInSteps) {
    SteppedDocument d;
    ASSERT_LT(d.layout->layoutStatus(), 100);
    const QTextLayout* third = d.document.findBlockByNumber(2).layout();
    const QPointF gap(5, third->position().y() + third->boundingRect().bottom() + 5);
    const int stepping = d.layout->hitTest(gap, Qt::FuzzyHit);
    EXPECT_LT(d.layout->layoutStatus(), 100) << "answering laid nothing more out";
    d.layout->documentSize();
    ASSERT_EQ(d.layout->layoutStatus(), 100);
    EXPECT_EQ(stepping, d.layout->hitTest(gap, Qt::FuzzyHit));
}

// Held steps: a change of look to blocks Qt has not reached is left to it,
// an edit meanwhile lays the note out again from the top (Qt's own layout of
// it would take every block not reached as empty), and once let go the note
// stands as laid out whole.
TEST(EditorDocumentLayout, HeldStepsLeaveBlocksNotReachedToQtAndEndAsTheWholeNoteLaidOut) {
    SteppedDocument d;
    d.layout->holdSteps(true);
    const int reached = d.firstBlockNotLaidOut();
    ASSERT_GT(reached, 0);
    {
        const EditorDocumentLayout::Restyling restyling(d.layout);
        QTextCharFormat large;
        large.setFontPointSize(22);
        QTextCursor c(d.document.findBlockByNumber(reached + 10));
        c.beginEditBlock();
        c.setPosition(d.document.findBlockByNumber(reached + 300).position(), QTextCursor::KeepAnchor);
        c.mergeCharFormat(large);
        c.endEditBlock();
    }
    EXPECT_EQ(d.document.findBlockByNumber(reached + 10).layout()->lineCount(), 0) << "left to Qt's steps";
    EXPECT_FALSE(d.layout->hasUnplacedBlocks());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60) QCoreApplication::processEvents();
    EXPECT_EQ(d.firstBlockNotLaidOut(), reached) << "the steps wait";

    QTextCursor(d.document.findBlockByNumber(1)).insertText(QStringLiteral("typed\n"));
    EXPECT_TRUE(d.layout->isHoldingSteps()) << "the rest is still to be laid out";

    d.layout->holdSteps(false);
    waited.restart();
    while (d.layout->layoutStatus() != 100 && waited.elapsed() < 10'000) QCoreApplication::processEvents();
    ASSERT_EQ(d.layout->layoutStatus(), 100);
    EXPECT_GT(d.document.findBlockByNumber(reached + 12).layout()->lineAt(0).height(),
              d.document.findBlockByNumber(reached - 5).layout()->lineAt(0).height());
    EXPECT_EQ(editortest::differenceFromWholeLayout(d.document), "");
}

}  // namespace
