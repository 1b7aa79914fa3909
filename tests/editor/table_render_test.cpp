// A parsed table rendered as a finished table: its geometry, the three
// width regimes, inline formatting inside cells, and pixels of the picture
// drawn offscreen (DejaVu Sans).
#include "editor/TableImage.h"
#include "markdown/MarkdownExtension.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using editor::TableImage;
using markdown::MarkdownStyler;

// Draws a box of the asked size in a fixed colour.
class BoxLatexRenderer final : public markdown::LatexRenderer {
public:
    std::optional<markdown::LatexRenderResult> render(const QString& latex, double fontSize,
                                                      const markdown::MarkdownEditorTheme&) const override {
        if (latex == QStringLiteral("none")) return std::nullopt;
        QImage image(20, int(fontSize), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(255, 0, 0));
        return markdown::LatexRenderResult{image, QSizeF(20, fontSize), 0};
    }
};

struct RenderFixture {
    QFont font = [] {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(15);
        return f;
    }();
    markdown::MarkdownEditorTheme theme = markdown::MarkdownEditorTheme::defaultTheme();
    QColor code = QColor(0xE6E2D6);
    BoxLatexRenderer latex;
    markdown::MarkdownExtensions extensions{std::make_shared<markdown::HighlightExtension>()};

    std::shared_ptr<const TableImage> render(const QString& source, double width = 600) const {
        const auto table = MarkdownStyler::parseTableSource(source);
        EXPECT_TRUE(table);
        return TableImage::render(*table,
                                  {font, theme, code, latex, core::theme::Appearance::light, width, extensions});
    }
    double leastHeight() const {
        const QFontMetricsF m(font);
        return std::ceil(m.ascent() + m.descent() + m.leading());
    }
};

