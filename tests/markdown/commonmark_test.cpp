// The inline parser, and the HTML renderer over it, against the CommonMark
// 0.30 examples where its rules follow CommonMark: emphasis, code spans and
// backslash escapes on one line.
#include "MarkdownPeers.h"
#include "MarkdownTestSupport.h"
#include "markdown/InlineParser.h"
#include "markdown/MarkdownHTMLRenderer.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace markdowntest;

namespace {

// The examples ship with the Debian package golang-github-yuin-goldmark-dev.
QString commonMarkSpecPath() {
    // The path is the first line of dpkg's file list with the right ending that also exists on
    // disk. An empty result tells both tests to skip.
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), QStringLiteral("golang-github-yuin-goldmark-dev")});
    // waitForFinished returns false when dpkg cannot be started or runs past ten seconds, so a
    // system without dpkg falls through to the empty path.
    if (dpkg.waitForFinished(10000)) {
        for (const QString& line : QString::fromUtf8(dpkg.readAllStandardOutput()).split(u'\n'))
            if (line.endsWith(QStringLiteral("/goldmark/_test/spec.json")) && QFile::exists(line)) return line;
    }
    return {};
}

// Escapes in a single pass over the characters, so an ampersand it has written is never escaped
// again: a<b gives a&lt;b. Apostrophes stay as they are.
QString escapedHtml(QStringView s) {
    QString out;
    for (QChar c : s) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else if (c == u'"')
            out += QStringLiteral("&quot;");
        else
            out += c;
    }
    return out;
}

// em, strong and code; a bold-italic span in CommonMark's nesting order.
QString commonMarkHtml(const QString& text, std::span<const InlineNode> nodes) {
    // Node ranges are offsets into the complete text at every depth. That is why the recursion
    // passes the same text on with the children; a slice of it would shift every range.
    QString out;
    for (const InlineNode& node : nodes) {
        const QStringView whole(text);
        if (const auto* e = node.as<InlineEmphasis>()) {
            const QString inner = commonMarkHtml(text, e->children.nodes());
            switch (e->kind) {
            case EmphasisKind::italic: out += QStringLiteral("<em>") + inner + QStringLiteral("</em>"); break;
            case EmphasisKind::bold: out += QStringLiteral("<strong>") + inner + QStringLiteral("</strong>"); break;
            case EmphasisKind::boldItalic:
                out += QStringLiteral("<em><strong>") + inner + QStringLiteral("</strong></em>");
                break;
            }
        } else if (const auto* c = node.as<InlineCode>()) {
            // Only the content range is written, so the backquotes around it are left out. The
            // range is used as the parser gives it, with no trimming here.
            out += QStringLiteral("<code>") + escapedHtml(whole.sliced(c->content.location, c->content.length)) +
                   QStringLiteral("</code>");
        } else if (const auto* x = node.as<InlineEscape>()) {
            // Writes the escaped character without its backslash, still HTML-escaped: a backslash
            // and a quote give &quot;.
            out += escapedHtml(whole.sliced(x->character.location, x->character.length));
        } else {
            // Every other node is written as its whole source range, plain text included. A node
            // kind without a branch above would therefore show up with its markers.
            const TextRange r = node.range();
            out += escapedHtml(whole.sliced(r.location, r.length));
        }
    }
    return out;
}

// One entry of the JSON example list. The number is what the tests collect to name the examples
// that differ.
struct SpecExample {
    int number;
    QString section;
    QString markdown;
    QString html;
};

// One line; no raw HTML or entities, brackets, runs of four or more
// delimiters, URLs, e-mail addresses or indentation.
bool isComparable(const QString& m) {
    // Exactly one line feed, at the very end: "a\n" passes, "a" and "a\nb\n" do not. The parser
    // test relies on this when it chops one character to get the line.
    if (m.count(u'\n') != 1 || !m.endsWith(u'\n')) return false;
    if (m.contains(u'<') || m.contains(u'&') || m.contains(u'[') || m.contains(u']')) return false;
    // A search for four delimiters also finds every longer run.
    if (m.contains(QStringLiteral("****")) || m.contains(QStringLiteral("____")) || m.contains(QStringLiteral("````")))
        return false;
    if (m.contains(QStringLiteral("http")) || m.contains(QStringLiteral("://")) || m.contains(u'@')) return false;
    return !m.startsWith(u' ') && !m.startsWith(u'\t');
}

// The order matters: the parser test looks up its expected tallies by index in this list.
const QStringList& comparedSections() {
    static const QStringList sections{QStringLiteral("Emphasis and strong emphasis"), QStringLiteral("Code spans"),
                                      QStringLiteral("Backslash escapes")};
    return sections;
}

