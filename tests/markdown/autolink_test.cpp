// The link detector against cmark-gfm's autolink extension: a table of edge
// strings and about 1 MB of generated text full of addresses.
#include "MarkdownCorpus.h"
#include "MarkdownPeers.h"
#include "MarkdownTestSupport.h"
#include "markdown/AutoLinkDetector.h"
#include "markdown/MarkdownHTMLRenderer.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <random>

using namespace markdowntest;
using markdownpeers::Anchor;

namespace {

// Declared early because detected() uses it before its definition.
QString decodedHref(const QString& href);

// The detector's matches in the form cmarkLinks returns: decoded address first, then the piece of
// text the match covers. Decoding on both sides keeps differences in percent-encoding from
// counting as different links.
std::vector<Anchor> detected(const QString& text) {
    std::vector<Anchor> out;
    for (const auto& match : AutoLinkDetector::shared().matches(text))
        out.push_back({decodedHref(match.url), text.mid(match.range.location, match.range.length)});
    return out;
}

// cmark-gfm percent-encodes what its links hold; the detector keeps the text.
QString decodedHref(const QString& href) { return QUrl::fromPercentEncoding(href.toUtf8()); }

// cmark-gfm's links in one line of text, less its ftp links (not linked here).
std::vector<Anchor> cmarkLinks(const QString& text) {
    std::vector<Anchor> out;
    // The autolink extension also links ftp addresses. They are dropped here, as otherwise each
    // one would count as a link the detector missed.
    for (const Anchor& a : markdownpeers::anchorsOf(markdownpeers::cmarkGfmHtml(text, {"autolink"})))
        if (!a.href.startsWith(QStringLiteral("ftp:"))) out.push_back({decodedHref(a.href), a.text});
    return out;
}

// Both values go into one arg() call, so a percent sign in an address, as in "%20", can't be
// mistaken for a placeholder.
std::string describe(const std::vector<Anchor>& anchors) {
    QString out;
    for (const Anchor& a : anchors) out += QStringLiteral("[%1 -> %2] ").arg(a.text, a.href);
    return visibleText(out);
}

TEST(AutoLinkDetector, FindsWebAndMailAddresses) {
    const std::vector<std::pair<QString, std::vector<Anchor>>> cases{
        {QStringLiteral("see www.example.com."),
         {{QStringLiteral("http://www.example.com"), QStringLiteral("www.example.com")}}},
        {QStringLiteral("(https://a.example/x_(y))"),
         {{QStringLiteral("https://a.example/x_(y)"), QStringLiteral("https://a.example/x_(y)")}}},
        {QStringLiteral("mail a.b+c@mail.example!"),
         {{QStringLiteral("mailto:a.b+c@mail.example"), QStringLiteral("a.b+c@mail.example")}}},
        {QStringLiteral("www.a.example/?q=a&hl;"),
         {{QStringLiteral("http://www.a.example/?q=a"), QStringLiteral("www.a.example/?q=a")}}},
        {QStringLiteral("ftp://files.example/a and example.com and awww.x.example"), {}},
        {QStringLiteral("https://a.example/he<lp"),
         {{QStringLiteral("https://a.example/he"), QStringLiteral("https://a.example/he")}}},
    };
    for (const auto& [text, anchors] : cases) EXPECT_EQ(detected(text), anchors) << visibleText(text);
}

// Trailing punctuation, brackets, entities, "<", schemes and e-mail edges.
const QStringList& edgeStrings() {
    // Static because the function returns a reference to the list.
    static const QStringList strings{
        QStringLiteral("www.commonmark.org"),
        QStringLiteral("Visit www.commonmark.org/help for more information."),
        QStringLiteral("Visit www.commonmark.org."),
        QStringLiteral("Visit www.commonmark.org/a.b."),
        QStringLiteral("www.google.com/search?q=Markup+(business)"),
        QStringLiteral("www.google.com/search?q=Markup+(business)))"),
        QStringLiteral("(www.google.com/search?q=Markup+(business))"),
        QStringLiteral("(www.google.com/search?q=Markup+(business)"),
        QStringLiteral("www.google.com/search?q=(business))+ok"),
        QStringLiteral("www.google.com/search?q=commonmark&hl=en"),
        QStringLiteral("www.google.com/search?q=commonmark&hl;"),
        QStringLiteral("www.commonmark.org/he<lp"),
        QStringLiteral("http://commonmark.org"),
        QStringLiteral("(Visit https://encrypted.google.com/search?q=Markup+(business))"),
        QStringLiteral("Anonymous FTP is available at ftp://foo.bar.baz."),
        QStringLiteral("foo@bar.baz"),
        QStringLiteral("hello@mail+xyz.example isn't valid, but hello+xyz@mail.example is."),
        QStringLiteral("a.b-c_d@a.b"),
        QStringLiteral("a.b-c_d@a.b."),
        QStringLiteral("a.b-c_d@a.b-"),
        QStringLiteral("a.b-c_d@a.b_"),
        QStringLiteral("www.example.com?"),
        QStringLiteral("www.example.com!!"),
        QStringLiteral("www.example.com,"),
        QStringLiteral("www.example.com:"),
        QStringLiteral("www.example.com*"),
        QStringLiteral("www.example.com_"),
        QStringLiteral("www.example.com~"),
        QStringLiteral("www.example.com/a?.!,:"),
        QStringLiteral("https://example.com/a]"),
        QStringLiteral("https://example.com/[a]"),
        QStringLiteral("https://example.com/a}"),
        QStringLiteral("https://example.com/a\""),
        QStringLiteral("https://example.com/\"a\""),
        QStringLiteral("https://example.com/a'"),
        QStringLiteral("https://example.com/a&amp;"),
        QStringLiteral("https://example.com/a&b1;"),
        QStringLiteral("https://example.com/a&;"),
        QStringLiteral("https://example.com/a;"),
        QStringLiteral("https://example.com/a;;"),
        QStringLiteral("https://example.com/a<b>"),
        QStringLiteral("https://ex_ample.com/a"),
        QStringLiteral("www.ex_ample.com"),
        QStringLiteral("www.sub_domain.example.com"),
        QStringLiteral("www.example"),
        QStringLiteral("www."),
        QStringLiteral("http://"),
        QStringLiteral("http://a"),
        QStringLiteral("HTTPS://EXAMPLE.COM/X"),
        QStringLiteral("xhttps://example.com"),
        QStringLiteral("1https://example.com"),
        QStringLiteral("mailto:someone@example.com"),
        QStringLiteral("someone@example"),
        QStringLiteral("some/one@example.com"),
        QStringLiteral("a@b@c.example"),
        QStringLiteral("x@example.com-"),
        QStringLiteral("x@example.co1"),
        QStringLiteral("email(x@example.com)"),
        QStringLiteral("two www.a.example and www.b.example"),
        QStringLiteral("(www.a.example) [www.b.example] {www.c.example}"),
    };
    return strings;
}

// No results are written down here: cmark-gfm's own output is the expectation, so a string can be
// added without working out its links by hand.
TEST(AutoLinkDetector, EdgeStringsMatchCmarkGfm) {
    // Pins the size of the table, so a string can't drop out unnoticed; adding one means raising
    // this number.
    EXPECT_EQ(edgeStrings().size(), 60);
    for (const QString& text : edgeStrings()) {
        const auto ours = detected(text);
        const auto theirs = cmarkLinks(text);
        EXPECT_EQ(ours, theirs) << visibleText(text) << "\n  ours:   " << describe(ours)
                                << "\n  theirs: " << describe(theirs);
    }
}

// Lines of words, addresses, brackets and punctuation; no other Markdown.
QString addressLine(std::mt19937& rng) {
    // Takes the generator by reference, so that each call moves the sequence on; with a copy,
    // every line would come out the same.
    static const QStringList pieces{
        QStringLiteral("www.example.com"),
        QStringLiteral("www.a-b.example.org/x/y"),
        QStringLiteral("https://a.example/p?q=1&r=2"),
        QStringLiteral("http://b.example/a_(b)"),
        QStringLiteral("https://c.example/(x)y"),
        QStringLiteral("x@y.example"),
        QStringLiteral("first.last+tag@mail.example.net"),
        QStringLiteral("www.bad_.example"),
        QStringLiteral("ftp://f.example/file"),
        QStringLiteral("HTTP://UPPER.EXAMPLE"),
        QStringLiteral("example.com"),
        QStringLiteral("www.x"),
        QStringLiteral("a@b"),
        QStringLiteral("q&amp;"),
    };
    // Characters that may stand directly before an address. The space among them just widens the
    // gap to the previous piece.
    static const QString before = QStringLiteral("( \"'");
    // Characters that may follow an address: sentence punctuation, quotes and closing brackets,
    // which the detector has to cut off or keep.
    static const QString after = QStringLiteral("?!.,:;)'\"]}>");
    const QStringList& words = markdowncorpus::corpusWords();
    std::uniform_int_distribution<int> percent(0, 99);
    QString line;
    // The bounds are inclusive, so a line has 4 to 14 pieces.
    const int count = std::uniform_int_distribution<int>(4, 14)(rng);
    for (int i = 0; i < count; ++i) {
        if (i) line += u' ';
        const int roll = percent(rng);
        // Rolls run from 0 to 99, so 45 in 100 pieces are plain words, which get no punctuation
        // added.
        if (roll < 45) {
            line += words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)];
            continue;
        }
        // Rolls 45 to 54 put a character in front, which is 10 of the 55 rolls that lead to an
        // address piece.
        if (roll < 55) line += before[std::uniform_int_distribution<qsizetype>(0, before.size() - 1)(rng)];
        line += pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(rng)];
        for (int k = std::uniform_int_distribution<int>(0, 2)(rng); k > 0; --k)
            line += after[std::uniform_int_distribution<qsizetype>(0, after.size() - 1)(rng)];
    }
    return line;
}

