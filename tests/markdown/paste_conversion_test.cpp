// Pasted HTML as Markdown: the reader, the block and inline rules, link
// targets, deep nesting, table padding and the fuzz target's seeds.
#include "../../fuzz/MarkdownHtmlTargets.h"
#include "MarkdownTestSupport.h"
#include "markdown/HTMLToMarkdownConverter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Feeds small HTML snippets to HTMLToMarkdownConverter::markdown and compares the exact Markdown,
// down to trailing spaces and blank lines. Rule tests are tables of rows run through expectCases.
// The nesting and wide-table tests build large inputs in code and check how far the output may
// grow, because exact texts would not show that. The last test replays files from disk through a
// check declared in the fuzz folder. No test leaves state behind for another, so their order does
// not matter.
struct PasteCase {
    const char* name;
    QString html;
    // std::nullopt means the converter must return no result at all. That differs from an empty
    // string: an optional holding "" does not compare equal to nullopt.
    std::optional<QString> markdown;
};

std::optional<QString> pasted(const QString& html) { return HTMLToMarkdownConverter::markdown(html); }

// Uses EXPECT, not ASSERT, so one failing row does not hide the rows after it; the row's name is
// what identifies it in the output.
void expectCases(const std::vector<PasteCase>& cases) {
    for (const PasteCase& c : cases) {
        const auto result = pasted(c.html);
        // An empty result must not be dereferenced, so the message prints "nothing" in its place.
        EXPECT_EQ(result, c.markdown) << c.name << ": " << (result ? visibleText(*result) : "nothing");
    }
}

TEST(PasteConversion, ReaderEdges) {
    // Elements are closed by their own end tags, not by a following sibling: in "<ul><li>a<li>b"
    // the second <li> does not end the first, so both texts land in one item, "- ab". A comment's
    // end is looked for only after its four opening characters, so in "a<!-->b-->c" the first
    // "-->" does not count and "b" is dropped. In "a< x>b</p>c" the nameless tag swallows "b"
    // until </p> closes the paragraph around it.
    expectCases({
        {"plain text", QStringLiteral("hello"), std::nullopt},
        {"only a comment", QStringLiteral("<!-- note -->"), std::nullopt},
        {"white space only", QStringLiteral("<p> &nbsp; </p>"), std::nullopt},
        {"unterminated comment drops the rest", QStringLiteral("<p>a</p><!-- b <p>c</p>"), QStringLiteral("a")},
        {"comment ends after its opening", QStringLiteral("<p>a<!-->b-->c</p>"), QStringLiteral("ac")},
        {"declaration skipped", QStringLiteral("<!DOCTYPE html><p>a</p><?xml x?>"), QStringLiteral("a")},
        {"\"<\" at the end stays", QStringLiteral("<p>a</p>b <"), QStringLiteral("a\n\nb <")},
        {"\"<\" without \">\" is text", QStringLiteral("<p>a</p>x <b y"), QStringLiteral("a\n\nx <b y")},
        {"stray closing tag", QStringLiteral("<p>a</span>b</p>"), QStringLiteral("ab")},
        {"unclosed elements", QStringLiteral("<ul><li>a<li>b"), QStringLiteral("- ab")},
        {"empty tag name hides its content", QStringLiteral("<p>a< x>b</p>c"), QStringLiteral("a\n\nc")},
        {"self-closing and void", QStringLiteral("<p>a<br/>b<hr>c</p>"), QStringLiteral("a  \nbc")},
        {"a combining mark after \"<\" is no tag", QStringLiteral("<p>a <\u0338 b</p>"), QStringLiteral("a <\u0338 b")},
        {"a combining mark after \">\" still ends the tag", QStringLiteral("<p><b>\u0301x</b>y</p>"),
         QStringLiteral("**\u0301x**y")},
        {"img, script, style and title leave nothing",
         QStringLiteral("<title>t</title><p>a<img src=x alt=y>b</p><script>alert(1)</script><style>p{}</style>"),
         QStringLiteral("ab")},
    });
}

