/*
 * Turns the text of one block into tokens for the marks that give the block its kind. tokens()
 * makes an empty list and hands it to append(), which picks one scanner by the block's kind; plain
 * kinds such as paragraphs and lists get the table scanner. The scanners work in positions from
 * the start of the text and append to `out`, which keeps what it already holds. One that finds no
 * complete construct appends nothing, save that an extension block gets a token whenever its text
 * isn't empty. No state outlives a call.
 */
#include "markdown/BlockLevelTokenizer.h"

#include "markdown/MarkdownText.h"

namespace markdown {
namespace {

using text::isSpaceOrTab;

// One line of a block: its content ends at `contentEnd`, before the
// terminator; the next line starts at `end`.
struct TokenizerLine {
    qsizetype start;
    qsizetype contentEnd;
    qsizetype end;
};

// In "a\r\nb" from 0 the content ends at 1 and the next line starts at 3, so CR LF counts as one
// terminator. A last line without a terminator has both ends at the text's size, which is how the
// callers' loops stop.
TokenizerLine tokenizerLineAt(QStringView s, qsizetype start) {
    const qsizetype n = s.size();
    const char16_t* d = s.utf16();
    for (qsizetype i = start; i < n; ++i) {
        if (d[i] == u'\n') return {start, i, i + 1};
        if (d[i] == u'\r') return {start, i, i + 1 < n && d[i + 1] == u'\n' ? i + 2 : i + 1};
    }
    return {start, n, n};
}

void headingTokens(QStringView s, MarkdownTokens& out) {
    const TokenizerLine line = tokenizerLineAt(s, 0);
    qsizetype i = 0;
    while (i < line.contentEnd && isSpaceOrTab(s[i].unicode())) ++i;
    const qsizetype hashStart = i;
    while (i < s.size() && s[i] == u'#') ++i;
    const qsizetype hashes = i - hashStart;
    // One to six hashes and then a space are needed: "####### x" and "#x" give no token. The size
    // is tested before s[i] is read, since the hashes may run to the end of the text.
    if (hashes == 0 || i >= s.size() || hashes > 6 || s[i] != u' ') return;
    qsizetype content = i;
    while (content < line.contentEnd && s[content] == u' ') ++content;
    // "## Title" gives the token 0..8, the content 3..8 and the last value 2, the number of
    // hashes.
    out.push_back({MarkdownTokenKind::heading, TextRange::fromBounds(hashStart, line.contentEnd),
                   TextRange::fromBounds(content, std::max(content, line.contentEnd)), hashes});
}

void blockquoteTokens(QStringView s, MarkdownTokens& out) {
    for (qsizetype at = 0; at < s.size();) {
        const TokenizerLine line = tokenizerLineAt(s, at);
        // Moved on before the tests below, so that `continue` goes to the next line and not round
        // the same one.
        at = line.end;
        qsizetype i = line.start;
        while (i < line.contentEnd && i - line.start < 3 && isSpaceOrTab(s[i].unicode())) ++i;
        if (i >= line.contentEnd || s[i] != u'>') continue;
        const qsizetype indent = i - line.start;
        // Nested marks are taken in one go, each with at most one space or tab after it. In "> >
        // a" the content starts at 4; in ">   a" it starts at 2 and keeps two spaces.
        while (i < line.contentEnd && s[i] == u'>') {
            ++i;
            if (i < line.contentEnd && isSpaceOrTab(s[i].unicode())) ++i;
        }
        out.push_back({MarkdownTokenKind::blockquote, TextRange::fromBounds(line.start, line.contentEnd),
                       TextRange::fromBounds(i, line.contentEnd), indent});
    }
}

bool startsWithThreeBackquotes(QStringView s, qsizetype at) {
    return at + 3 <= s.size() && s[at] == u'`' && s[at + 1] == u'`' && s[at + 2] == u'`';
}

void fencedCodeTokens(QStringView s, MarkdownTokens& out) {
    if (s.size() <= 2) return;
    const TokenizerLine first = tokenizerLineAt(s, 0);
    // The search starts after the first line, so the opening fence can't close itself. In
    // "```\nx\n```" the closing line starts at 6: the token is 0..9 and the content 4..6. Without
    // a closing line there is no token.
    for (qsizetype at = first.end; at < s.size();) {
        const TokenizerLine line = tokenizerLineAt(s, at);
        if (startsWithThreeBackquotes(s, line.start)) {
            out.push_back({MarkdownTokenKind::codeBlock, TextRange::fromBounds(0, line.start + 3),
                           TextRange::fromBounds(first.end, line.start)});
            return;
        }
        at = line.end;
    }
}

bool doubleDollarAt(QStringView s, qsizetype at) { return at + 1 < s.size() && s[at] == u'$' && s[at + 1] == u'$'; }

void blockLatexTokens(QStringView s, MarkdownTokens& out) {
    qsizetype i = 0;
    while (i + 1 < s.size()) {
        // A "$" just before bars an opening, so the last two of "$$$" don't start a pair of their
        // own, nor does a "$$" that follows straight on a closing one.
        if (!doubleDollarAt(s, i) || (i > 0 && s[i - 1] == u'$')) {
            ++i;
            continue;
        }
        qsizetype close = i + 3;  // at least one unit between the pairs
        while (close + 1 < s.size() && !doubleDollarAt(s, close)) ++close;
        if (close + 1 >= s.size()) {
            ++i;
            continue;
        }
        // In "$$x$$" the close is found at 3, which gives the token 0..5 and the content 2..3.
        out.push_back(
            {MarkdownTokenKind::blockLatex, TextRange::fromBounds(i, close + 2), TextRange::fromBounds(i + 2, close)});
        i = close + 2;
    }
}

// The first and last units that are not space or tab, when the line is a
// table row: "|" at both, at least three units from the one to the other.
bool tokenizerTableRow(QStringView s, const TokenizerLine& line, qsizetype* first, qsizetype* last) {
    qsizetype a = line.start, b = line.contentEnd;
    while (a < b && isSpaceOrTab(s[a].unicode())) ++a;
    while (b > a && isSpaceOrTab(s[b - 1].unicode())) --b;
    // "|a|" is the shortest row; "||" is not one. The length is tested first, as the reads at both
    // ends need a stretch that isn't empty.
    if (b - a < 3 || s[a] != u'|' || s[b - 1] != u'|') return false;
    *first = a;
    *last = b - 1;
    return true;
}

// Tests the characters between the outer bars, not the cells: "|:-|-|" passes and "|a|" doesn't.
bool tokenizerSeparatorRow(QStringView s, const TokenizerLine& line) {
    qsizetype first = 0, last = 0;
    if (!tokenizerTableRow(s, line, &first, &last)) return false;
    for (qsizetype i = first + 1; i < last; ++i) {
        const char16_t c = s[i].unicode();
        if (c != u'-' && c != u':' && c != u'|' && !isSpaceOrTab(c)) return false;
    }
    return true;
}

// Rows start at a "|" with only spaces and tabs before it on its line: the
// scan goes from one such "|" to the next, not through every line.
void tableTokens(QStringView s, MarkdownTokens& out) {
    qsizetype first = 0, last = 0;
    for (qsizetype bar = s.indexOf(u'|'); bar >= 0; bar = s.indexOf(u'|', bar + 1)) {
        qsizetype lineStart = bar;
        while (lineStart > 0 && isSpaceOrTab(s[lineStart - 1].unicode())) --lineStart;
        if (lineStart > 0 && s[lineStart - 1] != u'\n' && s[lineStart - 1] != u'\r') continue;
        const TokenizerLine header = tokenizerLineAt(s, lineStart);
        bar = header.end - 1;  // the next search starts on the next line
        if (!tokenizerTableRow(s, header, &first, &last) || header.end >= s.size()) continue;
        TokenizerLine row = tokenizerLineAt(s, header.end);
        // Only the header line is given up, so the next line may still be a header: in
        // "|a|\n|b|\n|-|" the table starts at the second line and is 4..11.
        if (!tokenizerSeparatorRow(s, row)) continue;
        // The end stays at the content of the last row accepted, so the token leaves out that
        // row's terminator.
        qsizetype tableEnd = row.contentEnd;
        qsizetype at = row.end;
        while (at < s.size()) {
            row = tokenizerLineAt(s, at);
            if (!tokenizerTableRow(s, row, &first, &last)) break;
            tableEnd = row.contentEnd;
            at = row.end;
        }
        const TextRange r = TextRange::fromBounds(header.start, tableEnd);
        out.push_back({MarkdownTokenKind::table, r, r});
        bar = at - 1;  // the line after the table
    }
}

void extensionBlockTokens(const QString& id, QStringView s, const ExtensionRegistry& registry, MarkdownTokens& out) {
    if (s.isEmpty()) return;
    const auto* entry = registry.blockEntryFor(id);
    const QStringView fence = entry ? QStringView(entry->fence) : QStringView();
    const TokenizerLine opening = tokenizerLineAt(s, 0);
    qsizetype contentEnd = s.size();
    qsizetype closing = 0;
    if (opening.end < s.size() && !fence.isEmpty()) {
        TokenizerLine lastLine = tokenizerLineAt(s, opening.end);
        while (lastLine.end < s.size()) lastLine = tokenizerLineAt(s, lastLine.end);
        // Only the very last line can close the container. With the fence ":::" and the text
        // ":::n\nhi\n:::" the content is 5..8 and the closing length 3. Without a closing line the
        // content runs to the end and the length stays 0.
        if (s.sliced(lastLine.start).startsWith(fence)) {
            contentEnd = lastLine.start;
            closing = lastLine.contentEnd - lastLine.start;
        }
    }
    out.push_back({MarkdownTokenKind::block(id), TextRange{0, s.size()},
                   TextRange::fromBounds(opening.end, std::max(opening.end, contentEnd)), closing});
}

}  // namespace

MarkdownTokens BlockLevelTokenizer::tokens(const BlockKind& kind, QStringView blockText,
                                           const ExtensionRegistry& registry) {
    MarkdownTokens out;
    append(kind, blockText, registry, out);
    return out;
}

void BlockLevelTokenizer::append(const BlockKind& kind, QStringView blockText, const ExtensionRegistry& registry,
                                 MarkdownTokens& out) {
    switch (kind.kind) {
    case BlockKind::heading: headingTokens(blockText, out); break;
    case BlockKind::blockquote: blockquoteTokens(blockText, out); break;
    case BlockKind::fencedCode: fencedCodeTokens(blockText, out); break;
    case BlockKind::blockLatex: blockLatexTokens(blockText, out); break;
    case BlockKind::paragraph:
    case BlockKind::list:
    case BlockKind::table:
    case BlockKind::thematicBreak:
    // Tables are the one thing looked for in these kinds; a text without "|" costs a single
    // search.
    case BlockKind::blank: tableTokens(blockText, out); break;
    case BlockKind::ext: extensionBlockTokens(kind.extensionID, blockText, registry, out); break;
    }
}

}  // namespace markdown
