// The note body: one text block per note line, spaced and indented by the
// zoom, inline Markdown as character formats (never markup), only web and
// mail links opening, a refused line shown as written, text that grows
// rebuilt to the same document as a fresh one, and colours of the appearance
// in force when it paints.
#include "core/Settings.h"
#include "core/ThemePreference.h"
#include "markdown/HTMLEscape.h"
#include "markdown/MarkdownHTML.h"
#include "support/PrintQString.h"
#include "ui/common/Appearance.h"
#include "ui/common/Look.h"
#include "ui/common/NoteBodyView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using ui::common::NoteBodyView;
using Kind = llm::NoteBody::Block::Kind;

// The document has one block per note line, so n is also the line's number in the note, counted
// from 0. A number past the end gives an invalid block, which is why tests that read several
// blocks assert the block count first.
QTextBlock noteBlock(const NoteBodyView& view, int n) { return view.document()->findBlockByNumber(n); }

// The top of a block's first line and the bottom of its last, in the view.
double blockTop(const QTextBlock& b) { return b.layout()->position().y(); }
// A text line's y is relative to its block's layout, so the layout's position is added. The block
// must already be laid out with at least one line. Margins below the block are not included, so
// the distance to the next blockTop is the visible gap.
double blockBottom(const QTextBlock& b) {
    const QTextLayout* l = b.layout();
    const QTextLine last = l->lineAt(l->lineCount() - 1);
    return l->position().y() + last.y() + last.height();
}
// The left edge of the text column: where a paragraph's text starts.
double columnLeft(const QTextDocument& doc) { return doc.firstBlock().layout()->position().x(); }
// Where the character at `offset` in the block starts, counted from the text column.
double columnX(const QTextBlock& b, int offset) {
    // cursorToX counts from the block's layout, not from the view. Adding the layout's position
    // and taking off the column's left edge makes values from different blocks comparable.
    const QTextLayout* l = b.layout();
    const QTextLine line = l->lineForTextPosition(offset);
    return line.cursorToX(offset) + l->position().x() - columnLeft(*b.document());
}
// The position counts from the start of the document, not of a block, so callers that mean a
// block's first character pass its position().
QTextCharFormat formatAt(const NoteBodyView& view, int position) {
    QTextCursor c(view.document());
    c.setPosition(position + 1);  // the format of the character before the cursor
    return c.charFormat();
}