TEST(PasteConversion, Entities) {
    // A reference that cannot be decoded stays as written. 55357 is 0xD83D, half of a surrogate
    // pair and no character by itself; 0x110000 is one past the last code point, 0x10FFFF. The
    // closing ";" must come within 32 characters, so the row with 40 digits stays text. Another
    // "&" also ends the search: in "&a&amp;" the first "&" is kept and only the second reference
    // is decoded, giving "&a&".
    expectCases({
        {"hex emoji", QStringLiteral("<p>&#x1F600;</p>"), QStringLiteral("\U0001F600")},
        {"decimal", QStringLiteral("<p>&#65;&#X42;</p>"), QStringLiteral("AB")},
        {"surrogate reference stays", QStringLiteral("<p>&#55357;</p>"), QStringLiteral("&#55357;")},
        {"beyond Unicode stays", QStringLiteral("<p>&#x110000;</p>"), QStringLiteral("&#x110000;")},
        {"NUL becomes the replacement character", QStringLiteral("<p>a&#0;b&#x0;c</p>"),
         QStringLiteral("a\uFFFDb\uFFFDc")},
        {"NBSP in capitals is a plain space", QStringLiteral("<p>a&NBSP;b</p>"), QStringLiteral("a b")},
        {"named entities", QStringLiteral("<p>&lt;&gt;&quot;&apos;&amp;</p>"), QStringLiteral("<>\"'&")},
        {"unknown names stay", QStringLiteral("<p>&copy; &bogus;</p>"), QStringLiteral("&copy; &bogus;")},
        {"\"&\" without \";\"", QStringLiteral("<p>AT&T</p>"), QStringLiteral("AT&T")},
        {"\";\" beyond 32 characters", QStringLiteral("<p>&#") + QString(40, u'1') + QStringLiteral(";</p>"),
         QStringLiteral("&#") + QString(40, u'1') + u';'},
        {"\"&\" ends the search", QStringLiteral("<p>&a&amp;</p>"), QStringLiteral("&a&")},
        {"attribute values decoded", QStringLiteral("<a href=\"https://a.example/?a=1&amp;b=2\">x</a>"),
         QStringLiteral("[x](https://a.example/?a=1&b=2)")},
    });
}

TEST(PasteConversion, InlineRules) {
    // Text that Markdown would read as a block marker is escaped only at the start of a block,
    // while * _ ` [ ] are escaped wherever they occur outside code. Seven hashes need no backslash
    // because headings end at six. A link target goes into angle brackets when it holds a space or
    // an unbalanced ")", as either would end a bare target. Inside the brackets "<" and ">" become
    // %3C and %3E, and line breaks become %0A and %0D; a raw break would put "# H" on a line of
    // its own, where it reads as a heading.
    expectCases({
        {"number and period at the start", QStringLiteral("<p>1. x</p>"), QStringLiteral("1\\. x")},
        {"number alone", QStringLiteral("<p>12)</p>"), QStringLiteral("12\\)")},
        {"Arabic-Indic digits", QStringLiteral("<p>\u0663. x</p>"), QStringLiteral("\u0663\\. x")},
        {"heading marker", QStringLiteral("<p># x</p>"), QStringLiteral("\\# x")},
        {"seven hashes stay", QStringLiteral("<p>####### x</p>"), QStringLiteral("####### x")},
        {"quote marker", QStringLiteral("<p>&gt; x</p>"), QStringLiteral("\\> x")},
        {"bullet markers", QStringLiteral("<p>- a</p><p>+ b</p><p>* c</p>"), QStringLiteral("\\- a\n\n\\+ b\n\n\\* c")},
        {"specials everywhere", QStringLiteral("<p>a *b* _c_ `d` [e]</p>"),
         QStringLiteral("a \\*b\\* \\_c\\_ \\`d\\` \\[e\\]")},
        {"code keeps its backquotes", QStringLiteral("<p><code>a`b*</code></p>"), QStringLiteral("`a`b*`")},
        {"emphasis", QStringLiteral("<p><b>b</b><strong>s</strong><i>i</i><em>e</em><s>x</s><mark>m</mark></p>"),
         QStringLiteral("**b****s***i**e*~~x~~==m==")},
        {"white space collapses", QStringLiteral("<p>a \n\t\u00A0 b</p>"), QStringLiteral("a b")},
        {"br ends a line in two spaces", QStringLiteral("<p>a<br>b</p>"), QStringLiteral("a  \nb")},
        {"link", QStringLiteral("<p><a href=\"https://a.example/x\">go</a></p>"),
         QStringLiteral("[go](https://a.example/x)")},
        {"link without href", QStringLiteral("<p><a name=\"x\">go</a></p>"), QStringLiteral("go")},
        {"href with a space", QStringLiteral("<a href=\"a b\">x</a>"), QStringLiteral("[x](<a b>)")},
        {"href with an unbalanced \")\"", QStringLiteral("<a href=\"a)b\">x</a>"), QStringLiteral("[x](<a)b>)")},
        {"balanced parentheses stay", QStringLiteral("<a href=\"w(a)\">x</a>"), QStringLiteral("[x](w(a))")},
        {"angle brackets encoded", QStringLiteral("<a href=\"a&lt;b&gt; c\">x</a>"),
         QStringLiteral("[x](<a%3Cb%3E c>)")},
        {"line breaks in an href", QStringLiteral("<p><a href=\"https://a.example/&#10;# H&#13;\">x</a></p>"),
         QStringLiteral("[x](<https://a.example/%0A# H%0D>)")},
    });
}

