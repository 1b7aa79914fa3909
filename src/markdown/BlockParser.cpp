/*
 * Cuts text into blocks that follow one another without gaps, by testing lines in a fixed order.
 * parseShared() copies the cached text and blocks under the lock, then works without it: equal
 * text returns the cached list, other text goes through scanDiff() and incrementalParse(), and
 * computeBlocks() does the full parse when these give nothing. The result then replaces the cache
 * entry. The incremental path has to give the same list as the full one, so it backs out at signs
 * that text beyond its window could change the outcome. The cache holds one text for the whole
 * process, tied to a registry fingerprint.
 */
#include "markdown/BlockParser.h"

#include "markdown/MarkdownText.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace markdown {
namespace {

using text::isSpaceOrTab;

// Lines join up without gaps, as each `end` is the next line's `start`; the blocks made from them
// tile the text for that reason.
struct BlockLine {
    qsizetype start;
    qsizetype end;  // after the terminator
    bool startsWithFence;
    bool hasDoubleDollar;
};

// Every line once, with the two facts that later lines are asked about:
// whether it starts with three backquotes and whether it holds "$$".
std::vector<BlockLine> splitBlockLines(QStringView text) {
    std::vector<BlockLine> lines;
    // A guess of 40 units a line; a wrong one costs memory or further allocations, not
    // correctness.
    lines.reserve(std::size_t(text.size() / 40 + 1));
    const char16_t* d = text.utf16();
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        bool dollars = false;
        qsizetype i = start;
        qsizetype end = n;
        for (; i < n; ++i) {
            const char16_t c = d[i];
            // Spaces, letters, digits and most punctuation first.
            if (c > u'\r' && c < 0x85 && c != u'$') continue;
            if (c == u'$') {
                if (i + 1 < n && d[i + 1] == u'$') dollars = true;
                continue;
            }
            // What gets past here is a control character up to CR, U+0085 or a unit from U+2028
            // on. Of these, LF, CR, U+0085, U+2028 and U+2029 end a line; others, such as a tab,
            // match no test below and the scan goes on.
            if (c > u'\r' && c != 0x85 && c < 0x2028) continue;
            if (c == u'\n' || c == 0x85 || c == 0x2028 || c == 0x2029) {
                end = i + 1;
                break;
            }
            if (c == u'\r') {
                // In "a\r\nb" the CR at 1 gives the end 3. An end of 2 would leave the LF as a
                // blank line of its own.
                end = i + 1 < n && d[i + 1] == u'\n' ? i + 2 : i + 1;
                break;
            }
        }
        const bool fence = end - start >= 3 && d[start] == u'`' && d[start + 1] == u'`' && d[start + 2] == u'`';
        lines.push_back({start, end, fence, dollars});
        start = end;
    }
    return lines;
}

bool containsDoubleDollar(QStringView s) {
    for (qsizetype i = 0; i + 1 < s.size(); ++i)
        if (s[i] == u'$' && s[i + 1] == u'$') return true;
    return false;
}

// The first listed line after `line`, or -1.
qsizetype firstListedLineAfter(const std::vector<qsizetype>& listed, qsizetype line) {
    // Strictly after `line`, so a fence line can't close itself: with 0, 4 and 9 listed, 0 gives 4
    // and 9 gives -1. The list must be ascending, which is how computeBlocks() fills it.
    auto it = std::upper_bound(listed.begin(), listed.end(), line);
    return it == listed.end() ? -1 : *it;
}

bool isBlankLine(QStringView line) { return text::trimmed(line).isEmpty(); }

// The trimmed line starts with "$$"; `closesItself` when the rest holds "$$".
bool opensBlockLatex(QStringView t, bool* closesItself) {
    // On false `closesItself` is left as it was. "$$x$$" closes itself; "$$$" has a single "$"
    // left after the opening and needs a later line.
    if (!t.startsWith(u"$$")) return false;
    *closesItself = containsDoubleDollar(t.sliced(2));
    return true;
}

bool isCachedTableRow(QStringView trimmedLine) {
    return trimmedLine.size() >= 3 && trimmedLine.front() == u'|' && trimmedLine.back() == u'|' &&
           text::characterCount(trimmedLine) >= 3;
}