// Puts the view in a window that is really shown, because line positions, cursor rectangles and
// grabbed images need a finished layout at a known width.
struct ShownBody {
    QWidget page;
    // Created without a parent; adding it to the column makes page its parent, and page then
    // deletes it.
    NoteBodyView* view = new NoteBodyView;
    explicit ShownBody(const QString& text, double zoom = 1.0, int width = 360) {
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        // The stretch takes up the spare part of the 2000 pixel page, so the view is left at the
        // height it asks for.
        column->addStretch(1);
        view->setZoom(zoom);
        view->setText(text);
        page.resize(width, 2000);
        page.show();
        // An EXPECT, since the fatal assertions return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
};

TEST(NoteBodyView, BlocksAreSpacedAndIndentedByTheZoom) {
    const QString text = QStringLiteral(
        "Intro line\n# Plan\n- first item\n  - second level item that is long enough to wrap onto another line of "
        "the column\n3. numbered\n# Next");
    // The second zoom shows that the distances scale: the 30 above a heading becomes 45, and the
    // 10 below it 15.
    for (const double z : {1.0, 1.5}) {
        SCOPED_TRACE(z);
        ShownBody shown(text, z);
        const NoteBodyView& view = *shown.view;
        ASSERT_EQ(view.document()->blockCount(), 6);
        // The numbered line has the kind bullet too; its marker is what tells it apart.
        const Kind kinds[] = {Kind::paragraph, Kind::header, Kind::bullet, Kind::bullet, Kind::bullet, Kind::header};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(ui::common::NoteBodyDocument::kindOf(noteBlock(view, i)), kinds[i]);

        // The first block gets no space above it, so the text starts at the very top of the view.
        EXPECT_DOUBLE_EQ(blockTop(noteBlock(view, 0)), 0);
        EXPECT_NEAR(blockTop(noteBlock(view, 1)) - blockBottom(noteBlock(view, 0)), 30 * z, 0.01);
        EXPECT_NEAR(blockTop(noteBlock(view, 2)) - blockBottom(noteBlock(view, 1)), 10 * z, 0.01);
        EXPECT_NEAR(blockTop(noteBlock(view, 5)) - blockBottom(noteBlock(view, 4)), 30 * z, 0.01);

        // Marker and tab first, then the item's text in its own column, its
        // wrapped lines under its first.
        EXPECT_NEAR(columnX(noteBlock(view, 2), 0), 6 * z, 0.01);
        // Offset 0 is the marker, 1 the tab and 2 the first letter. At zoom 1 the marker starts at
        // 6 and the text at 17, at zoom 1.5 at 9 and 25.5.
        EXPECT_NEAR(columnX(noteBlock(view, 2), 2), 6 * z + 11 * z, 0.01);
        const QTextBlock second = noteBlock(view, 3);
        // The second level adds 14.5 to both columns: at zoom 1 the marker stands at 20.5 and the
        // text at 31.5.
        EXPECT_NEAR(columnX(second, 0), (14.5 + 6) * z, 0.01);
        EXPECT_NEAR(columnX(second, 2), (14.5 + 6) * z + 11 * z, 0.01);
        ASSERT_GT(second.layout()->lineCount(), 1);
        EXPECT_NEAR(second.layout()->lineAt(1).x(), (14.5 + 6) * z + 11 * z, 0.01);
        // A number wider than the slot pushes its text on rather than overlapping it.
        const QTextBlock numbered = noteBlock(view, 4);
        // The marker is two characters here, so the text starts at offset 3 instead of 2.
        EXPECT_EQ(numbered.text(), QStringLiteral("3.\tnumbered"));
        EXPECT_GE(columnX(numbered, 3), 6 * z + 11 * z - 0.01);

        // Each "#" lies left of its heading's text, inside the view, and is not text.
        const std::vector<QRectF> marks = view.headingMarks();
        // Two headings, blocks 1 and 5, so two marks, the first belonging to block 1. The count is
        // asserted because marks[0] is read below.
        ASSERT_EQ(marks.size(), 2u);
        const double textLeft = columnLeft(*view.document());
        // The gutter is the room left of the text column. It has to be at least 21 times the zoom,
        // or the marks would start outside the view.
        EXPECT_DOUBLE_EQ(textLeft, view.gutter());
        for (const QRectF& mark : marks) {
            EXPECT_NEAR(mark.left(), textLeft - 21 * z, 0.01);
            EXPECT_LT(mark.right(), textLeft);
            EXPECT_GE(mark.left(), 0);
        }
        EXPECT_NEAR(marks[0].top(), blockTop(noteBlock(view, 1)), 2 * z);
        EXPECT_EQ(noteBlock(view, 1).text(), QStringLiteral("Plan"));

        // Fonts: 16z, headings semibold; markers 8.5z.
        EXPECT_EQ(formatAt(view, noteBlock(view, 0).position()).font().pixelSize(), qRound(16 * z));
        EXPECT_EQ(formatAt(view, noteBlock(view, 1).position()).font().weight(), QFont::DemiBold);
        // Pixel sizes are whole numbers, so the expected value is rounded the same way: 8.5 gives
        // 9 at zoom 1, and 12.75 gives 13 at zoom 1.5.
        EXPECT_EQ(formatAt(view, noteBlock(view, 2).position()).font().pixelSize(), qRound(8.5 * z));
        // The marker tells the level: a filled circle for the first, a hollow one for the second.
        EXPECT_EQ(noteBlock(view, 2).text().left(1), QStringLiteral("\u25CF"));
        EXPECT_EQ(noteBlock(view, 3).text().left(1), QStringLiteral("\u25CB"));

        // The view is as tall as its text, and taller when narrower.
        EXPECT_NEAR(view.height(), blockBottom(noteBlock(view, 5)), 1.0);
        EXPECT_NEAR(view.document()->size().height(), blockBottom(noteBlock(view, 5)), 1.0);
        // The view must not scroll by itself; its height already covers the whole text.
        EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
        EXPECT_GT(view.heightForWidth(160), view.heightForWidth(360));
        // Asked about another width, it still paints at its own.
        view.heightForWidth(200);
        // repaint paints at once instead of waiting for the event loop, so the document's width
        // can be read on the next line. If the width tried by heightForWidth(200) stayed in the
        // document, the text would be painted wrapped for 200.
        shown.view->repaint();
        EXPECT_EQ(view.document()->textWidth(), view.viewport()->width());
    }
}

// A bullet's dot is smaller than the text: it stands in the middle of the
// lowercase letters, not on the baseline.
TEST(NoteBodyView, BulletDotsStandMidwayUpTheLowercaseLetters) {
    for (const double z : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(z);
        ShownBody shown(QStringLiteral("- xxxx\n  - xxxx"), z);
        // Positions in the view are used below as pixel positions in this image, which holds while
        // one view unit is one image pixel.
        const QImage image = shown.view->grab().toImage();
        // The top right corner lies beyond the end of these short lines, so its pixel gives the
        // background colour.
        const QRgb background = image.pixel(image.width() - 1, 0);
        // The rows with ink between two columns of the view, inside one block.
        const auto inkCentre = [&](const QTextBlock& block, double from, double to) {
            const double top = blockTop(block), bottom = blockBottom(block);
            int first = -1, last = -1;
            for (int y = int(top); y < int(std::ceil(bottom)) && y < image.height(); ++y)
                for (int x = int(from); x < int(to); ++x)
                    if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 60) {
                        // The first inked pixel settles a row, so the rest of it is skipped. The
                        // grey difference must exceed 60 of 255, which keeps faint smoothed edges
                        // from widening the measured band.
                        if (first < 0) first = y;
                        last = y;
                        break;
                    }
            // Without ink both rows stay at -1 and the centre would look like a number. It is an
            // EXPECT because the lambda returns a value, which rules out the fatal form.
            EXPECT_GE(first, 0) << "no ink";
            return (first + last) / 2.0;
        };
        // columnX counts from the text column, so its left edge is added back to get columns of
        // the image.
        const double left = columnLeft(*shown.view->document());
        for (const int n : {0, 1}) {
            const QTextBlock block = noteBlock(*shown.view, n);
            // Offsets 0 to 1 enclose the marker and 2 to 6 the four letters. An x has no part
            // above or below the lowercase height, so the centre of its ink is the middle of that
            // height.
            const double dot = inkCentre(block, left + columnX(block, 0), left + columnX(block, 1));
            const double letters = inkCentre(block, left + columnX(block, 2), left + columnX(block, 6));
            EXPECT_NEAR(dot, letters, 1.0) << "block " << n;
        }
    }
}