TEST(PasteConversion, UnsafeLinksKeepTheirText) {
    // The scheme is judged after entities are decoded and without regard to case, leading blanks
    // or tabs: "javascript&#58;" and "java&#9;script:" are both treated as javascript. A refused
    // target drops only the link; its text keeps its inline styles, as in "click **me**". A target
    // with no scheme, such as "/docs#x", is kept.
    expectCases({
        {"javascript", QStringLiteral("<p><a href=\"javascript:alert(1)\">click <b>me</b></a></p>"),
         QStringLiteral("click **me**")},
        {"entity-encoded scheme", QStringLiteral("<a href=\"javascript&#58;alert(1)\">x</a>"), QStringLiteral("x")},
        {"leading blank and capitals", QStringLiteral("<a href=\" JAVASCRIPT:x\">x</a>"), QStringLiteral("x")},
        {"tab inside the scheme", QStringLiteral("<a href=\"java&#9;script:x\">x</a>"), QStringLiteral("x")},
        {"data", QStringLiteral("<a href=\"data:text/html,x\">x</a>"), QStringLiteral("x")},
        {"mailto stays", QStringLiteral("<a href=\"mailto:a@b.example\">m</a>"),
         QStringLiteral("[m](mailto:a@b.example)")},
        {"relative stays", QStringLiteral("<a href=\"/docs#x\">d</a>"), QStringLiteral("[d](/docs#x)")},
    });
}

TEST(PasteConversion, BlockRules) {
    // Bare text between blocks forms a paragraph of its own, so "x<p>a</p>y<hr>z" gives five
    // blocks with a blank line between each. In a quote the separating line is ">" with no
    // trailing space. The fence language is taken from the class word starting with "language-",
    // wherever it stands among the others, and the line breaks just inside the code element add no
    // empty lines to the fence. List items without a list around them still make one list.
    expectCases({
        {"headings", QStringLiteral("<h1>a</h1><h3> b </h3>"), QStringLiteral("# a\n\n### b")},
        {"paragraphs and inline text", QStringLiteral("x<p>a</p>y<hr>z"), QStringLiteral("x\n\na\n\ny\n\n----\n\nz")},
        {"quote", QStringLiteral("<blockquote><p>a</p><p>b</p></blockquote>"), QStringLiteral("> a\n>\n> b")},
        {"nested quote", QStringLiteral("<blockquote><blockquote>a</blockquote></blockquote>"),
         QStringLiteral("> > a")},
        {"pre with a language", QStringLiteral("<pre><code class=\"x language-js\">\nlet a = `b`;\n</code></pre>"),
         QStringLiteral("```js\nlet a = `b`;\n```")},
        {"pre without code", QStringLiteral("<pre>a\n  b</pre>"), QStringLiteral("```\na\n  b\n```")},
        {"div, html and body", QStringLiteral("<html><body><div>a<div>b</div></div></body></html>"),
         QStringLiteral("a\n\nb")},
        {"head dropped", QStringLiteral("<head><meta charset=utf-8>x</head><p>a</p>"), QStringLiteral("a")},
        {"loose items", QStringLiteral("<li>a</li> <li>b</li>c"), QStringLiteral("- a\n- b\n\nc")},
    });
}