// The three cached values belong together and are read and written under `cacheLock`. The block
// list is const and shared, so a caller can go on reading it after the lock is released and after
// the entry is replaced.
struct BlockCache {
    std::mutex cacheLock;
    QString cachedFingerprint;
    std::optional<QString> cachedChars;
    std::shared_ptr<const std::vector<Block>> cachedBlocks;
};

// The static is built at the first call, and the language makes other threads wait until that is
// done.
BlockCache& blockCache() {
    static BlockCache cache;
    return cache;
}

// "---" and "*****" pass; "--" is too short, and "- - -" fails because its spaces differ from the
// first character. The caller must have trimmed the line, or its terminator would fail it too.
bool isTrimmedThematicBreak(QStringView t) {
    if (t.size() < 3) return false;
    const char16_t first = t.front().unicode();
    if (first != u'-' && first != u'*' && first != u'_') return false;
    // Any unit other than the first character makes a character unequal to it.
    return std::all_of(t.begin(), t.end(), [first](QChar c) { return c.unicode() == first; });
}

}  // namespace

bool BlockParser::isThematicBreak(QStringView line) { return isTrimmedThematicBreak(text::trimmed(line)); }

// "## x" passes; "##x" and seven hashes don't. A space must follow the hashes and a terminator
// isn't one, so "##\n" fails as well.
bool BlockParser::isHeading(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && isSpaceOrTab(line[i].unicode())) ++i;
    qsizetype hashes = 0;
    while (i < line.size() && line[i] == u'#') ++i, ++hashes;
    return hashes >= 1 && hashes <= 6 && i < line.size() && line[i] == u' ';
}

// Each run of ">" must be followed by a space or tab, and another ">" after that starts a new run
// with the same demand. "> a", ">> a" and "> > a" pass; ">a", ">" and "> >a" don't.
bool BlockParser::isBlockquote(QStringView line) {
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && i < 3 && isSpaceOrTab(line[i].unicode())) ++i;
    if (i >= n || line[i] != u'>') return false;
    while (true) {
        ++i;  // past a '>'
        if (i >= n) return false;
        if (line[i] == u'>') continue;
        if (!isSpaceOrTab(line[i].unicode())) return false;
        ++i;
        if (i >= n || line[i] != u'>') return true;
    }
}

bool BlockParser::isListItem(QStringView line) {
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isSpaceOrTab(line[i].unicode())) ++i;
    if (i >= n) return false;
    const char16_t c = line[i].unicode();
    if (c == u'-' || c == u'*' || c == u'+') {
        ++i;
    } else {
        int digits = 0;
        // Up to ten digits are read, so that ten can be told from nine: "123456789. a" is an item
        // and "1234567890. a" is not.
        while (i < n && digits <= 9 && text::isNumberCharacter(line, i)) {
            i = text::characterEnd(line, i);
            ++digits;
        }
        if (digits < 1 || digits > 9 || i >= n || (line[i] != u'.' && line[i] != u')')) return false;
        ++i;
    }
    return i < n && isSpaceOrTab(line[i].unicode());
}

bool BlockParser::isTableRow(QStringView line) { return isCachedTableRow(text::trimmed(line)); }

bool BlockParser::isTableSeparator(QStringView line) {
    const QStringView t = text::trimmed(line);
    if (!isCachedTableRow(t)) return false;
    // The bars at both ends are already known, so the loop tests what lies between them:
    // "|---|:-:|" passes and "| a |" doesn't.
    for (qsizetype i = 1; i + 1 < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c != u'-' && c != u':' && c != u'|' && c != u' ' && c != u'\t') return false;
    }
    return true;
}