TEST(NoteBodyView, InlineMarkdownBecomesFormatsAndMarkupStaysText) {
    // The probe is looked up by its first occurrence in the shown text, so it must first appear at
    // the place whose format is meant.
    struct Case {
        const char* line;
        const char* shown;  // the block's text
        const char* probe;  // a piece of the shown text whose format is checked
        std::function<bool(const QTextCharFormat&)> looks;
    };
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // A refused link or an image keeps its words and loses the rest: the file and javascript links
    // show a plain x, and the picture shows its alternative text, cat.
    const Case cases[] = {
        {"a **b** c", "a b c", "b", [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Bold; }},
        {"an *i* c", "an i c", "i", [](const QTextCharFormat& f) { return f.fontItalic(); }},
        {"x `c` y", "x c y", "c",
         [&](const QTextCharFormat& f) {
             return f.fontFixedPitch() && f.fontFamilies().toStringList() == QStringList{fixedFamily};
         }},
        {"~~gone~~ here", "gone here", "gone", [](const QTextCharFormat& f) { return f.fontStrikeOut(); }},
        {"see [x](https://e.org) now", "see x now", "x",
         [](const QTextCharFormat& f) { return f.isAnchor() && f.anchorHref() == u"https://e.org"; }},
        {"mail [me](mailto:a@e.org)", "mail me", "me", [](const QTextCharFormat& f) { return f.isAnchor(); }},
        {"read [x](file:///etc/passwd)", "read x", "x", [](const QTextCharFormat& f) { return !f.isAnchor(); }},
        {"run [x](javascript:alert(1))", "run x", "x", [](const QTextCharFormat& f) { return !f.isAnchor(); }},
        {"<b>x</b> &amp;", "<b>x</b> &amp;", "x",
         [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Normal; }},
        {"[[Ana Lee]] and \\*no\\* and ![cat](c.png) and $x^2$", "[[Ana Lee]] and *no* and cat and $x^2$", "Ana",
         [](const QTextCharFormat& f) { return !f.isAnchor(); }},
        {"spaces   kept\tas written", "spaces   kept\tas written", "kept",
         [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Normal; }},
        {"**[bold link](http://e.org)**", "bold link", "link",
         [](const QTextCharFormat& f) { return f.isAnchor() && f.fontWeight() == QFont::Bold; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new view for each case keeps formats from leaking between them. It is never shown,
        // since setText alone builds the document.
        NoteBodyView view;
        view.setText(QString::fromUtf8(c.line));
        ASSERT_EQ(view.document()->blockCount(), 1);
        EXPECT_EQ(view.document()->toPlainText(), QString::fromUtf8(c.shown));
        const int at = view.document()->toPlainText().indexOf(QString::fromUtf8(c.probe));
        ASSERT_GE(at, 0);
        EXPECT_TRUE(c.looks(formatAt(view, at)));
    }
    // Markup in a heading or an item stays text too; a carriage return inside a
    // line does not start another block.
    NoteBodyView view;
    // Qt starts a new block at U+2029 and at a carriage return when such text is inserted as it
    // is. The three lines must therefore give three blocks, not five.
    view.setText(QStringLiteral("# <i>t</i>\n- <a href=\"x\">y</a>\nl\u2029m\rn"));
    EXPECT_EQ(view.document()->blockCount(), 3);
    EXPECT_EQ(noteBlock(view, 0).text(), QStringLiteral("<i>t</i>"));
    // Only the end is compared, because the item's block begins with its marker and a tab.
    EXPECT_TRUE(noteBlock(view, 1).text().endsWith(QStringLiteral("<a href=\"x\">y</a>")));
}

// The view's one line written in the rich copy's markup: each fragment's text
// escaped, wrapped from the inside out in code, em, strong and del, and
// fragments of one link inside one anchor.
QString lineAsCopyMarkup(const QTextBlock& block) {
    // Collected first because deciding where an anchor opens and closes needs the fragments on
    // both sides.
    std::vector<QTextFragment> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it) fragments.push_back(it.fragment());
    QString out;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const QTextCharFormat f = fragments[i].charFormat();
        const QString link = f.isAnchor() ? f.anchorHref() : QString();
        const auto linkOf = [&](std::size_t n) {
            const QTextCharFormat g = fragments[n].charFormat();
            return g.isAnchor() ? g.anchorHref() : QString();
        };
        // In "[the *site*](…)" the words "the " and "site" are two fragments with the same
        // address. The anchor opens before the first and closes after the second, so the link is
        // not split in two.
        if (!link.isEmpty() && (i == 0 || linkOf(i - 1) != link))
            out += QStringLiteral("<a href=\"") + markdown::escapedHTML(link) + QStringLiteral("\">");
        // The tags open in the order del, strong, em, code and close in reverse below, so they
        // nest properly. The two sequences have to be changed together.
        if (f.fontStrikeOut()) out += QStringLiteral("<del>");
        if (f.fontWeight() == QFont::Bold) out += QStringLiteral("<strong>");
        if (f.fontItalic()) out += QStringLiteral("<em>");
        if (f.fontFixedPitch()) out += QStringLiteral("<code>");
        out += markdown::escapedHTML(fragments[i].text());
        if (f.fontFixedPitch()) out += QStringLiteral("</code>");
        if (f.fontItalic()) out += QStringLiteral("</em>");
        if (f.fontWeight() == QFont::Bold) out += QStringLiteral("</strong>");
        if (f.fontStrikeOut()) out += QStringLiteral("</del>");
        if (!link.isEmpty() && (i + 1 == fragments.size() || linkOf(i + 1) != link)) out += QStringLiteral("</a>");
    }
    return out;
}

