// The table step of the styling pass: which tables take part, how equal
// tables are numbered, active tables as source, the rendered picture from
// the cache, and when a table is wide (real parser and Qt text layout,
// DejaVu Sans, offscreen).
#include "editor/TableCaches.h"
#include "editor/TableStyler.h"
#include "editor/TextStylingService.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownTokenizer.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

using editor::StyledRun;
using editor::StyledRuns;
using editor::StylingContext;
using editor::TableStyler;
using markdown::TextRange;
namespace attrs = markdown::attributes;

// A note with what the table step needs to style it. The constructor parses the tokens once, while
// `run` builds its context from the current fields, so a test may change `caret` or `tokens`
// between construction and a run. After a change to `text` the tokens would no longer fit.
struct TableStylingPass {
    explicit TableStylingPass(QString note, qsizetype caretAt = -1, double column = 600,
                              markdown::MarkdownEditorConfiguration configuration =
                                  markdown::MarkdownEditorConfiguration::defaultConfiguration())
        : text(std::move(note)),
          config(std::move(configuration)) {
        font = QFont(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        // Parses the member and not `note`, which has been moved from by now.
        tokens = markdown::MarkdownTokenizer::parseTokensViaAST(text, *markdown::ExtensionRegistry::make({}));
        caret = caretAt;
        columnWidth = column;
    }
    // Without a scope the whole note is styled. The appearance is fixed to light, so expected
    // colours must be resolved for light as well.
    StyledRuns run(std::optional<editor::ScopeBounds> scope = std::nullopt) const {
        StylingContext ctx{text, config, font, caret, core::theme::Appearance::light};
        ctx.tokens = tokens;
        ctx.scopeBounds = scope;
        ctx.textColumnWidth = columnWidth;
        return TableStyler::styleTables(ctx);
    }
    // The ranges come in token order, and the tests index them as the order of the tables in the
    // note.
    std::vector<TextRange> tableRanges() const {
        std::vector<TextRange> out;
        for (const auto& t : tokens)
            if (t.kind.kind == markdown::MarkdownTokenKind::table) out.push_back(t.range);
        return out;
    }

    QString text;
    markdown::MarkdownEditorConfiguration config;
    QFont font;
    markdown::MarkdownTokens tokens;
    // -1 means no caret, so no table is active.
    qsizetype caret = -1;
    double columnWidth = 600;
};

// The anchor runs (carrying a picture), in order.
std::vector<QTextCharFormat> tableAnchors(const StyledRuns& runs) {
    // The formats are copied out, because callers pass the result of `run` as a temporary that is
    // gone after the call.
    std::vector<QTextCharFormat> out;
    for (const StyledRun& r : runs)
        if (r.format.hasProperty(attrs::latexImage)) out.push_back(r.format);
    return out;
}

// Four columns make it wider than the 120 pixels used below: the cell insets alone take 4 * 24 =
// 96, and the words do not fit in the rest. It ends in a line break, so one more gives the blank
// line that parts it from the next block.
const QString kWideTable = QStringLiteral("| alpha | beta | gamma | delta |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n");

// Two tables with the same source can share one picture, but each needs its own identity, or the
// two strips could not be told apart.
TEST(TableStyling, EqualTablesShareAPictureButNotAnIdentity) {
    const QString note = kWideTable + QStringLiteral("\nBetween.\n\n") + kWideTable;
    const TableStylingPass pass(note, -1, 120);  // narrower than the tables
    const auto anchors = tableAnchors(pass.run());
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(editor::editorImageFrom(anchors[0].property(attrs::latexImage)),
              editor::editorImageFrom(anchors[1].property(attrs::latexImage)));
    // Both tables are wider than the column, and the anchor of a wide table carries the source ID
    // read here.
    const qint64 first = anchors[0].property(attrs::scrollableBlockSourceID).toLongLong();
    const qint64 second = anchors[1].property(attrs::scrollableBlockSourceID).toLongLong();
    EXPECT_NE(first, second);

    // Without the first table the second is the first of its kind.
    const TableStylingPass alone(QStringLiteral("Between.\n\n") + kWideTable, -1, 120);
    // The identity comes from the source and the count of equal tables before it, not from the
    // position in the note. With the first copy gone, the remaining one counts as number 0 and
    // takes over the first identity.
    const auto left = tableAnchors(alone.run());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].property(attrs::scrollableBlockSourceID).toLongLong(), first);
    EXPECT_NE(left[0].property(attrs::scrollableBlockSourceID).toLongLong(), second);
}

