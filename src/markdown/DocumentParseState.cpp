#include "markdown/DocumentParseState.h"

#include "markdown/BlockParser.h"
#include "markdown/MarkdownTokenizer.h"

namespace markdown {
namespace {

// The change a descriptor describes, when it fits a note of `oldLength`
// units that became `newLength` units.
std::optional<BufferDiff> diffFromDescriptor(const ParseEditDescriptor& edit, qsizetype oldLength,
                                             qsizetype newLength) {
    const qsizetype location = edit.editedRange.location, length = edit.editedRange.length;
    const qsizetype delta = edit.changeInLength;
    if (location < 0 || length < 0 || location > newLength || length > newLength - location) return std::nullopt;
    // Both lengths are in range, so neither side overflows.
    if (newLength - oldLength != delta || length - delta < 0) return std::nullopt;
    return BufferDiff{location, location + length - delta, location + length, delta};
}

}  // namespace

SharedMarkdownTokens DocumentParseState::tokens(const QString& text, const std::optional<ParseEditDescriptor>& edit,
                                                const ExtensionRegistry& registry) {
    QString oldChars;
    std::shared_ptr<const std::vector<Block>> oldBlocks;
    SharedMarkdownTokens oldTokens;
    bool usable = false;
    {
        std::lock_guard lock(lock_);
        usable = valid_ && fingerprint_ == registry.fingerprint() && blocks_ && tokens_;
        if (usable) {
            oldChars = chars_;
            oldBlocks = blocks_;
            oldTokens = tokens_;
        }
    }

    Report report;
    std::optional<BufferDiff> diff;
    if (usable && edit) diff = diffFromDescriptor(*edit, oldChars.size(), text.size());
    report.fromDescriptor = diff.has_value();
    if (usable && !diff) {
        // A QString is its own UTF-16 buffer: the same buffer is the same text.
        const bool same = oldChars.size() == text.size() && oldChars.constData() == text.constData();
        diff = same ? std::nullopt : BlockParser::scanDiff(oldChars, text);
        if (!diff) {
            std::lock_guard lock(lock_);
            report_ = {Report::reused, false, 0};
            return oldTokens;
        }
    }

    std::shared_ptr<const std::vector<Block>> blocks;
    SharedMarkdownTokens tokens;
    if (diff) {
        if (auto incremental = BlockParser::incrementalParse(oldChars, *oldBlocks, text, *diff, registry)) {
            blocks = std::make_shared<const std::vector<Block>>(std::move(incremental->blocks));
            if (auto retokenized = MarkdownTokenizer::incrementalTokens(oldChars, *oldTokens, *oldBlocks, text, *blocks,
                                                                        *diff, registry)) {
                tokens = std::make_shared<const MarkdownTokens>(std::move(retokenized->tokens));
                report.path = Report::incremental;
                report.retokenized = retokenized->retok;
            }
        }
    }
    if (!blocks) blocks = std::make_shared<const std::vector<Block>>(BlockParser::computeBlocks(text, registry));
    if (!tokens) {
        tokens = std::make_shared<const MarkdownTokens>(MarkdownTokenizer::fullTokens(*blocks, text, registry));
        report.path = Report::full;
        report.retokenized = qsizetype(blocks->size());
    }

    // Swapped in under the lock; the values they replace are freed after it.
    QString storedChars = text;
    auto storedBlocks = blocks;
    auto storedTokens = tokens;
    {
        std::lock_guard lock(lock_);
        std::swap(chars_, storedChars);
        std::swap(blocks_, storedBlocks);
        std::swap(tokens_, storedTokens);
        valid_ = true;
        fingerprint_ = registry.fingerprint();
        report_ = report;
    }
    // The stylers' next parse of this same text is then a cache hit.
    BlockParser::seedCacheShared(text, blocks, registry.fingerprint());
    MarkdownTokenizer::seedCache(text, tokens, registry.fingerprint());
    return tokens;
}

std::shared_ptr<const std::vector<Block>> DocumentParseState::blocks() const {
    std::lock_guard lock(lock_);
    return blocks_;
}

void DocumentParseState::invalidate() {
    // Freed after the lock is let go.
    QString chars;
    std::shared_ptr<const std::vector<Block>> blocks;
    SharedMarkdownTokens tokens;
    std::lock_guard lock(lock_);
    valid_ = false;
    std::swap(chars_, chars);
    std::swap(blocks_, blocks);
    std::swap(tokens_, tokens);
}

DocumentParseState::Report DocumentParseState::lastReport() const {
    std::lock_guard lock(lock_);
    return report_;
}

}  // namespace markdown
