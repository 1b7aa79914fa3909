// What the picture, formula and table stylers share (token lists by kind,
// the restyle's bounds, shown markers, a token collapsed to one picture
// character), the overlap index of the styling pass, and pictures drawn by
// the decoration painter, on real Qt text layout (offscreen, DejaVu Sans).
#include "BandedCodeConfiguration.h"
#include "editor/CollapsedToken.h"
#include "editor/EditorImage.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/StyleTokens.h"
#include "editor/TextStylingService.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownTokenizer.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using editor::IndexedToken;
using editor::StyledRun;
using editor::StyledRuns;
using editor::TextStylingService;
using markdown::MarkdownToken;
using markdown::MarkdownTokenKind;
using markdown::TextRange;
namespace attrs = markdown::attributes;
using core::theme::Appearance;

// The tests, TokenNote and the stylers all take this one configuration, so a colour read from its
// theme is the colour the styler was told to use.
const markdown::MarkdownEditorConfiguration& tokenConfig() { return editortest::bandedCodeConfiguration(); }

// The content range leaves out two characters at each end, so length has to be at least 4. For
// example latexBlock(10, 6) covers [10, 16) with its content at [12, 14).
MarkdownToken latexBlock(qsizetype at, qsizetype length) {
    return {MarkdownTokenKind::blockLatex, {at, length}, {at + 2, length - 4}};
}

TEST(ScopedSlice, BoundsExcludeTokensThatOnlyTouch) {
    // Three formulas at [0, 6), [10, 16), [20, 26).
    std::vector<IndexedToken> list{{0, latexBlock(0, 6)}, {3, latexBlock(10, 6)}, {7, latexBlock(20, 6)}};
    struct Case {
        qsizetype lo, hi;
        std::vector<qsizetype> indices;
    };
    // Both the window and the tokens are half open. With {6, 20} the first formula ends at 6 and
    // the third starts at 20, so index 3 is left; moving each bound one character outwards to {5,
    // 21} brings both of them back in.
    for (const Case& c : std::vector<Case>{{6, 20, {3}},  // ending at lo and starting at hi are out
                                           {5, 21, {0, 3, 7}},
                                           {16, 20, {}},
                                           {0, 1, {0}},
                                           {25, 100, {7}},
                                           {26, 100, {}}}) {
        std::vector<qsizetype> got;
        // The indices 0, 3 and 7 have gaps on purpose of the check: a slice that gave positions in
        // the list would report 1 where 3 is expected.
        for (const IndexedToken& t : editor::scopedSlice(list, c.lo, c.hi)) got.push_back(t.index);
        EXPECT_EQ(got, c.indices) << c.lo << ".." << c.hi;
    }
    // The same search works on a list of plain tokens. In [6, 11) the first formula is out because
    // it ends at 6, and the second is in because it starts at 10.
    const std::vector<MarkdownToken> plain{latexBlock(0, 6), latexBlock(10, 6)};
    EXPECT_EQ(editor::scopedSlice(plain, 6, 11).size(), 1u);

    // The bounds run from the smallest start to the largest end, whatever the order of the ranges:
    // [2, 5) and [8, 12) give 2 and 12. The range starting at -1 and the empty one do not count;
    // with the former the lower bound would be -1.
    EXPECT_EQ(editor::ScopeBounds::of(std::vector<TextRange>{{8, 4}, {-1, 5}, {3, 0}, {2, 3}}),
              (editor::ScopeBounds{2, 12}));
    // When no range counts there are no bounds at all, and the result tests as false instead of
    // standing for an empty span at 3.
    EXPECT_FALSE(editor::ScopeBounds::of(std::vector<TextRange>{{3, 0}}));
}