TEST(NoteBodyView, ShowsALineAsTheRichCopyWritesIt) {
    struct Case {
        const char* line;
        const char* markup;  // what both the view and the copy make of it
    };
    // Formats are wrapped fragment by fragment, so "**a *b* c**" yields three strong elements in a
    // row instead of one around everything. The expected text follows that form for the copy as
    // well.
    const Case cases[] = {
        {"\\*not emphasis\\* and a\\_b", "*not emphasis* and a_b"},
        {"a \\`tick\\` and \\\\ and \\[x\\](y)", "a `tick` and \\ and [x](y)"},
        {"code `a\\*b<c` kept", "code <code>a\\*b&lt;c</code> kept"},
        {"**a *b* c** and ~~gone~~",
         "<strong>a </strong><strong><em>b</em></strong><strong> c</strong> and <del>gone</del>"},
        {"***both*** and _under_", "<strong><em>both</em></strong> and <em>under</em>"},
        {"see [the *site*](https://e.org/?a=1&b=2)",
         "see <a href=\"https://e.org/?a=1&amp;b=2\">the <em>site</em></a>"},
        {"mail [me](mailto:a@e.org)", "mail <a href=\"mailto:a@e.org\">me</a>"},
        {"relative [doc](notes/a.md) and [top](#top)", "relative doc and top"},
        {"[x](javascript:alert(1)) [y](file:///etc/passwd)", "x y"},
        {"see ![the chart](https://i.example/c.png)", "see the chart"},
        {"<b>x</b> & [[Ana Lee]] $x^2$", "&lt;b&gt;x&lt;/b&gt; &amp; [[Ana Lee]] $x^2$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = QString::fromUtf8(c.line);
        const QString markup = QString::fromUtf8(c.markup);
        NoteBodyView view;
        view.setText(line);
        ASSERT_EQ(view.document()->blockCount(), 1);
        // The view and the copy are held to the same string, so a change to one alone fails here.
        EXPECT_EQ(lineAsCopyMarkup(noteBlock(view, 0)), markup);
        EXPECT_EQ(markdown::MarkdownHTML::inlineHTML(line), markup);
    }
}

TEST(NoteBodyView, OnlyWebAndMailLinksOpen) {
    ShownBody shown(QStringLiteral("[web](https://e.org/a) [file](file:///etc/passwd) [mail](mailto:a@e.org)"));
    NoteBodyView& view = *shown.view;
    std::vector<QUrl> opened;
    // Records the addresses instead of opening them, so the test starts no other program.
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    const QString text = view.document()->toPlainText();
    const auto click = [&](const QString& word) {
        QTextCursor c(view.document());
        // One character into the word, so the click lands inside the link and not on its edge. The
        // cursor rectangle is in viewport coordinates, and the viewport is also what receives the
        // click.
        c.setPosition(int(text.indexOf(word)) + 1);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(c).center());
    };
    click(QStringLiteral("web"));
    click(QStringLiteral("file"));
    click(QStringLiteral("mail"));
    // Three clicks but two addresses: the word "file" is shown as plain text without an anchor.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://e.org/a")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("mailto:a@e.org")));
    // An address of another scheme that reaches the view by any way opens nothing.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://e.org", "relative/path"})
        Q_EMIT view.anchorClicked(QUrl(QString::fromLatin1(url)));
    // The signal goes past the document's formats, so the scheme has to be checked again at the
    // moment of opening.
    EXPECT_EQ(opened.size(), 2u);
}

