/*
 * Sorts the tokens of a parse into lists by kind and reduces a set of ranges to one stretch that
 * encloses them. `indexedTokens` reads from such a sorted result when it is given one and scans
 * the tokens itself otherwise. Both ways keep token order, which the binary searches in
 * `scopedSlice` depend on.
 */
#include "editor/StyleTokens.h"

namespace editor {

using markdown::MarkdownToken;
using markdown::MarkdownTokenKind;

ClassifiedStyleTokens ClassifiedStyleTokens::classify(std::span<const MarkdownToken> tokens) {
    ClassifiedStyleTokens out;
    for (qsizetype i = 0; i < qsizetype(tokens.size()); ++i) {
        const MarkdownToken& t = tokens[std::size_t(i)];
        switch (t.kind.kind) {
        case MarkdownTokenKind::inlineLatex: out.inlineLatex.push_back({i, t}); break;
        case MarkdownTokenKind::blockLatex: out.blockLatex.push_back({i, t}); break;
        case MarkdownTokenKind::imageEmbed: out.imageEmbed.push_back({i, t}); break;
        case MarkdownTokenKind::imageLink: out.imageLink.push_back({i, t}); break;
        case MarkdownTokenKind::table: out.table.push_back({i, t}); break;
        case MarkdownTokenKind::codeBlock:
        case MarkdownTokenKind::inlineCode: out.code.push_back(t); break;
        default: break;
        }
    }
    return out;
}

const IndexedTokens& ClassifiedStyleTokens::of(MarkdownTokenKind::Case kind) const {
    // One shared empty list lets the fallback return a reference too. The other references point
    // into this object and must not outlive it.
    static const IndexedTokens none;
    switch (kind) {
    case MarkdownTokenKind::inlineLatex: return inlineLatex;
    case MarkdownTokenKind::blockLatex: return blockLatex;
    case MarkdownTokenKind::imageEmbed: return imageEmbed;
    case MarkdownTokenKind::imageLink: return imageLink;
    case MarkdownTokenKind::table: return table;
    default: return none;
    }
}

std::optional<ScopeBounds> ScopeBounds::of(std::span<const markdown::TextRange> candidates) {
    std::optional<ScopeBounds> out;
    for (const markdown::TextRange& c : candidates) {
        // Candidates at 5 with length 3, at 20 with length 4 and an empty one at 0 give [5, 24):
        // the gap between them is covered, and the empty one does not pull `lo` down to 0.
        if (c.location < 0 || c.length <= 0) continue;
        if (!out)
            out = ScopeBounds{c.location, c.end()};
        else
            *out = {std::min(out->lo, c.location), std::max(out->hi, c.end())};
    }
    return out;
}

IndexedTokens indexedTokens(std::span<const MarkdownToken> tokens, const ClassifiedStyleTokens* classified,
                            MarkdownTokenKind::Case kind) {
    // `tokens` is not looked at here, so `classified` must have been made from the same list.
    if (classified) return classified->of(kind);
    IndexedTokens out;
    for (qsizetype i = 0; i < qsizetype(tokens.size()); ++i)
        if (tokens[std::size_t(i)].kind.kind == kind) out.push_back({i, tokens[std::size_t(i)]});
    return out;
}

}  // namespace editor