QImage tableDrawn(const TableImage& t) {
    QImage image(t.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    t.paint(p, QRectF(QPointF(0, 0), t.size()));
    return image;
}

bool tableIsWhite(QRgb c) { return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250; }

TEST(TableRender, GeometryAndGrid) {
    const RenderFixture f;
    // One column: no inner vertical rule; rules under the header and between rows.
    const auto one = f.render(QStringLiteral("|head|\n|-|\n|a|\n|b|"));
    ASSERT_EQ(one->columnEdges().size(), 2u);
    const QImage img = tableDrawn(*one);
    const int midX = int(one->size().width() / 2);
    for (std::size_t r = 1; r < one->rowEdges().size() - 1; ++r)
        EXPECT_FALSE(tableIsWhite(img.pixel(midX, int(one->rowEdges()[r] - 1)))) << "rule above row " << r;
    const int bodyY = int(one->rowEdges()[2] + 3);  // inside the second body row, above its text
    for (int x = 2; x < one->size().width() - 2; ++x) ASSERT_TRUE(tableIsWhite(img.pixel(x, bodyY))) << x;
    EXPECT_FALSE(tableIsWhite(img.pixel(0, bodyY)));  // the border
    // The header band is tinted, the body is not.
    EXPECT_NE(img.pixel(3, 3), img.pixel(3, bodyY));

    // Two columns: the inner rule is at the second column edge.
    const auto two = f.render(QStringLiteral("|a|b|\n|-|-|\n|1|2|"));
    const QImage img2 = tableDrawn(*two);
    EXPECT_FALSE(tableIsWhite(img2.pixel(int(two->columnEdges()[1] - 1), int(two->rowEdges()[1] + 3))));

    // No body rows: header + 12 + 2 high.
    const auto header = f.render(QStringLiteral("|a|b|\n|-|-|"));
    EXPECT_EQ(header->size().height(), header->rowHeights()[0] + 12 + 2);
    // An empty cell is 16 wide and a least-height row.
    const auto empty = f.render(QStringLiteral("||\n|-|"));
    EXPECT_EQ(empty->columnWidths(), std::vector<double>{16});
    EXPECT_EQ(empty->rowHeights()[0], f.leastHeight());
    EXPECT_EQ(empty->size(), QSizeF(16 + 24 + 2, f.leastHeight() + 12 + 2));
}

TEST(TableRender, WidthRegimes) {
    const std::vector<double> natural{100, 200, 50};
    const std::vector<double> least{40, 60, 50};
    EXPECT_EQ(TableImage::distributeWidths(natural, least, 400), natural);  // room for all
    EXPECT_EQ(TableImage::distributeWidths(natural, least, 350), natural);
    EXPECT_EQ(TableImage::distributeWidths(natural, least, 0), natural);  // no room at all
    EXPECT_EQ(TableImage::distributeWidths(natural, least, -10), natural);
    EXPECT_EQ(TableImage::distributeWidths(natural, least, 150), least);  // not even the least fits
    EXPECT_EQ(TableImage::distributeWidths(natural, least, 100), least);
    const std::vector<double> between = TableImage::distributeWidths(natural, least, 250);
    // 100 above the least sum shared 60 : 140.
    EXPECT_EQ(between, (std::vector<double>{40 + 30, 60 + 70, 50}));
    EXPECT_LE(std::accumulate(between.begin(), between.end(), 0.0), 250);
    const std::vector<double> rounded = TableImage::distributeWidths({100, 100, 100}, {0, 0, 0}, 100);
    EXPECT_EQ(rounded, (std::vector<double>{33, 33, 33}));

    // Rendered: a long sentence wraps to the room; an unbreakable word keeps its width.
    const RenderFixture f;
    const QString sentence =
        QStringLiteral("|words|\n|-|\n|") + QStringLiteral("many short words ").repeated(20) + QStringLiteral("|");
    const auto fitted = f.render(sentence, 300);
    EXPECT_EQ(fitted->size().width(), 300);
    EXPECT_GT(fitted->rowHeights()[1], f.leastHeight() * 2);
    const auto wide = f.render(QStringLiteral("|w|\n|-|\n|") + QString(80, u'x') + QStringLiteral("|"), 300);
    EXPECT_GT(wide->size().width(), 300);
    EXPECT_EQ(wide->rowHeights()[1], f.leastHeight());
    const auto tiny = f.render(QStringLiteral("|a b|\n|-|"), 10);  // budget below zero: natural widths
    EXPECT_GT(tiny->columnWidths()[0], QFontMetricsF(f.font).horizontalAdvance(QStringLiteral("a")) + 10);
}

// With no room to share, each column is as wide as its widest run without a
// break, wherever in its cells that run stands.
TEST(TableRender, LeastWidthIsTheWidestRun) {
    const RenderFixture f;
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    code.setPixelSize(f.font.pixelSize());
    const QFontMetricsF body(f.font);
    const QFontMetricsF mono(code);
    struct Case {
        const char* column;      // the cells below a header "h"
        const char* widestText;  // the widest run: this in the body font
        const char* widestCode;  // followed by this in code
    };
    const Case cases[] = {
        {"| mmmmmmmmmm i i |", "mmmmmmmmmm", ""},
        {"| i mmmmmmmmmm i |", "mmmmmmmmmm", ""},
        {"| i i i i mmmmmmmmmm |", "mmmmmmmmmm", ""},
        {"| mmmmmmmmm mmmmmmmmmm |", "mmmmmmmmmm", ""},  // a little wider than the one before
        {"| mmmmmmmmm i mmmmmmmmmm |", "mmmmmmmmmm", ""},
        {"| mmmmmmmmm |\n| mmmmmmmmmm |", "mmmmmmmmmm", ""},
        {"| ii mmmmm |\n| i i i i mmmmmmmmmm |", "mmmmmmmmmm", ""},
        {"| mmmmmmmmmmmm |\n| i mmmmmm |", "mmmmmmmmmmmm", ""},
        {"| i `wwwwwwwwwwww` i |", "", "wwwwwwwwwwww"},
        {"| i mm`wwwwwwwwwwww` i |", "mm", "wwwwwwwwwwww"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const QString source = QStringLiteral("| h |\n|---|\n") + QString::fromUtf8(c.column);
        // One column of room: the budget is above zero and below the least width.
        const auto t = f.render(source, 2 * TableImage::cellInsetX + 2 * TableImage::rule + 1);
        const double widest = body.horizontalAdvance(QString::fromUtf8(c.widestText)) +
                              mono.horizontalAdvance(QString::fromUtf8(c.widestCode));
        EXPECT_NEAR(t->columnWidths()[0], std::ceil(widest), 1);
    }
}

TEST(TableRender, InlineFormattingInCells) {
    const RenderFixture f;
    const auto t = f.render(QStringLiteral(
        "| *it* | plain |\n|---|---|\n| [a](http://x.y) | `code` |\n| a\\*b | ==hi== |\n| $x$ | $none$ |"));
    const auto formatAt = [&](std::size_t row, std::size_t col, int pos) {
        for (const QTextLayout::FormatRange& r : t->cellLayout(row, col).formats())
            if (pos >= r.start && pos < r.start + r.length) return r.format;
        return QTextCharFormat();
    };
    // The header is bold, so italic there is bold italic.
    EXPECT_EQ(t->cellLayout(0, 0).text(), QStringLiteral("it"));
    EXPECT_TRUE(formatAt(0, 0, 0).font().bold());
    EXPECT_TRUE(formatAt(0, 0, 0).font().italic());
    EXPECT_TRUE(t->cellLayout(0, 1).font().bold());  // plain header text: the layout's own font
    EXPECT_FALSE(t->cellLayout(1, 0).font().bold());
    EXPECT_EQ(t->cellLayout(1, 0).text(), QStringLiteral("[a](http://x.y)"));
    EXPECT_FALSE(formatAt(1, 0, 0).font().bold());
    EXPECT_EQ(t->cellLayout(1, 1).text(), QStringLiteral("code"));
    EXPECT_EQ(formatAt(1, 1, 0).background().color(), f.code);
    EXPECT_TRUE(QFontInfo(formatAt(1, 1, 0).font()).fixedPitch());
    EXPECT_EQ(t->cellLayout(2, 0).text(), QStringLiteral("a*b"));
    EXPECT_EQ(t->cellLayout(2, 1).text(), QStringLiteral("hi"));
    EXPECT_EQ(formatAt(2, 1, 0).background().color(), f.theme.highlightColor.resolve());
    EXPECT_FALSE(formatAt(2, 1, 0).hasProperty(markdown::attributes::markdownBlockBackground));
    EXPECT_EQ(t->cellLayout(3, 0).text(), QString(QChar(0x00A0)));  // the formula's place
    EXPECT_EQ(t->cellLayout(3, 1).text(), QStringLiteral("$none$"));

    // Pixels: the code background and the formula's box.
    const QImage img = tableDrawn(*t);
    const double codeX = t->columnEdges()[1] + 12;
    const double codeY = t->rowEdges()[1] + 6;
    EXPECT_EQ(QColor(img.pixel(int(codeX + 1), int(codeY + 1))).rgb(), f.code.rgb());
    const QTextLine line = t->cellLayout(3, 0).lineAt(0);
    const QPoint box(int(t->columnEdges()[0] + 12 + 10), int(t->rowEdges()[3] + 6 + line.ascent() - 3));
    EXPECT_EQ(QColor(img.pixel(box)), QColor(255, 0, 0));
}

TEST(TableRender, PaintsOnlyTheRowsMeetingTheClip) {
    const RenderFixture f;
    QString source = QStringLiteral("|n|\n|-|\n");
    for (int i = 0; i < 50; ++i) source += QStringLiteral("|row %1|\n").arg(i);
    const auto t = f.render(source);
    QImage image(t->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    const double top = t->rowEdges()[10];
    p.setClipRect(QRectF(0, top, t->size().width(), 5));
    t->paint(p, QRectF(QPointF(0, 0), t->size()));
    p.end();
    // Nothing outside the clip, something inside.
    EXPECT_TRUE(tableIsWhite(image.pixel(0, int(top - 3))));
    EXPECT_FALSE(tableIsWhite(image.pixel(0, int(top + 2))));
    // Drawn at twice the size, the grid scales with it.
    QImage big((t->size() * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::white);
    QPainter bp(&big);
    t->paint(bp, QRectF(QPointF(0, 0), t->size() * 2));
    bp.end();
    EXPECT_FALSE(tableIsWhite(big.pixel(1, int(t->rowEdges()[10] * 2 + 4))));
}

}  // namespace
