// The pipe-table grammar the table styling and the HTML renderer share, and
// the process-wide table caches: parses and identities by source, the
// colour and theme keys, and the width a rendered table may take.
#include "editor/TableCaches.h"
#include "markdown/MarkdownStyler.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using editor::TableCaches;
using markdown::MarkdownStyler;
using Align = markdown::MarkdownStyler::TableAlignment;

// One grammar example. The expected header and rows hold the cells after trimming and after
// fitting to the column count, so rows stays empty when the source has only a header and a
// separator.
struct GrammarCase {
    const char* name;
    QString source;
    QStringList header;
    std::vector<Align> alignments;
    std::vector<QStringList> rows;
};

TEST(TableSource, GrammarTable) {
    // The separator line sets the column count and the other lines are fitted to it. Under
    // `|-|:-:|-:|` the header a, b gains an empty third cell; in three columns the row 1, 2, 3, 4
    // loses its 4 and the row x is filled up with two empty cells.
    const std::vector<GrammarCase> cases{
        {"three lines",
         QStringLiteral("| a | b |\n|:--|--:|\n| 1 | 2 |"),
         {"a", "b"},
         {Align::left, Align::right},
         {{"1", "2"}}},
        {"no outer pipes", QStringLiteral("a | b\n-- | --"), {"a", "b"}, {Align::left, Align::left}, {}},
        {"2-cell header over a 3-cell separator",
         QStringLiteral("|a|b|\n|-|:-:|-:|"),
         {"a", "b", ""},
         {Align::left, Align::center, Align::right},
         {}},
        {"body rows of 4 and 1 cells in 3 columns",
         QStringLiteral("|a|b|c|\n|-|-|-|\n|1|2|3|4|\n|x|"),
         {"a", "b", "c"},
         {Align::left, Align::left, Align::left},
         {{"1", "2", "3"}, {"x", "", ""}}},
        {"||x||",
         QStringLiteral("|h|i|j|\n|-|-|-|\n||x||"),
         {"h", "i", "j"},
         {Align::left, Align::left, Align::left},
         {{"", "x", ""}}},
        {"escaped pipe still splits",
         QStringLiteral("|a|b|\n|-|-|\n|a\\|b|"),
         {"a", "b"},
         {Align::left, Align::left},
         {{"a\\", "b"}}},
        {"blank lines between rows",
         QStringLiteral("|a|\n\n|-|\n\n|1|\n   \n|2|"),
         {"a"},
         {Align::left},
         {{"1"}, {"2"}}},
        {"words as separator", QStringLiteral("|a|b|\n|left|right|"), {"a", "b"}, {Align::left, Align::left}, {}},
        {"a single colon is centred, a leading colon left",
         QStringLiteral("|a|b|\n|:|:--|"),
         {"a", "b"},
         {Align::center, Align::left},
         {}},
    };
    // A missing result has to stop the test here, because the checks after it read through `t`.
    for (const GrammarCase& c : cases) {
        const auto t = MarkdownStyler::parseTableSource(c.source);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->header, c.header) << c.name;
        EXPECT_EQ(t->alignments, c.alignments) << c.name;
        EXPECT_EQ(t->rows, c.rows) << c.name;
    }
    // A table needs two lines that are not blank. The second input has several lines, but blank
    // ones do not count, which leaves a lone header.
    for (const QString& notATable : {QStringLiteral("| a | b |"), QStringLiteral("\n\n| a | b |\n  \n"), QString()})
        EXPECT_FALSE(MarkdownStyler::parseTableSource(notATable)) << notATable.toStdString();
}

// Entries leave the cache in the order they came. The order of calls below matters, since each new
// source asked for can push out an older one.
TEST(TableCaches, MetaIsCachedAndTheEldestOf8192GoesFirst) {
    const auto source = [](int i) { return QStringLiteral("|m%1|\n|-|").arg(i); };
    // Fill the process-wide cache with sources of this test only.
    for (int i = 0; i < TableCaches::metaLimit; ++i) TableCaches::tableMeta(QStringLiteral("|flush%1|\n|-|").arg(i));
    // Kept as an object of its own, so its hash can still be compared after the cache has dropped
    // the entry.
    const editor::TableMeta first = TableCaches::tableMeta(source(0));
    ASSERT_TRUE(first.parsed);
    EXPECT_EQ(TableCaches::tableMeta(source(0)).hash, first.hash);
    EXPECT_NE(TableCaches::tableMeta(source(1)).hash, first.hash);

    // Sources 0 and 1 are already in, so this loop brings the count to exactly `metaLimit`, and
    // every flush entry has had to make room.
    for (int i = 2; i < TableCaches::metaLimit; ++i) TableCaches::tableMeta(source(i));
    EXPECT_TRUE(TableCaches::holdsTableMeta(source(0)));
    // The last flush source was the youngest of the fill, so once it is gone the older ones are
    // gone too.
    EXPECT_FALSE(TableCaches::holdsTableMeta(QStringLiteral("|flush%1|\n|-|").arg(TableCaches::metaLimit - 1)));
    // One source over the limit costs one entry: source 0 goes and source 1 stays. Source 0 was
    // looked up with `holdsTableMeta` just before, so that lookup must not make an entry younger.
    TableCaches::tableMeta(QStringLiteral("|the 8193rd|\n|-|"));
    EXPECT_FALSE(TableCaches::holdsTableMeta(source(0)));
    EXPECT_TRUE(TableCaches::holdsTableMeta(source(1)));
    // Asked again, it is parsed anew with the same identity.
    EXPECT_EQ(TableCaches::tableMeta(source(0)).hash, first.hash);
    // A source that is no table is cached as such.
    EXPECT_FALSE(TableCaches::tableMeta(QStringLiteral("not a table")).parsed);
    // A failed parse takes up an entry like any other source, so an empty `parsed` does not mean
    // that the source is absent from the cache.
    EXPECT_TRUE(TableCaches::holdsTableMeta(QStringLiteral("not a table")));
}

