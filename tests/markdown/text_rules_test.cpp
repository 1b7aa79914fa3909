/*
 * Pins small rules that the Markdown code builds on, each with short literal inputs and exact
 * results. The text tests fix where lines end, what trimming removes and what counts as one
 * character. The theme test ties colours to the shared palette in both appearances. The registry
 * tests follow extensions from their declared syntax to inline and block entries and to a
 * fingerprint, in which list order and flags matter. The last tests cover the extensions' formats
 * and HTML and the reading of a table's source into header, alignments and rows.
 */
#include "MarkdownTestSupport.h"
#include "core/Text.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownEditorTheme.h"
#include "markdown/MarkdownStyler.h"
#include "markdown/MarkdownText.h"

#include <gtest/gtest.h>

#include <set>

using namespace markdowntest;

namespace {

TEST(MarkdownText, LinesEndAfterEachOfTheSixTerminators) {
    // By UTF-16 index the lines start at 0, 2, 4, 7, 9, 11 and 13; CR LF takes 5 and 6, which the
    // range checks below rely on.
    const QString text = QString::fromUtf8("a\nb\rc\r\nd\u0085e\u2028f\u2029g");
    QStringList lines;
    // The loop ends only because lineEnd returns an index past the one it is given; the end
    // includes the terminator, so it is also the next line's start.
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = text::lineEnd(text, at);
        lines << text.mid(at, end - at);
        at = end;
    }
    EXPECT_EQ(lines, (QStringList{"a\n", "b\r", "c\r\n", QString::fromUtf8("d\u0085"), QString::fromUtf8("e\u2028"),
                                  QString::fromUtf8("f\u2029"), "g"}));
    // The LF of a CR LF belongs to the line its CR ends.
    EXPECT_EQ(text::lineRange(text, 6), (TextRange{4, 3}));
    EXPECT_EQ(text::lineRange(text, 5), (TextRange{4, 3}));
    EXPECT_EQ(text::lineRange(text, 7), (TextRange{7, 2}));
    // The end of a text that closes with a terminator is an empty line of its own, while the end
    // of "ab" in the next check still belongs to the line before it.
    EXPECT_EQ(text::lineRange(QStringLiteral("a\n"), 2), (TextRange{2, 0}));
    EXPECT_EQ(text::lineRange(QStringLiteral("ab"), 2), (TextRange{0, 2}));
    // Location 1 with length 3 touches "b", the LF and "c", so both lines are taken whole with
    // their terminators: 3 + 3 = 6.
    EXPECT_EQ(text::lineRangeCovering(QStringLiteral("ab\ncd\nef"), {1, 3}), (TextRange{0, 6}));
}

TEST(MarkdownText, TrimmingOnAViewFollowsTheSharedRule) {
    const QString samples[] = {QStringLiteral(" \t a b \r\n"),
                               QString::fromUtf8("\u00A0x\u2003"),
                               QString::fromUtf8("\u2028\u0085y\u000B"),
                               QStringLiteral("   "),
                               QString(),
                               QString::fromUtf8("\U0001F600 z \U0001F600")};
    // The two implementations are compared with each other, not with literals, so a change made to
    // both alike passes here.
    for (const QString& s : samples) EXPECT_EQ(text::trimmed(s).toString(), core::text::trimmed(s)) << s.toStdString();
}

TEST(MarkdownText, CharactersAreUserPerceivedAndNumbersGoByTheirProperties) {
    // Four code units make three characters, because the combining accent joins the e before it.
    EXPECT_EQ(text::characterCount(QString::fromUtf8("|e\u0301|")), 3);
    EXPECT_EQ(text::characterEnd(QString::fromUtf8("e\u0301x"), 0), 2);
    EXPECT_EQ(text::characterEnd(QStringLiteral("\r\nx"), 0), 2);
    // These are numbers by Unicode category, a decimal digit and a letter number, so a test for 0
    // to 9 would fail both.
    EXPECT_TRUE(text::isNumberCharacter(QString::fromUtf8("\u0663"), 0));  // Arabic-Indic three
    EXPECT_TRUE(text::isNumberCharacter(QString::fromUtf8("\u2167"), 0));  // Roman numeral eight
    EXPECT_FALSE(text::isNumberCharacter(QStringLiteral("x"), 0));
}

