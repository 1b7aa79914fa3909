/*
 * Turns an HTML string into Markdown, or into nothing when it holds no tag or renders to nothing.
 * HTMLReader builds a tree that Renderer walks recursively: renderBlocks splits children into
 * blocks and runs of inline content, offers elements other than list items to renderBlock, and
 * hands what that declines to renderInlineNode. A quote renders its content first and then
 * prefixes each line. Nesting is passed by value and measured against the limits of
 * HTMLToMarkdownConverter, which bounds how far prefixes grow. The document must outlive the
 * rendering, since the nodes hold views into its text.
 */
#include "markdown/HTMLToMarkdownConverter.h"

#include "core/Text.h"
#include "markdown/HTMLReader.h"
#include "markdown/MarkdownText.h"
#include "markdown/SafeLink.h"

#include <QStringList>

#include <limits>

namespace markdown {
namespace {
namespace tomarkdown {

using Children = HTMLNode::Children;

// How deep the rendering is: counted quotes and lists, and the width of the
// prefix their markers and indents put before each line.
struct Nesting {
    // Quotes and lists share this count; at maxNesting neither raises it further.
    int level = 0;
    // A quote adds 2 for its "> ", a list item its tabs and its marker, each tab counted as one. A
    // step that would pass maxPrefixWidth is not taken.
    int width = 0;
};

bool isWhite(char16_t c) {
    if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0D);
    return core::text::isWhitespaceOrNewline(char32_t(c));
}

// Element names compared as numbers (HTMLNode::keyOf).
constexpr quint64 tag(std::u16string_view name) { return HTMLNode::keyOf(name); }

// Works for names of up to seven ASCII characters. A longer name gives the key 0, which no element
// read from a tag has, so it would never match; that is why isBlockquote compares the string.
bool is(const HTMLNode& node, std::u16string_view name) { return node.isElement && node.nameKey == tag(name); }

bool isBlockquote(const HTMLNode& node) { return node.isElement && node.name == u"blockquote"; }

// The HTML the nodes were read from, about as long as their Markdown.
qsizetype sourceLength(const std::vector<const HTMLNode*>& nodes) {
    qsizetype length = 0;
    for (const HTMLNode* node : nodes) length += node->sourceEnd - node->sourceStart;
    return length;
}

// True for an empty text too, so renderInlineNode asks for emptiness before it adds a space.
bool isAllWhite(QStringView s) {
    for (const QChar c : s)
        if (!isWhite(c.unicode())) return false;
    return true;
}

bool isHeading(const HTMLNode& node) {
    switch (node.nameKey) {
    case tag(u"h1"):
    case tag(u"h2"):
    case tag(u"h3"):
    case tag(u"h4"):
    case tag(u"h5"):
    case tag(u"h6"): return true;
    default: return false;
    }
}

// The content goes with the element: to the reader, style rules and scripts are ordinary text,
// which would otherwise come out as prose.
bool isDroppedElement(const HTMLNode& node) {
    switch (node.nameKey) {
    case tag(u"head"):
    case tag(u"style"):
    case tag(u"script"):
    case tag(u"title"): return true;
    default: return false;
    }
}

// Nothing when the text has single spaces only and stays as it is.
std::optional<QString> collapseWhitespace(QStringView s) {
    const qsizetype n = s.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        // Stops at the first place that must change: a space with more white space after it, or
        // any white space other than a space. In "a \n b" that is index 1, and the loop below
        // makes it "a b".
        if (c == u' ' ? (i + 1 < n && isWhite(s[i + 1].unicode())) : isWhite(c)) break;
    }
    if (i == n) return std::nullopt;
    QString out = s.first(i).toString();
    // The part copied so far cannot end in white space, or the search would have stopped earlier,
    // so the first space added here never doubles one.
    bool inRun = false;
    for (; i < n; ++i) {
        const QChar c = s[i];
        if (isWhite(c.unicode())) {
            if (!inRun) out += u' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

bool isMarkdownSpecial(char16_t c) { return c == u'*' || c == u'_' || c == u'`' || c == u'[' || c == u']'; }

void appendEscapedRest(QString& out, QStringView s) {
    qsizetype run = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!isMarkdownSpecial(s[i].unicode())) continue;
        out.append(s.sliced(run, i - run));
        out += u'\\';
        // The special character itself is not written yet: it opens the next stretch, behind its
        // backslash.
        run = i;
    }
    out.append(s.sliced(run));
}

// Block syntax at the text's start is escaped once; emphasis, code and
// link characters everywhere.
void escapeMarkdown(QString& out, QStringView s) {
    if (s.isEmpty()) return;
    qsizetype handled = 0;
    qsizetype hashes = 0;
    while (hashes < s.size() && s[hashes] == u'#') ++hashes;
    // One backslash is enough to stop a heading: "## a" becomes "\## a". "#a" and seven hashes are
    // no heading and stay as they are.
    if (hashes >= 1 && hashes <= 6 && hashes < s.size() && s[hashes] == u' ') {
        out += QLatin1String("\\#");
        handled = 1;
    } else if (s[0] == u'>') {
        out += QLatin1String("\\>");
        handled = 1;
    } else if ((s[0] == u'-' || s[0] == u'*' || s[0] == u'+') && s.size() > 1 && s[1] == u' ') {
        // The marker is written here and skipped through `handled`; otherwise appendEscapedRest
        // would give the "*" of "* a" a second backslash.
        out += u'\\';
        out += s[0];
        handled = 1;
    } else {
        // A number followed by "." or ")" starts a list only before a space or the end: "12. a"
        // becomes "12\. a", while "3.5" stays. A character outside the basic plane takes two
        // units, hence the step of 2.
        qsizetype i = 0;
        while (i < s.size() && text::isNumberCharacter(s, i)) i += QChar::isHighSurrogate(s[i].unicode()) ? 2 : 1;
        if (i > 0 && i < s.size() && (s[i] == u'.' || s[i] == u')') && (i + 1 == s.size() || s[i + 1] == u' ')) {
            out += s.first(i);
            out += u'\\';
            out += s[i];
            handled = i + 1;
        }
    }
    appendEscapedRest(out, s.sliced(handled));
}

bool parenthesesBalance(QStringView s) {
    qsizetype depth = 0;
    for (const QChar c : s) {
        if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            // Equal counts are not enough: in "a)(b" the first ")" has nothing to close and would
            // end the link destination early.
            if (depth == 0) return false;
            --depth;
        }
    }
    return depth == 0;
}

// Used as it is when it has no white space and balanced parentheses; else
// between "<" and ">", with those two and every line break percent-encoded
// (a line break would end the link and start a line of block syntax).
QString formatLinkDestination(const QString& href) {
    bool white = false;
    for (const QChar c : href)
        if (isWhite(c.unicode())) white = true;
    if (!white && parenthesesBalance(href)) return href;
    QString out = QStringLiteral("<");
    for (const QChar c : href) {
        switch (c.unicode()) {
        case u'<': out += QLatin1String("%3C"); break;
        case u'>': out += QLatin1String("%3E"); break;
        case u'\n': out += QLatin1String("%0A"); break;
        case u'\r': out += QLatin1String("%0D"); break;
        // Percent-encoding spells a character's UTF-8 bytes, so the line breaks beyond ASCII take
        // two or three groups.
        case 0x85: out += QLatin1String("%C2%85"); break;
        case 0x2028: out += QLatin1String("%E2%80%A8"); break;
        case 0x2029: out += QLatin1String("%E2%80%A9"); break;
        default: out += c;
        }
    }
    return out + u'>';
}

// Code keeps its text as the reader decoded it: a backslash would show inside code, and its spaces
// and line breaks matter.
void rawText(QString& out, const HTMLNode& node) {
    if (!node.isElement) {
        out += node.text;
        return;
    }
    for (const auto& child : node.children) rawText(out, *child);
}

const HTMLNode* firstDescendant(const HTMLNode& node, std::u16string_view name) {
    for (const auto& child : node.children) {
        if (!child->isElement) continue;
        if (is(*child, name)) return child;
        if (const HTMLNode* found = firstDescendant(*child, name)) return found;
    }
    return nullptr;
}

// Goes on into a match as well, so the rows of a table inside a cell are found too, each outer row
// before the rows within it.
void descendants(const HTMLNode& node, std::u16string_view name, std::vector<const HTMLNode*>& found) {
    for (const auto& child : node.children) {
        if (!child->isElement) continue;
        if (is(*child, name)) found.push_back(child);
        descendants(*child, name, found);
    }
}

QString indentLines(const QString& block, const QString& indent) {
    if (indent.isEmpty()) return block;
    QString out;
    out.reserve(block.size() + indent.size() * 4);
    bool first = true;
    for (const QStringView line : QStringView(block).split(u'\n')) {
        if (!first) out += u'\n';
        first = false;
        // Empty lines stay empty, so the indent leaves no trailing white space.
        if (!line.isEmpty()) out += indent;
        out += line;
    }
    return out;
}

// The text without white space and line breaks at its ends; no copy when
// there are none.
void trim(QString& s) {
    const QStringView t = text::trimmed(s);
    if (t.size() == s.size()) return;
    s = t.toString();
}

// Keeps no state of its own: the nesting travels as an argument, and the result of a checkbox
// search is kept on the nodes.
class Renderer {
public:
    QString renderBlocks(const Children& nodes, Nesting nesting);

private:
    std::optional<QString> renderBlock(const HTMLNode& node, Nesting nesting);
    // `inCell`: the rows of the table being rendered are its own, so a
    // table or row met inside a cell renders nothing there.
    void renderInlineNode(QString& out, const HTMLNode& node, bool inCell);
    void renderInlineChildren(QString& out, const Children& nodes, bool inCell);
    QString inlineContent(const HTMLNode& node);
    QString renderList(const HTMLNode& list, bool ordered, int depth, Nesting nesting);
    QString renderListItem(const HTMLNode& item, bool ordered, qint64 number, int depth, Nesting nesting, bool counted);
    const HTMLNode* findCheckbox(const HTMLNode& node);
    QString renderPre(const HTMLNode& pre);
    QString renderTable(const HTMLNode& table);
    QString renderBlockquote(const HTMLNode& quote, Nesting nesting);
};

void Renderer::renderInlineChildren(QString& out, const Children& nodes, bool inCell) {
    for (const auto& node : nodes) renderInlineNode(out, *node, inCell);
}

void Renderer::renderInlineNode(QString& out, const HTMLNode& node, bool inCell) {
    if (!node.isElement) {
        if (isAllWhite(node.text)) {
            // White space between elements, most text nodes of formatted HTML.
            if (!node.text.isEmpty()) out += u' ';
            return;
        }
        if (const auto collapsed = collapseWhitespace(node.text))
            escapeMarkdown(out, *collapsed);
        else
            escapeMarkdown(out, node.text);
        return;
    }
    const auto wrapped = [&](QLatin1String marker) {
        out += marker;
        renderInlineChildren(out, node.children, inCell);
        out += marker;
    };
    switch (node.nameKey) {
    case tag(u"strong"):
    case tag(u"b"): return wrapped(QLatin1String("**"));
    case tag(u"em"):
    case tag(u"i"): return wrapped(QLatin1String("*"));
    case tag(u"del"):
    case tag(u"s"):
    case tag(u"strike"): return wrapped(QLatin1String("~~"));
    case tag(u"mark"): return wrapped(QLatin1String("=="));
    case tag(u"code"):
        out += u'`';
        rawText(out, node);
        out += u'`';
        return;
    // Two spaces before the line break make it a hard one; a bare line break would be read as a
    // space.
    case tag(u"br"): out += QLatin1String("  \n"); return;
    case tag(u"a"): {
        const QString href = node.attribute(u"href").value_or(QString());
        // Without a target that isSafeLinkTarget accepts, the link is dropped and its content
        // stays as plain inline text.
        if (href.isEmpty() || !isSafeLinkTarget(href)) return renderInlineChildren(out, node.children, inCell);
        out += u'[';
        renderInlineChildren(out, node.children, inCell);
        out += QLatin1String("](") + formatLinkDestination(href) + u')';
        return;
    }
    // A checkbox shows only as the task marker that renderListItem puts before an item.
    case tag(u"input"): return;
    case tag(u"table"):
    case tag(u"tr"):
        // renderTable has already collected these rows through descendants, as rows of the outer
        // table; rendering them in the cell would repeat them.
        if (inCell) return;
        break;
    default:
        if (node.name.isEmpty() || isDroppedElement(node)) return;
    }
    renderInlineChildren(out, node.children, inCell);
}

QString Renderer::inlineContent(const HTMLNode& node) {
    QString out;
    out.reserve(node.sourceEnd - node.sourceStart);
    renderInlineChildren(out, node.children, false);
    trim(out);
    return out;
}

// Collects finished blocks in document order. inlineBuffer holds a run of inline nodes and
// looseItems a run of items outside a list; one is emptied before the other starts to fill, so at
// most one holds content and nothing changes places.
QString Renderer::renderBlocks(const Children& nodes, Nesting nesting) {
    QStringList blocks;
    QString inlineBuffer;
    QStringList looseItems;
    const auto flushInline = [&] {
        trim(inlineBuffer);
        if (!inlineBuffer.isEmpty()) blocks << std::move(inlineBuffer);
        // A moved-from string has no promised content, and the loop below tests this one for
        // emptiness.
        inlineBuffer = QString();
    };
    const auto finishLooseItems = [&] {
        if (looseItems.isEmpty()) return;
        blocks << looseItems.join(u'\n');
        looseItems.clear();
    };
    for (const auto& child : nodes) {
        const HTMLNode& node = *child;
        if (!node.isElement) {
            if (!looseItems.isEmpty()) {
                // White space between two loose items must not end their run, or they would become
                // two lists with a blank line between them.
                if (isAllWhite(node.text)) continue;
                finishLooseItems();
            }
            // White space before any inline content is trimmed at the flush:
            // the line breaks between blocks cost no buffer.
            if (inlineBuffer.isEmpty() && isAllWhite(node.text)) continue;
            renderInlineNode(inlineBuffer, node, false);
            continue;
        }
        if (is(node, u"li")) {
            flushInline();
            // Items outside a list stand as a list of their own.
            const bool counted = nesting.level < HTMLToMarkdownConverter::maxNesting;
            const Nesting items = counted ? Nesting{nesting.level + 1, nesting.width} : nesting;
            looseItems << renderListItem(node, false, 1, 0, items, counted);
            continue;
        }
        finishLooseItems();
        // The block is rendered before the flush because only the answer tells whether the inline
        // run ends here. An empty string ends the run without adding a block; no value means an
        // inline element, which continues it.
        if (auto block = renderBlock(node, nesting)) {
            flushInline();
            if (!block->isEmpty()) blocks << *block;
        } else {
            renderInlineNode(inlineBuffer, node, false);
        }
    }
    flushInline();
    finishLooseItems();
    return blocks.join(QLatin1String("\n\n"));
}

// Each quote prefixes the finished lines of its content, so a quote within a quote comes out as ">
// > a": the inner call has already put one "> " there.
QString Renderer::renderBlockquote(const HTMLNode& quote, Nesting nesting) {
    // Past the deepest level a quote adds no markers of its own.
    if (nesting.level >= HTMLToMarkdownConverter::maxNesting ||
        nesting.width + 2 > HTMLToMarkdownConverter::maxPrefixWidth)
        return renderBlocks(quote.children, nesting);
    const QString inner = renderBlocks(quote.children, {nesting.level + 1, nesting.width + 2});
    QString out;
    out.reserve(inner.size() + inner.size() / 8 + 2);
    bool first = true;
    for (const QStringView line : QStringView(inner).split(u'\n')) {
        if (!first) out += u'\n';
        first = false;
        // A blank line still needs its ">", or the quote would end there and the next paragraph
        // start another.
        if (line.isEmpty()) {
            out += u'>';
        } else {
            out += QLatin1String("> ");
            out += line;
        }
    }
    return out;
}

// Three answers: the Markdown of a block, an empty string for a block that shows nothing, and no
// value for an element the caller has to treat as inline.
std::optional<QString> Renderer::renderBlock(const HTMLNode& node, Nesting nesting) {
    // For "h3" the second character gives '3' - '0' = 3 hashes. isHeading lets only h1 to h6
    // through, so that character exists and the count stays within 1 to 6.
    if (isHeading(node)) return QString(node.name[1].unicode() - u'0', u'#') + u' ' + inlineContent(node);
    switch (node.nameKey) {
    case tag(u"p"): return inlineContent(node);
    case tag(u"hr"): return QStringLiteral("----");
    case tag(u"ul"): return renderList(node, false, 0, nesting);
    case tag(u"ol"): return renderList(node, true, 0, nesting);
    case tag(u"pre"): return renderPre(node);
    case tag(u"table"): return renderTable(node);
    case tag(u"div"):
    case tag(u"html"):
    case tag(u"body"): return renderBlocks(node.children, nesting);
    default: break;
    }
    if (isBlockquote(node)) return renderBlockquote(node, nesting);
    if (isDroppedElement(node)) return QString();
    return std::nullopt;
}

// An optional sign and decimal digits that fit a 64-bit integer.
std::optional<qint64> listStart(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = text[0] == u'+' || text[0] == u'-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
    bool ok = false;
    // Digits alone do not prove that the number fits: twenty nines pass the loop and fail here,
    // and renderList then counts from 1.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

QString Renderer::renderList(const HTMLNode& list, bool ordered, int depth, Nesting nesting) {
    // A list past the deepest level renders at that level: no deeper indent.
    const bool counted = nesting.level < HTMLToMarkdownConverter::maxNesting;
    // Only the level rises here. The width depends on each item's marker, "9. " or "10. ", so
    // renderListItem adds it.
    const Nesting items = counted ? Nesting{nesting.level + 1, nesting.width} : nesting;
    qint64 number = 1;
    if (ordered)
        if (const auto start = listStart(list.attribute(u"start").value_or(QString()))) number = *start;
    QStringList rendered;
    for (const auto& child : list.children) {
        if (!is(*child, u"li")) continue;
        rendered << renderListItem(*child, ordered, number, depth, items, counted);
        // Raising the largest value would overflow a signed integer, which is undefined; after a
        // start that high, the remaining items repeat the number.
        if (number < std::numeric_limits<qint64>::max()) ++number;
    }
    return rendered.join(u'\n');
}

// Searches depth first and so finds the first checkbox in document order, at any depth below the
// node.
const HTMLNode* Renderer::findCheckbox(const HTMLNode& node) {
    // Kept on the node: an item searches its nested items too.
    if (node.checkboxSearched) return node.firstCheckbox;
    const HTMLNode* found = nullptr;
    for (const HTMLNode* child : node.children) {
        if (!child->isElement) continue;
        if (is(*child, u"input") && child->attribute(u"type").value_or(QString()).compare(QLatin1String("checkbox"),
                                                                                          Qt::CaseInsensitive) == 0) {
            found = child;
            break;
        }
        if ((found = findCheckbox(*child))) break;
    }
    // The flag is needed beside the pointer: null with the flag set means that the search found
    // none, and that answer is worth keeping too.
    node.checkboxSearched = true;
    node.firstCheckbox = found;
    return found;
}

bool isChecked(const HTMLNode& checkbox) {
    const auto value = checkbox.attribute(u"checked");
    if (!value) return false;
    // An attribute without a value arrives as an empty string and counts as checked; any other
    // value, such as "false", does not.
    return value->isEmpty() || value->compare(QLatin1String("checked"), Qt::CaseInsensitive) == 0 ||
           value->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Lists and divs are not named here because renderListItem handles them before it asks. Each
// element accepted here gets a value from renderBlock.
bool isItemBlock(const HTMLNode& node) {
    if (!node.isElement) return false;
    switch (node.nameKey) {
    case tag(u"p"):
    case tag(u"pre"):
    case tag(u"table"):
    case tag(u"hr"): return true;
    default: return isHeading(node) || isBlockquote(node);
    }
}

// Sorts the item's content into three parts: the text behind the marker, further blocks set off by
// blank lines, and nested lists, which are written last. Inline nodes wait in `pending` until a
// list, a block or the end of the item flushes them as one text.
QString Renderer::renderListItem(const HTMLNode& item, bool ordered, qint64 number, int depth, Nesting nesting,
                                 bool counted) {
    const QString indent(depth, u'\t');
    const HTMLNode* checkbox = findCheckbox(item);
    QString marker = checkbox   ? (isChecked(*checkbox) ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] "))
                     : !ordered ? QStringLiteral("- ")
                                : QString::number(number) + QLatin1String(". ");
    // Later blocks of the item are indented under its text while the line's
    // prefix stays within the widest; a task marker may still replace "- ".
    const int markerBudget = int(checkbox || ordered ? marker.size() : 6);
    // The width has to be settled before the content is rendered, while a plain marker may still
    // change after it. A plain item at depth 1 with no prefix around it asks for 0 + 1 + 6 = 7;
    // one numbered "10. " at depth 0 asks for 4.
    const bool indents = counted && nesting.width + depth + markerBudget <= HTMLToMarkdownConverter::maxPrefixWidth;
    const Nesting inner = indents ? Nesting{nesting.level, nesting.width + depth + markerBudget} : nesting;

    std::optional<QString> firstLine;
    QStringList further;
    QStringList nested;
    std::vector<const HTMLNode*> pending;
    const auto flush = [&] {
        QString text;
        text.reserve(sourceLength(pending));
        for (const HTMLNode* node : pending) renderInlineNode(text, *node, false);
        pending.clear();
        trim(text);
        // White space between the item's blocks ends up here and must not become an empty first
        // line.
        if (text.isEmpty()) return;
        if (!firstLine)
            firstLine = text;
        else
            further << text;
    };
    // The item's children in order, a div's children in its place.
    std::vector<HTMLNode::Children::iterator> walk{item.children.begin()};
    while (!walk.empty()) {
        // The end iterator is null for any list of children, so comparing with the item's own end
        // also works for the children of a div.
        if (walk.back() == item.children.end()) {
            walk.pop_back();
            continue;
        }
        const HTMLNode& node = **walk.back();
        // Advanced before a div is pushed: the push may move the vector's elements, and the walk
        // has to resume after the div. `node` refers into the document and is not affected.
        ++walk.back();
        if (is(node, u"ul") || is(node, u"ol")) {
            flush();
            // A list that will not count as a level of its own stays at this depth.
            const int nestedDepth = nesting.level < HTMLToMarkdownConverter::maxNesting ? depth + 1 : depth;
            // Takes `nesting` rather than `inner`: a nested list indents itself with tabs by its
            // depth and does not get this item's continuation indent.
            QString list = renderList(node, is(node, u"ol"), nestedDepth, nesting);
            if (!list.isEmpty()) nested << list;
        } else if (is(node, u"div")) {
            walk.push_back(node.children.begin());
        } else if (isItemBlock(node)) {
            flush();
            const auto block = renderBlock(node, inner);
            if (block && !block->isEmpty()) further << *block;
        } else {
            pending.push_back(&node);
        }
    }
    flush();
    // An item made of blocks alone, such as a single paragraph, has no inline text; its first
    // block then goes behind the marker.
    if (!firstLine && !further.isEmpty()) firstLine = further.takeFirst();
    QString first = firstLine.value_or(QString());
    if (!checkbox && !ordered) {
        // A task marker typed as text has been through escapeMarkdown, so "[ ] buy" arrives as "\[
        // \] buy". The six characters up to and including the space go, and the real marker takes
        // their place.
        if (first.startsWith(QLatin1String("\\[ \\] "))) {
            marker = QStringLiteral("- [ ] ");
            first.remove(0, 6);
        } else if (first.startsWith(QLatin1String("\\[x\\] ")) || first.startsWith(QLatin1String("\\[X\\] "))) {
            marker = QStringLiteral("- [x] ");
            first.remove(0, 6);
        }
    }
    // Built after the marker is final, so later lines align with the text: at depth 1 a tab and
    // two spaces under "- ", a tab and six under "- [ ] ". Past the width limit they get no indent
    // at all.
    const QString continuation = indents ? indent + QString(marker.size(), u' ') : QString();
    QString out = indent + marker;
    bool firstOfLine = true;
    // The first text can have several lines, from a "br" or from a code block moved up behind the
    // marker.
    for (const QStringView line : QStringView(first).split(u'\n')) {
        if (!firstOfLine) {
            out += u'\n';
            if (!line.isEmpty()) out += continuation;
        }
        firstOfLine = false;
        out += line;
    }
    for (const QString& block : further) out += QLatin1String("\n\n") + indentLines(block, continuation);
    // One line break, not two, keeps a nested list attached to its item; its lines already carry
    // their tabs.
    for (const QString& list : nested) out += u'\n' + list;
    return out;
}

QString Renderer::renderPre(const HTMLNode& pre) {
    // The class and the text are taken from a "code" element inside when there is one, else from
    // the "pre" itself.
    const HTMLNode* codeElement = firstDescendant(pre, u"code");
    const HTMLNode& source = codeElement ? *codeElement : pre;
    QString language;
    for (const QStringView part : QStringView(source.attribute(u"class").value_or(QString())).split(u' '))
        if (part.startsWith(QLatin1String("language-"))) {
            // Nine is the length of "language-": the class "wide language-cpp" gives "cpp". The
            // first such part wins.
            language = part.sliced(9).toString();
            break;
        }
    QString code;
    rawText(code, source);
    // One line break at each end goes, as the fences bring their own: "\na\n" gives "a". Further
    // blank lines belong to the code and stay.
    if (code.startsWith(u'\n')) code.remove(0, 1);
    if (code.endsWith(u'\n')) code.chop(1);
    return QLatin1String("```") + language + u'\n' + code + QLatin1String("\n```");
}

QString tableLine(const QStringList& cells) {
    return QLatin1String("| ") + cells.join(QLatin1String(" | ")) + QLatin1String(" |");
}

QString Renderer::renderTable(const HTMLNode& table) {
    std::vector<const HTMLNode*> rowElements;
    // Rows are looked for at any depth, since they usually sit in a "thead" or "tbody" and not
    // directly in the table.
    descendants(table, u"tr", rowElements);
    std::vector<QStringList> rows;
    qsizetype columns = 0;
    for (const HTMLNode* tr : rowElements) {
        QStringList cells;
        for (const auto& child : tr->children) {
            if (!is(*child, u"td") && !is(*child, u"th")) continue;
            QString cell;
            renderInlineChildren(cell, child->children, true);
            trim(cell);
            // Done on the finished cell, so that a "|" from code or a link is escaped too; it
            // would otherwise split the cell.
            cell.replace(u'|', QLatin1String("\\|"));
            // A Markdown row is a single line, so a line break from a "br" has to become a space.
            cell.replace(u'\n', u' ');
            cells << cell;
        }
        if (cells.isEmpty()) continue;
        columns = std::max(columns, cells.size());
        rows.push_back(std::move(cells));
    }
    if (rows.empty()) return {};
    // Padding is kept to fewer cells than the table's source has characters:
    // a wide first row over many short ones would ask for rows times columns.
    qsizetype padding = 0;
    // With rows of 3, 1 and 2 cells there are 3 columns, and the padding is 0 + 2 + 1 = 3 cells.
    // No term is negative, as `columns` is the longest row's length.
    for (const QStringList& row : rows) padding += columns - row.size();
    if (padding <= table.sourceEnd - table.sourceStart)
        for (QStringList& row : rows)
            while (row.size() < columns) row << QString();
    QStringList lines{tableLine(rows[0])};
    // The first row serves as the header, which this line must follow for the text to be read as a
    // table. Two columns give "|---|---|".
    lines << u'|' + QStringList(columns, QStringLiteral("---")).join(u'|') + u'|';
    for (std::size_t r = 1; r < rows.size(); ++r) lines << tableLine(rows[r]);
    return lines.join(u'\n');
}

}  // namespace tomarkdown
}  // namespace

std::optional<QString> HTMLToMarkdownConverter::markdown(const QString& html) {
    const HTMLReader::Document doc = HTMLReader::parse(html);
    // Input without a tag is left to the caller as plain text: converting it would escape
    // characters that were meant as they stand.
    if (!doc.sawTag) return std::nullopt;
    tomarkdown::Renderer renderer;
    QString out = renderer.renderBlocks(doc.root->children, {});
    tomarkdown::trim(out);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace markdown
