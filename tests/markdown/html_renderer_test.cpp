// Markdown to HTML for the clipboard: the block and inline rules, link
// targets, table padding, the fuzz target's seeds.
#include "../../fuzz/MarkdownHtmlTargets.h"
#include "MarkdownTestSupport.h"
#include "markdown/MarkdownHTMLRenderer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Checks the HTML that MarkdownHTMLRenderer makes from a note, mostly by comparing whole strings
// from tables of named cases. Most cases go through one helper that supplies the editor's three
// extensions; the test of unlisted extensions calls the renderer directly with lists of its own.
// Further tests bound the size of padded tables, look for markup that came from the note instead
// of the renderer, and replay the fuzz target's stored inputs through the same check that the fuzz
// target uses.
MarkdownExtensions editorExtensions() {
    return {std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
            std::make_shared<ContainerExtension>(QColor(Qt::lightGray))};
}

// Renders with the three extensions above, so highlight, strike-through and container syntax is
// active in every test that uses it. A new extension list is built on each call, and no state
// passes from one case to the next.
QString rendered(const QString& markdown) { return MarkdownHTMLRenderer::html(markdown, editorExtensions()); }

// One row of a table: the name shown on failure, the note, and the complete HTML expected for it.
struct HtmlCase {
    const char* name;
    QString markdown;
    QString html;
};

TEST(HtmlRenderer, BlocksAndInlines) {
    // The strings are compared whole, so line breaks count: blocks are joined by one line break
    // and none follows the last. Several rows pin deliberate simplifications: a nested item
    // becomes a sibling, inner quote marks are dropped, and the text of table cells is escaped but
    // not parsed, so *y* keeps its stars. A row shorter than the header is filled with empty
    // cells, so one cell under three columns gives two empty ones. In text, double quotes are
    // escaped and single quotes are left alone.
    const std::vector<HtmlCase> cases{
        {"empty note", QStringLiteral(""), QStringLiteral("")},
        {"blank lines only", QStringLiteral("\n  \n\n"), QStringLiteral("")},
        {"bullets then numbers in one list", QStringLiteral("- a\n1. b\n"),
         QStringLiteral("<ul>\n<li>a</li>\n</ul>\n<ol>\n<li>b</li>\n</ol>")},
        {"a nested item is a sibling", QStringLiteral("- a\n  - b\n"),
         QStringLiteral("<ul>\n<li>a</li>\n<li>b</li>\n</ul>")},
        {"task items", QStringLiteral("- [ ] open\n- [x] done\n"),
         QStringLiteral("<ul>\n<li><input type=\"checkbox\" disabled> open</li>\n"
                        "<li><input type=\"checkbox\" checked disabled> done</li>\n</ul>")},
        {"headings", QStringLiteral("# one\n###### six\n"), QStringLiteral("<h1>one</h1>\n<h6>six</h6>")},
        {"paragraph with emphasis and code", QStringLiteral("**b** *i* ***bi*** `x<y`\n"),
         QStringLiteral("<p><strong>b</strong> <em>i</em> <strong><em>bi</em></strong> <code>x&lt;y</code></p>")},
        {"extensions", QStringLiteral("==hi== ~~no~~\n"), QStringLiteral("<p><mark>hi</mark> <del>no</del></p>")},
        {"escapes and quotes", QStringLiteral("\\* \"q\" & 'a'\n"), QStringLiteral("<p>* &quot;q&quot; &amp; 'a'</p>")},
        {"wiki link, embed and formula", QStringLiteral("[[Ana|7]] ![[pic.png]] $x$\n"),
         QStringLiteral("<p>Ana <img src=\"pic.png\" alt=\"pic.png\"> $x$</p>")},
        {"link and image", QStringLiteral("[site](https://a.example/?a=1&b=2) ![alt](img.png)\n"),
         QStringLiteral(
             "<p><a href=\"https://a.example/?a=1&amp;b=2\">site</a> <img src=\"img.png\" alt=\"alt\"></p>")},
        {"autolink in a paragraph", QStringLiteral("see www.example.com now\n"),
         QStringLiteral("<p>see <a href=\"http://www.example.com\">www.example.com</a> now</p>")},
        {"no autolink inside a link's text", QStringLiteral("[www.example.com](https://other.example)\n"),
         QStringLiteral("<p><a href=\"https://other.example\">www.example.com</a></p>")},
        {"fence with a two-word language", QStringLiteral("```swift ios\nlet a = 1\n```\n"),
         QStringLiteral("<pre><code class=\"language-swift ios\">let a = 1</code></pre>")},
        {"final fence without a line break", QStringLiteral("```\na < b\n```"),
         QStringLiteral("<pre><code>a &lt; b</code></pre>")},
        {"table cells are plain escaped text", QStringLiteral("| a | b |\n| --- | --- |\n| <x> | *y* |\n"),
         QStringLiteral(
             "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>&lt;x&gt;</td><td>*y*</td></tr>"
             "</tbody></table>")},
        {"short rows are padded", QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 |\n"),
         QStringLiteral(
             "<table><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead><tbody><tr><td>1</td><td></td><td></td>"
             "</tr></tbody></table>")},
        {"quotes are flattened", QStringLiteral("> one\n> > two\n> # three\n"),
         QStringLiteral("<blockquote>one\ntwo\n# three</blockquote>")},
        {"thematic break", QStringLiteral("a\n\n---\n"), QStringLiteral("<p>a</p>\n<hr>")},
        {"formula block", QStringLiteral("$$\nx^2\n$$\n"), QStringLiteral("<pre>$$\nx^2\n$$</pre>")},
        {"container block", QStringLiteral(":::\nline *one*\nline two\n:::\n"),
         QStringLiteral("<blockquote>line <em>one</em><br>\nline two</blockquote>")},
    };
    // The name is streamed into the message because all rows share this one expectation.
    for (const HtmlCase& c : cases) EXPECT_EQ(rendered(c.markdown), c.html) << c.name;
    // A fence at the very end renders the same with and without a line break.
    EXPECT_EQ(rendered(QStringLiteral("```\ncode\n```")), rendered(QStringLiteral("```\ncode\n```\n")));
}