TEST(MarkdownEditorTheme, DefaultKeepsTheRelationsOfItsColours) {
    const MarkdownEditorTheme& theme = MarkdownEditorTheme::defaultTheme();
    using core::theme::Appearance;
    namespace palette = core::theme::palette;
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        EXPECT_EQ(theme.bodyText.resolve(a), palette::text.resolve(a));
        EXPECT_EQ(theme.strikethroughColor.resolve(a), palette::text.resolve(a));
        EXPECT_EQ(theme.mutedText.resolve(a), palette::mutedText.resolve(a));
        EXPECT_EQ(theme.link.resolve(a), palette::accent.resolve(a));
        // Disabled text is the muted colour at half opacity. The comparison is exact, so a
        // slightly different alpha fails.
        QColor halfMuted = palette::mutedText.resolve(a);
        halfMuted.setAlphaF(0.5f);
        EXPECT_EQ(theme.disabledText.resolve(a), halfMuted);
        EXPECT_EQ(theme.findMatchHighlight.resolve(a), theme.findCurrentMatchHighlight.resolve(a));
        const QColor highlight = theme.highlightColor.resolve(a);
        EXPECT_NEAR(highlight.alphaF(), 0.4, 0.01);
        // hueF runs from 0 to 1, so it is scaled to degrees: 27 to 43 passes here, and 42 to 58
        // for the find colour.
        EXPECT_NEAR(highlight.hueF() * 360, 35, 8) << "orange";
        const QColor find = theme.findMatchHighlight.resolve(a);
        EXPECT_NEAR(find.hueF() * 360, 50, 8) << "yellow";
        // Integer division accepts hues from 210 to 219.
        EXPECT_EQ(theme.incompleteLink.resolve(a).hue() / 10, 21) << "blue";
        EXPECT_EQ(theme.headingMarker.resolve(a).saturation(), 0) << "grey";
    }
    // Each formula colour is asked for in the opposite appearance, which shows that it stays fixed
    // and does not switch with the appearance.
    EXPECT_EQ(theme.latexLightModeText.resolve(Appearance::dark), QColor(Qt::black));
    EXPECT_EQ(theme.latexDarkModeText.resolve(Appearance::light), QColor(Qt::white));
    EXPECT_NE(theme.bodyText.light, theme.bodyText.dark) << "follows the appearance";
}

TEST(ExtensionRegistry, FingerprintsByteForByte) {
    const auto highlight = std::make_shared<HighlightExtension>();
    const auto strike = std::make_shared<StrikethroughExtension>();
    const auto container = std::make_shared<ContainerExtension>(QColor(Qt::red));
    // Each string is written with its length and a dot, as in "9.highlight". An i introduces the
    // two inline markers and four flags, a b the block fence, and a bar joins extensions.
    EXPECT_EQ(ExtensionRegistry({highlight}).fingerprint(), "9.highlight,i,2.==,2.==,true,true,true,false");
    EXPECT_EQ(ExtensionRegistry({strike}).fingerprint(), "13.strikethrough,i,2.~~,2.~~,true,true,true,true");
    EXPECT_EQ(ExtensionRegistry({container}).fingerprint(), "9.container,b,3.:::");
    EXPECT_EQ(ExtensionRegistry({highlight, strike}).fingerprint(),
              "9.highlight,i,2.==,2.==,true,true,true,false|13.strikethrough,i,2.~~,2.~~,true,true,true,true");
    // Order has to show in the fingerprint because lookup depends on it: among matching fences the
    // first in the list wins.
    EXPECT_NE(ExtensionRegistry({strike, highlight}).fingerprint(),
              ExtensionRegistry({highlight, strike}).fingerprint());
    EXPECT_EQ(ExtensionRegistry::make({})->fingerprint(), "");
    // The pointers compare equal, so an empty list yields the shared empty registry itself.
    EXPECT_EQ(ExtensionRegistry::make({}), ExtensionRegistry::empty());
    EXPECT_TRUE(ExtensionRegistry::empty()->entries().empty());
}

// An extension whose syntax the test chooses.
class TestExtension final : public MarkdownExtension {
public:
    TestExtension(QString id, std::optional<InlineSyntax> inlineSyntax, std::optional<BlockSyntax> block)
        : id_(std::move(id)),
          inline_(std::move(inlineSyntax)),
          block_(std::move(block)) {}
    QString id() const override { return id_; }
    std::optional<InlineSyntax> inlineSyntax() const override { return inline_; }
    std::optional<BlockSyntax> blockSyntax() const override { return block_; }
    QTextCharFormat contentAttributes(const MarkdownEditorTheme&) const override { return {}; }
    QString html(const QString& children) const override { return children; }

private:
    QString id_;
    std::optional<InlineSyntax> inline_;
    std::optional<BlockSyntax> block_;
};