TEST(NoteBodyView, ARefusedLineShowsAsWritten) {
    // Holds markup that would normally turn bold and fixed-width, so a line shown unchanged proves
    // that the parse was dropped.
    const QString line = QStringLiteral("**kept** as `written`");
    struct Case {
        const char* name;
        markdown::InlineRunParse parse;
    };
    const Case cases[] = {
        {"the parser throws", [](QStringView) -> markdown::InlineNodes { throw std::runtime_error("refused"); }},
        {"its tree runs past the line",
         [](QStringView l) {
             // This node claims five characters more than the line has. Its range must be checked
             // before any text is taken from it.
             return markdown::InlineNodes{markdown::InlineNode(markdown::InlineText{{0, l.size() + 5}})};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A thrown exception and a range outside the line both end as no result, which tells the
        // view to show the line as written.
        EXPECT_EQ(markdown::inlineRuns(line, c.parse), std::nullopt);
        NoteBodyView view(nullptr, c.parse);
        view.setText(QStringLiteral("- ") + line);
        // The item marker is still recognised, because it does not depend on the inline parser;
        // the refusal concerns the text after it.
        EXPECT_EQ(noteBlock(view, 0).text(), QStringLiteral("\u25CF\t") + line);
        // Position 4 is the k of "kept", after the dot, the tab and two asterisks. Normal weight
        // shows that the asterisks had no effect.
        EXPECT_EQ(formatAt(view, 4).fontWeight(), QFont::Normal);
    }
}

// Text, kind, margins and each fragment's look: what a fresh build and a
// rebuild must agree on.
QStringList documentDescription(const QTextDocument& doc) {
    QStringList out;
    // Two documents count as equal when these lists match, so a further property that a rebuild
    // must keep has to be written out here to be compared.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        out << QStringLiteral("block %1 top=%2 left=%3 indent=%4")
                   .arg(int(ui::common::NoteBodyDocument::kindOf(b).value_or(Kind(-1))))
                   .arg(f.topMargin())
                   .arg(f.leftMargin())
                   .arg(f.textIndent());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat c = frag.charFormat();
            out << QStringLiteral("  %1 px=%2 w=%3 i=%4 a=%5")
                       .arg(frag.text())
                       .arg(c.font().pixelSize())
                       .arg(c.fontWeight())
                       .arg(c.fontItalic())
                       .arg(c.anchorHref());
        }
    }
    return out;
}