TEST(PasteConversion, Lists) {
    // Later lines of an item are indented by the width of its marker, two spaces after "- " and
    // three after "1. ", with one tab in front for each outer list; otherwise they would leave the
    // item. Hence "\t  b" for a second paragraph one level down. Inline text of an item is put on
    // the marker line even when it follows a paragraph, so "<p>a</p>b" gives "b" first.
    expectCases({
        {"start 3", QStringLiteral("<ol start=\"3\"><li>a</li><li>b</li><li>c</li></ol>"),
         QStringLiteral("3. a\n4. b\n5. c")},
        {"unparseable start", QStringLiteral("<ol start=\"x3\"><li>a</li><li>b</li></ol>"),
         QStringLiteral("1. a\n2. b")},
        {"signed start", QStringLiteral("<ol start=\"-2\"><li>a</li></ol>"), QStringLiteral("-2. a")},
        {"only li children count", QStringLiteral("<ul>junk<li>a</li><p>no</p><li>b</li></ul>"),
         QStringLiteral("- a\n- b")},
        {"nested lists with tabs", QStringLiteral("<ul><li>a<ul><li>b<ol><li>c</li></ol></li></ul></li></ul>"),
         QStringLiteral("- a\n\t- b\n\t\t1. c")},
        {"multi-paragraph item", QStringLiteral("<ul><li><p>one</p><p>two</p></li></ul>"),
         QStringLiteral("- one\n\n  two")},
        {"multi-paragraph ordered item", QStringLiteral("<ol><li><p>a</p><pre>x\ny</pre></li></ol>"),
         QStringLiteral("1. a\n\n   ```\n   x\n   y\n   ```")},
        {"multi-paragraph nested item", QStringLiteral("<ul><li>x<ul><li><p>a</p><p>b</p></li></ul></li></ul>"),
         QStringLiteral("- x\n\t- a\n\n\t  b")},
        {"inline after a paragraph goes to the marker line", QStringLiteral("<ul><li><p>a</p>b</li></ul>"),
         QStringLiteral("- b\n\n  a")},
        {"line break inside an item", QStringLiteral("<ul><li>a<br>b</li></ul>"), QStringLiteral("- a  \n  b")},
        {"checkbox inputs in an ordered list",
         QStringLiteral("<ol><li><input type=\"checkbox\" checked> done</li><li><input type=CHECKBOX> open</li>"
                        "<li><input type=checkbox checked=false> no</li></ol>"),
         QStringLiteral("- [x] done\n- [ ] open\n- [ ] no")},
        {"bracketed text becomes a task", QStringLiteral("<ul><li>[ ] todo</li><li>[X] done</li></ul>"),
         QStringLiteral("- [ ] todo\n- [x] done")},
        {"div inside an item is walked in place", QStringLiteral("<ul><li><div>a</div><div><p>b</p></div></li></ul>"),
         QStringLiteral("- a\n\n  b")},
    });
}

TEST(PasteConversion, Tables) {
    // The first row becomes the header even when it has td cells, since a Markdown table cannot do
    // without one. Short rows are padded to its width: "1" under two columns gives "| 1 |  |". A
    // cell must stay on one line, so a <br> turns into spaces, and "|" is escaped because it would
    // start a new cell. A row without cells writes nothing.
    expectCases({
        {"first row of td cells", QStringLiteral("<table><tr><td>a</td><td>b|c</td></tr><tr><td>1</td></tr></table>"),
         QStringLiteral("| a | b\\|c |\n|---|---|\n| 1 |  |")},
        {"th header, rows in sections",
         QStringLiteral("<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>x<br>y</td></tr><tr></tr>"
                        "</tbody></table>"),
         QStringLiteral("| h |\n|---|\n| x   y |")},
        {"no rows", QStringLiteral("<p>a</p><table><caption>c</caption></table>"), QStringLiteral("a")},
        {"a nested table's rows are rows, its text written once",
         QStringLiteral("<table><tr><td>out<table><tr><td>in</td></tr></table></td></tr></table>"),
         QStringLiteral("| out |\n|---|\n| in |")},
    });
}

// The largest number of times `marker` starts a line, counted after each
// line's leading tabs.
qsizetype deepestPrefix(const QString& text, const QString& unit) {
    qsizetype deepest = 0;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        // Counted from the line's first character: "\t\t- a" with a tab as the unit gives 2.
        // Slicing stays in range because n grows only after a whole unit has matched. The unit
        // must not be empty, as an empty one matches forever.
        qsizetype n = 0;
        while (line.sliced(n * unit.size()).startsWith(unit)) ++n;
        deepest = std::max(deepest, n);
    }
    return deepest;
}