TEST(AutoLinkDetector, GeneratedTextMatchesCmarkGfm) {
    // The fixed seed repeats the same lines on every run with the same standard library. The
    // distributions may give other values with another library, so a failing line is best copied
    // from the message.
    std::mt19937 rng(47);
    qsizetype bytes = 0, lines = 0, links = 0, differing = 0;
    while (bytes < 1024 * 1024) {
        const QString line = addressLine(rng);
        // Counts UTF-16 units plus one for a line end, so the limit equals bytes only as far as
        // the text is ASCII.
        bytes += line.size() + 1;
        ++lines;
        const auto ours = detected(line);
        const auto theirs = cmarkLinks(line);
        links += qsizetype(ours.size());
        // The counter goes up only when the lists differ, because && skips the increment
        // otherwise. The first five differences are printed and later ones just counted, which
        // keeps a broad failure readable.
        if (ours != theirs && ++differing <= 5)
            ADD_FAILURE() << visibleText(line) << "\n  ours:   " << describe(ours)
                          << "\n  theirs: " << describe(theirs);
    }
    // Reports the full number, including differences beyond the five printed.
    EXPECT_EQ(differing, 0) << "of " << lines << " lines";
    // Two empty lists are equal as well, so agreement alone would prove little; this demands more
    // than one link per line on average.
    EXPECT_GT(links, lines) << "the lines hold addresses";
}

// Tests the whole renderer instead of the detector alone: explicit links and detected addresses
// must come out together, in the same order. Both HTML texts go through the same reader, so
// differences in markup outside the anchors don't matter.
TEST(AutoLinkDetector, MeetingNotesLinkAsCmarkGfmLinks) {
    // The benchmark's notes: the explicit links and any addresses, as anchors.
    const QString notes = markdowncorpus::meetingNotes(256 * 1024);
    const auto ours = markdownpeers::anchorsOf(MarkdownHTMLRenderer::html(
        notes, {std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>()}));
    // Unlike cmarkLinks, this neither drops ftp links nor decodes addresses, so the href values
    // must agree as the reader returns them.
    const auto theirs = markdownpeers::anchorsOf(
        markdownpeers::cmarkGfmHtml(notes, {"table", "strikethrough", "autolink", "tasklist"}));
    // Keeps the comparison below from passing on notes with few or no links.
    EXPECT_GT(ours.size(), 100u);
    EXPECT_EQ(ours, theirs);
}

}  // namespace