// Covers two ways an extension can be absent: it was never listed, so its syntax is not recognised
// at all, or its syntax is recognised but the lookup by identifier finds nothing. In both the
// reader must get the source back, escaped, with its markers.
TEST(HtmlRenderer, ExtensionsNotInTheListRenderTheirSource) {
    // Without the extensions the spans and blocks are plain Markdown text.
    EXPECT_EQ(MarkdownHTMLRenderer::html(QStringLiteral("==hi== :::\n"), {}), QStringLiteral("<p>==hi== :::</p>"));
    // An extension whose identifier changes once the registry is built stands
    // for a span or block whose extension the list does not hold.
    class Renamed final : public MarkdownExtension {
    public:
        // Takes either a span or a block syntax, so one class serves both halves of the test; the
        // unused one is passed as nullopt.
        explicit Renamed(std::optional<InlineSyntax> span, std::optional<BlockSyntax> block)
            : span_(std::move(span)),
              block_(std::move(block)) {}
        // Only the first call answers "first". The registry asks while it is being built and files
        // the extension under that name, while a later call gets "renamed", so the two no longer
        // match. The test depends on this order of calls: an extra call before the registry's
        // would make the names agree.
        QString id() const override { return calls_++ == 0 ? QStringLiteral("first") : QStringLiteral("renamed"); }
        std::optional<InlineSyntax> inlineSyntax() const override { return span_; }
        std::optional<BlockSyntax> blockSyntax() const override { return block_; }
        QTextCharFormat contentAttributes(const MarkdownEditorTheme&) const override { return {}; }
        // Would wrap the content in a mark element. The expected strings below have none, which
        // shows that this method's result was not used.
        QString html(const QString& children) const override {
            return QStringLiteral("<mark>") + children + QStringLiteral("</mark>");
        }

    private:
        std::optional<InlineSyntax> span_;
        std::optional<BlockSyntax> block_;
        // Mutable because id() is const and still has to count its calls. The count belongs to the
        // object, so each half of the test needs a fresh one.
        mutable int calls_ = 0;
    };
    const auto span = std::make_shared<Renamed>(
        InlineSyntax{QStringLiteral("++"), QStringLiteral("++"), true, true, false, false}, std::nullopt);
    // The plus signs come back as typed and the angle brackets between them are escaped, so
    // falling back to the source does not let raw HTML through.
    EXPECT_EQ(MarkdownHTMLRenderer::html(QStringLiteral("a ++<b>++ c\n"), {span}),
              QStringLiteral("<p>a ++&lt;b&gt;++ c</p>"));
    const auto block = std::make_shared<Renamed>(std::nullopt, BlockSyntax{QStringLiteral("%%%")});
    // The block falls back to a paragraph that holds its three source lines, opening and closing
    // markers included, joined by plain line breaks.
    EXPECT_EQ(MarkdownHTMLRenderer::html(QStringLiteral("%%%\n<x>\n%%%\n"), {block}),
              QStringLiteral("<p>%%%\n&lt;x&gt;\n%%%</p>"));
}