TEST(NoteBodyView, ChangedTextGivesTheSameDocumentAsAFreshOne) {
    // Contains a heading, bold, italic, a link, code, two bullet levels and a number, so growing
    // it passes through a change of kind and many half-finished marks.
    const QString answer = QStringLiteral(
        "# Answer\nThe **budget** was approved.\n- Ana owns the *rollout*\n  - follow up with [Lee](https://e.org)\n"
        "1. ship `v2`\nThat is all.");
    NoteBodyView streamed;
    // Grown a few characters at a time, as a streamed answer arrives.
    for (qsizetype n = 0; n <= answer.size(); n += 7) {
        const QString shown = answer.left(n);
        streamed.setText(shown);
        NoteBodyView fresh;
        fresh.setText(shown);
        ASSERT_EQ(documentDescription(*streamed.document()), documentDescription(*fresh.document())) << n;
    }
    // The length need not be a multiple of 7, so the loop may stop short of the full text.
    streamed.setText(answer);
    // Then edited in the middle, cut short, zoomed, and emptied.
    const QString edited = QString(answer).replace(QStringLiteral("approved"), QStringLiteral("cut"));
    // The same view goes through these in order, so each step starts from what the last one left.
    // The return to the full answer at 1.21 also has to rescale the lines that the 20 character
    // text already had.
    for (const auto& [text, zoom] : std::vector<std::pair<QString, double>>{
             {edited, 1.0}, {answer.left(20), 1.0}, {answer, 1.21}, {QString(), 1.21}, {answer, 1.0}}) {
        streamed.setZoom(zoom);
        streamed.setText(text);
        NoteBodyView fresh;
        fresh.setZoom(zoom);
        fresh.setText(text);
        EXPECT_EQ(documentDescription(*streamed.document()), documentDescription(*fresh.document()))
            << text.size() << " at " << zoom;
    }
}

