// The rich copy of a note: its small HTML rendering and the clipboard item
// with the rendering and the Markdown.
#include "../../fuzz/MarkdownHtmlTargets.h"
#include "MarkdownTestSupport.h"
#include "markdown/MarkdownHTML.h"
#include "markdown/RichPasteboard.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Checks the HTML that MarkdownHTML makes from a note, and what RichPasteboard puts on the
// clipboard. Rendering is compared exactly, first for whole notes, then for inline text and list
// items through their own functions. The clipboard test expects the same rendering next to the
// unchanged Markdown, and it replaces whatever the application's clipboard held. The last test
// replays stored inputs through a check declared in the fuzz folder.
struct RichCase {
    const char* name;
    QString markdown;
    QString html;
};

TEST(RichCopy, Rendering) {
    // Each stretch of text with one set of styles gets its own full set of tags. "**a *b* c**" is
    // three stretches, so <strong> is closed and opened again around the italic one, and tags
    // never overlap. A nested list goes inside the <li> it belongs to, before that item closes.
    // Blank lines only separate paragraphs and leave no empty <p>.
    const std::vector<RichCase> cases{
        {"heading and a nested list", QStringLiteral("# Plan\n- one\n  - two\n- three"),
         QStringLiteral("<h2>Plan</h2>\n<ul><li>one<ul><li>two</li></ul></li><li>three</li></ul>")},
        {"numbered items", QStringLiteral("1. first\n2. second"),
         QStringLiteral("<ol><li>first</li><li>second</li></ol>")},
        {"an indented first item is top-level", QStringLiteral("  - a\n- b"),
         QStringLiteral("<ul><li>a</li><li>b</li></ul>")},
        {"nested numbers under bullets", QStringLiteral("- a\n  1. b\n  2. c\n- d"),
         QStringLiteral("<ul><li>a<ol><li>b</li><li>c</li></ol></li><li>d</li></ul>")},
        {"escaping", QStringLiteral("Tom & Jerry <3"), QStringLiteral("<p>Tom &amp; Jerry &lt;3</p>")},
        {"inline styles", QStringLiteral("**bold** and *it* and `x<y` and ~~gone~~"),
         QStringLiteral("<p><strong>bold</strong> and <em>it</em> and <code>x&lt;y</code> and <del>gone</del></p>")},
        {"ampersand in a link", QStringLiteral("[q](https://a.example/?a=1&b=2)"),
         QStringLiteral("<p><a href=\"https://a.example/?a=1&amp;b=2\">q</a></p>")},
        {"every heading is h2", QStringLiteral("### three\n# one"), QStringLiteral("<h2>three</h2>\n<h2>one</h2>")},
        {"empty note", QString(), QString()},
        {"each run wrapped on its own", QStringLiteral("**a *b* c**"),
         QStringLiteral("<p><strong>a </strong><strong><em>b</em></strong><strong> c</strong></p>")},
        {"bold italic", QStringLiteral("***x***"), QStringLiteral("<p><strong><em>x</em></strong></p>")},
        {"inline HTML is text", QStringLiteral("<b>x</b>"), QStringLiteral("<p>&lt;b&gt;x&lt;/b&gt;</p>")},
        {"an image gives its description", QStringLiteral("see ![the chart](https://i.example/c.png)"),
         QStringLiteral("<p>see the chart</p>")},
        {"no block syntax inside a line", QStringLiteral("a\n\n\nb"), QStringLiteral("<p>a</p>\n<p>b</p>")},
        {"highlight and wiki links are text", QStringLiteral("==hi== [[Ana|7]]"),
         QStringLiteral("<p>==hi== [[Ana|7]]</p>")},
    };
    // QString treats null and empty as equal, so the "empty note" row accepts either.
    for (const RichCase& c : cases) EXPECT_EQ(MarkdownHTML::render(c.markdown), c.html) << c.name;
}

