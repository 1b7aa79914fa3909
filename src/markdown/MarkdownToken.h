#pragma once
// The flat styling tokens live preview draws from: one per construct that
// needs attributes, with its whole range, its visible content and its markup
// characters (the markers that shrink while the caret is elsewhere).
#include "markdown/TextRange.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace markdown {

struct MarkdownTokenKind {
    // In this order; the first two carry the extension's identifier.
    enum Case : std::uint8_t {
        extensionSpan,
        extensionBlock,
        italic,
        boldItalic,
        bold,
        link,
        wikiLink,
        heading,
        blockquote,
        codeBlock,
        inlineCode,
        blockLatex,
        inlineLatex,
        imageEmbed,
        imageLink,
        table,
        backslashEscape,
    };

    Case kind = italic;

    MarkdownTokenKind() = default;
    MarkdownTokenKind(Case c) : kind(c) {}
    static MarkdownTokenKind span(const QString& id) { return withExtension(extensionSpan, id); }
    static MarkdownTokenKind block(const QString& id) { return withExtension(extensionBlock, id); }

    // For `extensionSpan` and `extensionBlock`; empty for the others.
    const QString& extensionID() const;

    // Same case and same identifier (one interned string per identifier).
    friend bool operator==(const MarkdownTokenKind&, const MarkdownTokenKind&) = default;

private:
    static MarkdownTokenKind withExtension(Case c, const QString& id);

    // Interned for the life of the process, so that a token is plain bytes:
    // notes have tens of thousands of tokens, copied on every keystroke.
    const QString* id_ = nullptr;
};

// At most four markers, kept in place.
class MarkerRanges {
public:
    void push_back(TextRange r) { items_[std::size_t(count_++)] = r; }
    qsizetype size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const TextRange& operator[](qsizetype i) const { return items_[std::size_t(i)]; }
    const TextRange* begin() const { return items_.data(); }
    const TextRange* end() const { return items_.data() + count_; }

    friend bool operator==(const MarkerRanges& a, const MarkerRanges& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<TextRange, 4> items_{};
    qsizetype count_ = 0;
};

struct MarkdownToken {
    MarkdownToken() = default;
    MarkdownToken(MarkdownTokenKind kind, TextRange range, TextRange contentRange, qsizetype markerDetail = 0)
        : kind(kind),
          range(range),
          contentRange(contentRange),
          markerDetail(markerDetail) {}

    MarkdownTokenKind kind;
    TextRange range;         // the whole construct, markers included
    TextRange contentRange;  // the visible content
    // The one fact the markers need beyond the two ranges: the "#" run of a
    // heading, the indent before a quote's markers, the closing line of an
    // extension block (0 when it has none). 0 for every other kind.
    qsizetype markerDetail = 0;

    // The markup characters, in the kind's order. Every marker follows from
    // the ranges (and `markerDetail`), so moving a token moves two ranges.
    MarkerRanges markerRanges() const;

    MarkdownToken shifted(qsizetype by) const {
        return {kind, range.shifted(by), contentRange.shifted(by), markerDetail};
    }

    // The line (or lines) that hold nothing but this token, terminator
    // included; nothing when other text shares them. White space and line
    // breaks do not count as text.
    std::optional<TextRange> standaloneParagraphRange(QStringView text) const;

    friend bool operator==(const MarkdownToken&, const MarkdownToken&) = default;
};

using MarkdownTokens = std::vector<MarkdownToken>;

// Tokens are plain bytes, but their members have defaults, so the standard
// library copies a list of them one token at a time, each with a string
// move; these copy a list in one piece.
static_assert(std::is_trivially_copyable_v<MarkdownToken>);

// Appends `tokens` moved by `by`.
inline void appendShiftedTokens(MarkdownTokens& out, std::span<const MarkdownToken> tokens, qsizetype by) {
    const std::size_t from = out.size();
    out.resize(from + tokens.size());
    const auto first = out.begin() + std::ptrdiff_t(from);
    std::copy(tokens.begin(), tokens.end(), first);
    if (by == 0) return;
    for (auto it = first; it != out.end(); ++it) {
        it->range.location += by;
        it->contentRange.location += by;
    }
}

inline MarkdownTokens copyOfTokens(std::span<const MarkdownToken> tokens) {
    MarkdownTokens out;
    appendShiftedTokens(out, tokens, 0);
    return out;
}

// A token list that is shared, never changed: what the caches hold and hand out.
using SharedMarkdownTokens = std::shared_ptr<const MarkdownTokens>;

}  // namespace markdown
