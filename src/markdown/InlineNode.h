#pragma once
// The inline tree of one block or piece: plain text, code, emphasis, links,
// images, wiki links, image embeds, inline formulas, escapes and extension
// spans. Nodes are immutable values; children are shared between copies.
#include "markdown/TextRange.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace markdown {

enum class EmphasisKind { italic, bold, boldItalic };

class InlineNode;
using InlineNodes = std::vector<InlineNode>;

// A node's children: one shared array, never changed, compared by value.
// Inside an InlineArena scope the array is placed in the arena's memory.
class InlineChildren {
public:
    InlineChildren() = default;
    explicit InlineChildren(InlineNodes nodes);
    // Moves the nodes of [first, last) into the array.
    InlineChildren(InlineNode* first, InlineNode* last);
    InlineChildren(const InlineChildren& other) noexcept : array_(other.array_), size_(other.size_) { retain(); }
    InlineChildren(InlineChildren&& other) noexcept
        : array_(std::exchange(other.array_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    InlineChildren& operator=(const InlineChildren& other) noexcept {
        InlineChildren copy(other);
        std::swap(array_, copy.array_);
        std::swap(size_, copy.size_);
        return *this;
    }
    InlineChildren& operator=(InlineChildren&& other) noexcept {
        InlineChildren moved(std::move(other));
        std::swap(array_, moved.array_);
        std::swap(size_, moved.size_);
        return *this;
    }
    ~InlineChildren() {
        if (array_ && array_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }

    std::span<const InlineNode> nodes() const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const InlineNode& operator[](std::size_t i) const;
    const InlineNode* begin() const;
    const InlineNode* end() const;

    friend bool operator==(const InlineChildren& a, const InlineChildren& b);

private:
    // What precedes the nodes in their block of memory.
    struct Array {
        std::atomic<std::uint32_t> references{1};
        bool inArena = false;
    };
    // The nodes start this far into the block.
    static constexpr std::size_t kNodesOffset = 16;
    static_assert(sizeof(Array) <= kNodesOffset);

    void retain() const noexcept {
        if (array_) array_->references.fetch_add(1, std::memory_order_relaxed);
    }
    // The last reference went: the nodes and their memory.
    void destroy() noexcept;
    const InlineNode* data() const {
        return array_ ? reinterpret_cast<const InlineNode*>(reinterpret_cast<const char*>(array_) + kNodesOffset)
                      : nullptr;
    }

    Array* array_ = nullptr;
    std::size_t size_ = 0;
};

using TwoMarkers = std::array<TextRange, 2>;
using FourMarkers = std::array<TextRange, 4>;

// Markers are where the construct's punctuation stands; they follow from its
// ranges, so nodes work them out rather than store them.
struct InlineText {
    TextRange range;
    friend bool operator==(const InlineText&, const InlineText&) = default;
};
struct InlineCode {
    TextRange range;
    TextRange content;  // between the backquote runs, one space stripped at each end where due
    friend bool operator==(const InlineCode&, const InlineCode&) = default;
};
struct InlineEmphasis {
    EmphasisKind kind;
    TextRange range;
    InlineChildren children;
    qsizetype delimiters() const { return kind == EmphasisKind::italic ? 1 : kind == EmphasisKind::bold ? 2 : 3; }
    // The opening and the closing delimiters.
    TwoMarkers markers() const {
        return {TextRange{range.location, delimiters()}, TextRange{range.end() - delimiters(), delimiters()}};
    }
    friend bool operator==(const InlineEmphasis&, const InlineEmphasis&) = default;
};
struct InlineLink {
    TextRange range;
    TextRange textRange;
    TextRange url;
    InlineChildren children;
    // "[", "]", "(", ")".
    FourMarkers markers() const {
        return {TextRange{range.location, 1}, TextRange{textRange.end(), 1}, TextRange{textRange.end() + 1, 1},
                TextRange{range.end() - 1, 1}};
    }
    friend bool operator==(const InlineLink&, const InlineLink&) = default;
};
struct InlineImage {
    TextRange range;
    TextRange alt;
    TextRange url;
    // "![", "]", "(", ")".
    FourMarkers markers() const {
        return {TextRange{range.location, 2}, TextRange{alt.end(), 1}, TextRange{alt.end() + 1, 1},
                TextRange{range.end() - 1, 1}};
    }
    friend bool operator==(const InlineImage&, const InlineImage&) = default;
};
struct InlineWikiLink {
    TextRange range;
    TextRange name;
    std::optional<TextRange> id;
    // "[[", "]]".
    TwoMarkers markers() const { return {TextRange{range.location, 2}, TextRange{range.end() - 2, 2}}; }
    friend bool operator==(const InlineWikiLink&, const InlineWikiLink&) = default;
};
struct InlineImageEmbed {
    TextRange range;
    TextRange target;
    // "![[", "]]".
    TwoMarkers markers() const { return {TextRange{range.location, 3}, TextRange{range.end() - 2, 2}}; }
    friend bool operator==(const InlineImageEmbed&, const InlineImageEmbed&) = default;
};
struct InlineLatex {
    TextRange range;
    TextRange content;
    // The two dollar signs.
    TwoMarkers markers() const { return {TextRange{range.location, 1}, TextRange{range.end() - 1, 1}}; }
    friend bool operator==(const InlineLatex&, const InlineLatex&) = default;
};
struct InlineEscape {
    TextRange range;
    TextRange character;
    TextRange marker;  // the backslash
    friend bool operator==(const InlineEscape&, const InlineEscape&) = default;
};
struct ExtensionInlineNode {
    QString extensionID;
    TextRange range;
    TextRange contentRange;
    InlineChildren children;  // empty when the syntax does not parse its content
    // The opener and the closer.
    TwoMarkers markers() const {
        return {TextRange::fromBounds(range.location, contentRange.location),
                TextRange::fromBounds(contentRange.end(), range.end())};
    }
    friend bool operator==(const ExtensionInlineNode&, const ExtensionInlineNode&) = default;
};

class InlineNode {
public:
    // In the order of the alternatives below.
    enum Kind { text, code, emphasis, link, image, wikiLink, imageEmbed, inlineLatex, escape, ext };
    using Value = std::variant<InlineText, InlineCode, InlineEmphasis, InlineLink, InlineImage, InlineWikiLink,
                               InlineImageEmbed, InlineLatex, InlineEscape, ExtensionInlineNode>;

    template <class T>
    requires std::is_constructible_v<Value, T&&> InlineNode(T&& node) : value_(std::forward<T>(node)) {}
    InlineNode() : value_(InlineText{}) {}

    Kind kind() const { return Kind(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }
    // The whole construct, markers included.
    TextRange range() const;
    // Emphasis, link and extension nodes have children; others none.
    const InlineChildren* children() const;

    friend bool operator==(const InlineNode&, const InlineNode&) = default;

private:
    Value value_;
};

inline std::span<const InlineNode> InlineChildren::nodes() const { return {data(), size_}; }
inline const InlineNode& InlineChildren::operator[](std::size_t i) const { return data()[i]; }
inline const InlineNode* InlineChildren::begin() const { return data(); }
inline const InlineNode* InlineChildren::end() const { return data() + size_; }

}  // namespace markdown
