// Markdown to HTML and back: our own HTML converts to Markdown that renders
// to the same HTML, and md4c's and cmark-gfm's HTML of the meeting notes
// pastes as notes of the same shape.
#include "MarkdownCorpus.h"
#include "MarkdownPeers.h"
#include "MarkdownTestSupport.h"
#include "markdown/DocumentAST.h"
#include "markdown/HTMLToMarkdownConverter.h"
#include "markdown/MarkdownHTMLRenderer.h"
#include "markdown/MarkdownStyler.h"

#include <gtest/gtest.h>

#include <random>

using namespace markdowntest;

namespace {

// Meeting notes of paragraphs (one line each), headings, flat bullet and
// numbered lists, tasks, code blocks, tables, emphasis, code spans and links.
QString roundTripNotes(qsizetype bytes) {
    // The fixed seed repeats the same notes on each run with one standard library; the
    // distributions' algorithms are left to the implementation, so another library may draw other
    // notes.
    std::mt19937 rng(4713);
    const QStringList& words = markdowncorpus::corpusWords();
    std::uniform_int_distribution<int> percent(0, 99);
    // Needs a non-empty word list: with size 0 the range would run from 0 to -1, which the
    // distribution does not allow.
    const auto word = [&] { return words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)]; };
    const auto sentence = [&] {
        QString s;
        const int count = std::uniform_int_distribution<int>(5, 14)(rng);
        for (int i = 0; i < count; ++i) {
            if (i) s += u' ';
            const int roll = percent(rng);
            const QString w = word();
            // Of the 100 rolls, 0 to 4 give bold, 5 to 9 italic, 10 to 13 a code span, 14 to 16 a
            // link and the other 83 a bare word. The & in the link's query puts a character that
            // HTML escapes into an attribute.
            if (roll < 5)
                s += QStringLiteral("**%1**").arg(w);
            else if (roll < 10)
                s += QStringLiteral("*%1*").arg(w);
            else if (roll < 14)
                s += QStringLiteral("`%1`").arg(w);
            else if (roll < 17)
                s += QStringLiteral("[%1](https://example.com/%1?a=1&b=2)").arg(w);
            else
                s += w;
        }
        return s + u'.';
    };
    QString out;
    // The length is checked only between meetings, so the last meeting is complete and the result
    // may run past the limit, which is compared with UTF-16 units rather than bytes.
    for (int meeting = 1; out.size() < bytes; ++meeting) {
        out += QStringLiteral("# Meeting %1 %2\n\n").arg(meeting).arg(word());
        for (int p = std::uniform_int_distribution<int>(2, 4)(rng); p > 0; --p) {
            out += sentence() + QStringLiteral("\n\n");
            const int roll = percent(rng);
            // Rolls 0 to 24 add bullets, 25 to 39 numbers, 40 to 54 tasks, 55 to 64 a code block,
            // 65 to 74 a table, and 75 to 99 leave the paragraph alone.
            if (roll < 25) {
                for (int i = 0; i < 3; ++i) out += QStringLiteral("- ") + sentence() + u'\n';
            } else if (roll < 40) {
                for (int i = 1; i <= 3; ++i) out += QStringLiteral("%1. ").arg(i) + sentence() + u'\n';
            } else if (roll < 55) {
                for (int i = 0; i < 3; ++i)
                    out += QStringLiteral("- [%1] ").arg(percent(rng) < 50 ? u'x' : u' ') + sentence() + u'\n';
            } else if (roll < 65) {
                out += QStringLiteral("```\nlet %1 = load(\"%2\") < 3 && x\n```\n").arg(word(), word());
            } else if (roll < 75) {
                out +=
                    QStringLiteral("| Owner | Item |\n| --- | --- |\n| %1 | %2 & %3 |\n").arg(word(), word(), word());
            }
            // The blank line ends the block before it. Without it the next sentence would continue
            // the last list item or become a table row.
            out += u'\n';
        }
        out += QStringLiteral("## Next %1\n\n").arg(word());
    }
    return out;
}

const MarkdownExtensions& noteExtensions() {
    static const MarkdownExtensions extensions{std::make_shared<HighlightExtension>(),
                                               std::make_shared<StrikethroughExtension>()};
    return extensions;
}