TEST(HtmlRenderer, LinksKeepOnlyWebMailAndRelativeTargets) {
    // A refused target loses its tag but not its content: link text stays, with its emphasis, and
    // an image leaves its alt text. The scheme is recognised in spite of capitals and a tab inside
    // it. A colon counts as the end of a scheme only before any slash, so ./a:b is a relative path
    // and stays. Accepted targets are written as typed, which is why HTTPS keeps its capitals.
    const std::vector<HtmlCase> cases{
        {"javascript link", QStringLiteral("[click](javascript:alert(1))\n"), QStringLiteral("<p>click</p>")},
        {"scheme in mixed case with a tab", QStringLiteral("[click](JaVa\tScRiPt:alert(1))\n"),
         QStringLiteral("<p>click</p>")},
        {"data image", QStringLiteral("![pic](data:image/png;base64,AAAA)\n"), QStringLiteral("<p>pic</p>")},
        {"file embed", QStringLiteral("![[file:///etc/passwd]]\n"), QStringLiteral("<p>file:///etc/passwd</p>")},
        {"vbscript with emphasis kept", QStringLiteral("[*a* b](vbscript:x)\n"), QStringLiteral("<p><em>a</em> b</p>")},
        {"mailto", QStringLiteral("[m](mailto:a@b.example)\n"),
         QStringLiteral("<p><a href=\"mailto:a@b.example\">m</a></p>")},
        {"relative path", QStringLiteral("[r](../notes/a.md)\n"),
         QStringLiteral("<p><a href=\"../notes/a.md\">r</a></p>")},
        {"fragment", QStringLiteral("[f](#top)\n"), QStringLiteral("<p><a href=\"#top\">f</a></p>")},
        {"colon after a slash", QStringLiteral("[p](./a:b)\n"), QStringLiteral("<p><a href=\"./a:b\">p</a></p>")},
        {"HTTPS in capitals", QStringLiteral("[s](HTTPS://a.example)\n"),
         QStringLiteral("<p><a href=\"HTTPS://a.example\">s</a></p>")},
    };
    for (const HtmlCase& c : cases) EXPECT_EQ(rendered(c.markdown), c.html) << c.name;
}

TEST(HtmlRenderer, WideHeaderOverShortRowsStaysShort) {
    // 2,000 header cells over 2,000 one-cell rows: padding would add about
    // four million cells to a table of some 12,000 characters.
    QString table = QStringLiteral("|").repeated(2001) + QStringLiteral("\n") + QStringLiteral("|-").repeated(2000) +
                    QStringLiteral("|\n");
    // Each row takes six characters, so the whole table has 2,002 + 4,002 + 12,000 = 18,004. Its
    // 2,000 rows have one cell each under 2,000 columns.
    for (int i = 0; i < 2000; ++i) table += QStringLiteral("| x |\n");
    const QString html = rendered(table);
    // One cell per row means that no padding was added, although the three-column table in the
    // first test is padded. Filling the rows must therefore stop at some size.
    EXPECT_EQ(html.count(QStringLiteral("<td>")), 2000);
    EXPECT_EQ(html.count(QStringLiteral("<th>")), 2000);
    // The limit here is 24 × 18,004 + 4,096 = 436,192 characters. Four million padded cells of at
    // least nine characters each would exceed it about eighty times over.
    EXPECT_LT(html.size(), 24 * table.size() + 4096);
}

TEST(HtmlRenderer, OutputHoldsOnlyTheRenderersMarkup) {
    // Each line puts quotes or tags in a different place: running text, a link target, the
    // language of a fence, table cells and an image's alt text. These end up partly in element
    // content and partly inside attributes, where a quote left unescaped would end the value
    // early.
    const QString note = QStringLiteral("<script>alert(1)</script> <img src=x onerror=alert(1)>\n"
                                        "[a\"b](https://x.example/\"onmouseover=\"alert(1))\n"
                                        "```js\" onclick=\"x\n<b>\n```\n"
                                        "| <i>a</i> |\n|---|\n| \" |\n"
                                        "![\"><script>](https://img.example/a.png)\n");
    const QString html = rendered(note);
    // The check looks at the output alone and is the one shared with the fuzz target's header. On
    // failure the HTML is printed with visibleText.
    EXPECT_FALSE(markdownhtmlchecks::injectedMarkup(html)) << visibleText(html);
}

TEST(HtmlRenderer, FuzzSeedsAndRegressionsReplay) {
    int replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        // The macro must be a string literal, because it is joined to the path at compile time.
        // The folder name then replaces %1.
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/markdown_to_html").arg(QLatin1String(folder)));
        // A folder that does not exist gives an empty list and no error, so the loop alone would
        // pass without reading anything; the count at the end covers that.
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            // Fatal, so an unreadable file ends the test instead of being replayed as empty input.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            // The bytes go in unchanged, in the pointer and length form that fuzz targets take, so
            // they need not be valid text.
            const auto failure = markdownhtmlchecks::markdownToHtmlFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            // The message is dereferenced only when the expectation fails, and by then it holds a
            // value.
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    // At least four files must have been replayed over both folders together, so a wrong path
    // cannot pass unnoticed.
    EXPECT_GT(replayed, 3) << "the seed corpus is there";
}

}  // namespace