TEST(RichCopy, LinkTargets) {
    // Another scheme loses the target and keeps the text.
    EXPECT_EQ(MarkdownHTML::inlineHTML(QStringLiteral("[x](javascript:alert(1)) [y](data:text/html,z)")),
              QStringLiteral("x y"));
    EXPECT_EQ(MarkdownHTML::inlineHTML(QStringLiteral("[*m*](mailto:a@b.example)")),
              QStringLiteral("<a href=\"mailto:a@b.example\"><em>m</em></a>"));
    // Runs in one link share its anchor: the target is written once, however
    // often the style changes inside the link.
    EXPECT_EQ(MarkdownHTML::inlineHTML(QStringLiteral("[*a*b*c*](https://x.example/long)")),
              QStringLiteral("<a href=\"https://x.example/long\"><em>a</em>b<em>c</em></a>"));
    QString manyRuns = QStringLiteral("[");
    for (int i = 0; i < 2000; ++i) manyRuns += QStringLiteral("*a*b");
    manyRuns += QStringLiteral("](https://x.example/") + QString(8000, u'p') + u')';
    // The link holds 4000 runs and a target of just over 8000 characters. One anchor for each run
    // would write some 32 million characters; the limit below is 24 * 16,022 + 4096, about
    // 389,000.
    const QString html = MarkdownHTML::inlineHTML(manyRuns);
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
    EXPECT_LE(html.size(), 24 * manyRuns.size() + 4096);
}

TEST(RichCopy, ListHtmlNestsOneLevel) {
    using Item = MarkdownHTML::ListItem;
    // The first item asks for level 1 but has no parent, so it becomes a top-level item. The outer
    // list is numbered although that item has a bullet marker, and "3." leaves no start number in
    // the HTML.
    EXPECT_EQ(MarkdownHTML::listHTML({Item{1, QStringLiteral("◦"), QStringLiteral("a")},
                                      Item{0, QStringLiteral("3."), QStringLiteral("b")},
                                      Item{1, QStringLiteral("1."), QStringLiteral("c")}}),
              QStringLiteral("<ol><li>a</li><li>b<ol><li>c</li></ol></li></ol>"));
}

TEST(RichCopy, ClipboardHoldsExactlyTheRenderingAndTheMarkdown) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);
    // The clipboard takes ownership in setMimeData, so this object is not deleted here. Its extra
    // format would still be listed later if a write merely added to the old content.
    auto* before = new QMimeData;
    before->setData(QStringLiteral("application/x-before"), "old");
    before->setText(QStringLiteral("old"));
    clipboard->setMimeData(before);

    const QString note = QStringLiteral("# Plan\n- **one** & two");
    RichPasteboard::write(note, *clipboard);
    const QMimeData* data = clipboard->mimeData();
    ASSERT_TRUE(data);
    QStringList formats = data->formats();
    // The order of the formats does not matter, only that there are exactly these two.
    formats.sort();
    EXPECT_EQ(formats, (QStringList{QStringLiteral("text/html"), QStringLiteral("text/plain")}));
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/html"))), MarkdownHTML::render(note));
    EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/plain"))), note);

    RichPasteboard::write(QString(), *clipboard);
    // Fetched again because the earlier pointer belongs to the clipboard and may be invalid once
    // its content changes.
    data = clipboard->mimeData();
    ASSERT_TRUE(data);
    // An empty note still replaces the clipboard: both formats are offered, each with no data.
    EXPECT_EQ(data->formats().size(), 2);
    EXPECT_TRUE(data->data(QStringLiteral("text/html")).isEmpty());
    EXPECT_TRUE(data->data(QStringLiteral("text/plain")).isEmpty());
}

TEST(RichCopy, FuzzSeedsAndRegressionsReplay) {
    int replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        const QDir dir(QStringLiteral(QUILLMERE_TEST_DIR "/../../fuzz/%1/rich_copy").arg(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            // The check gets the file's raw bytes with their length, so a seed may contain NUL or
            // invalid UTF-8.
            const auto failure = markdownhtmlchecks::richCopyFailure(
                reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            EXPECT_FALSE(failure) << folder << "/" << name.toStdString() << ": " << *failure;
            ++replayed;
        }
    }
    // Both folders count towards this total, so a missing corpus fails here instead of passing
    // with nothing replayed.
    EXPECT_GT(replayed, 3) << "the seed corpus is there";
}

}  // namespace
