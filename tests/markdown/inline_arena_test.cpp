// The document tree's inline arrays in shared blocks of memory: nodes copied
// out of a tree outlive it, a tree freed on another thread gives its blocks
// back, and the next parse takes them again.
#include "MarkdownTestSupport.h"
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"
#include "markdown/InlineArena.h"
#include "markdown/InlineParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace markdowntest;

namespace {

// A note of many blocks whose inlines nest: emphasis in links in list items.
QString nestedNote(int blocks) {
    QString text;
    for (int i = 0; i < blocks; ++i)
        text += QStringLiteral("- item %1 with [a *b **c** d*](https://example.com/%1) and `code`\n\n"
                               "Paragraph %1 has *one **two** one* and plain text.\n\n")
                    .arg(i);
    return text;
}

const InlineNode* firstLink(const InlineChildren& children) {
    for (const InlineNode& n : children) {
        if (n.as<InlineLink>()) return &n;
        if (const InlineChildren* inner = n.children())
            if (const InlineNode* found = firstLink(*inner)) return found;
    }
    return nullptr;
}

TEST(InlineArena, NodesCopiedOutOfATreeOutliveIt) {
    const QString text = nestedNote(400);
    std::optional<InlineNode> link;
    {
        const std::vector<BlockNode> tree = DocumentAST::parse(text, std::nullopt, nullptr, plainRegistry());
        const auto* list = tree.front().as<ListNode>();
        ASSERT_TRUE(list);
        const InlineNode* found = firstLink(list->items.front().inlines);
        ASSERT_TRUE(found);
        link = *found;
    }
    // The tree and the blocks it filled are gone; the copy still holds its children.
    ASSERT_TRUE(link->children());
    const QStringView line = QStringView(text).left(text.indexOf(u'\n'));
    const InlineChildren alone(InlineParser::parse(line, plainRegistry()));
    const InlineNode* expected = firstLink(alone);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*link, *expected);
    EXPECT_EQ(describeInlines(text, link->children()->nodes()), describeInlines(text, expected->children()->nodes()));
}

TEST(InlineArena, BlocksComeBackFromAnyThreadAndServeTheNextParse) {
    const QString text = nestedNote(2000);
    auto tree =
        std::make_unique<std::vector<BlockNode>>(DocumentAST::parse(text, std::nullopt, nullptr, plainRegistry()));
    const std::size_t before = InlineArena::pooledBlocks();
    std::thread([&] { tree.reset(); }).join();
    const std::size_t returned = InlineArena::pooledBlocks();
    EXPECT_GT(returned, before);

    // The same note again takes the blocks back and builds the same tree.
    const std::vector<BlockNode> again = DocumentAST::parse(text, std::nullopt, nullptr, plainRegistry());
    EXPECT_LT(InlineArena::pooledBlocks(), returned);
    const auto blocks = BlockParser::computeBlocks(text, plainRegistry());
    EXPECT_EQ(again, DocumentAST::parse(text, std::nullopt, &blocks, plainRegistry()));
}

TEST(InlineArena, OutsideAParseArraysAreTheirOwn) {
    EXPECT_EQ(InlineArena::allocate(64), nullptr);
    std::vector<void*> placed;
    {
        const InlineArena::Scope outer;
        placed.push_back(InlineArena::allocate(64));
        ASSERT_NE(placed.back(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(placed.back()) % InlineArena::kAlignment, 0u);
        // Too large for a block.
        EXPECT_EQ(InlineArena::allocate(InlineArena::kLargestArray + 1), nullptr);
        {
            const InlineArena::Scope inner;  // adds nothing: the outer one still fills
            placed.push_back(InlineArena::allocate(64));
            EXPECT_EQ(static_cast<char*>(placed.back()) - static_cast<char*>(placed.front()), 64);
        }
        placed.push_back(InlineArena::allocate(64));
        EXPECT_EQ(static_cast<char*>(placed.back()) - static_cast<char*>(placed.front()), 128);
    }
    // The block goes back with its last array.
    const std::size_t pooled = InlineArena::pooledBlocks();
    for (void* memory : placed) InlineArena::release(memory);
    EXPECT_EQ(InlineArena::pooledBlocks(), std::min(pooled + 1, InlineArena::kPooledBlocks));
    EXPECT_EQ(InlineArena::allocate(64), nullptr);
}

}  // namespace