// Each pass of the main loop makes one block, from line `i` to its last line, and moves `i` past
// it, so the blocks are in order, not empty, and cover the text. The first test that accepts a
// line decides its kind. A construct that must be closed and isn't, such as a lone fence, falls
// through to the later tests, and the paragraph takes what is left.
std::vector<Block> BlockParser::computeBlocks(QStringView text, const ExtensionRegistry& registry) {
    std::vector<Block> blocks;
    if (text.isEmpty()) return blocks;
    const std::vector<BlockLine> lines = splitBlockLines(text);
    const qsizetype count = qsizetype(lines.size());
    // Asked of every paragraph line: does some later line start a fence, or
    // hold "$$"? Kept once per parse instead of searched per line.
    std::vector<qsizetype> fenceLines, dollarLines;
    for (qsizetype i = 0; i < count; ++i) {
        if (lines[std::size_t(i)].startsWithFence) fenceLines.push_back(i);
        if (lines[std::size_t(i)].hasDoubleDollar) dollarLines.push_back(i);
    }
    const auto lineText = [&](qsizetype i) {
        const BlockLine& l = lines[std::size_t(i)];
        return text.sliced(l.start, l.end - l.start);
    };
    const bool hasBlockEntries = !registry.blockEntries().empty();
    // `last` is inclusive: the block ends where that line ends, terminator and all.
    const auto push = [&](BlockKind kind, qsizetype first, qsizetype last) {
        blocks.push_back(
            {std::move(kind), TextRange::fromBounds(lines[std::size_t(first)].start, lines[std::size_t(last)].end)});
    };
    // Whether line `j` ends the paragraph above it.
    const auto endsParagraph = [&](qsizetype j) {
        // These tests must match the ones that open a block in the main loop. A kind left out here
        // would vanish into the paragraph above it. A test that holds only here would cut one
        // paragraph into two neighbours, which incrementalParse() takes as a sign that its window
        // was too small.
        const QStringView line = lineText(j);
        const QStringView t = text::trimmed(line);
        if (t.isEmpty()) return true;
        if (isTrimmedThematicBreak(t) || isHeading(line) || isBlockquote(line) || isListItem(line)) return true;
        if (lines[std::size_t(j)].startsWithFence && firstListedLineAfter(fenceLines, j) >= 0) return true;
        if (j + 1 < count && isCachedTableRow(t) && isTableSeparator(lineText(j + 1))) return true;
        bool closesItself = false;
        if (opensBlockLatex(t, &closesItself) && (closesItself || firstListedLineAfter(dollarLines, j) >= 0))
            return true;
        return hasBlockEntries && registry.blockEntry(line) != nullptr;
    };

    qsizetype i = 0;
    while (i < count) {
        const QStringView line = lineText(i);
        // 1. Blank lines.
        if (isBlankLine(line)) {
            qsizetype j = i + 1;
            while (j < count && isBlankLine(lineText(j))) ++j;
            push(BlockKind::blank, i, j - 1);
            i = j;
            continue;
        }
        // 2. Fenced code, when a later line closes it.
        if (lines[std::size_t(i)].startsWithFence) {
            const qsizetype close = firstListedLineAfter(fenceLines, i);
            if (close >= 0) {
                push(BlockKind::fencedCode, i, close);
                i = close + 1;
                continue;
            }
        }
        // 3, 4. One-line blocks.
        if (isThematicBreak(line)) {
            push(BlockKind::thematicBreak, i, i);
            ++i;
            continue;
        }
        if (isHeading(line)) {
            push(BlockKind::heading, i, i);
            ++i;
            continue;
        }
        // 5, 6. Runs of like lines.
        if (isBlockquote(line) || isListItem(line)) {
            // The first line fixes which test extends the run, so a list item straight after a
            // quote starts a block of its own.
            const bool quote = isBlockquote(line);
            qsizetype j = i + 1;
            while (j < count && (quote ? isBlockquote(lineText(j)) : isListItem(lineText(j)))) ++j;
            push(quote ? BlockKind::blockquote : BlockKind::list, i, j - 1);
            i = j;
            continue;
        }
        // 7. Tables.
        if (i + 1 < count && isTableRow(line) && isTableSeparator(lineText(i + 1))) {
            // The header and the separator are already accepted; each further line needs only to
            // be a row.
            qsizetype j = i + 2;
            while (j < count && isTableRow(lineText(j))) ++j;
            push(BlockKind::table, i, j - 1);
            i = j;
            continue;
        }
        // 8. Display formulas, when closed.
        bool closesItself = false;
        if (opensBlockLatex(text::trimmed(line), &closesItself)) {
            // An opening "$$" that isn't closed on its own line runs to the next line that holds
            // "$$" anywhere, and the whole of that line joins the block.
            const qsizetype close = closesItself ? i : firstListedLineAfter(dollarLines, i);
            if (close >= 0) {
                push(BlockKind::blockLatex, i, close);
                i = close + 1;
                continue;
            }
        }
        // 9. Extension containers, closed or running to the end.
        if (hasBlockEntries) {
            if (const auto* entry = registry.blockEntry(line)) {
                qsizetype j = i + 1;
                while (j < count && !lineText(j).startsWith(entry->fence)) ++j;
                // `j` is the closing line, or `count` when there is none. The smaller value keeps
                // the index in range and lets an unclosed container take the rest of the text.
                const qsizetype last = std::min(j, count - 1);
                push(BlockKind::extension(entry->id), i, last);
                i = last + 1;
                continue;
            }
        }
        // 10. Paragraphs.
        qsizetype j = i + 1;
        while (j < count && !endsParagraph(j)) ++j;
        // The first line was taken without a test, so a line that no other kind accepts still
        // moves the scan on.
        push(BlockKind::paragraph, i, j - 1);
        i = j;
    }
    return blocks;
}