TEST(TableCaches, KeysAndIdentities) {
    // Components are written as fractions with four decimals, alpha last: 128 / 255 = 0.50196
    // gives 0.5020.
    EXPECT_EQ(TableCaches::colorKey(QColor(255, 0, 0, 128)), QStringLiteral("1.0000,0.0000,0.0000,0.5020"));
    // A colour given as HSV is keyed by its RGB values, so white has one key however it was made.
    EXPECT_EQ(TableCaches::colorKey(QColor::fromHsvF(0, 0, 1)), QStringLiteral("1.0000,1.0000,1.0000,1.0000"));

    const QString s = QStringLiteral("|a|\n|-|");
    // The identity depends on the source and on the number passed with it. Number 0 is not a
    // special case that falls back to the plain hash of the source.
    EXPECT_EQ(TableCaches::sourceIdentity(s, 0), TableCaches::sourceIdentity(s, 0));
    EXPECT_NE(TableCaches::sourceIdentity(s, 0), TableCaches::sourceIdentity(s, 1));
    EXPECT_NE(TableCaches::sourceIdentity(s, 0), TableCaches::tableMeta(s).hash);

    // The width enters the key as a whole number, so 640.5 becomes w641 and 640.49 below becomes
    // w640. The source stands last, as it contains pipes itself.
    EXPECT_EQ(TableCaches::imageKey(QStringLiteral("T"), QStringLiteral("F"), 640.5, s),
              QStringLiteral("T|xF|w641|") + s);
    EXPECT_EQ(TableCaches::imageKey(QStringLiteral("T"), QString(), 640.49, s), QStringLiteral("T|x|w640|") + s);

    markdown::MarkdownEditorTheme theme = markdown::MarkdownEditorTheme::defaultTheme();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    const auto& latex = *markdown::NoOpLatexRenderer::shared();
    const QString light = TableCaches::themeKey(font, core::theme::Appearance::light, theme, Qt::white, latex);
    EXPECT_TRUE(light.startsWith(QStringLiteral("DejaVu Sans|15|light|")));
    // Nine separators make ten fields. A field added to the key or taken from it changes this
    // count.
    EXPECT_EQ(light.count(u'|'), 9);
    EXPECT_NE(TableCaches::themeKey(font, core::theme::Appearance::dark, theme, Qt::white, latex), light);
    theme.mutedText = markdown::ThemeColor(theme.mutedText.light, theme.mutedText.dark);  // equal values
    // The theme colour was built anew from the same light and dark values, and the key follows the
    // values and not the object.
    EXPECT_EQ(TableCaches::themeKey(font, core::theme::Appearance::light, theme, Qt::white, latex), light);
    theme.mutedText = markdown::ThemeColor(QColor(1, 2, 3));
    EXPECT_NE(TableCaches::themeKey(font, core::theme::Appearance::light, theme, Qt::white, latex), light);
}

// The text width is used if it is above 0 and below 100,000, then the view width less the inset on
// both sides, then 500.
TEST(TableCaches, WidthFallbacks) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double text, view, inset, expected;
    };
    // Worked through: 800 - 2 * 20 = 760, while 30 - 2 * 20 = -10 leaves no room and gives 500.
    // Exactly 100,000 is already refused as a text width.
    for (const Case& c : std::vector<Case>{{640, 800, 20, 640},
                                           {150000, 800, 20, 760},  // a container over 100,000
                                           {inf, 800, 20, 760},
                                           {0, 800, 20, 760},
                                           {-1, -1, 0, 500},  // nothing known
                                           {-1, 30, 20, 500},
                                           {100000, -1, 0, 500}})
        EXPECT_EQ(TableCaches::effectiveContainerWidth(c.text, c.view, c.inset), c.expected)
            << c.text << " " << c.view << " " << c.inset;
}

}  // namespace