TEST(PasteConversion, DeepNestingIsBounded) {
    {
        // Far deeper than the reader opens elements: no recursion follows it.
        const QString html = QStringLiteral("<div>").repeated(200000) + QStringLiteral("bottom");
        EXPECT_EQ(pasted(html), QStringLiteral("bottom"));
    }
    {
        const QString html = QStringLiteral("<blockquote>").repeated(200) + QStringLiteral("<p>x</p><p>y</p>");
        const auto markdown = pasted(html);
        ASSERT_TRUE(markdown);
        // Of 200 quotes only 16 are written. The line between the paragraphs has 16 markers too,
        // but its last one lacks the trailing space, hence 15 of "> " and then ">".
        EXPECT_EQ(*markdown, QStringLiteral("> ").repeated(16) + QStringLiteral("x\n") +
                                 QStringLiteral("> ").repeated(15) + QStringLiteral(">\n") +
                                 QStringLiteral("> ").repeated(16) + u'y');
    }
    {
        const QString html = QStringLiteral("<ul><li>a").repeated(300);
        const auto markdown = pasted(html);
        ASSERT_TRUE(markdown);
        // Each repeat opens two elements, a ul and a li, so 128 items stand for 256 nested
        // elements out of the 600 in the input.
        EXPECT_EQ(markdown->count(QStringLiteral("- a")), 128) << "each item once, to the reader's depth";
        // Indentation stops growing long before the items do: items nested deeper than 15 tabs
        // share that indent. Without a ceiling, the tabs alone would grow with the square of the
        // depth.
        EXPECT_EQ(deepestPrefix(*markdown, QStringLiteral("\t")), 15);
    }
    {
        // Quotes and list items in turn, with a wide task marker each time.
        const QString html = QStringLiteral("<ul><li><input type=checkbox><blockquote>").repeated(40) +
                             QStringLiteral("<pre>") + QStringLiteral("x\n").repeated(5000) + QStringLiteral("</pre>");
        const auto markdown = pasted(html);
        ASSERT_TRUE(markdown);
        qsizetype widest = 0;
        // Each code line is a single "x", so everything before that last character is prefix.
        for (const QStringView line : QStringView(*markdown).split(u'\n'))
            if (line.endsWith(u'x')) widest = std::max(widest, line.size() - 1);
        EXPECT_LE(widest, HTMLToMarkdownConverter::maxPrefixWidth);
        // The prefix is repeated on 5000 lines, so its width multiplies. The input has 11,651
        // characters, which allows 376,928 in the output, or about 75 for each line.
        EXPECT_LE(markdown->size(), 32 * html.size() + 4096);
    }
}

TEST(PasteConversion, WideFirstRowOverShortRowsStaysShort) {
    QString html = QStringLiteral("<table><tr>") + QStringLiteral("<td>h</td>").repeated(3000) +
                   QStringLiteral("</tr>") + QStringLiteral("<tr><td>x</td></tr>").repeated(3000) +
                   QStringLiteral("</table>");
    const auto markdown = pasted(html);
    ASSERT_TRUE(markdown);
    EXPECT_TRUE(markdown->endsWith(QStringLiteral("\n| x |")));
    // Padding all 3000 short rows to 3000 columns would write nine million cells, some 27 million
    // characters. The input has 87,024 characters, so the limit is near 2.8 million and full
    // padding would break it.
    EXPECT_LE(markdown->size(), 32 * html.size() + 4096);
    // Padding within the budget still happens.
    EXPECT_EQ(pasted(QStringLiteral("<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>1</td></tr></table>")),
              QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 |  |  |"));
}

TEST(PasteConversion, FuzzSeedsAndRegressionsReplay) {
    int replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        // The macro has to be a string literal, since it is joined to the rest of the path at
        // compile time. A folder that does not exist gives an empty list, not an error.
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/html_to_markdown").arg(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            const auto failure = markdownhtmlchecks::htmlToMarkdownFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            // The streamed message is evaluated only when the expectation fails, so *failure is
            // read only when there is one.
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    // Counts both folders together. Without this, a wrong path would replay nothing and the test
    // would still pass.
    EXPECT_GT(replayed, 3) << "the seed corpus is there";
}

}  // namespace
