#include "markdown/InlineNode.h"

#include <algorithm>

namespace markdown {

InlineChildren::InlineChildren(InlineNodes nodes) : InlineChildren(nodes.data(), nodes.data() + nodes.size()) {}

InlineChildren::InlineChildren(InlineNode* first, InlineNode* last) : size_(std::size_t(last - first)) {
    if (size_ == 0) return;
    auto array = std::make_shared<InlineNode[]>(size_);
    std::move(first, last, array.get());
    nodes_ = std::move(array);
}

bool operator==(const InlineChildren& a, const InlineChildren& b) {
    return a.nodes_ == b.nodes_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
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
