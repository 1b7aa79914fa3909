/*
 * Turns a note's Markdown into HTML made of headings, paragraphs and lists. The blocks are taken
 * in order: bullets collect in a vector until another kind of block, or the end of the note,
 * flushes them as one list, while other blocks are written at once. Block text and list items
 * alike pass through writeInline, which escapes the text and puts the tags around its styled runs.
 * Each public call works on an HTMLWriter of its own, so calls share no state.
 */
#include "markdown/MarkdownHTML.h"

#include "llm/NoteBody.h"
#include "markdown/HTMLEscape.h"
#include "markdown/InlineRuns.h"

#include <optional>

namespace markdown {
namespace {
namespace richcopy {

void writeInline(HTMLWriter& out, const QString& text) {
    const std::optional<std::vector<InlineRun>> runs = inlineRuns(text);
    // A line the parser refuses is copied as written, without tags.
    if (!runs) return out.putEscaped(text);
    for (std::size_t i = 0; i < runs->size(); ++i) {
        const InlineRun& run = (*runs)[i];
        // Runs that share a link share one anchor: writing the target once per
        // run would repeat a long target as often as the text changes style.
        if (!run.link.isEmpty() && (i == 0 || (*runs)[i - 1].link != run.link)) {
            out.put(u"<a href=\"");
            out.putEscaped(run.link);
            out.put(u"\">");
        }
        // The tags close in the reverse of the order in which they open, so the elements nest
        // properly: a run both strong and emphasised opens strong, then em, and closes em, then
        // strong. A new style needs its pair at matching places in the two halves.
        if (run.styles & InlineRun::strikethrough) out.put(u"<del>");
        if (run.styles & InlineRun::strong) out.put(u"<strong>");
        if (run.styles & InlineRun::emphasis) out.put(u"<em>");
        if (run.styles & InlineRun::code) out.put(u"<code>");
        out.putEscaped(run.text);
        if (run.styles & InlineRun::code) out.put(u"</code>");
        if (run.styles & InlineRun::emphasis) out.put(u"</em>");
        if (run.styles & InlineRun::strong) out.put(u"</strong>");
        if (run.styles & InlineRun::strikethrough) out.put(u"</del>");
        // Mirrors the opening test, looking at the next run instead of the previous one.
        // Neighbouring links with the same target therefore come out as one anchor.
        if (!run.link.isEmpty() && (i + 1 == runs->size() || (*runs)[i + 1].link != run.link)) out.put(u"</a>");
    }
}

// "3." gives an ordered list and "•" an unordered one. The number itself is not written out.
QStringView listName(const MarkdownHTML::ListItem& item) { return item.marker.endsWith(u'.') ? u"ol" : u"ul"; }

void writeList(HTMLWriter& out, const std::vector<MarkdownHTML::ListItem>& items) {
    if (items.empty()) return;
    // A list may begin with a nested item, so the first item at level 0 decides the outer element;
    // with none, the first item does.
    const auto outerDecider = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.level == 0; });
    const QStringView outer = listName(outerDecider != items.end() ? *outerDecider : items.front());
    out.put(u'<');
    out.put(outer);
    out.put(u'>');
    std::optional<QStringView> nested;
    // Call only while `nested` is set. Besides the inner list this closes the outer item that was
    // reopened to hold it.
    const auto closeNested = [&] {
        out.put(u"</");
        out.put(*nested);
        out.put(u"></li>");
        nested.reset();
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MarkdownHTML::ListItem& item = items[i];
        // The first item counts as an outer one whatever its level, since there is no earlier item
        // to nest it in. For levels 0, 1, 1, 0 the inner list opens inside the first item and
        // closes before the last.
        if (item.level > 0 && i > 0) {
            if (!nested) {
                // Five is the length of that closing tag. It is sure to be the last thing written,
                // because with no nested list open each pass ends by writing it.
                out.truncate(out.size() - 5);  // the "</li>" of the previous item
                nested = listName(item);
                out.put(u'<');
                out.put(*nested);
                out.put(u'>');
            }
        } else if (nested) {
            closeNested();
        }
        out.put(u"<li>");
        writeInline(out, item.text);
        out.put(u"</li>");
    }
    if (nested) closeNested();
    out.put(u"</");
    out.put(outer);
    out.put(u'>');
}

}  // namespace richcopy
}  // namespace

QString MarkdownHTML::inlineHTML(const QString& text) {
    HTMLWriter out(text.size() + text.size() / 2);
    richcopy::writeInline(out, text);
    return out.take();
}

QString MarkdownHTML::listHTML(const std::vector<ListItem>& items) {
    HTMLWriter out;
    richcopy::writeList(out, items);
    return out.take();
}

QString MarkdownHTML::render(const QString& markdown) {
    using Block = llm::NoteBody::Block;
    HTMLWriter out(markdown.size() + markdown.size() / 2 + 64);
    std::vector<ListItem> list;
    const auto separate = [&] {
        if (out.size() > 0) out.put(u'\n');
    };
    const auto finishList = [&] {
        if (list.empty()) return;
        separate();
        richcopy::writeList(out, list);
        list.clear();
    };
    for (const Block& block : llm::NoteBody::blocks(markdown)) {
        if (block.kind == Block::Kind::bullet) {
            list.push_back({block.level, block.marker, block.text});
            continue;
        }
        // The pending list has to go out before this block, or the two would change places.
        finishList();
        separate();
        const bool header = block.kind == Block::Kind::header;
        out.put(header ? u"<h2>" : u"<p>");
        richcopy::writeInline(out, block.text);
        out.put(header ? u"</h2>" : u"</p>");
    }
    // A note that ends in bullets has no later block to flush them.
    finishList();
    return out.take();
}

}  // namespace markdown