// Finds the common start, then the common end, and calls everything between them the change. "abc"
// to "abXc" gives start 2, old end 2, new end 3 and delta 1.
std::optional<BufferDiff> BlockParser::scanDiff(QStringView oldChars, QStringView newChars) {
    const qsizetype oldLength = oldChars.size(), newLength = newChars.size();
    const qsizetype shorter = std::min(oldLength, newLength);
    const char16_t* o = oldChars.utf16();
    const char16_t* n = newChars.utf16();
    qsizetype start = 0;
    while (start < shorter && o[start] == n[start]) ++start;
    if (oldLength == newLength && start == oldLength) return std::nullopt;
    qsizetype suffix = 0;
    // The common end may not reach back into the common start. From "aa" to "aaa" the start is 2
    // and nothing is left for the end, so 2..2 becomes 2..3; without the limit the old end would
    // come before the start.
    const qsizetype maxSuffix = shorter - start;
    while (suffix < maxSuffix && o[oldLength - 1 - suffix] == n[newLength - 1 - suffix]) ++suffix;
    return BufferDiff{start, oldLength - suffix, newLength - suffix, newLength - oldLength};
}

// Delimiters pair with lines that may be far away, so an edit near one can regroup everything
// after it. The test leans towards true, which costs a full parse: a delimiter counts wherever it
// stands in the lines looked at.
bool BlockParser::hasBlockDelimiter(QStringView chars, qsizetype start, qsizetype end,
                                    const std::vector<QString>& fences) {
    constexpr qsizetype maxWalk = 4097;
    const qsizetype n = chars.size();
    const char16_t* d = chars.utf16();
    const auto isBreak = [](char16_t c) { return c == u'\n' || c == u'\r'; };
    // Three units out to each side and then on to the line ends, so that a change next to a line
    // break has the neighbouring line looked at too.
    qsizetype from = std::clamp<qsizetype>(start - 3, 0, n);
    // A line that goes on for more than `maxWalk` units isn't searched: the answer is true and the
    // full parse takes over.
    for (qsizetype steps = 0; from > 0 && !isBreak(d[from - 1]); ++steps, --from)
        if (steps >= maxWalk) return true;
    qsizetype to = std::clamp<qsizetype>(end + 3, 0, n);
    for (qsizetype steps = 0; to < n && !isBreak(d[to]); ++steps, ++to)
        if (steps >= maxWalk) return true;
    for (qsizetype k = from; k < to; ++k) {
        const char16_t c = d[k];
        if (c == u'`' && k + 3 <= to && d[k + 1] == u'`' && d[k + 2] == u'`') return true;
        if (c == u'$' && k + 1 < to && d[k + 1] == u'$') return true;
        // The first character is compared before the slice is taken, which spares a full
        // comparison where it differs. An empty fence is skipped, as it has no front().
        for (const QString& fence : fences)
            if (!fence.isEmpty() && c == fence.front() && k + fence.size() <= to &&
                chars.sliced(k, fence.size()) == fence)
                return true;
    }
    return false;
}