// A scoped pass must still count equal tables outside its scope. Otherwise the third table here
// would be numbered as the first of its kind, and its identity would change between a full and a
// partial pass.
TEST(TableStyling, ScopedPassNumbersAsTheWholeNote) {
    // Its length has to differ from that of `kWideTable` (38 characters against 68, without the
    // last line break), since a table of equal length takes part even outside the scope.
    const QString other = QStringLiteral("| x |\n|---|\n| a much longer body row |\n");
    const QString note = kWideTable + QStringLiteral("\n") + other + QStringLiteral("\n") + kWideTable;
    const TableStylingPass pass(note, -1, 120);
    const auto tables = pass.tableRanges();
    ASSERT_EQ(tables.size(), 3u);
    // The reference value: the third anchor of the unscoped pass, which is the second table with
    // the source `kWideTable`.
    const qint64 whole = tableAnchors(pass.run())[2].property(attrs::scrollableBlockSourceID).toLongLong();

    const StyledRuns scoped = pass.run(editor::ScopeBounds{tables[2].location, tables[2].end()});
    const auto anchors = tableAnchors(scoped);
    // Only the table in the scope gets a picture. The first table is counted but not rendered.
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].property(attrs::scrollableBlockSourceID).toLongLong(), whole);
    // The first table takes part through its length (its spelling run); the
    // one of another length outside the scope gets nothing.
    bool firstTookPart = false;
    for (const StyledRun& r : scoped) {
        EXPECT_FALSE(r.range.location >= tables[1].location && r.range.end() <= tables[1].end()) << "other table";
        if (r.range == tables[0]) firstTookPart = r.format.hasProperty(attrs::spellingSuppressed);
    }
    EXPECT_TRUE(firstTookPart);
}

// The table holding the caret is styled as source even though the scope covers only the other one.
TEST(TableStyling, ActiveTableShowsSourceWithMutedPipes) {
    const QString note = kWideTable + QStringLiteral("\n") + kWideTable;
    TableStylingPass pass(note);
    const auto tables = pass.tableRanges();
    // Three characters in is inside the header row of the first table.
    pass.caret = tables[0].location + 3;
    const StyledRuns runs = pass.run(editor::ScopeBounds{tables[1].location, tables[1].end()});
    const QColor muted = pass.config.theme.mutedText.resolve(core::theme::Appearance::light);
    int pipes = 0;
    bool bodyRun = false;
    for (const StyledRun& r : runs) {
        // Leaves out the runs of the second table, which is rendered and would fail the checks
        // below.
        if (r.range.end() > tables[0].end()) continue;
        EXPECT_FALSE(r.format.hasProperty(attrs::latexImage));
        // A muted run of one character has to be a pipe; each is checked against the note and
        // counted.
        if (r.range.length == 1 && r.format.foreground().color() == muted) {
            EXPECT_EQ(note[r.range.location], u'|');
            ++pipes;
        }
        // The spelling run can cover the same range, so the font families are what picks out the
        // body text run.
        if (r.range == tables[0] && r.format.hasProperty(QTextFormat::FontFamilies))
            bodyRun =
                r.format.foreground().color() == pass.config.theme.bodyText.resolve(core::theme::Appearance::light);
    }
    // The first table starts at 0, so the text up to its end is the table alone: three lines of 5
    // pipes, 15 in all.
    EXPECT_EQ(pipes, int(note.left(tables[0].end()).count(u'|')));
    EXPECT_TRUE(bodyRun);
    // The table in the scope is rendered.
    EXPECT_EQ(tableAnchors(runs).size(), 1u);
}

TEST(TableStyling, TableSharingItsParagraphShowsSource) {
    // The first pipe is at offset 5, after the word and a space. The token set below spans 5 + 1 +
    // 5 + 1 + 5 = 17 characters, up to but not including the last line break.
    TableStylingPass pass(QStringLiteral("Lead | a |\n|---|\n| 1 |\n"));
    // A table token that starts after other text on its line.
    pass.tokens = {markdown::MarkdownToken(markdown::MarkdownTokenKind::table, {5, 17}, {5, 17})};
    // There is no caret, so the table is not active, and the text before it on its line is the
    // only reason to show source.
    const StyledRuns runs = pass.run();
    EXPECT_TRUE(tableAnchors(runs).empty());
    ASSERT_EQ(runs.size(), 1u);  // the spelling run only
    EXPECT_TRUE(runs[0].format.hasProperty(attrs::spellingSuppressed));
}

