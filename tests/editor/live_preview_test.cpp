// Live preview on real Qt text layout (offscreen, DejaVu Sans) and the real
// parser: the stylers' runs, the styling pass read back from the document,
// and the decoration painter probed pixel by pixel.
#include "BandedCodeConfiguration.h"
#include "editor/CodeBandHighlighter.h"
#include "editor/LayoutBridge.h"
#include "editor/LinePrefixes.h"
#include "editor/LivePreviewStyler.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/StyledRun.h"
#include "editor/TextStylingService.h"
#include "markdown/DocumentAST.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownExtension.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>

namespace {

using editor::LivePreviewStyler;
using editor::MarkdownDecorationPainter;
using editor::StyledRun;
using editor::StyledRuns;
using editor::TextStylingService;
using markdown::TextRange;
namespace attrs = markdown::attributes;
using core::theme::Appearance;

// Checks the Markdown live preview from source text to pixels, on a real QTextDocument with real
// layout. The usual path is: make a base style, style the document for a caret position, then read
// character and block formats back, or run the decoration painter over the document into an image
// and probe pixels. A caret of -1 stands for a read-only note with no caret, which decides whether
// markers are shown or hidden. The base style must exist before the document is styled, and the
// same one is handed to later restyles. Positions on screen may be read only once the layout has
// been computed. Smaller helpers, such as run flattening, line-prefix finders and list counters,
// are also tested directly on plain strings.
const markdown::MarkdownEditorConfiguration& config() { return editortest::bandedCodeConfiguration(); }

// Builds a format holding one property and nothing else, so that merging it into another format
// changes that one key and leaves the rest alone.
QTextCharFormat withProperty(int key, int value) {
    QTextCharFormat f;
    f.setProperty(key, value);
    return f;
}

// A styled note in a document of a fixed width.
struct Note {
    // The base must be made first, because styling takes it as input. Margin and width are set
    // before styling so that the first layout already uses them; a test that measures lines relies
    // on the 400 default unless it passes its own width.
    explicit Note(const QString& text, qsizetype caret = -1, double size = 13, double width = 400) {
        base =
            TextStylingService::makeBaseFontAndStyle(QStringLiteral("DejaVu Sans"), size, config(), Appearance::light);
        document.setDocumentMargin(8);
        document.setTextWidth(width);
        TextStylingService::styleDocument(document, text, caret, config(), base, Appearance::light);
        // The returned size is not needed. Asking for it makes Qt finish laying out the whole
        // document, which otherwise may happen lazily, so that line positions are valid when a
        // test reads them.
        document.documentLayout()->documentSize();
    }
    // Gives the format of the character at `position`. QTextCursor::charFormat() describes the
    // character before the cursor, hence the step of one: for the character at 0 the cursor stands
    // at 1. The const_cast is there because a cursor needs a mutable document; it is only moved
    // and read here.
    QTextCharFormat formatAt(qsizetype position) const {
        QTextCursor c(const_cast<QTextDocument*>(&document));
        c.setPosition(int(position + 1));
        return c.charFormat();
    }
    // Unlike formatAt this needs no step of one, since findBlock takes the position of a character
    // inside the paragraph.
    QTextBlockFormat blockAt(qsizetype position) const { return document.findBlock(int(position)).blockFormat(); }
    // toPlainText() turns each paragraph separator into one line feed, so an index in this string
    // is also a document position. A text that does not occur gives -1, which formatAt would turn
    // into cursor position 0, so probe only for strings the note contains.
    qsizetype find(const QString& s) const { return document.toPlainText().indexOf(s); }
    // Hidden means shrunk to a point size under 1, as the 0.1 of the hidden marker format. The
    // test for more than 0 matters: text sized in pixels has no point size set and reports 0,
    // which must not count as hidden. Text hidden by a transparent colour is not found by this
    // either.
    bool hidden(qsizetype position) const {
        return formatAt(position).fontPointSize() > 0 && formatAt(position).fontPointSize() < 1;
    }