// The selected examples, or nothing when the CommonMark examples' package is missing.
std::optional<std::vector<SpecExample>> comparedExamples() {
    // A file that cannot be opened gives nothing too, so the caller skips in that case as well.
    const QString path = commonMarkSpecPath();
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Malformed JSON throws here, and a missing key throws in at() below, so a damaged example
    // file is not mistaken for a missing package.
    const auto json = nlohmann::json::parse(file.readAll().toStdString());
    std::vector<SpecExample> examples;
    for (const auto& item : json) {
        SpecExample e{item.at("example").get<int>(), QString::fromStdString(item.at("section").get<std::string>()),
                      QString::fromStdString(item.at("markdown").get<std::string>()),
                      QString::fromStdString(item.at("html").get<std::string>())};
        if (comparedSections().contains(e.section) && isComparable(e.markdown)) examples.push_back(e);
    }
    return examples;
}

// Feeds each line straight to the inline parser, with no block parsing, and builds the paragraph
// tags itself. What is tested is thus the node tree and its ranges, not the renderer.
TEST(CommonMark, EmphasisCodeSpansAndEscapes) {
    const QString path = commonMarkSpecPath();
    if (path.isEmpty())
        GTEST_SKIP() << "golang-github-yuin-goldmark-dev is not installed (scripts/deps.sh installs it)";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto json = nlohmann::json::parse(file.readAll().toStdString());
    const QStringList& sections = comparedSections();
    std::map<QString, std::pair<int, int>> tally;  // passed, selected
    std::set<int> differing;
    for (const auto& item : json) {
        SpecExample e{item.at("example").get<int>(), QString::fromStdString(item.at("section").get<std::string>()),
                      QString::fromStdString(item.at("markdown").get<std::string>()),
                      QString::fromStdString(item.at("html").get<std::string>())};
        if (!sections.contains(e.section) || !isComparable(e.markdown)) continue;
        // The line feed is taken off before parsing and put back after the closing paragraph tag,
        // where the expected HTML has it.
        const QString line = e.markdown.chopped(1);
        const QString html = QStringLiteral("<p>") + commonMarkHtml(line, InlineParser::parse(line, plainRegistry())) +
                             QStringLiteral("</p>\n");
        // The first access to a section creates its entry with both counts at zero.
        auto& [passed, selected] = tally[e.section];
        ++selected;
        if (html == e.html)
            ++passed;
        else
            differing.insert(e.number);
    }
    // The counts are exact, so an example that starts to pass fails the test just as a lost one
    // does. They add up to 111 of 114, which leaves the three numbers listed below.
    EXPECT_EQ(tally[sections[0]], std::make_pair(97, 99));
    EXPECT_EQ(tally[sections[1]], std::make_pair(12, 13));
    EXPECT_EQ(tally[sections[2]], std::make_pair(2, 2));
    // U+00A0 is not white space here; a backslash before a backquote keeps a
    // code span open; a span that starts inside an emphasis is not made.
    EXPECT_EQ(differing, (std::set<int>{338, 353, 469}));
}

// Bold italic is written <strong><em> by the renderer and <em><strong> by
// CommonMark: the same formatting, so the comparison reads them alike.
QString sameNesting(QString html) {
    // Opening and closing pairs are swapped separately, and only where the tags are adjacent. In
    // <em>a <strong>b</strong></em> just the closing pair changes, so the result is fit for
    // comparison only, and both sides must go through this function.
    html.replace(QStringLiteral("<em><strong>"), QStringLiteral("<strong><em>"));
    html.replace(QStringLiteral("</strong></em>"), QStringLiteral("</em></strong>"));
    return html;
}

TEST(CommonMark, ExamplesThroughTheHtmlRenderer) {
    const auto examples = comparedExamples();
    if (!examples) GTEST_SKIP() << "golang-github-yuin-goldmark-dev is not installed (scripts/deps.sh installs it)";
    int ours = 0, oursAsWritten = 0, md4c = 0, cmark = 0;
    std::set<int> differing;
    for (const SpecExample& e : *examples) {
        // The renderer gets the markdown with its line feed, unlike the parser test. One is added
        // to its output because the expected HTML ends with one.
        const QString html = MarkdownHTMLRenderer::html(e.markdown, {}) + u'\n';
        if (html == e.html) ++oursAsWritten;
        // An example that differs only in the nesting of bold italic counts here but not in
        // oursAsWritten.
        if (sameNesting(html) == sameNesting(e.html))
            ++ours;
        else
            differing.insert(e.number);
        // The two other libraries are held to the exact expected text, without the nesting swap.
        // Their counts are printed for comparison and never asserted.
        if (markdownpeers::md4cHtml(e.markdown) == e.html) ++md4c;
        if (markdownpeers::cmarkGfmHtml(e.markdown) == e.html) ++cmark;
    }
    std::printf("CommonMark examples through the HTML renderer: %d/%zu (%d as written); md4c %d/%zu; "
                "cmark-gfm %d/%zu\n",
                ours, examples->size(), oursAsWritten, md4c, examples->size(), cmark, examples->size());
    // Pins the selection itself: a change to the filter or to the installed examples shows here
    // before the pass counts are read.
    EXPECT_EQ(examples->size(), 114u);
    EXPECT_GE(ours, 111);
    // The parser's three documented departures.
    EXPECT_EQ(differing, (std::set<int>{338, 353, 469}));
}

}  // namespace