std::optional<BlockParser::Incremental> BlockParser::incrementalParse(QStringView oldChars,
                                                                      const std::vector<Block>& oldBlocks,
                                                                      QStringView newChars, const BufferDiff& diff,
                                                                      const ExtensionRegistry& registry) {
    const qsizetype n = qsizetype(oldBlocks.size());
    const qsizetype oldLength = oldChars.size(), newLength = newChars.size();
    // Past this test the change is ordered and lies within both texts, which the searches and
    // slices below depend on.
    if (n == 0 || oldLength == 0 || newLength == 0 || diff.start < 0 || diff.oldEnd > oldLength ||
        diff.newEnd > newLength || diff.start > diff.oldEnd || diff.start > diff.newEnd)
        return std::nullopt;
    std::vector<QString> fences;
    for (const auto& entry : registry.blockEntries()) fences.push_back(entry.fence);
    // Both texts are asked: a deleted fence stands in the old one only, a typed one in the new one
    // only.
    if (hasBlockDelimiter(oldChars, diff.start, diff.oldEnd, fences) ||
        hasBlockDelimiter(newChars, diff.start, diff.newEnd, fences))
        return std::nullopt;

    // h: the last block starting at or before the change; e: the first block
    // ending at or after its old end.
    qsizetype h = 0, e = n - 1;
    if (n > 1) {
        // Both searches need the old blocks in order and without gaps. With blocks 0..10, 10..20,
        // 20..30 and 30..40 and an insertion at 20, `h` is 2, the block that starts there, and `e`
        // is 1, the block that ends there; so `e` can be less than `h`.
        auto hi = std::upper_bound(oldBlocks.begin(), oldBlocks.end(), diff.start,
                                   [](qsizetype v, const Block& b) { return v < b.range.location; });
        h = hi == oldBlocks.begin() ? 0 : qsizetype(hi - oldBlocks.begin()) - 1;
        auto ei = std::lower_bound(oldBlocks.begin(), oldBlocks.end(), diff.oldEnd,
                                   [](const Block& b, qsizetype v) { return b.range.end() < v; });
        e = ei == oldBlocks.end() ? n - 1 : qsizetype(ei - oldBlocks.begin());
    }
    // One more block on each side, since an edit can join a block to its neighbour. With h = 2 and
    // e = 1 out of four blocks, f is 0 and g is 3.
    const qsizetype f = std::max<qsizetype>(std::min(h, e) - 1, 0);
    const qsizetype g = std::min<qsizetype>(std::max(h, e) + 1, n - 1);
    // Text before the change hasn't moved, so the window starts at the same place in both texts.
    // Its end lies at or after the old end of the change and moves by the delta.
    const qsizetype windowStart = oldBlocks[std::size_t(f)].range.location;
    const qsizetype windowEnd = oldBlocks[std::size_t(g)].range.end() + diff.delta;
    if (windowStart < 0 || windowEnd < windowStart || windowEnd > newLength) return std::nullopt;

    std::vector<Block> window = computeBlocks(newChars.sliced(windowStart, windowEnd - windowStart), registry);
    // The parse counted from the start of the slice; from here on positions are those of the new
    // text.
    for (Block& b : window) b.range.location += windowStart;
    // The slice was parsed as if the text ended there. A last block that reaches the window's end
    // might have come out longer, or as another kind, with the next lines in view, so it is
    // checked against what follows.
    if (!window.empty()) {
        const Block& last = window.back();
        if (last.range.end() == windowEnd) {
            switch (last.kind.kind) {
            // These kinds look ahead for a closing line, and the cut may have hidden it: an
            // extension container without one simply runs to the end of the slice.
            case BlockKind::fencedCode:
            case BlockKind::blockLatex:
            case BlockKind::ext: return std::nullopt;
            case BlockKind::paragraph:
                if (g + 1 < n) {
                    // A full parse leaves no two paragraphs side by side, so this pair would be
                    // one block.
                    if (oldBlocks[std::size_t(g + 1)].kind.kind == BlockKind::paragraph) return std::nullopt;
                    // Its last line may be a row that the separator after the
                    // window makes a table's first.
                    const TextRange after = oldBlocks[std::size_t(g + 1)].range.shifted(diff.delta);
                    if (isTableSeparator(
                            newChars.sliced(after.location, text::lineEnd(newChars, after.location) - after.location)))
                        return std::nullopt;
                }
                break;
            // Runs of like lines also take in the block after the window when
            // it goes on with their kind of line ("- a" typed above a list).
            case BlockKind::list:
            case BlockKind::blockquote:
            case BlockKind::blank:
                if (g + 1 < n && oldBlocks[std::size_t(g + 1)].kind.kind == last.kind.kind) return std::nullopt;
                break;
            case BlockKind::table:
                // A table goes on for as long as rows follow, so a row just after the window would
                // belong to it.
                if (g + 1 < n) {
                    const TextRange after = oldBlocks[std::size_t(g + 1)].range.shifted(diff.delta);
                    if (isTableRow(
                            newChars.sliced(after.location, text::lineEnd(newChars, after.location) - after.location)))
                        return std::nullopt;
                }
                break;
            // Headings and thematic breaks take one line, whatever comes after it.
            default: break;
            }
        }
    }

    Incremental result;
    result.window = qsizetype(window.size());
    result.blocks.reserve(std::size_t(n - (g - f + 1)) + window.size());
    result.blocks.insert(result.blocks.end(), oldBlocks.begin(), oldBlocks.begin() + f);
    result.blocks.insert(result.blocks.end(), std::make_move_iterator(window.begin()),
                         std::make_move_iterator(window.end()));
    const auto after = result.blocks.insert(result.blocks.end(), oldBlocks.begin() + g + 1, oldBlocks.end());
    // Blocks after the window keep their kind and length and only move.
    for (auto it = after; it != result.blocks.end(); ++it) it->range.location += diff.delta;
    // A last check that the kept and the new blocks join up: each must start where the one before
    // it ended, and the last must end with the text. A mismatch sends the caller to the full
    // parse.
    qsizetype expected = 0;
    for (const Block& b : result.blocks) {
        if (b.range.location != expected) return std::nullopt;
        expected = b.range.end();
    }
    if (expected != newLength) return std::nullopt;
    return result;
}

