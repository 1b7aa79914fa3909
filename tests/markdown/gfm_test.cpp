// The HTML renderer against the GFM 0.29 extension examples that it
// implements: strike-through, task list items and autolinks. The examples
// ship with the Debian package cmark-gfm.
#include "MarkdownPeers.h"
#include "MarkdownTestSupport.h"
#include "markdown/MarkdownHTMLRenderer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace markdowntest;

namespace {

// Runs the renderer over the strike-through, task list and autolink examples of the installed GFM
// specification and pins how many match. The specification is located through dpkg, unpacked with
// gzip and cut into examples, each with the section it stands in. The test then renders the
// examples of the three sections, evens out the task list markup and tallies the results per
// section, next to those of md4c and cmark-gfm. Where the specification cannot be found, the test
// is skipped.
struct GfmExample {
    QString section;
    QString markdown;
    QString html;
};

// Searches the package's file list for the specification. An empty path covers a system without
// dpkg, a missing package and a package without the file.
QString gfmSpecPath() {
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), QStringLiteral("cmark-gfm")});
    // False when dpkg could not be started as well as after ten seconds, so neither case needs its
    // own check.
    if (dpkg.waitForFinished(10000)) {
        // The package's list can name files that were left out at installation, so the path must
        // also exist on disk.
        for (const QString& line : QString::fromUtf8(dpkg.readAllStandardOutput()).split(u'\n'))
            if (line.endsWith(QStringLiteral("/spec.txt.gz")) && QFile::exists(line)) return line;
    }
    return {};
}

// No value means that the specification was not found or not unpacked in time, which the caller
// turns into a skip. An empty vector is a different result and fails the count there.
std::optional<std::vector<GfmExample>> gfmExamples() {
    const QString path = gfmSpecPath();
    if (path.isEmpty()) return std::nullopt;
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    if (!gzip.waitForFinished(10000)) return std::nullopt;
    const QStringList lines = QString::fromUtf8(gzip.readAllStandardOutput()).split(u'\n');
    // The specification fences its examples with 32 backticks, so shorter fences inside an example
    // do not end it.
    const QString fence = QString(32, u'`');
    std::vector<GfmExample> examples;
    QString section;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Headings inside examples never get here, because the inner loop consumes those lines.
        // Deeper headings do not match either, as their third character is not a space.
        if (lines[i].startsWith(QStringLiteral("## "))) section = lines[i].mid(3);
        if (!lines[i].startsWith(fence + QStringLiteral(" example"))) continue;
        GfmExample e{section, {}, {}};
        QString* part = &e.markdown;
        // Shares the index with the outer loop: it steps over the opening fence and stops on the
        // closing one, which the outer increment then passes.
        for (++i; i < lines.size() && lines[i] != fence; ++i) {
            // The first line holding a lone dot separates the Markdown from the HTML. Any later
            // one belongs to the HTML, because part has moved on by then.
            if (lines[i] == u'.' && part == &e.markdown) {
                part = &e.html;
                continue;
            }
            *part += lines[i] + u'\n';
        }
        // The specification prints tabs as arrows, and the parser needs the real character.
        e.markdown.replace(QChar(0x2192), u'\t');
        examples.push_back(e);
    }
    return examples;
}

// <input> attributes in one order, "checked" and checked="" alike.
QString normalisedInputs(const QString& html) {
    static const QRegularExpression input(QStringLiteral("<input([^>]*)>"));
    static const QRegularExpression attribute(QStringLiteral("([a-z]+)(?:=\"([^\"]*)\")?"));
    QString out;
    qsizetype at = 0;
    for (auto it = input.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QStringList attrs;
        for (auto a = attribute.globalMatch(m.captured(1)); a.hasNext();) {
            const auto am = a.next();
            // An attribute without a value and one with an empty value both become the bare name.
            // Others lose their quotes, so type="checkbox" becomes type=checkbox; the result is
            // meant for comparison only.
            attrs << (am.captured(2).isEmpty() ? am.captured(1) : am.captured(1) + u'=' + am.captured(2));
        }
        attrs.sort();
        // Copies the text since the previous tag unchanged, then the tag with its attributes
        // sorted.
        out += html.mid(at, m.capturedStart() - at) + QStringLiteral("<input ") + attrs.join(u' ') + u'>';
        at = m.capturedEnd();
    }
    return out + html.mid(at);
}

TEST(GfmExtensions, StrikethroughTaskListsAndAutolinks) {
    const auto examples = gfmExamples();
    if (!examples) GTEST_SKIP() << "cmark-gfm is not installed (scripts/deps.sh installs it)";
    // Guards the extraction: a cut-off or wrongly split specification shows here before the
    // tallies mislead.
    EXPECT_EQ(examples->size(), 673u);
    const MarkdownExtensions strikethrough{std::make_shared<StrikethroughExtension>()};
    struct Tally {
        int passed = 0, total = 0, md4c = 0, cmark = 0;
        QStringList failed;
    };
    std::map<QString, Tally> tally;
    for (const GfmExample& e : *examples) {
        const bool strike = e.section == u"Strikethrough (extension)";
        const bool tasks = e.section == u"Task list items (extension)";
        const bool autolinks = e.section == u"Autolinks (extension)";
        if (!strike && !tasks && !autolinks) continue;
        // The line break is added because the renderer ends without one, while the expected HTML
        // collected above ends each line with one.
        QString html = MarkdownHTMLRenderer::html(e.markdown, strike ? strikethrough : MarkdownExtensions{}) + u'\n';
        QString expected = e.html;
        if (tasks) {
            html = normalisedInputs(html);
            expected = normalisedInputs(expected);
        }
        Tally& t = tally[e.section];
        ++t.total;
        const unsigned md4cFlags = strike  ? MD_FLAG_STRIKETHROUGH
                                   : tasks ? MD_FLAG_TASKLISTS
                                           : MD_FLAG_PERMISSIVEAUTOLINKS;
        const char* cmarkExtension = strike ? "strikethrough" : tasks ? "tasklist" : "autolink";
        // The expected text is already normalised for task lists, so only the peer's side is
        // treated here.
        const auto same = [&](const QString& peer) { return (tasks ? normalisedInputs(peer) : peer) == expected; };
        // The peers' tallies are printed for comparison and not asserted.
        if (same(markdownpeers::md4cHtml(e.markdown, md4cFlags))) ++t.md4c;
        if (same(markdownpeers::cmarkGfmHtml(e.markdown, {cmarkExtension}))) ++t.cmark;
        if (html == expected)
            ++t.passed;
        else
            t.failed << QString::fromStdString(visibleText(e.markdown));
    }
    for (const auto& [section, t] : tally)
        std::printf("GFM %s: %d/%d (md4c %d, cmark-gfm %d)%s\n", qPrintable(section), t.passed, t.total, t.md4c,
                    t.cmark,
                    t.failed.isEmpty() ? "" : qPrintable(QStringLiteral("; differing: ") + t.failed.join(u" | ")));
    // The tallies are exact, so a renderer that begins to match more examples also fails here and
    // the number has to follow.
    EXPECT_EQ(tally[QStringLiteral("Strikethrough (extension)")].passed, 2);
    // The nested example: nested items are sibling items here.
    EXPECT_EQ(tally[QStringLiteral("Task list items (extension)")].passed, 1);
    // The example with ftp://, which is not linked here.
    EXPECT_EQ(tally[QStringLiteral("Autolinks (extension)")].passed, 10);
    EXPECT_EQ(tally[QStringLiteral("Autolinks (extension)")].total, 11);
}

}  // namespace