    QTextDocument document;
    editor::BaseStyle base;
};

// Flattening turns overlapping runs into sorted pieces that do not overlap, and list order decides
// who wins. With {0,4}=1 followed by {2,4}=2 the edges are 0, 2, 4 and 6; the pieces 2-4 and 4-6
// both end up as 2 and join, giving {0,2}=1 and {2,4}=2. Put the wide run last, as in the third
// case, and it covers the nested one completely, leaving a single piece.
TEST(FlattenedRuns, CutsAtEveryEdgeAndLaterRunsWin) {
    struct Case {
        const char* name;
        StyledRuns runs;
        std::vector<std::pair<TextRange, int>> expected;  // piece, value of key 1
    };
    // A key above QTextFormat::UserProperty has no meaning to Qt, so the result depends on the
    // merging alone.
    const int key = QTextFormat::UserProperty + 900;
    const std::vector<Case> cases{
        {"disjoint", {{{0, 2}, withProperty(key, 1)}, {{4, 2}, withProperty(key, 2)}}, {{{0, 2}, 1}, {{4, 2}, 2}}},
        {"nested later wins",
         {{{0, 6}, withProperty(key, 1)}, {{2, 2}, withProperty(key, 2)}},
         {{{0, 2}, 1}, {{2, 2}, 2}, {{4, 2}, 1}}},
        {"nested earlier loses, equal pieces join",
         {{{2, 2}, withProperty(key, 2)}, {{0, 6}, withProperty(key, 1)}},
         {{{0, 6}, 1}}},
        {"overlap, equal pieces join",
         {{{0, 4}, withProperty(key, 1)}, {{2, 4}, withProperty(key, 2)}},
         {{{0, 2}, 1}, {{2, 4}, 2}}},
        {"shared edges", {{{0, 3}, withProperty(key, 1)}, {{3, 3}, withProperty(key, 2)}}, {{{0, 3}, 1}, {{3, 3}, 2}}},
        {"empty run ignored", {{{2, 0}, withProperty(key, 5)}, {{0, 4}, withProperty(key, 1)}}, {{{0, 4}, 1}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        const StyledRuns flat = editor::flattenedRuns(c.runs);
        // This has to be an ASSERT: the loop below indexes `expected` by the size of `flat` and
        // would run past its end if the counts differed.
        ASSERT_EQ(flat.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < flat.size(); ++i) {
            EXPECT_EQ(flat[i].range, c.expected[i].first) << c.name << " piece " << i;
            EXPECT_EQ(flat[i].format.intProperty(key), c.expected[i].second) << c.name << " piece " << i;
        }
    }
}

// Pixel size and point size are separate properties of a QTextCharFormat, so merging a hidden
// marker over body text would leave both set. Flattening has to drop the pixel size where the
// later run brings a point size. The marker at {1,1} cuts the body into 0-1, 1-2 and 2-4, and only
// the middle piece may lose its 13 pixels.
TEST(FlattenedRuns, PointSizeReplacesPixelSize) {
    QTextCharFormat body;
    body.setProperty(QTextFormat::FontPixelSize, 13);
    const StyledRuns flat =
        editor::flattenedRuns({{{0, 4}, body}, {{1, 1}, LivePreviewStyler::hiddenMarkerFormat(config())}});
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_FALSE(flat[1].format.hasProperty(QTextFormat::FontPixelSize));
    EXPECT_DOUBLE_EQ(flat[1].format.fontPointSize(), 0.1);
}

// The end of a range counts as inside: {4,6} is active from 4 to 10 and not at 11. A range that
// includes its line break is treated differently. {4,9} ends at 13, but the caret there already
// stands at the start of "next", so it is active up to 12 only. Without that rule, a heading would
// show its markers while the user types on the line below.
TEST(CaretActive, InsideAtTheEndAndReadOnly) {
    const QString text = QStringLiteral("abcd## Title\nnext");
    const TextRange r{4, 6};
    const TextRange withBreak{4, 9};  // "## Title" and its line break
    struct Case {
        TextRange range;
        qsizetype caret;
        bool active;
    };
    const std::vector<Case> cases{
        {r, 3, false},          {r, 4, true},   {r, 7, true},          {r, 10, true},
        {r, 11, false},         {r, -1, false}, {withBreak, 12, true},  // at the end of its text
        {withBreak, 13, false},  // just past its line break: the next line's start
    };
    for (const Case c : cases)
        EXPECT_EQ(LivePreviewStyler::isCaretActive(c.range, c.caret, text), c.active)
            << c.range.location << "+" << c.range.length << " caret " << c.caret;
}

// The number each ordered item shows, item by item.
std::vector<qsizetype> displayNumbers(const QString& text) {
    const editor::ParsedNote parsed = editor::ParsedNote::parse(text, config());
    // An ordered item without an entry in the map comes out as -1, so a missing number fails the
    // comparison instead of vanishing. The loop does not descend into children: the nested case
    // expects four numbers, which works because the list keeps its deeper items in the same
    // `items`, in source order.
    std::vector<qsizetype> out;
    for (const markdown::BlockNode& b : parsed.blocks)
        if (const auto* list = b.as<markdown::ListNode>())
            for (const markdown::ListItem& item : list->items)
                if (item.ordered) out.push_back(parsed.orderedDisplayNumbers.value(item.marker.location, -1));
    return out;
}

// The first item of a run sets the start and later typed numbers are ignored, so "3." and "7."
// show as 3 and 4. Counting goes by indent: in the nested case the outer run continues with 2
// after the inner 1 and 2. Blank lines alone do not end a run, while a bullet of the same indent,
// a paragraph or a heading does.
TEST(OrderedNumbering, RunsOfOneIndentCountOn) {
    struct Case {
        const char* name;
        QString text;
        std::vector<qsizetype> shown;
    };
    const std::vector<Case> cases{
        {"all ones", "1. a\n1. b\n1. c\n", {1, 2, 3}},
        {"start kept", "3. a\n7. b\n", {3, 4}},
        {"paren delimiter", "1) a\n1) b\n", {1, 2}},
        {"bullet breaks", "1. a\n- b\n1. c\n", {1, 1}},
        {"nested does not break", "1. a\n   1. x\n   1. y\n1. b\n", {1, 1, 2, 2}},
        {"a blank line inside one list", "1. a\n\n1. b\n", {1, 2}},
        {"two blank lines", "1. a\n\n\n1. b\n1. c\n", {1, 2, 3}},
        {"a paragraph between ends the run", "1. a\n\npara\n\n1. b\n", {1, 1}},
        {"a heading between ends the run", "1. a\n# h\n1. b\n", {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(displayNumbers(c.text), c.shown) << c.name;
}

// Seeding walks up from a line and returns, for each indent still counting, the number its next
// item would show. Two items above at indent 0 give {0: 3}; "4. a" gives {0: 5}, as the count
// starts from the typed 4. A deeper run keeps its own entry under its column, here 3. An empty map
// means that the line starts a fresh run.
TEST(OrderedNumbering, SeedingFromTheLinesAbove) {
    struct Case {
        const char* name;
        QString text;
        QString at;  // the seeded line
        std::map<qsizetype, qsizetype> counters;
    };
    const std::vector<Case> cases{
        {"two items above", "1. a\n1. b\n1. c\n", "1. c", {{0, 3}}},
        {"a blank line skipped", "4. a\n\n1. c\n", "1. c", {{0, 5}}},
        {"a bullet ends its indent", "1. a\n- b\n1. c\n", "1. c", {}},
        {"a deeper run under the outer", "1. a\n   1. x\n1. c\n", "1. c", {{0, 2}, {3, 2}}},
        {"a paragraph stops the walk", "1. a\npara\n1. c\n", "1. c", {}},
        {"the first line", "1. a\n", "1. a", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LivePreviewStyler::seedOrderedCounters(c.text.indexOf(c.at), c.text), c.counters) << c.name;
    // A position past the end has to give an empty map rather than read outside the string.
    EXPECT_TRUE(LivePreviewStyler::seedOrderedCounters(99, QStringLiteral("1. a\n")).empty()) << "beyond the text";
}

// The marker property is set only where the shown number differs from the typed one. The first
// item is typed 1 and shows 1, so it has none. The second shows 2 and gets "2.". The third would
// count as 3, but it is a task and is left out.
TEST(OrderedNumbering, OnlyRenumberedItemsAreDrawn) {
    Note note("1. a\n1. b\n1. [ ] t\n");
    std::vector<QString> drawn;
    for (QTextBlock b = note.document.begin(); b.isValid(); b = b.next())
        for (const auto& r : b.textFormats())
            if (r.format.hasProperty(attrs::orderedMarker))
                drawn.push_back(r.format.stringProperty(attrs::orderedMarker));
    EXPECT_EQ(drawn, std::vector<QString>{"2."}) << "the typed 1 shows as typed; a task keeps its own";
}

// Restyling one paragraph does not visit the two items above it, so its number has to come from
// counters seeded from the text. Starting from nothing would bring back the typed 1. The caret
// stands at the start of the item, which shows that a renumbered marker stays drawn even then.
TEST(OrderedNumbering, ThirdItemRestyledAloneStillShowsThree) {
    Note note("1. a\n1. b\n1. c\n");
    const qsizetype third = note.find("1. c");
    TextStylingService::restyle(note.document, {TextRange{third, 1}}, third, config(), note.base, Appearance::light);
    EXPECT_EQ(note.formatAt(third).stringProperty(attrs::orderedMarker), "3.");
}

// A marker is revealed while the caret touches its element, both ends included: "**w**" covers 2
// to 7 in "a **w** b", so a caret at 7 still shows it. Block markers such as ">" and "##" go by
// their line. In the nested case the caret is at 1, inside the outer bold but outside "*b*", and
// the inner marker is shown as well: revealing an element reveals what it contains.
TEST(MarkerHiding, MarkersShrinkAwayFromTheCaret) {
    struct Case {
        const char* name;
        QString text;
        qsizetype caret;
        QString marker;  // the first occurrence is probed
        bool hidden;
    };
    const std::vector<Case> cases{
        {"heading read only", "## Title\n", -1, "##", true},
        {"heading caret at line end", "## Title\n", 8, "##", false},
        {"emphasis away", "a *word* b\n", 0, "*", true},
        {"emphasis caret inside", "a *word* b\n", 4, "*", false},
        {"bold at its end", "a **w** b\n", 7, "**", false},
        {"nested reveal", "**a *b* c**\n", 1, "*b", false},
        {"inline code away", "x `code` y\n", 0, "`", true},
        {"link away", "see [text](example.com)\n", 0, "[", true},
        {"wiki link away", "see [[Page]] now\n", 0, "[[", true},
        {"escape away", "a \\* b\n", 6, "\\", true},
        {"quote marker away", "> quoted\n\nafter\n", 12, ">", true},
        {"quote marker on its line", "> quoted\n", 3, ">", false},
        // The line after an element is not inside it.
        {"heading, caret at the next line's start", "## Title\nnext\n", 9, "##", true},
        {"heading, caret along the next line", "## Title\nnext\n", 11, "##", true},
    };
    for (const Case& c : cases) {
        Note note(c.text, c.caret);
        // The probe is the first match in the note. That is why the nested case looks for "*b": a
        // plain "*" would find the outer bold marker at 0.
        EXPECT_EQ(note.hidden(note.find(c.marker)), c.hidden) << c.name;
    }
}

TEST(InlineLooks, LinksCodeAndHeadings) {
    Note note("# Big\n###### Small\nsee [text](example.com) and https://a.example/x `https://b.example`\n");
    const QTextCharFormat link = note.formatAt(note.find("text"));
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.anchorHref(), "https://example.com");
    EXPECT_EQ(note.formatAt(note.find("https://a")).anchorHref(), "https://a.example/x");
    EXPECT_FALSE(note.formatAt(note.find("https://b")).isAnchor()) << "a bare address in code stays text";
    Note titled("[https://a.example/t](b.example)\n");
    EXPECT_EQ(titled.formatAt(titled.find("https")).anchorHref(), "https://b.example")
        << "link text is no bare address";
    // Headings are sized in whole pixels from the body size: 13 * 2 = 26 for level 1, and 13 *
    // 0.67 = 8.71, rounded to 9, for level 6.
    EXPECT_EQ(note.formatAt(note.find("Big")).property(QTextFormat::FontPixelSize).toInt(), 26);
    EXPECT_EQ(note.formatAt(note.find("Small")).property(QTextFormat::FontPixelSize).toInt(),
              int(std::round(13 * 0.67)));
    EXPECT_EQ(note.formatAt(note.find("Big")).fontWeight(), QFont::Bold);
}

// Both lists may be shorter than the six heading levels, and a level past the end takes the last
// entry. With four multipliers level 6 uses 1.1: 14.3 rounds to 14 pixels. Top spacing is counted
// in ems of the rounded heading size, not of the body: 14 * 0.25 = 3.5. For level 2 it is 19.5,
// rounded to 20, and 20 * 0.25 = 5.
TEST(Headings, SizesAndSpacingFromTheConfiguredLists) {
    markdown::MarkdownEditorConfiguration four = config();
    four.headings.fontMultipliers = {2.0, 1.5, 1.25, 1.1};
    four.headings.topSpacingEm = {0.5, 0.25};
    struct Case {
        const char* name;
        const markdown::MarkdownEditorConfiguration* cfg;
        QString text;
        int pixels;
        double top;
    };
    const std::vector<Case> cases{
        {"default level 1", &config(), "# A\n", 26, 26 * 0.35},
        {"default level 6", &config(), "###### A\n", int(std::round(13 * 0.67)), std::round(13 * 0.67) * 0.1},
        {"four multipliers, level 6 takes the last", &four, "###### A\n", int(std::round(13 * 1.1)),
         std::round(13 * 1.1) * 0.25},
        {"four multipliers, level 2", &four, "## A\n", int(std::round(13 * 1.5)), std::round(13 * 1.5) * 0.25},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 13, *c.cfg, Appearance::light);
        TextStylingService::styleDocument(doc, c.text, -1, *c.cfg, base, Appearance::light);
        QTextCursor cur(&doc);
        cur.setPosition(int(c.text.indexOf('A')) + 1);
        EXPECT_EQ(cur.charFormat().property(QTextFormat::FontPixelSize).toInt(), c.pixels) << c.name;
        EXPECT_DOUBLE_EQ(cur.blockFormat().topMargin(), c.top) << c.name;
        // Headings use a fixed line height, whereas body text has a minimum one.
        EXPECT_EQ(cur.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight)) << c.name;
    }
}

// The rule replaces the dashes unless the caret is on their line. In "---\nnext\n" offsets 0 to 3
// belong to the line, 3 being its end, and 4 is already the start of "next", where the rule
// returns.
TEST(ThematicBreak, DrawnAwayFromTheCaretAndSourceOnIt) {
    const QColor body = config().theme.bodyText.resolve(Appearance::light);
    struct Case {
        qsizetype caret;
        bool rule;
    };
    for (Case c : std::vector<Case>{{-1, true}, {0, false}, {3, false}, {4, true}, {6, true}}) {
        Note note("---\nnext\n", c.caret);
        // Offset 1 is the middle dash, well away from either end of the line, so the probe does
        // not depend on how the edges are treated.
        EXPECT_EQ(note.formatAt(1).boolProperty(attrs::thematicBreak), c.rule) << c.caret;
        const QTextBlockFormat look = note.blockAt(0);
        if (c.rule) {
            // A paragraph look of its own: no spacing, no minimum line height.
            EXPECT_EQ(note.formatAt(1).foreground().color().alpha(), 0) << c.caret;
            // The dashes stay in the document as transparent text. The margins and the line height
            // type are checked because the paragraph must also lose the body look that it has
            // while its source is shown.
            EXPECT_EQ(look.bottomMargin(), 0) << c.caret;
            EXPECT_EQ(look.topMargin(), 0) << c.caret;
            EXPECT_EQ(look.lineHeightType(), int(QTextBlockFormat::SingleHeight)) << c.caret;
        } else {
            // The source as typed: the body colour, the body look.
            EXPECT_EQ(note.formatAt(1).foreground().color(), body) << c.caret;
            EXPECT_EQ(look, note.base.blockFormat) << c.caret;
        }
    }
}

// Code lines get equal spacing and a fixed line height computed from the code font, rounded up to
// whole pixels. The fences are hidden by a transparent colour and keep their size. Shrinking them
// as inline markers are shrunk would change the height of their lines and make the block jump as
// the caret enters or leaves it.
TEST(CodeBlocks, EveryLineSpacedAndFixedAndFencesClearAtFullWidth) {
    const QString text = QStringLiteral("```js\nlet a\nlet b\n```\nafter\n");
    const markdown::CodeBlockStyle& style = config().codeBlock;
    const double size = std::round(13 * style.fontSizeScale);
    const QFontMetricsF code(config().services.syntaxHighlighter->codeFont(size));
    // Two ways for the caret to be away from the block, no caret at all and a caret in the
    // paragraph after it, must look the same.
    for (qsizetype caret : {qsizetype(-1), text.indexOf("after")}) {
        Note note(text, caret);
        // "```\n" finds the closing fence, because the opening one is followed by "js" and not by
        // a line feed.
        for (const char* line : {"```js", "let a", "let b", "```\n"}) {
            const QTextBlockFormat look = note.blockAt(note.find(line));
            EXPECT_EQ(look.topMargin(), style.paragraphSpacing) << line;
            EXPECT_EQ(look.bottomMargin(), style.paragraphSpacing) << line;
            EXPECT_EQ(look.lineHeightType(), int(QTextBlockFormat::FixedHeight)) << line;
            EXPECT_EQ(look.lineHeight(), std::ceil(code.ascent() + code.descent() + code.leading())) << line;
        }
        for (const char* fence : {"```js", "```\nafter"}) {
            const QTextCharFormat f = note.formatAt(note.find(fence));
            EXPECT_EQ(f.foreground().color().alpha(), 0) << fence << " caret " << caret;
            EXPECT_EQ(f.property(QTextFormat::FontPixelSize).toInt(), int(size))
                << fence << ": hidden by colour, not shrunk";
        }
        EXPECT_EQ(note.formatAt(note.find("js")).foreground().color().alpha(), 0) << "the info string with its fence";
    }
    // With the caret on any line of the block, here its second code line, the fences come back in
    // the muted colour.
    Note inside(text, text.indexOf("let b"));
    EXPECT_EQ(inside.formatAt(inside.find("```js")).foreground().color(),
              config().theme.mutedText.resolve(Appearance::light));
}

// A restyle has to replace formats rather than merge into them. insertText can carry the old link
// format over to the new words, and merging plain text over it would leave "text" clickable.
TEST(StylingPass, RestyleDropsAStaleLinkAndIsNoUndoStep) {
    Note note("see [text](example.com)\n");
    const qsizetype at = note.find("text");
    ASSERT_TRUE(note.formatAt(at).isAnchor());
    QTextCursor c(&note.document);
    c.setPosition(0);
    // characterCount() includes the paragraph separator that ends each document, so the last
    // position a cursor can take is one less.
    c.setPosition(int(note.document.characterCount() - 1), QTextCursor::KeepAnchor);
    // The link's brackets become plain text; formats alone change, through a restyle.
    c.insertText("see text plain\n");
    TextStylingService::restyle(note.document, {TextRange{0, 5}}, -1, config(), note.base, Appearance::light);
    EXPECT_FALSE(note.formatAt(note.find("text")).isAnchor());
    // The insertText above would itself be an undo step in a document that records them. This
    // therefore checks the state in which styling leaves the document, and not only that the
    // restyle adds no step.
    EXPECT_FALSE(note.document.isUndoAvailable());
}

// Restyling must give the same result whether candidates repeat or not, and whether there are few
// or many of them. The text ends in a line feed, which adds an empty last paragraph, so the three
// sizes give 32, 33 and 41 paragraphs.
TEST(StylingPass, RepeatedAndManyCandidatesGiveTheSameFormats) {
    // A note built styled against the same note restyled paragraph by
    // paragraph, each candidate named twice, either side of 32 paragraphs.
    for (int lines : {31, 32, 40}) {
        QString text;
        for (int i = 0; i < lines; ++i) text += QStringLiteral("line %1 with *em*, `code` and - [x]\n").arg(i);
        Note once(text);
        Note again(text);
        std::vector<TextRange> candidates;
        for (QTextBlock b = again.document.begin(); b.isValid(); b = b.next()) {
            // For the empty last paragraph this range starts at the end of the text and reaches
            // one past it, so restyle also has to cope with a candidate that overruns the text.
            candidates.push_back({b.position(), 1});
            candidates.push_back({b.position(), 1});
        }
        TextStylingService::restyle(again.document, candidates, -1, config(), again.base, Appearance::light);
        for (QTextBlock a = once.document.begin(), b = again.document.begin(); a.isValid();
             a = a.next(), b = b.next()) {
            EXPECT_EQ(a.textFormats(), b.textFormats()) << lines << ": " << a.text().toStdString();
            EXPECT_EQ(a.blockFormat(), b.blockFormat()) << lines << ": " << a.text().toStdString();
        }
    }
}

// A restyle writes only the paragraphs whose look is not already right: each
// write makes Qt lay the paragraph out again. A paragraph put wrong, in a
// character, its paragraph look or its line feed, is written back, alone.
TEST(StylingPass, RestyleWritesOnlyParagraphsThatLookWrong) {
    const QString text = QStringLiteral("# Title\n\nsome *em* and `code`\n- [ ] task **bold**\n1. one\n\nlast [[Ana]]");
    // The reference is a note styled once and never touched. Its offsets are valid in the notes of
    // the loop too, as they are built from the same text and the disturbances change formats, not
    // characters.
    const Note fresh(text);
    const qsizetype em = fresh.find("em*");
    // The line feed that ends the "some" paragraph. Its format is kept apart from the visible
    // characters, so comparing the text formats of a paragraph would not notice a change there.
    const qsizetype lineFeed = fresh.find("\n- [");
    struct Case {
        const char* name;
        std::function<void(QTextDocument&)> disturb;
        TextRange paragraph;  // where the disturbance is
    };
    const Case cases[] = {
        {"nothing wrong", [](QTextDocument&) {}, {}},
        {"a character",
         [&](QTextDocument& d) {
             QTextCursor c(&d);
             c.setPosition(int(em));
             c.setPosition(int(em + 1), QTextCursor::KeepAnchor);
             c.mergeCharFormat(withProperty(attrs::blockquoteLevel, 3));
         },
         {em, 1}},
        {"a paragraph look",
         [&](QTextDocument& d) {
             QTextBlockFormat f;
             f.setLeftMargin(40);
             QTextCursor(d.findBlock(int(em))).mergeBlockFormat(f);
         },
         {em, 1}},
        {"a line feed",
         [&](QTextDocument& d) {
             QTextCursor c(&d);
             c.setPosition(int(lineFeed));
             c.setPosition(int(lineFeed + 1), QTextCursor::KeepAnchor);
             c.mergeCharFormat(withProperty(attrs::blockquoteLevel, 3));
         },
         {lineFeed, 1}},
    };
    for (const Case& c : cases) {
        Note note(text);
        c.disturb(note.document);
        std::vector<TextRange> changes;
        // Connected after the disturbance, so that only what restyle writes is recorded.
        // contentsChange is also emitted when formats alone change, with the position and the
        // number of characters affected.
        QObject::connect(&note.document, &QTextDocument::contentsChange, [&](int at, int, int added) {
            changes.push_back({at, added});
        });
        // The scope is the whole text in each case, so restyle itself has to find out which
        // paragraphs need writing.
        TextStylingService::restyle(note.document, {{0, text.size()}}, -1, config(), note.base, Appearance::light);
        for (QTextBlock a = fresh.document.begin(), b = note.document.begin(); a.isValid();
             a = a.next(), b = b.next()) {
            EXPECT_EQ(a.textFormats(), b.textFormats()) << c.name << ": " << a.text().toStdString();
            EXPECT_EQ(a.blockFormat(), b.blockFormat()) << c.name << ": " << a.text().toStdString();
            // QTextBlock::charFormat() is the format of the separator before the block. A wrong
            // line feed therefore shows up here, on the paragraph that follows it.
            EXPECT_EQ(a.charFormat(), b.charFormat()) << c.name << ": the line feed before " << a.text().toStdString();
        }
        // Location 0 marks the case without a disturbance. The other cases all disturb a later
        // paragraph, so a new case that touches the first paragraph would need another mark.
        if (c.paragraph.location == 0) {
            EXPECT_TRUE(changes.empty()) << c.name;
            continue;
        }
        const QTextBlock disturbed = note.document.findBlock(int(c.paragraph.location));
        ASSERT_FALSE(changes.empty()) << c.name;
        for (const TextRange& r : changes) {
            EXPECT_GE(r.location, disturbed.position()) << c.name;
            // length() counts the paragraph's own separator, so writing back its line feed still
            // lies within the bounds.
            EXPECT_LE(r.end(), disturbed.position() + disturbed.length()) << c.name;
        }
    }
}

// The blocks a scope of many ranges, in any order, reaches: those sharing a
// character with one of them or holding an empty one.
TEST(StylingPass, ManyScopeRangesReachTheBlocksTheyMeet) {
    QString text;
    // Each line holds emphasis, so a paragraph that the styler visits has at least one run to show
    // for it. Without that, a visited plain line could not be told from one that was skipped.
    for (int i = 0; i < 40; ++i) text += QStringLiteral("line *%1*\n\n").arg(i);
    const auto registry = markdown::ExtensionRegistry::make(config().extensions);
    const std::vector<markdown::BlockNode> blocks =
        markdown::DocumentAST::parse(text, std::nullopt, nullptr, *registry);
    const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 13, config(), Appearance::light);
    const editor::StylingContext ctx{text, config(), base.font};
    // Which paragraphs got runs (the blank lines between get none either way).
    const auto reached = [&](const std::vector<TextRange>& scope) {
        std::vector<bool> out(blocks.size());
        for (const StyledRun& r : LivePreviewStyler::style(blocks, ctx, scope))
            for (std::size_t i = 0; i < blocks.size(); ++i)
                if (blocks[i].kind() == markdown::BlockNode::paragraph && blocks[i].range().intersects(r.range))
                    out[i] = true;
        return out;
    };
    // An empty range marks a position, such as that of a caret, and shares no character with
    // anything. It counts for a block when it lies inside or at either end, so a position where
    // two blocks touch reaches both.
    const auto meets = [](TextRange block, TextRange s) {
        return block.intersects(s) || (s.length == 0 && s.location >= block.location && s.location <= block.end());
    };
    // A fixed seed, so that a failing round comes back on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<qsizetype> at(0, text.size());
    std::uniform_int_distribution<qsizetype> length(0, 12);
    for (int round = 0; round < 50; ++round) {
        std::vector<TextRange> scope;
        // Gives one to seven ranges, as k runs from round % 7 down to 0. The first draw of a
        // length decides whether the range is made empty (0, 3, 6, 9 or 12), so empty ranges are
        // frequent. Ranges come unsorted, may overlap and may run past the end of the text, since
        // a start can be as high as text.size().
        for (int k = round % 7; k >= 0; --k) scope.push_back({at(rng), length(rng) % 3 == 0 ? 0 : length(rng)});
        std::vector<bool> expected(blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
            for (const TextRange& s : scope)
                expected[i] =
                    expected[i] || (blocks[i].kind() == markdown::BlockNode::paragraph && meets(blocks[i].range(), s));
        EXPECT_EQ(reached(scope), expected) << "round " << round;
    }
}

// A run may cross paragraph ends and has to be cut at each of them. {2,8} covers offsets 2 to 9:
// the last "a", the whole of "bbb" and the first two "c". Offset 10, the third "c", and the last
// paragraph stay plain.
TEST(StylingPass, RunOverThreeParagraphsLandsPiecewise) {
    QTextDocument doc;
    const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 13, config(), Appearance::light);
    // The steps depend on each other: the document is prepared with the base, then filled, and
    // only then can normalize turn a range into its paragraphs. Filling the document after
    // normalize would leave the list describing paragraphs that are gone.
    TextStylingService::prepareDocument(doc, base);
    doc.setPlainText("aaa\nbbb\nccc\nddd");
    QTextCharFormat f;
    f.setProperty(attrs::blockquoteLevel, 2);
    // {0,14} ends inside "ddd", which is enough to include that paragraph whole.
    const auto paragraphs = TextStylingService::normalize(doc, {TextRange{0, 14}});
    ASSERT_EQ(paragraphs.size(), 4u);
    TextStylingService::applyStyledRanges(doc, paragraphs, {{TextRange{2, 8}, f}}, base);
    struct Case {
        int position;
        bool styled;
    };
    for (Case c : std::vector<Case>{{1, false}, {2, true}, {5, true}, {9, true}, {10, false}, {13, false}}) {
        QTextCursor cur(&doc);
        cur.setPosition(c.position + 1);
        EXPECT_EQ(cur.charFormat().hasProperty(attrs::blockquoteLevel), c.styled) << c.position;
    }
}

// With a family that is not installed Qt picks a substitute. The requested 13 pixels must stay,
// and the line height has to follow the metrics of the font in use: rounded up, plus the
// configured extra. It is a minimum rather than a fixed height, so a taller piece of text can
// still enlarge its line.
TEST(StylingPass, UnknownFontFallsBackAndKeepsTheLineHeightRule) {
    const auto base = TextStylingService::makeBaseFontAndStyle("No Such Family 42", 13, config(), Appearance::light);
    EXPECT_EQ(base.font.pixelSize(), 13);
    const QFontMetricsF m(base.font);
    EXPECT_DOUBLE_EQ(base.blockFormat.lineHeight(),
                     std::ceil(m.ascent() + m.descent() + m.leading()) + config().paragraph.lineHeightExtraSpacing);
    EXPECT_EQ(base.blockFormat.lineHeightType(), int(QTextBlockFormat::MinimumHeight));
}

// Colours every code line's first character and records the language asked for.
class RecordingHighlighter final : public markdown::SyntaxHighlighter {
public:
    // Returns one range over characters 0 to 2 of the whole code string, whatever the string
    // holds. The tests then find the known colour at the start of the code.
    std::optional<QList<QTextLayout::FormatRange>> highlight(const QString& code,
                                                             const std::optional<QString>& language) const override {
        codes.push_back(code);
        languages.push_back(language.value_or(QStringLiteral("<none>")));
        QTextLayout::FormatRange keyword;
        keyword.start = 0;
        keyword.length = 3;
        keyword.format.setForeground(QColor(0x123456));
        return QList{keyword};
    }
    QFont codeFont(double size) const override {
        return markdown::PlainTextSyntaxHighlighter::shared()->codeFont(size);
    }
    QColor backgroundColor() const override { return QColor(0xE6E2D6); }
    // Mutable because highlight() is const in the interface and still has to keep a record.
    mutable std::vector<QString> codes;
    mutable std::vector<QString> languages;
};

// The highlighter gets the code without its fences but with the line break of each line, the last
// one included. The language is the first word after the fence: "``` python extra" gives "python".
// A block whose closing fence ends the text, with no line feed after it, gives the same kind of
// code string.
TEST(CodeBlocks, ContentAndLanguageGoToTheHighlighter) {
    struct Case {
        const char* name;
        QString text;
        QString code;
        QString language;
    };
    const std::vector<Case> cases{
        {"with a language", "```swift\nlet a = 1\n```\n", "let a = 1\n", "swift"},
        {"info string words", "``` python extra\nfor x\n```\n", "for x\n", "python"},
        {"no language", "```\nabc\n```\n", "abc\n", "<none>"},
        {"language with symbols", "```c++\nint i;\n```", "int i;\n", "c++"},
        {"two lines keep their breaks", "```\na\nb\n```\n", "a\nb\n", "<none>"},
    };
    for (const Case& c : cases) {
        auto recorder = std::make_shared<RecordingHighlighter>();
        markdown::MarkdownEditorConfiguration cfg = config();
        cfg.services.syntaxHighlighter = recorder;
        QTextDocument doc;
        const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 13, cfg, Appearance::light);
        TextStylingService::styleDocument(doc, c.text, -1, cfg, base, Appearance::light);
        // One styling pass over one block must ask the highlighter exactly once. It is also what
        // makes the [0] below valid.
        ASSERT_EQ(recorder->codes.size(), 1u) << c.name;
        EXPECT_EQ(recorder->codes[0], c.code) << c.name;
        EXPECT_EQ(recorder->languages[0], c.language) << c.name;
        QTextCursor cur(&doc);
        cur.setPosition(int(doc.toPlainText().indexOf(c.code)) + 1);
        // The returned ranges count from the start of the code and have to be shifted to its place
        // in the document. An unshifted range would colour the opening fence instead of this first
        // character.
        EXPECT_EQ(cur.charFormat().foreground().color(), QColor(0x123456)) << c.name;
    }
}

// Depth is counted per line from its own ">" marks, so "> > two" is level 2 and the lazy line
// after it has none. Each level moves the text 18 further in, from 27 to 45. Lines inside a quote
// have no space below them, so the quote reads as one piece, and only its last line takes the body
// spacing.
TEST(Blockquotes, DepthLazyLinesAndTheLastLinesSpacing) {
    Note note("> one\n> > two\nlazy\n\nafter\n");
    EXPECT_EQ(note.formatAt(note.find("one")).intProperty(attrs::blockquoteLevel), 1);
    EXPECT_EQ(note.formatAt(note.find("two")).intProperty(attrs::blockquoteLevel), 2);
    EXPECT_FALSE(note.formatAt(note.find("lazy")).hasProperty(attrs::blockquoteLevel)) << "a lazy line is plain";
    EXPECT_EQ(note.blockAt(note.find("one")).bottomMargin(), 0);
    EXPECT_EQ(note.blockAt(note.find("one")).leftMargin(), 27);
    EXPECT_EQ(note.blockAt(note.find("two")).leftMargin(), 45);
    Note closing("> one\n> two\n\nafter\n");
    EXPECT_EQ(closing.blockAt(closing.find("one")).bottomMargin(), 0);
    EXPECT_EQ(closing.blockAt(closing.find("two")).bottomMargin(), closing.base.blockFormat.bottomMargin());
    EXPECT_FALSE(note.formatAt(note.find("after")).hasProperty(attrs::blockquoteLevel));
}

// Each finder answers for the line that holds the location and returns the marker's range in the
// whole text. The ends differ: a task marker still matches just past its box, so 5 gives {0,5},
// whereas the bullet range {2,2} no longer matches at 4. A rule takes in its line break if there
// is one: seven characters plus the break make {0,8}, while "___" at the end of the text gives
// {2,3}.
TEST(LinePrefixes, FindersAnswerAroundTheCaret) {
    enum Finder { bullet, task, rule };
    struct Case {
        const char* name;
        Finder finder;
        QString text;
        qsizetype location;
        std::optional<TextRange> expected;
    };
    const std::vector<Case> cases{
        {"task marker through box", task, "- [ ] buy", 0, TextRange{0, 5}},
        {"task just past the box", task, "- [x] done", 5, TextRange{0, 5}},
        {"task in its content", task, "- [ ] buy", 7, std::nullopt},
        {"ordered task with a dot", task, "1. [ ] x", 1, TextRange{0, 6}},
        {"ordered task with a paren is none", task, "1) [ ] x", 1, std::nullopt},
        {"bullet glyph task", task, "\u2022 [ ] x", 0, TextRange{0, 5}},
        {"indented bullet", bullet, "  * item", 2, TextRange{2, 2}},
        {"bullet blanks end it", bullet, "  * item", 4, std::nullopt},
        {"before the marker", bullet, "  * item", 1, std::nullopt},
        {"a task is no bullet", bullet, "- [ ] buy", 0, std::nullopt},
        {"second line", bullet, "text\n- b\n", 6, TextRange{5, 2}},
        {"stars rule", rule, "  ***  \nnext", 3, TextRange{0, 8}},
        {"two dashes", rule, "--", 0, std::nullopt},
        {"spaced dashes", rule, "- - -", 0, std::nullopt},
        {"underscores at the end", rule, "a\n___", 4, TextRange{2, 3}},
    };
    for (const Case& c : cases) {
        const QString text = c.text;
        const auto found = c.finder == bullet ? editor::LinePrefixes::bulletSyntaxRange(c.location, text)
                           : c.finder == task ? editor::LinePrefixes::taskSyntaxRange(c.location, text)
                                              : editor::LinePrefixes::hrLineRange(c.location, text);
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

// A link counts as unfinished when it is being typed at the end of the text, with or without a
// final line feed, or when closed brackets have no target, as in "[draft]" and "[draft]()". An
// open bracket on an earlier line is left alone. The text gets the incomplete colour and its
// brackets the muted one.
TEST(IncompleteLinks, UnfinishedSyntaxIsColouredAndFinishedIsNot) {
    QColor incomplete = config().theme.incompleteLink.resolve(Appearance::light);
    // Built with the same alpha conversion as a styled colour, because QColor comparison is exact
    // and includes the alpha.
    incomplete.setAlphaF(float(config().link.incompleteLinkAlpha));
    const QColor muted = config().theme.mutedText.resolve(Appearance::light);
    struct Case {
        const char* name;
        QString text;
        QString probe;
        std::optional<QColor> expected;  // nothing: not the incomplete colour
    };
    const std::vector<Case> cases{
        {"open bracket at the end", "see [draf", "draf", incomplete},
        {"its bracket", "see [draf", "[", muted},
        {"bracket text without url", "see [draft] now", "draft", incomplete},
        {"open url", "see [draft](exa", "draft", incomplete},
        {"complete link", "see [draft](example.com) now", "draft", std::nullopt},
        {"address as link text", "[https://a.example](b.example)", "https", std::nullopt},
        {"complete wiki link", "see [[Page]] now", "Page", std::nullopt},
        {"task box", "- [ ] buy", "[ ]", std::nullopt},
        {"in code", "see `[draf` x", "draf", std::nullopt},
        {"open on the last line, before a final line feed", "first\nsee [draf\n", "draf", incomplete},
        {"open url on the last line", "first\nsee [draft](exa", "draft", incomplete},
        {"open on an earlier line is not open to the end", "see [draf\nmore\n", "draf", std::nullopt},
        {"empty parentheses", "see [draft]() now", "draft", incomplete},
        {"their brackets", "see [draft]() now", "()", muted},
    };
    for (const Case& c : cases) {
        Note note(c.text);
        const QColor got = note.formatAt(note.find(c.probe)).foreground().color();
        if (c.expected)
            EXPECT_EQ(got, *c.expected) << c.name;
        else
            EXPECT_NE(got, incomplete) << c.name;
    }
}

// A resolver that knows "Ana" by name and "person:ana" by identifier, and
// counts what it is asked.
class PeopleResolver final : public markdown::WikiLinkResolver {
public:
    // Three answers are possible: found and existing, found but not existing, and unknown. Both
    // the name and the identifier of Ana lead to the same identifier, so the result alone does not
    // tell which was asked; the record of questions does.
    std::optional<markdown::WikiLinkResolution> resolve(const QString& name, TextRange) const override {
        asked.push_back(name);
        if (name == QLatin1String("Ana") || name == QLatin1String("person:ana"))
            return markdown::WikiLinkResolution{QStringLiteral("person:ana"), true};
        if (name == QLatin1String("Gone")) return markdown::WikiLinkResolution{QStringLiteral("person:gone"), false};
        return std::nullopt;
    }
    mutable std::vector<QString> asked;
};

// Only a resolution that exists becomes a link, with the identifier as its target. An unknown name
// and a person who no longer exists both get the disabled colour. With the caret inside the link
// the source is being edited, and the resolver is not asked.
TEST(WikiLinks, TheResolverDecidesBetweenALinkAndTheDisabledColour) {
    auto resolver = std::make_shared<PeopleResolver>();
    markdown::MarkdownEditorConfiguration cfg = config();
    cfg.services.wikiLinks = resolver;
    const QColor link = cfg.theme.link.resolve(Appearance::light);
    const QColor disabled = cfg.theme.disabledText.resolve(Appearance::light);
    struct Case {
        const char* name;
        QString text;
        qsizetype caret;
        QString probe;
        std::optional<QString> href;  // nothing: no link
        std::optional<QColor> colour;
        QString asked;  // what the resolver was asked; empty: nothing
    };
    const std::vector<Case> cases{
        {"a known name", "see [[Ana]] now", -1, "Ana", "person:ana", link, "Ana"},
        {"an identifier kept beside the text", "see [[Anna]] now", -1, "Anna", "person:ana", link, "person:ana"},
        {"nobody by that name", "see [[Nobody]] now", -1, "Nobody", std::nullopt, disabled, "Nobody"},
        {"a person who does not exist", "see [[Gone]] now", -1, "Gone", std::nullopt, disabled, "Gone"},
        {"caret in the link: not asked", "see [[Ana]] now", 7, "Ana", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // One resolver serves all the cases, so its record has to be emptied before each, or the
        // comparison at the end would see earlier questions.
        resolver->asked.clear();
        QTextDocument doc;
        const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 13, cfg, Appearance::light);
        // "Anna" is stored with the identifier of "Ana".
        const editor::LinkIDProvider stored = [&c](TextRange r) -> std::optional<QString> {
            if (c.text.mid(r.location, r.length) == QLatin1String("[[Anna]]")) return QStringLiteral("person:ana");
            return std::nullopt;
        };
        TextStylingService::styleDocument(doc, c.text, c.caret, cfg, base, Appearance::light, std::nullopt, stored);
        QTextCursor cur(&doc);
        cur.setPosition(int(c.text.indexOf(c.probe)) + 1);
        const QTextCharFormat f = cur.charFormat();
        if (c.text.contains(QLatin1String("Anna"))) {
            EXPECT_EQ(f.stringProperty(attrs::wikiLinkID), QStringLiteral("person:ana")) << c.name;
        }
        EXPECT_EQ(f.isAnchor(), c.href.has_value()) << c.name;
        if (c.href) {
            EXPECT_EQ(f.anchorHref(), *c.href) << c.name;
        }
        if (c.colour) {
            EXPECT_EQ(f.foreground().color(), *c.colour) << c.name;
        }
        // Compares the whole record, so a second question for the same link fails as well.
        EXPECT_EQ(resolver->asked, c.asked.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.asked})
            << c.name;
    }
}

// Strike-out and box follow the caret separately from each other's condition: a box is drawn for
// open and done tasks alike, the line through the text only for done ones. With the caret at 3,
// inside "[x]", both give way to the typed source.
TEST(Tasks, ADoneTaskIsStruckThroughToTheEndOfItsLine) {
    struct Case {
        const char* name;
        QString text;
        qsizetype caret;
        bool struck;
    };
    const std::vector<Case> cases{
        {"done", "- [x] paid\n", -1, true},
        {"done, capital X", "- [X] paid\n", -1, true},
        {"open", "- [ ] paid\n", -1, false},
        {"done, caret on its box: shown as typed", "- [x] paid\n", 3, false},
    };
    for (const Case& c : cases) {
        Note note(c.text, c.caret);
        const QTextCharFormat f = note.formatAt(note.find("paid"));
        EXPECT_EQ(f.fontStrikeOut(), c.struck) << c.name;
        EXPECT_EQ(f.hasProperty(attrs::strikethroughColor), c.struck) << c.name;
        EXPECT_EQ(note.formatAt(note.find("[")).hasProperty(attrs::taskCheckbox), c.caret < 0) << c.name;
    }
}

// Where list items' text starts: beside its marker, at the configured
// column, and wrapped lines under it; the drawn marker never reaches it.
TEST(ListGeometry, MarkersStandBesideTheirTextAtEveryZoomStep) {
    markdown::MarkdownEditorConfiguration notes = config();
    notes.lists = markdown::ListStyle{true, true, 24, 1, 2, 8.5, 5.5};
    const QString text = QStringLiteral("- bullet with enough words to wrap onto a second line of the column\n"
                                        "- [ ] task with enough words to wrap onto a second line of the column\n"
                                        "- [x] done\n"
                                        "1. one\n1. b\n1. c\n1. d\n1. e\n1. f\n1. g\n1. h\n1. i\n1. ten\n");
    // Sizes run from about 12 to about 28 pixels (16 * 1.1^-3 and 16 * 1.1^6). Marker widths grow
    // with the font while the configured distances stay fixed, so an overlap may appear at one
    // size only.
    for (int zoom = -3; zoom <= 6; ++zoom) {
        const double size = 16 * std::pow(1.1, zoom);
        QTextDocument doc;
        doc.setDocumentMargin(0);
        doc.setTextWidth(320);
        const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", size, notes, Appearance::light);
        TextStylingService::styleDocument(doc, text, -1, notes, base, Appearance::light);
        // The notes editor's insets: 16 on either side.
        QTextFrameFormat frame = doc.rootFrame()->frameFormat();
        frame.setLeftMargin(16);
        frame.setRightMargin(16);
        doc.rootFrame()->setFrameFormat(frame);
        // Changing the frame makes the earlier layout out of date, so it is computed again before
        // positions are read.
        doc.documentLayout()->documentSize();
        const QFontMetricsF m(base.font);
        // The expected start of the text: the left inset, the configured 8.5 before the marker,
        // the width of "- " in the body font and the configured 5.5 after it. Bullets and tasks
        // share this column, although the source of a task marker is longer.
        const double column = 16 + 8.5 + m.horizontalAdvance(QStringLiteral("- ")) + 5.5;
        const auto x = [&](const QString& probe) {
            return MarkdownDecorationPainter::drawPosition(doc, doc.toPlainText().indexOf(probe))->x;
        };
        const QString z = QStringLiteral("zoom %1: ").arg(zoom);
        EXPECT_NEAR(x("bullet"), column, 0.6) << z.toStdString() << "bullet text";
        EXPECT_NEAR(x("task"), column, 0.6) << z.toStdString() << "task text";
        // Wrapped lines start under the text.
        for (const char* item : {"bullet", "task"}) {
            const QTextBlock b = doc.findBlock(int(doc.toPlainText().indexOf(item)));
            // A precondition of the check that follows: without a second line there is no hanging
            // indent to measure.
            ASSERT_GE(b.layout()->lineCount(), 2) << z.toStdString() << item;
            const QTextLine second = b.layout()->lineAt(1);
            // The x of a line counts from its own paragraph's layout, so the position of the
            // layout is added to compare it with a document coordinate. The 0.6 allows for
            // rounding of less than a pixel.
            EXPECT_NEAR(b.layout()->position().x() + second.x(), x(item), 0.6) << z.toStdString() << item;
        }
        // The bullet's marker, the box and the drawn numbers end before their text.
        const qsizetype dash = text.indexOf("- bullet");
        const auto marker = MarkdownDecorationPainter::drawPosition(doc, dash);
        EXPECT_LT(marker->x + m.horizontalAdvance(QStringLiteral("-")), x("bullet") - 1) << z.toStdString();
        const double s = editor::TaskCheckboxGeometry::size(base.font);
        const auto box = MarkdownDecorationPainter::drawPosition(doc, text.indexOf("[ ]"));
        // The box is drawn to the left of its source, from x - s - 4 to x - 4. At large sizes it
        // could slide out of the editor on one side or into the text on the other; these two
        // checks bound it.
        EXPECT_GE(box->x - s - 4, 0) << z.toStdString() << "the box inside the editor";
        EXPECT_LE(box->x - 4, x("task")) << z.toStdString() << "the box before its text";
        // The tenth item of the list is typed "1." but shows "10.", one digit wider than the
        // source that makes room for it. This is the tightest case for a drawn number, so its
        // width is measured from the text that is shown.
        const qsizetype ten = text.indexOf("1. ten");
        const auto number = MarkdownDecorationPainter::drawPosition(doc, ten);
        EXPECT_LE(number->x + m.horizontalAdvance(QStringLiteral("10.")) + 1.5, x("ten"))
            << z.toStdString() << "a renumbered 10. clear of its text";
        EXPECT_LE(MarkdownDecorationPainter::drawPosition(doc, text.indexOf("1. one"))->x +
                      m.horizontalAdvance(QStringLiteral("1.")) + 1.5,
                  x("one"))
            << z.toStdString();
    }
}

// A closing fence followed by a line feed leaves an empty paragraph after the block. It has no
// characters to carry a format, so its look comes from the separator before it, which belongs to
// the code. If the code font or background leaked there, the next typed text would start out
// looking like code.
TEST(StylingPass, EmptyLastLineKeepsTheBodyLook) {
    Note note("```\ncode\n```\n");
    const QTextBlock last = note.document.lastBlock();
    // Length 1 means that the block holds nothing but its separator.
    ASSERT_EQ(last.length(), 1);
    EXPECT_EQ(last.charFormat().font().family(), note.base.font.family());
    EXPECT_FALSE(last.charFormat().hasProperty(QTextFormat::BackgroundBrush));
    TextStylingService::restyle(note.document, {TextRange{0, 4}}, 2, config(), note.base, Appearance::light);
    EXPECT_FALSE(note.document.lastBlock().charFormat().hasProperty(QTextFormat::BackgroundBrush));
}

// Setting new text in a used document can pick up the format left at its start, here a bold
// heading. The new note has to begin from the base, and replacing the old one must not be
// something the user can undo.
TEST(StylingPass, ANewNoteReplacesTheOldOneInTheBodyFont) {
    Note note("# Old heading\nold text\n");
    TextStylingService::styleDocument(note.document, "new text\n", -1, config(), note.base, Appearance::light);
    EXPECT_EQ(note.document.toPlainText(), "new text\n");
    EXPECT_EQ(note.document.defaultFont(), note.base.font);
    EXPECT_EQ(note.formatAt(0).fontWeight(), note.base.charFormat.fontWeight());
    EXPECT_FALSE(note.document.isUndoAvailable());
}

TEST(LayoutBridge, RangesAndRectangles) {
    Note note("first line\nsecond line\n", -1, 13, 400);
    const editor::LayoutBridge bridge(note.document);
    EXPECT_EQ(bridge.textRange({0, 5}), std::optional(std::pair{0, 5}));
    // {20,10} would end at 30 in a text of 23 characters. A range that only partly fits is
    // refused, not shortened.
    EXPECT_FALSE(bridge.textRange({20, 10}));
    EXPECT_FALSE(bridge.textRange({-1, 2}));
    const QRectF one = bridge.boundingRect({0, 5});
    EXPECT_GT(one.width(), 20);
    // Offsets 6 to 15 begin on the first line and end on the second, so the rectangle must enclose
    // parts of both and be clearly taller than that of one line.
    const QRectF both = bridge.boundingRect({6, 10});  // "line\nsecon"
    EXPECT_GT(both.height(), one.height() * 1.5) << "spans two lines";
    EXPECT_TRUE(bridge.boundingRect({100, 1}).isNull());
}

// The painter's pictures, probed where the layout says a decoration is.
class PainterProbe : public ::testing::Test {
protected:
    // Paints the whole note on a white page as wide as its text width. Positions in the document
    // are then also pixel positions in the image, which lets the tests probe where the layout puts
    // something. Selections are optional and go to the painter's context.
    QImage render(Note& note, std::vector<TextRange> selections = {}) {
        const QSizeF size = note.document.documentLayout()->documentSize();
        QImage image(QSize(int(std::ceil(note.document.textWidth())), int(std::ceil(size.height()))),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        MarkdownDecorationPainter::Context ctx{config(), note.base.font, Appearance::light, std::move(selections)};
        const QRectF all(QPointF(0, 0), QSizeF(image.size()));
        MarkdownDecorationPainter::paintDocument(p, note.document, all, ctx);
        return image;
    }
    // A grey level under 160 counts as ink. The limit is generous because smoothing blends thin
    // shapes with the white page.
    static bool dark(const QImage& image, double x, double y) {
        return qGray(image.pixel(int(std::floor(x)), int(std::floor(y)))) < 160;
    }
    // Demands pure white, so even a faint smoothed edge counts as painted. Negated, it finds ink
    // of whatever colour; use dark() where the ink has to be strong.
    static bool white(const QImage& image, double x, double y) {
        return image.pixel(int(std::floor(x)), int(std::floor(y))) == qRgb(255, 255, 255);
    }
};

TEST_F(PainterProbe, BulletsDiscAndRing) {
    Note note("- top\n  - nested\n", -1, 12);
    const QImage image = render(note);
    const QFontMetricsF m(note.base.font);
    const auto disc = MarkdownDecorationPainter::drawPosition(note.document, note.find("-"));
    ASSERT_TRUE(disc);
    const double w = m.horizontalAdvance("-");
    const double cx = disc->x + w / 2, cy = disc->baselineY - m.capHeight() / 2;
    EXPECT_TRUE(dark(image, cx, cy)) << "disc centre";
    EXPECT_TRUE(white(image, cx + 12 * 0.34 / 2 + 1.5, cy)) << "past the disc";

    const auto ring = MarkdownDecorationPainter::drawPosition(note.document, note.find("- nested"));
    ASSERT_TRUE(ring);
    const double rx = ring->x + w / 2, ry = ring->baselineY - m.capHeight() / 2;
    EXPECT_FALSE(dark(image, rx, ry)) << "a ring is hollow";
    EXPECT_TRUE(dark(image, rx - 12 * 0.36 / 2 + 0.5, ry) || dark(image, rx - 12 * 0.36 / 2 + 1, ry)) << "ring edge";
}

// Paints only a strip of 60 pixels around the last of 80 items, as an editor scrolled to the
// bottom would. The way the painter limits its work to the clip must not lose paragraphs that lie
// far from the start.
TEST_F(PainterProbe, AClipFarDownTheNoteStillGetsItsDecorations) {
    QString text;
    for (int i = 0; i < 80; ++i) text += QStringLiteral("- item %1\n").arg(i);
    Note note(text, -1, 12);
    const auto last = MarkdownDecorationPainter::drawPosition(note.document, note.find("- item 79"));
    ASSERT_TRUE(last);
    QImage image(int(note.document.textWidth()), int(note.document.size().height()),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    const QRectF clip(0, last->baselineY - 40, image.width(), 60);
    // paintOver is the only thing that draws on this image, so the dark spot below can come from
    // nothing but the decoration.
    MarkdownDecorationPainter::paintOver(p, note.document, clip, {config(), note.base.font, Appearance::light});
    p.end();
    const double w = QFontMetricsF(note.base.font).horizontalAdvance("-");
    EXPECT_TRUE(dark(image, last->x + w / 2, last->baselineY - QFontMetricsF(note.base.font).capHeight() / 2));
}

// The two pictures must differ when the selection covers the marker; what exactly is drawn instead
// is not compared.
TEST_F(PainterProbe, SelectedBulletShowsItsSource) {
    Note note("- top\n", -1, 12);
    const QImage plain = render(note);
    const QImage selected = render(note, {TextRange{0, 3}});
    EXPECT_NE(plain, selected);
}

TEST_F(PainterProbe, CheckboxRuleAndQuoteBars) {
    Note note("- [ ] task\n\n---\n\n> > > deep\n", -1, 13);
    const QImage image = render(note);
    const auto box = MarkdownDecorationPainter::drawPosition(note.document, note.find("[ ]"));
    ASSERT_TRUE(box);
    const double s = editor::TaskCheckboxGeometry::size(note.base.font);
    // The outline or its smoothing may fall on different pixels, so one inked pixel anywhere
    // across the width of the box is enough.
    bool inked = false;
    for (double x = box->x - s - 4; x < box->x - 4; x += 1)
        inked = inked || !white(image, x, box->baselineY - note.base.lineHeight / 3);
    EXPECT_TRUE(inked) << "box left of the run";
    EXPECT_TRUE(white(image, box->x - s - 4 - 3, box->baselineY - 4)) << "nothing further left";

    // The rule: one pixel row across the column, centred on its line.
    const QTextBlock ruleBlock = note.document.findBlock(int(note.find("---")));
    const QRectF ruleRect = note.document.documentLayout()->blockBoundingRect(ruleBlock);
    const QTextLine line = ruleBlock.layout()->lineAt(0);
    const double ruleY = ruleBlock.layout()->position().y() + line.y() + line.height() * 0.5;
    int rows = 0;
    // Counts the inked rows in a single pixel column at x = 200, the middle of the page and away
    // from the ends of the rule. A line placed between two pixel rows would be smoothed over both
    // and give 2, so the rule has to sit exactly on the pixel grid.
    for (int y = int(ruleRect.top()); y < int(ruleRect.bottom()); ++y) rows += !white(image, 200, y);
    EXPECT_EQ(rows, 1);
    // The middle of the line may fall on a pixel border, and the rule may then lie in the row on
    // either side of it.
    EXPECT_FALSE(white(image, 200, ruleY - 0.5) && white(image, 200, ruleY + 0.5));

    // Three bars, 3 wide, 18 apart, from 4.5 past the column's edge.
    const auto quote = MarkdownDecorationPainter::drawPosition(note.document, note.find("deep"));
    ASSERT_TRUE(quote);
    const double left = MarkdownDecorationPainter::containerLeft(note.document);
    for (double bar : {4.5, 22.5, 40.5}) {
        // Adding 1.5 hits the middle of a bar 3 wide. Adding 9 lands in the gap, which reaches
        // from 3 to 18 after the start of the bar, so bars that are too wide or filled in between
        // fail.
        EXPECT_FALSE(white(image, left + bar + 1.5, quote->baselineY - 3)) << bar;
        EXPECT_TRUE(white(image, left + bar + 9, quote->baselineY - 3)) << "gap after " << bar;
    }
}

// Qt draws its strike-out in the colour of the text. When the theme asks for a different colour,
// Qt's own line has to be off and the painter draws it, or two lines would lie on top of each
// other. When both colours are equal, Qt's line is enough.
TEST_F(PainterProbe, StrikeOutInItsOwnColourIsDrawnByThePainter) {
    markdown::MarkdownEditorConfiguration red = config();
    red.extensions = {std::make_shared<markdown::StrikethroughExtension>()};
    red.theme.strikethroughColor = markdown::ThemeColor(QColor(0xFF0000));
    struct Case {
        const markdown::MarkdownEditorConfiguration* cfg;
        bool qtStrikes;
        bool redLine;
    };
    // Copied after the extension is set, so the two configurations differ in the strike-out colour
    // alone.
    markdown::MarkdownEditorConfiguration plain = red;
    plain.theme.strikethroughColor = plain.theme.bodyText;
    for (const Case& c : std::vector<Case>{{&red, false, true}, {&plain, true, false}}) {
        QTextDocument doc;
        doc.setTextWidth(300);
        const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 16, *c.cfg, Appearance::light);
        TextStylingService::styleDocument(doc, "a ~~struck words~~ b\n", -1, *c.cfg, base, Appearance::light);
        QTextCursor cur(&doc);
        cur.setPosition(int(doc.toPlainText().indexOf("struck")) + 1);
        EXPECT_EQ(cur.charFormat().fontStrikeOut(), c.qtStrikes);
        QImage image(300, int(doc.size().height()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        MarkdownDecorationPainter::paintDocument(p, doc, QRectF(image.rect()), {*c.cfg, base.font, Appearance::light});
        p.end();
        bool red = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) red = red || image.pixel(x, y) == qRgb(255, 0, 0);
        EXPECT_EQ(red, c.redLine);
    }
}

// The band must reach both edges of the column, not just lie behind the characters, so it is
// probed close to the left and right ends where "code" has no text. A blank line within the block
// is part of the band, while the empty paragraph after the closing fence stays white.
TEST_F(PainterProbe, CodeBandSpansTheColumnAndStopsAboveTheEmptyLastLine) {
    Note note("```\ncode\n\nmore\n```\n", -1, 13);
    const QImage image = render(note);
    const QColor band = config().services.syntaxHighlighter->backgroundColor();
    const QTextBlock code = note.document.findBlock(int(note.find("code")));
    const QRectF r = note.document.documentLayout()->blockBoundingRect(code);
    const double left = MarkdownDecorationPainter::containerLeft(note.document);
    const double right = left + MarkdownDecorationPainter::containerWidth(note.document);
    EXPECT_EQ(QColor(image.pixel(int(left + 1), int(r.center().y()))), band);
    EXPECT_EQ(QColor(image.pixel(int(right - 2), int(r.center().y()))), band);
    const QRectF blank = note.document.documentLayout()->blockBoundingRect(code.next());
    EXPECT_EQ(QColor(image.pixel(int(left + 1), int(blank.center().y()))), band) << "a blank line inside";
    const QTextBlock last = note.document.lastBlock();
    ASSERT_EQ(last.length(), 1);
    const QRectF lr = note.document.documentLayout()->blockBoundingRect(last);
    EXPECT_TRUE(white(image, left + 1, lr.center().y()));
}

// The area to repaint covers whole paragraphs over the full width, since decorations such as bands
// and rules extend beyond the text. {4,1} meets "two" only. {4,6} ends at 10, inside "three", so
// its bottom is that of the next paragraph.
TEST(RenderingSurface, ChangedBlocksAcrossTheWholeWidth) {
    Note note("one\ntwo\nthree\n", -1, 13, 300);
    const auto* layout = note.document.documentLayout();
    const QTextBlock two = note.document.findBlock(int(note.find("two")));
    const QRectF r = MarkdownDecorationPainter::renderingSurfaceBounds(note.document, {two.position(), 1});
    EXPECT_EQ(r.left(), 0);
    EXPECT_GE(r.width(), 300);
    EXPECT_EQ(r.top(), layout->blockBoundingRect(two).top());
    EXPECT_EQ(r.bottom(), layout->blockBoundingRect(two).bottom());
    const QRectF both = MarkdownDecorationPainter::renderingSurfaceBounds(note.document, {two.position(), 6});
    EXPECT_EQ(both.bottom(), layout->blockBoundingRect(two.next()).bottom());
}

// The comparison tolerates small differences per channel, so a colour that was rounded on its way
// through a document is still recognised: 0.02 matches and 0.035 does not. The probe has an alpha
// of 0.3, which shows that transparency plays no part.
TEST(CodeBackground, MatchesWithinThreeHundredths) {
    const QColor ref = config().services.syntaxHighlighter->backgroundColor().toRgb();
    struct Case {
        double dr;
        bool match;
    };
    for (Case c : std::vector<Case>{{0.0, true}, {0.02, true}, {0.035, false}}) {
        // Red is moved towards the farther end of its range, so the clamp cannot swallow the
        // difference and turn a mismatch into a match.
        QColor probe = QColor::fromRgbF(float(std::clamp(ref.redF() + (ref.redF() > 0.5 ? -c.dr : c.dr), 0.0, 1.0)),
                                        ref.greenF(), ref.blueF(), 0.3f);
        EXPECT_EQ(MarkdownDecorationPainter::isCodeBlockBackgroundColor(probe, config()), c.match) << c.dr;
    }
}

// A broad check that a complete note lays out and paints in light and dark without naming single
// pixels. The appearance has to be passed consistently to the highlighter, the base, the styling
// and the painter, because each resolves its own colours from it.
TEST(Look, FixtureNoteRendersInBothAppearances) {
    QFile file(QStringLiteral(QUILLMERE_TEST_DIR "/fixtures/live-preview.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        markdown::MarkdownEditorConfiguration look = config();
        look.services.syntaxHighlighter =
            std::make_shared<editor::CodeBandHighlighter>(core::theme::palette::surface.resolve(appearance));
        QTextDocument doc;
        doc.setDocumentMargin(16);
        doc.setTextWidth(560);
        const auto base = TextStylingService::makeBaseFontAndStyle("DejaVu Sans", 14, look, appearance);
        TextStylingService::styleDocument(doc, text, -1, look, base, appearance);
        const QSizeF size = doc.documentLayout()->documentSize();
        QImage image(QSize(560, int(std::ceil(size.height()))), QImage::Format_ARGB32_Premultiplied);
        const QColor page = appearance == Appearance::dark ? QColor(0x1E1D1A) : QColor(0xF2F0EB);
        image.fill(page);
        QPainter p(&image);
        MarkdownDecorationPainter::Context ctx{look, base.font, appearance};
        const QRectF all(QPointF(0, 0), QSizeF(image.size()));
        MarkdownDecorationPainter::paintDocument(p, doc, all, ctx);
        p.end();
        EXPECT_GT(image.height(), 300);
        int inked = 0;
        // Samples each third pixel both ways, about a ninth of the image. With more than 300 rows
        // that is over 18,000 samples, so 500 differing from the page is a low bar that an empty
        // or nearly empty picture still misses.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) inked += QColor(image.pixel(x, y)) != page;
        EXPECT_GT(inked, 500);
        // When this environment variable names a folder, the two pictures are saved there for
        // looking at by eye. Nothing is written otherwise, and no expectation depends on it.
        if (const QByteArray out = qgetenv("QUILLMERE_EDITOR_LOOK_DIR"); !out.isEmpty())
            image.save(QString::fromUtf8(out) +
                       (appearance == Appearance::dark ? "/live-preview-dark.png" : "/live-preview-light.png"));
    }
}

}  // namespace