TEST(NoteBodyView, TextIsSelectedAcrossLinesByKeyboardAndCopiedAsPlainText) {
    ShownBody shown(QStringLiteral("# Plan\n- one **two**"));
    NoteBodyView& view = *shown.view;
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    // The heading's "#" is painted beside the text and so is not copied, while an item's dot and
    // tab are part of its text and are. The asterisks became a format and are gone.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Plan\n\u25CF\tone two"));
}

TEST(NoteBodyView, ColoursAreThoseOfTheAppearanceInForceWhenPainting) {
    // Kept because the palette belongs to the whole application and would otherwise carry over
    // into later tests. It is put back after the inner scope has destroyed the view and the
    // appearance.
    const QPalette before = QApplication::palette();
    core::InMemorySettings settings;
    {
        // The connection is built from a name that is not registered, so it is not connected and
        // the test needs no message bus.
        ui::common::Appearance appearance(settings, QDBusConnection(QStringLiteral("none")));
        core::storeThemePreference(settings, core::ThemePreference::light);
        ShownBody shown(QStringLiteral("# Heading\n[link](https://e.org)"));
        const auto colours = [&] {
            // Grabbing renders the view anew, so a second call shows the colours in force at that
            // moment.
            QImage image = shown.view->grab().toImage();
            QSet<QRgb> seen;
            // The mask drops the alpha byte, so colours are compared by red, green and blue alone.
            // The token's colour is masked in the same way.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y) & 0xFFFFFF);
            return seen;
        };
        const auto has = [](const QSet<QRgb>& seen, const core::theme::DynamicColor& token, bool dark) {
            return seen.contains(
                token.resolve(dark ? core::theme::Appearance::dark : core::theme::Appearance::light).rgb() & 0xFFFFFF);
        };
        // An exact match needs at least one pixel fully covered by the colour; the blended pixels
        // at the edges of letters do not count.
        QSet<QRgb> light = colours();
        for (const auto* token :
             {&core::theme::palette::text, &core::theme::palette::mutedText, &core::theme::palette::accent})
            EXPECT_TRUE(has(light, *token, false));
        // The text is not set again after this, so the new colours must come from painting and not
        // from rebuilding the document.
        core::storeThemePreference(settings, core::ThemePreference::dark);
        QSet<QRgb> dark = colours();
        for (const auto* token :
             {&core::theme::palette::text, &core::theme::palette::mutedText, &core::theme::palette::accent}) {
            EXPECT_TRUE(has(dark, *token, true));
            // The light colours must also be gone, which would fail if a colour had been stored in
            // the text when it was built.
            EXPECT_FALSE(has(dark, *token, false));
        }
    }
    QApplication::setPalette(before);
}

}  // namespace