// The same parse is asked for its lists twice, once through a context that has only the tokens and
// once through one that also points at the classified lists. Both must answer alike, because a
// caller cannot tell which way a list was made.
TEST(ClassifiedStyleTokens, KeptListsEqualTheScan) {
    const QString text = QStringLiteral(
        "Intro `code` and $x$ here.\n\n![alt](https://example.com/a.png)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "$$\ny = 2\n$$\n\n![[picture.png]]\n\n```\nblock\n```\n");
    const auto registry = markdown::ExtensionRegistry::make(tokenConfig().extensions);
    const markdown::MarkdownTokens tokens = markdown::MarkdownTokenizer::parseTokensViaAST(text, *registry);
    const auto classified = editor::ClassifiedStyleTokens::classify(tokens);
    const editor::StylingContext scanned{text, tokenConfig(), QFont(), -1, Appearance::light, {}, tokens};
    editor::StylingContext kept = scanned;
    // The context holds an address here, so the classified lists have to live at least as long as
    // the context that uses them.
    kept.classified = &classified;
    EXPECT_EQ(kept.imageLinkIndexed(), scanned.imageLinkIndexed());
    EXPECT_EQ(kept.imageEmbedIndexed(), scanned.imageEmbedIndexed());
    EXPECT_EQ(kept.inlineLatexIndexed(), scanned.inlineLatexIndexed());
    EXPECT_EQ(kept.blockLatexIndexed(), scanned.blockLatexIndexed());
    EXPECT_EQ(kept.tableIndexed(), scanned.tableIndexed());
    // Each kind is there, so the comparison above compares something.
    for (const auto& list : {classified.imageLink, classified.inlineLatex, classified.table})
        EXPECT_EQ(list.size(), 1u);
    // Inline code and the fenced block go into one list, hence two entries.
    EXPECT_EQ(classified.code.size(), 2u);
    // The index kept beside a token is its place in the full token list, not in the list of its
    // kind, so it can be used to look the token up again.
    for (const IndexedToken& t : classified.imageLink) EXPECT_EQ(tokens[std::size_t(t.index)], t.token);
}

TEST(SecondaryMarkers, OneMutedRunPerMarkerInOrder) {
    // The marker positions follow from the token's two ranges alone, as no text is passed in. The
    // content [2, 5) gives the opening marker [0, 2) and the single characters at 5 and 6, and the
    // token's end at 12 gives the last one at 11.
    const MarkdownToken image{MarkdownTokenKind::imageLink, {0, 12}, {2, 3}};  // ![alt](x.png)
    StyledRuns runs;
    editor::appendSecondaryMarkers(image, runs, tokenConfig().theme, Appearance::light);
    const QColor muted = tokenConfig().theme.mutedText.resolve(Appearance::light);
    std::vector<TextRange> ranges;
    for (const StyledRun& r : runs) {
        ranges.push_back(r.range);
        EXPECT_EQ(r.format.foreground().color(), muted);
        // A marker run sets the foreground and nothing else. Any further property would also be
        // laid over the text and could change its font or size.
        EXPECT_EQ(r.format.properties().size(), 1);
    }
    EXPECT_EQ(ranges, (std::vector<TextRange>{{0, 2}, {5, 1}, {6, 1}, {11, 1}}));
}

// A picture that fills its rectangle with one colour.
class SolidImage final : public editor::EditorImage {
public:
    SolidImage(QSizeF size, QColor color) : size_(size), color_(color) {}
    QSizeF size() const override { return size_; }
    // It fills whatever rectangle it is handed and does not look at size_, so the coloured pixels
    // in a rendered note show where the painter put the picture and how large it made it.
    void paint(QPainter& painter, const QRectF& target) const override { painter.fillRect(target, color_); }

private:
    QSizeF size_;
    QColor color_;
};

// A note written into a document, then the given runs applied over all of it.
struct TokenNote {
    // Inside the body `text` means the parameter, which hides the member of the same name; both
    // hold the same string.
    explicit TokenNote(const QString& text, double width = 400) : text(text) {
        base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 13, tokenConfig(), Appearance::light);
        TextStylingService::prepareDocument(document, base);
        document.setDocumentMargin(8);
        document.setTextWidth(width);
        document.setPlainText(text);
    }
    // The token fields stay at their defaults, which is enough for emitCollapsedAttrs, since it
    // gets its token passed in.
    editor::StylingContext context() const { return {text, tokenConfig(), base.font, -1, Appearance::light}; }
    void apply(const StyledRuns& runs) {
        // One range over the whole text is normalised into paragraphs first, so that lines without
        // a run get the base style too.
        TextStylingService::applyStyledRanges(document, TextStylingService::normalize(document, {{0, text.size()}}),
                                              runs, base);
        // Qt lays a document out lazily. Asking for its size makes it finish, so that advance()
        // and the line lookups below find real lines.
        document.documentLayout()->documentSize();
    }
    QTextCharFormat formatAt(qsizetype position) {
        QTextCursor c(&document);
        // A cursor's charFormat() describes the character before it, so the cursor goes one past
        // the wanted character: position 0 is read with the cursor at 1.
        c.setPosition(int(position + 1));
        return c.charFormat();
    }
    // How far the character at `position` moves the pen.
    double advance(qsizetype position) {
        // Text lines count from the start of their block while the tests count from the start of
        // the document, so the block's position is taken off first.
        const QTextBlock b = document.findBlock(int(position));
        const QTextLine line = b.layout()->lineForTextPosition(int(position - b.position()));
        return line.cursorToX(int(position - b.position() + 1)) - line.cursorToX(int(position - b.position()));
    }
    QImage render() {
        // The 40 extra rows leave room for a picture that is painted past the end of the text.
        QImage image(int(document.textWidth()), int(std::ceil(document.size().height())) + 40,
                     QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without the fill a colour probe could read
        // leftovers.
        image.fill(Qt::white);
        QPainter p(&image);
        editor::MarkdownDecorationPainter::paintDocument(p, document, QRectF(image.rect()),
                                                         {tokenConfig(), base.font, Appearance::light});
        return image;
    }

    QString text;
    QTextDocument document;
    editor::BaseStyle base;
};

TEST(CollapsedToken, OneCharacterCarriesThePictureAndTheOtherLinesShrink) {
    // A formula over three lines, indented: "  $$\n  y = 2\n$$\n".
    TokenNote note(QStringLiteral("before\n  $$\n  y = 2\n$$\nafter\n"));
    // Worked out, the opening marker is at 9, the "y" at 14, the closing marker at [20, 22), and
    // the three lines fill [7, 23).
    const qsizetype at = note.text.indexOf("$$");
    const qsizetype end = note.text.lastIndexOf("$$") + 2;
    const MarkdownToken token{MarkdownTokenKind::blockLatex, TextRange::fromBounds(at, end),
                              TextRange::fromBounds(at + 2, end - 2)};
    const auto image = std::make_shared<SolidImage>(QSizeF(60, 30), Qt::red);
    QTextBlockFormat para;
    StyledRuns runs;
    const TextRange paragraph = TextRange::fromBounds(note.text.indexOf("  $$"), end + 1);
    // The 5 comes back below as the bottom margin, 60 as the anchor's advance and 34 as the line
    // height. Only `runs` is applied afterwards, so the line heights checked in the document have
    // travelled in the runs, not in `para`.
    editor::emitCollapsedAttrs(
        {token, note.text.mid(at + 2, end - at - 4), image, QRectF(0, 0, 60, 30), 5, paragraph, 60, 34}, para,
        note.context(), runs);
    note.apply(runs);

    // The token's content starts at 11 with a newline and two blanks. The anchor is the first
    // character after them, the "y" at 14, so the picture stands on the middle line.
    const qsizetype anchor = note.text.indexOf("y = 2");
    const QTextCharFormat a = note.formatAt(anchor);
    EXPECT_EQ(editor::editorImageFrom(a.property(attrs::latexImage)), image);
    EXPECT_TRUE(a.boolProperty(attrs::latexIsBlock));
    EXPECT_EQ(a.property(attrs::latexBounds).toRectF(), QRectF(0, 0, 60, 30));
    EXPECT_NEAR(note.advance(anchor), 60, 0.5) << "the anchor advances by the picture's width";
    // These are the indentation at 7, the opening marker at 9, the blanks and letters on both
    // sides of the anchor at 13 and 15, and the last "$" at 21. Each is both transparent and
    // without width, for a transparent character alone would still push the picture aside.
    for (qsizetype hidden : {paragraph.location, at, anchor - 1, anchor + 1, end - 1}) {
        EXPECT_EQ(note.formatAt(hidden).foreground().color().alpha(), 0) << hidden;
        EXPECT_NEAR(note.advance(hidden), 0, 0.5) << hidden;
    }
    // The paragraph range ends at 23, exactly where "after" starts, so this catches hiding that
    // runs one character too far.
    EXPECT_EQ(note.formatAt(note.text.indexOf("after")).foreground().color().alpha(), 255);

    const QTextBlockFormat anchorLine = note.document.findBlock(int(anchor)).blockFormat();
    EXPECT_EQ(anchorLine.lineHeightType(), int(QTextBlockFormat::FixedHeight));
    EXPECT_DOUBLE_EQ(anchorLine.lineHeight(), 34);
    EXPECT_DOUBLE_EQ(anchorLine.bottomMargin(), 5);
    EXPECT_TRUE(anchorLine.nonBreakableLines());
    // The marker lines shrink to one pixel and lose their margin, so the three lines take 34 + 1 +
    // 1 pixels plus the margin of 5 under the picture's line.
    for (qsizetype other : {at, end - 1}) {
        const QTextBlockFormat f = note.document.findBlock(int(other)).blockFormat();
        EXPECT_EQ(f.lineHeightType(), int(QTextBlockFormat::FixedHeight)) << other;
        EXPECT_DOUBLE_EQ(f.lineHeight(), 1) << other;
        EXPECT_DOUBLE_EQ(f.bottomMargin(), 0) << other;
    }
    // A line already fixed taller than the picture keeps its height.
    QTextBlockFormat roomy;
    roomy.setLineHeight(80, QTextBlockFormat::FixedHeight);
    StyledRuns ignored;
    // Here the caller's own block format is examined. The call asks for 34 and finds 80, so the
    // height may be raised to fit a picture but not lowered.
    editor::emitCollapsedAttrs({token, {}, image, {}, 0, paragraph, 60, 34}, roomy, note.context(), ignored);
    EXPECT_EQ(roomy.lineHeightType(), int(QTextBlockFormat::FixedHeight));
    EXPECT_DOUBLE_EQ(roomy.lineHeight(), 80);
}

TEST(CollapsedToken, EmptyContentAnchorsOnTheMarkerWhichStaysHidden) {
    // "![](p.png)": no alt text, so the anchor is the "[" of "![".
    TokenNote note(QStringLiteral("![](p.png)\n"));
    // The content is empty at 2, so the anchor falls back to the character before it, at 1. That
    // character is also a marker, which means the anchor's run and the hiding run meet on it.
    const MarkdownToken token{MarkdownTokenKind::imageLink, {0, 10}, {2, 0}};
    QTextBlockFormat para;
    StyledRuns runs;
    const auto image = std::make_shared<SolidImage>(QSizeF(40, 20), Qt::blue);
    editor::emitCollapsedAttrs({token, {}, image, QRectF(0, 0, 40, 20), 0, {0, 11}, 40, 20}, para, note.context(),
                               runs);
    note.apply(runs);
    // The picture property survives the hiding because formats are merged property by property,
    // while the width set by both runs ends up as the hiding's.
    const QTextCharFormat anchor = note.formatAt(1);
    EXPECT_EQ(editor::editorImageFrom(anchor.property(attrs::latexImage)), image) << "the picture stays";
    EXPECT_NEAR(note.advance(1), 0, 0.5) << "the marker's hiding wins over the anchor's width";

    // Nothing to stand on before the note's start: the token stays as written.
    StyledRuns none;
    QTextBlockFormat untouched;
    // With empty content at 0 the fallback would be position -1. Nothing is emitted then, and the
    // paragraph format is left as it was.
    const MarkdownToken nowhere{MarkdownTokenKind::imageLink, {0, 0}, {0, 0}};
    editor::emitCollapsedAttrs({nowhere, {}, image, {}, 0, {0, 11}, 40, 20}, untouched, note.context(), none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(untouched, QTextBlockFormat());
}

TEST(OverlapIndex, GroupsRunsByParagraph) {
    const auto run = [](qsizetype at, qsizetype length) { return StyledRun{{at, length}, QTextCharFormat()}; };
    // Paragraphs out of order; a run over two of them, one in none, one empty.
    const std::vector<TextRange> paragraphs{{10, 10}, {0, 10}, {30, 5}};
    const StyledRuns runs{run(12, 2), run(5, 10), run(0, 1), run(22, 5), run(31, 0), run(34, 1)};
    const auto index = TextStylingService::overlapIndex(runs, paragraphs);
    // The runs of paragraph i are runIndices from offsets[i] up to offsets[i + 1]. Paragraph [10,
    // 20) has runs 0 and 1, [0, 10) has 1 and 2, and [30, 35) has 4 and 5. Run 1 covers [5, 15)
    // and so is listed twice, run 3 lies between paragraphs and is not listed, and the empty run 4
    // is kept.
    EXPECT_EQ(index.offsets, (std::vector<qsizetype>{0, 2, 4, 6}));
    EXPECT_EQ(index.runIndices, (std::vector<qsizetype>{0, 1, 1, 2, 4, 5}));

    // There is one offset more than there are paragraphs, so no paragraphs still give the single
    // 0, and three paragraphs without runs give four zeros.
    EXPECT_EQ(TextStylingService::overlapIndex(runs, {}).offsets, std::vector<qsizetype>{0});
    EXPECT_EQ(TextStylingService::overlapIndex({}, paragraphs).offsets, (std::vector<qsizetype>(4, 0)));
}

class PicturePainter : public ::testing::Test {
protected:
    static QTextCharFormat picture(QSizeF size, QColor color, bool block, std::optional<double> offset = {}) {
        QTextCharFormat f;
        // The handle type is written out because make_shared returns a pointer to SolidImage. A
        // QVariant remembers the exact type it is given, and a reader asking for the handle type
        // would not find it.
        f.setProperty(attrs::latexImage,
                      QVariant::fromValue<editor::EditorImageHandle>(std::make_shared<SolidImage>(size, color)));
        f.setProperty(attrs::latexBounds, QRectF(QPointF(0, 0), size));
        f.setProperty(attrs::latexIsBlock, block);
        // A missing offset differs from an offset of 0: without the property the picture is
        // centred in its line, with it the picture hangs that far below the line's top.
        if (offset) f.setProperty(attrs::latexBlockOffsetY, *offset);
        return f;
    }
    static QRectF lineOf(TokenNote& note, qsizetype position) {
        const QTextBlock b = note.document.findBlock(int(position));
        // A line's rectangle is relative to its block's layout; adding the layout's position gives
        // document coordinates, which are the pixels of render().
        return b.layout()->lineForTextPosition(int(position - b.position())).rect().translated(b.layout()->position());
    }
};

TEST_F(PicturePainter, BlockPicturesCentredOrOffsetAndInlineOnTheBaseline) {
    TokenNote note(QStringLiteral("one X\ntwo Y\nthree Z\nwide W\n"));
    QTextCharFormat wide = picture({30, 10}, Qt::magenta, true);
    // The picture is small, but a natural width is set on it as on a table wider than the note.
    // That property makes the painter leave it out.
    wide.setProperty(attrs::scrollableBlockNaturalWidth, 900.0);
    const qsizetype x = note.text.indexOf('X'), y = note.text.indexOf('Y'), z = note.text.indexOf('Z');
    note.apply({{{x, 1}, picture({30, 8}, Qt::red, true)},
                {{y, 1}, picture({30, 8}, Qt::green, true, 6.0)},
                {{z, 1}, picture({30, 8}, Qt::blue, false)},
                {{note.text.indexOf('W'), 1}, wide}});
    const QImage image = note.render();
    // Probed right of the character the picture stands under.
    const auto colourAt = [&](QPointF p) { return QColor(image.pixel(p.toPoint())); };

    const auto px = editor::MarkdownDecorationPainter::drawPosition(note.document, x);
    const QRectF lx = lineOf(note, x);
    // The picture is 30 wide, so 22 to the right of its start is still inside it and clear of the
    // letter. The pair of probes pins the height: the middle is red, two pixels above the 8 pixel
    // band is not.
    EXPECT_EQ(colourAt({px->x + 22, lx.top() + lx.height() / 2}), QColor(Qt::red)) << "centred in its line";
    EXPECT_NE(colourAt({px->x + 22, lx.top() + (lx.height() - 8) / 2 - 2}), QColor(Qt::red));

    const auto py = editor::MarkdownDecorationPainter::drawPosition(note.document, y);
    const QRectF ly = lineOf(note, y);
    // With an offset of 6 and a height of 8 the picture covers 6 to 14 below the line's top. The
    // probe at 10 is its middle, and the one at 4 is still above it.
    EXPECT_EQ(colourAt({py->x + 22, ly.top() + 6 + 4}), QColor(Qt::green)) << "6 below the line's top";
    EXPECT_NE(colourAt({py->x + 22, ly.top() + 4}), QColor(Qt::green));

    const auto pz = editor::MarkdownDecorationPainter::drawPosition(note.document, z);
    // An inline picture 8 high covers the 8 pixels above the baseline, so 4 above is blue and 2
    // below is not.
    EXPECT_EQ(colourAt({pz->x + 22, pz->baselineY - 4}), QColor(Qt::blue)) << "standing on the baseline";
    EXPECT_NE(colourAt({pz->x + 22, pz->baselineY + 2}), QColor(Qt::blue));

    bool magenta = false;
    // The whole image is searched, because a picture drawn in a wrong place would escape a single
    // probe.
    for (int yy = 0; yy < image.height(); ++yy)
        for (int xx = 0; xx < image.width(); ++xx) magenta = magenta || QColor(image.pixel(xx, yy)) == Qt::magenta;
    EXPECT_FALSE(magenta) << "a wide table is drawn by its own strip";
}

TEST_F(PicturePainter, ATallBlockPictureWidensTheRepaintedArea) {
    TokenNote note(QStringLiteral("one X\ntwo\n"));
    const qsizetype x = note.text.indexOf('X');
    note.apply({{{x, 1}, picture({20, 200}, Qt::red, true)}});
    const QRectF line = lineOf(note, x);
    const QRectF area = editor::MarkdownDecorationPainter::renderingSurfaceBounds(note.document, {x, 1});
    // Centred on its line, the 200 high picture reaches 100 above and below the line's middle. The
    // area has to cover that although the range is one character in a far lower line, or parts of
    // the picture would not be repainted. Half a pixel is allowed for rounding.
    EXPECT_LE(area.top(), line.center().y() - 100 + 0.5);
    EXPECT_GE(area.bottom(), line.center().y() + 100 - 0.5);
}

}  // namespace