TEST(ExtensionRegistry, EntriesFlagsAndEmptyFences) {
    // The id and markers contain the fingerprint's own separators. The lengths keep them apart:
    // "3.a,b" takes three characters, so its comma belongs to the id, and "2..|" holds the marker
    // ".|".
    const InlineSyntax bars{"|,", ".|", false, false, false, true};
    const auto odd = std::make_shared<TestExtension>("a,b", bars, BlockSyntax{""});
    const ExtensionRegistry registry({odd});
    EXPECT_EQ(registry.fingerprint(), "3.a,b,i,2.|,,2..|,false,false,false,true,b,0.");
    // The fence still appears in the fingerprint as "b,0.", but as an entry it would match at the
    // start of any line, since an empty string is a prefix of each.
    EXPECT_TRUE(registry.blockEntries().empty()) << "an empty fence makes no block entry";
    ASSERT_EQ(registry.entries().size(), 1u);
    EXPECT_EQ(registry.entries()[0].syntax, bars);

    InlineSyntax flipped = bars;
    // A single flag must change the fingerprint, because cached block tokens are looked up by it
    // and would otherwise be reused under different syntax.
    flipped.parsesContent = true;
    EXPECT_NE(ExtensionRegistry({std::make_shared<TestExtension>("a,b", flipped, BlockSyntax{""})}).fingerprint(),
              registry.fingerprint());

    // The twins share an id, and "%%" is also a prefix of "%%%", so both the lookup by id and the
    // one by line have two candidates.
    const auto first = std::make_shared<TestExtension>("twin", std::nullopt, BlockSyntax{"%%"});
    const auto second = std::make_shared<TestExtension>("twin", std::nullopt, BlockSyntax{"%%%"});
    const ExtensionRegistry twins({first, second});
    ASSERT_EQ(twins.blockEntries().size(), 2u);
    EXPECT_EQ(twins.blockEntryFor(u"twin")->fence, "%%");
    EXPECT_EQ(twins.blockEntry(u"%%% x")->fence, "%%") << "the first in list order";

    const ExtensionRegistry& full = fullRegistry();
    ASSERT_NE(full.blockEntry(u":::"), nullptr);
    // The fence is matched as a prefix: ":::note" begins with it, while "::" below is too short.
    // Highlight has only inline syntax and so no block entry.
    EXPECT_EQ(full.blockEntry(u":::note")->id, "container");
    EXPECT_EQ(full.blockEntry(u"::"), nullptr);
    EXPECT_EQ(full.blockEntryFor(u"highlight"), nullptr);
}

TEST(MarkdownExtension, ContentAttributesAndHtml) {
    const MarkdownEditorTheme& theme = MarkdownEditorTheme::defaultTheme();
    const QTextCharFormat highlight = HighlightExtension().contentAttributes(theme);
    // The highlight colour is kept under the project's own property key, unlike the container's,
    // which is read below as the format's ordinary background.
    EXPECT_EQ(highlight.property(attributes::markdownBlockBackground).value<QColor>(), theme.highlightColor.resolve());
    const QTextCharFormat strike = StrikethroughExtension().contentAttributes(theme);
    EXPECT_TRUE(strike.fontStrikeOut());
    EXPECT_EQ(strike.property(attributes::strikethroughColor).value<QColor>(), theme.strikethroughColor.resolve());
    ContainerExtension container{QColor(Qt::green)};
    // The format is built when asked for, so the colour set here replaces the green given to the
    // constructor.
    container.backgroundColor = QColor(Qt::blue);
    EXPECT_EQ(container.contentAttributes(theme).background().color(), QColor(Qt::blue));
    EXPECT_EQ(HighlightExtension().html("a"), "<mark>a</mark>");
    EXPECT_EQ(StrikethroughExtension().html("a"), "<del>a</del>");
    EXPECT_EQ(container.html("a"), "<blockquote>a</blockquote>");
    EXPECT_EQ(HighlightExtension::identifier, HighlightExtension().id());
    // The set drops duplicates, so two keys with one number would leave fewer than three, and one
    // attribute would overwrite the other in a format.
    const std::set<int> keys{attributes::markdownBlockBackground, attributes::wikiLinkID,
                             attributes::strikethroughColor};
    EXPECT_EQ(keys.size(), 3u) << "every key has its own number";
}

TEST(MarkdownStyler, TableSourceCellsAlignmentsAndRows) {
    using A = MarkdownStyler::TableAlignment;
    // The delimiter row sets the width, here three columns: the header is padded with an empty
    // cell, the first row loses its "4" and the second is padded. Blank lines and indentation are
    // skipped, and an escaped bar still splits cells, leaving the backslash in "x\".
    const auto table = MarkdownStyler::parseTableSource(
        QStringLiteral("| a | b |\r\n|:-|:-:|-:|\n\n  | 1 | **2** | 3 | 4 |\n|x\\|y|\n"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->header, (QStringList{"a", "b", ""}));
    EXPECT_EQ(table->alignments, (std::vector<A>{A::left, A::center, A::right}));
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[0], (QStringList{"1", "**2**", "3"}));
    EXPECT_EQ(table->rows[1], (QStringList{"x\\", "y", ""}));

    // The lone colon is both the first and the last character of its cell, so it reads as centred.
    const auto single = MarkdownStyler::parseTableSource(QStringLiteral("|h|\n|:|\n"));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->alignments, std::vector<A>{A::center});
    EXPECT_TRUE(single->rows.empty());
    const auto wide = MarkdownStyler::parseTableSource(QStringLiteral("a\n|-|-|"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->header, (QStringList{"a", ""}));

    // A header with only a blank line after it has no delimiter row, so there is no table.
    EXPECT_FALSE(MarkdownStyler::parseTableSource(QStringLiteral("| a |\n  \n")));
    EXPECT_FALSE(MarkdownStyler::parseTableSource(QString()));
}

}  // namespace
