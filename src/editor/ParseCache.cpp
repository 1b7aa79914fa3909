/*
 * Turns note text into tokens sorted by kind and caches the latest result. A miss goes through the
 * incremental parse state and gets a new version number; a hit keeps the old one. That version
 * lets the active-token memo notice a reparse without comparing text.
 */
#include "editor/ParseCache.h"

#include "markdown/MarkdownDetection.h"

namespace editor {

// Each index is the token's position in the full list, not in its own group: for code block, wiki
// link, inline LaTeX, the LaTeX entry carries 2. The token list must not be null.
ParsedDocument ParsedDocument::ofTokens(markdown::SharedMarkdownTokens tokens) {
    using Kind = markdown::MarkdownTokenKind::Case;
    ParsedDocument d;
    d.tokens = std::move(tokens);
    const markdown::MarkdownTokens& list = *d.tokens;
    d.codeTokens.reserve(list.size() / 2);
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i) {
        const markdown::MarkdownToken& t = list[std::size_t(i)];
        switch (t.kind.kind) {
        case Kind::codeBlock:
            d.codeTokens.push_back(t);
            d.codeBlockTokensWithIndices.emplace_back(i, t);
            break;
        case Kind::inlineCode: d.codeTokens.push_back(t); break;
        case Kind::wikiLink: d.wikiLinkTokens.push_back(t); break;
        case Kind::blockLatex:
            d.blockLatexTokens.push_back(t);
            d.blockLatexWithIndices.emplace_back(i, t);
            break;
        case Kind::inlineLatex:
            d.latexTokens.push_back(t);
            d.inlineLatexWithIndices.emplace_back(i, t);
            break;
        case Kind::imageEmbed:
            d.imageEmbedTokens.push_back(t);
            d.imageEmbedWithIndices.emplace_back(i, t);
            break;
        case Kind::table: d.tableTokens.push_back(t); break;
        default: break;
        }
    }
    return d;
}

const ParsedDocument& ParseCache::parsed(const QString& text,
                                         const std::optional<markdown::ParseEditDescriptor>& edit) {
    const qsizetype length = text.size();
    if (cached_ && cachedLength_ == length) {
        // Equal length and generation skip the text comparison, so a same-length change, such as
        // "cat" to "dog", is noticed only if the generation has moved on.
        if (cachedGeneration_ == generation_) return *cached_;
        if (cachedText_ == text) {
            // Same text under a newer generation: adopting it lets the next call take the quick
            // path.
            cachedGeneration_ = generation_;
            return *cached_;
        }
    }
    // On a miss the edit descriptor goes to the parse state; hits ignore it. The returned
    // reference is to the cache's own document, which the next miss overwrites.
    ParsedDocument d = ParsedDocument::ofTokens(parseState_.tokens(text, edit, *registry_));
    d.blocks = parseState_.blocks();
    d.version = ++version_;
    cachedText_ = text;
    cachedLength_ = length;
    cachedGeneration_ = generation_;
    cached_ = std::move(d);
    return *cached_;
}

std::set<qsizetype> ParseCache::activeTokens(const ParsedDocument& parsed, markdown::TextRange selection,
                                             const QString& text, bool suppressed) {
    // The text is not compared here; it must be the one this parsed version came from.
    if (activeTokenMemo_ && activeTokenMemo_->version == parsed.version && activeTokenMemo_->selection == selection &&
        activeTokenMemo_->suppressed == suppressed)
        return activeTokenMemo_->result;
    const std::vector<qsizetype> found =
        markdown::MarkdownDetection::computeActiveTokenIndices(selection, parsed.tokenList(), text, suppressed);
    std::set<qsizetype> result(found.begin(), found.end());
    activeTokenMemo_ = ActiveTokenMemo{parsed.version, selection, suppressed, result};
    return result;
}

}  // namespace editor
