/*
 * Answers position questions by comparing ranges with tokens, and counts backtick fences directly
 * in the text. The active-token search tests each token against the selection, then makes a second
 * pass if a table was hit. The code and formula checks work on tokens the caller supplies, or
 * first filter them out of the tokenizer's result. Both backtick counters share one helper and
 * differ only in the stretch of text they give it.
 */
#include "markdown/MarkdownDetection.h"

#include "markdown/MarkdownTokenizer.h"

#include <algorithm>

namespace markdown {
namespace {

bool isLatexToken(const MarkdownToken& t) {
    return t.kind.kind == MarkdownTokenKind::blockLatex || t.kind.kind == MarkdownTokenKind::inlineLatex;
}

bool isCodeToken(const MarkdownToken& t) {
    return t.kind.kind == MarkdownTokenKind::codeBlock || t.kind.kind == MarkdownTokenKind::inlineCode;
}

// Apart from formulas, only the start of a selection counts. For a token over [4, 9), a selection
// over [2, 6) activates a formula, which it overlaps by two characters, but no other kind.
bool tokenIsActive(const MarkdownToken& token, TextRange selection, QStringView text) {
    const qsizetype s = selection.location, t = token.range.location, end = token.range.end();
    if (selection.length > 0 && isLatexToken(token) && std::min(selection.end(), end) - std::max(s, t) >= 1)
        return true;
    if (t <= s && s < end) return true;
    // A caret right after the token still counts, unless the token ends in a newline, since the
    // caret is then on the next line. The bounds tests must come before the character is read.
    return s == end && s - 1 >= t && s - 1 < text.size() && text[s - 1] != u'\n';
}

// The sum of k / 3 over the maximal runs of k backticks in text[from, to).
qsizetype backtickRunsCount(QStringView text, qsizetype from, qsizetype to) {
    const QStringView part = text.sliced(from, to - from);
    qsizetype count = 0;
    for (qsizetype i = part.indexOf(u'`'); i >= 0; i = part.indexOf(u'`', i)) {
        qsizetype run = i;
        while (run < part.size() && part[run] == u'`') ++run;
        // Each run is divided on its own, so leftovers never add up: a run of 7 gives 2, while two
        // separate runs of 2 give 0.
        count += (run - i) / 3;
        i = run;
    }
    return count;
}

// Returns copies of the kept tokens, so the result does not depend on the shared list staying
// alive.
template <class Keep>
std::vector<MarkdownToken> noteTokensWhere(const QString& text, const ExtensionRegistry& registry, Keep keep) {
    const SharedMarkdownTokens all = MarkdownTokenizer::parseTokensViaASTShared(text, registry);
    std::vector<MarkdownToken> kept;
    for (const MarkdownToken& t : *all)
        if (keep(t)) kept.push_back(t);
    return kept;
}

}  // namespace

std::vector<qsizetype> MarkdownDetection::computeActiveTokenIndices(TextRange selectionRange,
                                                                    std::span<const MarkdownToken> tokens,
                                                                    QStringView text, bool suppressed) {
    std::vector<qsizetype> active;
    if (suppressed) return active;
    std::vector<TextRange> activeTables;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokenIsActive(tokens[i], selectionRange, text)) continue;
        active.push_back(qsizetype(i));
        if (tokens[i].kind.kind == MarkdownTokenKind::table) activeTables.push_back(tokens[i].range);
    }
    if (activeTables.empty()) return active;
    // Everything inside an active table shows its markers too.
    std::vector<qsizetype> withTables;
    // `active` is ascending, so one cursor is enough to tell which tokens are already in it. If
    // only the table at index 0 is active and token 1 lies inside it, the result is 0, 1, still in
    // order and without duplicates.
    std::size_t next = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool alreadyActive = next < active.size() && active[next] == qsizetype(i);
        if (alreadyActive) ++next;
        if (alreadyActive || std::any_of(activeTables.begin(), activeTables.end(),
                                         [&](TextRange table) { return table.contains(tokens[i].range); }))
            withTables.push_back(qsizetype(i));
    }
    return withTables;
}

// Token kinds are not checked here, so the caller must pass code tokens only.
bool MarkdownDetection::isInsideCodeBlock(TextRange range, std::span<const MarkdownToken> codeTokens) {
    for (const MarkdownToken& token : codeTokens) {
        const qsizetype t = token.range.location, end = token.range.end();
        // A selection that merely touches the token is outside, but a caret at either edge is
        // inside. For a token over [4, 9), a selection over [9, 12) gives false and a caret at 9
        // gives true.
        if (range.length > 0 ? range.location < end && t < range.end() : t <= range.location && range.location <= end)
            return true;
    }
    return false;
}

bool MarkdownDetection::isInsideCodeBlock(TextRange range, const QString& text, const ExtensionRegistry& registry) {
    return isInsideCodeBlock(range, noteTokensWhere(text, registry, isCodeToken));
}

bool MarkdownDetection::isInsideLatex(qsizetype location, std::span<const MarkdownToken> latexTokens) {
    return std::any_of(latexTokens.begin(), latexTokens.end(), [&](const MarkdownToken& token) {
        return token.range.location <= location && location <= token.range.end();
    });
}

bool MarkdownDetection::isInsideLatex(qsizetype location, const QString& text, const ExtensionRegistry& registry) {
    return isInsideLatex(location, noteTokensWhere(text, registry, isLatexToken));
}

qsizetype MarkdownDetection::tripleBacktickCount(QStringView text) {
    if (text.size() < 3) return 0;
    return backtickRunsCount(text, 0, text.size());
}

qsizetype MarkdownDetection::backtickWindowCount(QStringView text, TextRange range) {
    // The last test subtracts instead of adding location and length, so a huge length cannot
    // overflow.
    if (range.location < 0 || range.length < 0 || range.location > text.size() ||
        range.length > text.size() - range.location)
        return 0;
    // Without the widening, a range over two backticks in a run of four would count 0; widened to
    // the full run it counts 1. An empty range next to a run grows over it too.
    qsizetype from = range.location, to = range.end();
    while (from > 0 && text[from - 1] == u'`') --from;
    while (to < text.size() && text[to] == u'`') ++to;
    return backtickRunsCount(text, from, to);
}

}  // namespace markdown
