#pragma once
// The tokens the picture, formula and table stylers read, sorted by kind
// once per parse, and the bounds a partial restyle gives them: a styler
// walks only the tokens that meet the paragraphs being restyled.
#include "markdown/MarkdownToken.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace editor {

// A token with its place in the note's token list.
struct IndexedToken {
    qsizetype index = 0;
    markdown::MarkdownToken token;

    friend bool operator==(const IndexedToken&, const IndexedToken&) = default;
};
using IndexedTokens = std::vector<IndexedToken>;

struct ClassifiedStyleTokens {
    IndexedTokens inlineLatex;
    IndexedTokens blockLatex;
    IndexedTokens imageEmbed;
    IndexedTokens imageLink;
    IndexedTokens table;
    markdown::MarkdownTokens code;  // code blocks and inline code

    // One pass over `tokens`, each list in token order.
    static ClassifiedStyleTokens classify(std::span<const markdown::MarkdownToken> tokens);

    // The list of `kind` (one of the five indexed kinds; empty for others).
    const IndexedTokens& of(markdown::MarkdownTokenKind::Case kind) const;
};

// The stretch of the note a partial restyle covers: [lo, hi).
struct ScopeBounds {
    qsizetype lo = 0;
    qsizetype hi = 0;

    // From the lowest start to the highest end of the usable candidates
    // (empty and negative ones are ignored); nothing when none is left.
    static std::optional<ScopeBounds> of(std::span<const markdown::TextRange> candidates);

    friend bool operator==(const ScopeBounds&, const ScopeBounds&) = default;
};

// The tokens of `kind` in `tokens`, with their indices: the classified list
// when there is one, else a scan. Both give the same list.
IndexedTokens indexedTokens(std::span<const markdown::MarkdownToken> tokens, const ClassifiedStyleTokens* classified,
                            markdown::MarkdownTokenKind::Case kind);

namespace detail {
inline const markdown::MarkdownToken& tokenOf(const markdown::MarkdownToken& t) { return t; }
inline const markdown::MarkdownToken& tokenOf(const IndexedToken& t) { return t.token; }
}  // namespace detail

// The tokens that end after `lo` and start before `hi`, found by two binary
// searches. `list` is sorted by location with its ends in the same order
// (tokens of one kind do not nest).
template <class T>
std::span<const T> scopedSlice(std::span<const T> list, qsizetype lo, qsizetype hi) {
    const auto first = std::partition_point(list.begin(), list.end(),
                                            [&](const T& t) { return detail::tokenOf(t).range.end() <= lo; });
    const auto last =
        std::partition_point(first, list.end(), [&](const T& t) { return detail::tokenOf(t).range.location < hi; });
    return {first, last};
}
template <class T>
std::span<const T> scopedSlice(const std::vector<T>& list, qsizetype lo, qsizetype hi) {
    return scopedSlice(std::span<const T>(list), lo, hi);
}

}  // namespace editor