// A table is wide only when it exceeds the column by more than half a pixel: 0.5 over still counts
// as fitting, 0.6 over does not.
TEST(TableStyling, WideFromHalfAPixelOver) {
    // One word per cell: the picture keeps its width in any narrower column.
    const QString table = QStringLiteral("| one | two |\n|---|---|\n| three | four |\n");
    // 2000 leaves room for the natural width, which the narrower columns below are derived from.
    const TableStylingPass roomy(table, -1, 2000);
    const auto picture = editor::editorImageFrom(tableAnchors(roomy.run())[0].property(attrs::latexImage));
    ASSERT_TRUE(picture);
    const QSizeF size = picture->size();

    const TableStylingPass half(table, -1, size.width() - 0.5);
    const auto halfAnchor = tableAnchors(half.run());
    ASSERT_EQ(halfAnchor.size(), 1u);
    // The natural width is the mark of a wide table. A fitting one goes without it but still has
    // the full range.
    EXPECT_FALSE(halfAnchor[0].hasProperty(attrs::scrollableBlockNaturalWidth));
    EXPECT_TRUE(halfAnchor[0].hasProperty(attrs::scrollableBlockFullRange));

    const double column = size.width() - 0.6;
    const TableStylingPass over(table, -1, column);
    const StyledRuns runs = over.run();
    const auto anchor = tableAnchors(runs);
    ASSERT_EQ(anchor.size(), 1u);
    EXPECT_EQ(anchor[0].property(attrs::scrollableBlockNaturalWidth).toDouble(), size.width());
    // The strip is 14 higher than the picture, and the line height checked below has to match that
    // sum.
    EXPECT_EQ(anchor[0].property(attrs::scrollableBlockTotalHeight).toDouble(), size.height() + 14);
    EXPECT_TRUE(anchor[0].hasProperty(attrs::scrollableBlockSourceID));
    // The anchor line is as tall as the strip and advances by the column.
    bool tall = false;
    for (const StyledRun& r : runs)
        if (r.block && r.block->lineHeight() == size.height() + 14) tall = true;
    EXPECT_TRUE(tall);
    QTextDocument document;
    // With no margin the text width is exactly the column the anchor line is compared with.
    document.setDocumentMargin(0);
    document.setTextWidth(column);
    // Strips are opt-in for each document. The property must be set before `styleDocument` runs;
    // `plain` below leaves it out.
    document.setProperty(editor::TextStylingService::wideTableStripsProperty, true);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    const auto config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    const auto base =
        editor::TextStylingService::makeBaseFontAndStyle(font.family(), 15, config, core::theme::Appearance::light);
    editor::TextStylingService::styleDocument(document, table, -1, config, base, core::theme::Appearance::light);
    (void)document.documentLayout()->blockBoundingRect(document.begin());
    // The lines exist once the document layout has laid out the block, which the call above brings
    // about.
    const QTextLayout* layout = document.begin().layout();
    ASSERT_GT(layout->lineCount(), 0);
    EXPECT_NEAR(layout->lineAt(0).naturalTextWidth(), column, 1.0);

    // A view without strips gets the table drawn in the text, as wide as it is.
    QTextDocument plain;
    plain.setDocumentMargin(0);
    plain.setTextWidth(column);
    editor::TextStylingService::styleDocument(plain, table, -1, config, base, core::theme::Appearance::light);
    bool marked = false;
    // The property sits on the character formats, so the fragments of the first block, where the
    // table starts, are searched for it.
    for (auto it = plain.begin().begin(); !it.atEnd(); ++it)
        marked = marked || it.fragment().charFormat().hasProperty(attrs::scrollableBlockNaturalWidth);
    EXPECT_FALSE(marked);
}

// Pictures are looked up by the values of the theme colours, so a theme rebuilt with equal values
// finds the old picture.
TEST(TableStyling, EqualColourReusesThePictureAChangedOneRendersAnew) {
    const QString table = QStringLiteral("| colour | key |\n|---|---|\n| x | y |\n");
    auto config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    const auto pictureWith = [&](const markdown::MarkdownEditorConfiguration& c) {
        // A new pass for each call, so a picture that comes back equal cannot have been kept by
        // the pass and must come from the shared cache.
        const TableStylingPass pass(table, -1, 600, c);
        return editor::editorImageFrom(tableAnchors(pass.run())[0].property(attrs::latexImage));
    };
    const auto first = pictureWith(config);
    config.theme.mutedText = markdown::ThemeColor(config.theme.mutedText.light, config.theme.mutedText.dark);
    EXPECT_EQ(pictureWith(config), first);
    config.theme.mutedText = markdown::ThemeColor(QColor(10, 200, 30));
    const auto changed = pictureWith(config);
    EXPECT_NE(changed, first);
    // The picture for the changed colour was cached too, and asking again does not render it a
    // second time.
    EXPECT_EQ(pictureWith(config), changed);
}

}  // namespace