TEST(RoundTrip, OwnHtmlConvertsBackToTheSameHtml) {
    const QString notes = roundTripNotes(1024 * 1024);
    const QString html = MarkdownHTMLRenderer::html(notes, noteExtensions());
    const auto markdown = HTMLToMarkdownConverter::markdown(html);
    ASSERT_TRUE(markdown);
    // The HTML is compared, not the Markdown, so the converter may spell a construct differently
    // as long as it renders alike.
    const QString again = MarkdownHTMLRenderer::html(*markdown, noteExtensions());
    if (again != html) {
        // When one text is a prefix of the other, the scan stops at the shorter length.
        qsizetype at = 0;
        while (at < html.size() && at < again.size() && html[at] == again[at]) ++at;
        // mid cuts off the part of the window before the text: with at = 10, mid(-50, 160) gives
        // the first 110 characters.
        FAIL() << "first difference at " << at << ":\n  first:  " << visibleText(html.mid(at - 60, 160))
               << "\n  second: " << visibleText(again.mid(at - 60, 160));
    }
}

struct Shape {
    int headings = 0, items = 0, tableRows = 0, links = 0;
    // A new count joins this comparison by itself but has to be added to describeShape by hand.
    friend bool operator==(const Shape&, const Shape&) = default;
};

void countLinks(std::span<const InlineNode> nodes, int& links) {
    for (const InlineNode& node : nodes) {
        // A link is counted before its children are searched, so links inside emphasis count too.
        if (node.kind() == InlineNode::link) ++links;
        if (const InlineChildren* children = node.children()) countLinks(children->nodes(), links);
    }
}

Shape shapeOf(const QString& notes) {
    Shape shape;
    const auto registry = ExtensionRegistry::make(noteExtensions());
    for (const BlockNode& node : DocumentAST::parse(notes, std::nullopt, nullptr, *registry)) {
        if (const auto* h = node.as<HeadingNode>()) {
            ++shape.headings;
            countLinks(h->inlines.nodes(), shape.links);
        } else if (const auto* list = node.as<ListNode>()) {
            // Items are counted rather than lists, so one list pasted as two keeps the shape.
            shape.items += int(list->items.size());
            for (const ListItem& item : list->items) countLinks(item.inlines.nodes(), shape.links);
        } else if (const auto* p = node.as<ParagraphNode>()) {
            countLinks(p->inlines.nodes(), shape.links);
        } else if (const auto* q = node.as<BlockquoteNode>()) {
            countLinks(q->inlines.nodes(), shape.links);
        } else if (node.kind() == BlockNode::table) {
            // The node's range indexes the same notes string that was parsed. Links in cells are
            // not counted, and a source parseTableSource rejects adds no rows.
            const QString source = notes.mid(node.range().location, node.range().length);
            if (const auto table = MarkdownStyler::parseTableSource(source)) shape.tableRows += int(table->rows.size());
        }
    }
    return shape;
}

std::string describeShape(const Shape& s) {
    return std::to_string(s.headings) + " headings, " + std::to_string(s.items) + " items, " +
           std::to_string(s.tableRows) + " table rows, " + std::to_string(s.links) + " links";
}

TEST(RoundTrip, PeersHtmlPastesAsNotesOfTheSameShape) {
    const QString notes = markdowncorpus::meetingNotes(1024 * 1024);
    const Shape expected = shapeOf(notes);
    // Guards the comparison below: with no links in the notes, equal link counts would prove
    // nothing.
    EXPECT_GT(expected.links, 100);
    // Both peers get tables, strikethrough and task lists switched on; without tables, for
    // example, the rows would arrive as paragraph text and the counts would differ.
    const std::vector<std::pair<const char*, QString>> peers{
        {"md4c", markdownpeers::md4cHtml(notes, MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS)},
        {"cmark-gfm", markdownpeers::cmarkGfmHtml(notes, {"table", "strikethrough", "tasklist"})},
    };
    for (const auto& [name, html] : peers) {
        const auto markdown = HTMLToMarkdownConverter::markdown(html);
        ASSERT_TRUE(markdown) << name;
        const Shape pasted = shapeOf(*markdown);
        EXPECT_EQ(pasted, expected) << name << ": " << describeShape(pasted) << " against " << describeShape(expected);
    }
}

}  // namespace