std::vector<Block> BlockParser::parse(const QString& text, const ExtensionRegistry& registry) {
    // Copies the list, as the shared one is const and may be held by the cache and by other
    // callers.
    return *parseShared(text, registry);
}

std::shared_ptr<const std::vector<Block>> BlockParser::parseShared(const QString& text,
                                                                   const ExtensionRegistry& registry) {
    BlockCache& cache = blockCache();
    std::optional<QString> cachedChars;
    std::shared_ptr<const std::vector<Block>> cachedBlocks;
    {
        // The lock covers the copies, not the parse. Two threads may therefore parse at the same
        // time, and the one that stores last leaves its result in the cache.
        std::lock_guard lock(cache.cacheLock);
        // Other extension entries can give other blocks for the same text, so an entry with
        // another fingerprint counts as empty.
        if (cache.cachedFingerprint == registry.fingerprint()) {
            cachedChars = cache.cachedChars;
            cachedBlocks = cache.cachedBlocks;
        }
    }
    std::optional<std::vector<Block>> blocks;
    if (cachedChars && cachedBlocks) {
        // Equal texts must be caught here: scanDiff() gives nothing for them, which would lead to
        // a full parse.
        if (*cachedChars == text) return cachedBlocks;
        if (const auto diff = scanDiff(*cachedChars, text))
            if (auto incremental = incrementalParse(*cachedChars, *cachedBlocks, text, *diff, registry))
                blocks = std::move(incremental->blocks);
    }
    if (!blocks) blocks = computeBlocks(text, registry);
    auto stored = std::make_shared<const std::vector<Block>>(std::move(*blocks));
    {
        std::lock_guard lock(cache.cacheLock);
        // All three values change under one lock, so no reader can pair this text with the blocks
        // of another.
        cache.cachedChars = text;
        cache.cachedBlocks = stored;
        cache.cachedFingerprint = registry.fingerprint();
    }
    return stored;
}

void BlockParser::seedCache(const QString& chars, const std::vector<Block>& blocks, const QString& fingerprint) {
    seedCacheShared(chars, std::make_shared<const std::vector<Block>>(blocks), fingerprint);
}

// The caller vouches that `blocks` is the parse of `chars` under `fingerprint`: nothing is checked
// here, and later parses build on it. With a null list, parseShared() parses in full.
void BlockParser::seedCacheShared(const QString& chars, std::shared_ptr<const std::vector<Block>> blocks,
                                  const QString& fingerprint) {
    BlockCache& cache = blockCache();
    std::optional<QString> previousChars = chars;  // the values replaced leave after the lock
    // Declared after `previousChars` and so destroyed before it: the lock is released first, then
    // the old text goes, and the old blocks leave with the parameter `blocks`.
    std::lock_guard lock(cache.cacheLock);
    std::swap(cache.cachedChars, previousChars);
    std::swap(cache.cachedBlocks, blocks);
    cache.cachedFingerprint = fingerprint;
}

}  // namespace markdown
