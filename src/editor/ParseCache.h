#pragma once
// The editor's parse of the note's current text, kept while the text stays
// the same, and the active tokens of the last selection asked about. One per
// editor; main thread only.
#include "markdown/DocumentParseState.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownToken.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace editor {

// One parse of the note, with its tokens sorted by kind.
struct ParsedDocument {
    markdown::SharedMarkdownTokens tokens;
    std::shared_ptr<const std::vector<markdown::Block>> blocks;
    std::vector<markdown::MarkdownToken> codeTokens;  // code blocks and inline code
    std::vector<markdown::MarkdownToken> latexTokens;
    std::vector<markdown::MarkdownToken> blockLatexTokens;
    std::vector<markdown::MarkdownToken> wikiLinkTokens;
    std::vector<markdown::MarkdownToken> imageEmbedTokens;
    std::vector<markdown::MarkdownToken> tableTokens;
    std::vector<std::pair<qsizetype, markdown::MarkdownToken>> codeBlockTokensWithIndices;
    std::vector<std::pair<qsizetype, markdown::MarkdownToken>> inlineLatexWithIndices;
    std::vector<std::pair<qsizetype, markdown::MarkdownToken>> blockLatexWithIndices;
    std::vector<std::pair<qsizetype, markdown::MarkdownToken>> imageEmbedWithIndices;
    std::uint64_t version = 0;
    const markdown::MarkdownTokens& tokenList() const { return *tokens; }

    // `tokens` sorted by kind; no blocks, version 0.
    static ParsedDocument ofTokens(markdown::SharedMarkdownTokens tokens);
};

class ParseCache {
public:
    // The parse of `text`: the kept one while the text has its length and no
    // edit of the same length happened since (else the texts are compared).
    // `edit` lets the parse redo only the blocks around it.
    const ParsedDocument& parsed(const QString& text, const std::optional<markdown::ParseEditDescriptor>& edit);
    // The tokens whose markers show for `selection` (none when `suppressed`),
    // from the memo while the parse and the selection are the ones it holds.
    std::set<qsizetype> activeTokens(const ParsedDocument& parsed, markdown::TextRange selection, const QString& text,
                                     bool suppressed);

    // The text changed in a way its length may not show.
    void textChanged() { ++generation_; }
    // Forgets the parse: the next one parses the whole note.
    void forgetParse() {
        parseState_.invalidate();
        cached_.reset();
    }
    // Forgets everything, for a change of extensions.
    void drop() {
        forgetParse();
        activeTokenMemo_.reset();
        textChanged();
    }

    void setRegistry(std::shared_ptr<const markdown::ExtensionRegistry> registry) { registry_ = std::move(registry); }
    const markdown::ExtensionRegistry& registry() const { return *registry_; }

private:
    std::shared_ptr<const markdown::ExtensionRegistry> registry_ = markdown::ExtensionRegistry::empty();
    markdown::DocumentParseState parseState_;
    std::optional<ParsedDocument> cached_;
    QString cachedText_;
    qsizetype cachedLength_ = -1;
    std::uint64_t generation_ = 0;
    std::uint64_t cachedGeneration_ = ~std::uint64_t(0);
    std::uint64_t version_ = 0;
    struct ActiveTokenMemo {
        std::uint64_t version = 0;
        markdown::TextRange selection;
        bool suppressed = false;
        std::set<qsizetype> result;
    };
    std::optional<ActiveTokenMemo> activeTokenMemo_;
};

}  // namespace editor
