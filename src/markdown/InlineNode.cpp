#include "markdown/InlineNode.h"

namespace markdown {

InlineChildren::InlineChildren(InlineNodes nodes) {
    if (!nodes.empty()) nodes_ = std::make_shared<const InlineNodes>(std::move(nodes));
}

const InlineNodes& InlineChildren::nodes() const {
    static const InlineNodes none;
    return nodes_ ? *nodes_ : none;
}

const InlineNode& InlineChildren::operator[](std::size_t i) const { return nodes()[i]; }
InlineNodes::const_iterator InlineChildren::begin() const { return nodes().begin(); }
InlineNodes::const_iterator InlineChildren::end() const { return nodes().end(); }

bool operator==(const InlineChildren& a, const InlineChildren& b) {
    return a.nodes_ == b.nodes_ || a.nodes() == b.nodes();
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
