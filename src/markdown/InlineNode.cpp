/*
 * Builds, compares and destroys the shared child arrays. A single piece of memory holds the
 * reference count and, at a fixed offset, the nodes; it comes from the open arena or else from the
 * heap.
 */
#include "markdown/InlineNode.h"

#include "markdown/InlineArena.h"

#include <algorithm>
#include <memory>
#include <new>

namespace markdown {

InlineChildren::InlineChildren(InlineNodes nodes) : InlineChildren(nodes.data(), nodes.data() + nodes.size()) {}

InlineChildren::InlineChildren(InlineNode* first, InlineNode* last) : size_(std::size_t(last - first)) {
    // An empty list has no array: `array_` stays null and nothing is allocated.
    if (size_ == 0) return;
    static_assert(alignof(InlineNode) <= kNodesOffset && kNodesOffset % alignof(InlineNode) == 0);
    static_assert(InlineArena::kAlignment % alignof(Array) == 0);
    static_assert(std::is_nothrow_move_constructible_v<InlineNode>);
    const std::size_t bytes = kNodesOffset + size_ * sizeof(InlineNode);
    void* memory = InlineArena::allocate(bytes);
    const bool inArena = memory != nullptr;
    if (!inArena) memory = ::operator new(bytes);
    array_ = new (memory) Array;
    // Remembered with the array, because the last reference may go after the scope has closed or
    // on another thread.
    array_->inArena = inArena;
    // Moving a node cannot throw: every alternative moves without.
    std::uninitialized_move(first, last, const_cast<InlineNode*>(data()));
}

void InlineChildren::destroy() noexcept {
    // The nodes go first, since data() is reckoned from `array_`; this may in turn destroy their
    // children's arrays.
    std::destroy_n(const_cast<InlineNode*>(data()), size_);
    const bool inArena = array_->inArena;
    array_->~Array();
    if (inArena)
        InlineArena::release(array_);
    else
        ::operator delete(array_);
    array_ = nullptr;
}

bool operator==(const InlineChildren& a, const InlineChildren& b) {
    // Copies share an array and match at once; otherwise the nodes are compared one by one, down
    // through their children.
    return a.array_ == b.array_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

TextRange InlineNode::range() const {
    return std::visit([](const auto& node) { return node.range; }, value_);
}

const InlineChildren* InlineNode::children() const {
    if (const auto* e = as<InlineEmphasis>()) return &e->children;
    if (const auto* l = as<InlineLink>()) return &l->children;
    if (const auto* x = as<ExtensionInlineNode>()) return &x->children;
    return nullptr;
}

}  // namespace markdown
