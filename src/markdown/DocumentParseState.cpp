#include "markdown/DocumentParseState.h"

#include "markdown/BlockParser.h"
#include "markdown/MarkdownTokenizer.h"

#include <atomic>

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

// The token list an ended parse state left, for the next state's first
// keystroke; a list no one else holds, kept only up to a bound.
struct LeftTokens {
    static constexpr std::size_t kMaxBytes = 16u << 20;
    std::mutex lock;
    std::shared_ptr<MarkdownTokens> list;
};

LeftTokens& leftTokens() {
    static auto* left = new LeftTokens;  // never destroyed: states may end during the process's exit
    return *left;
}

}  // namespace

DocumentParseState::~DocumentParseState() {
    std::shared_ptr<MarkdownTokens>& own = spare_ && spare_.use_count() == 1 ? spare_ : tokens_;
    if (!own || own.use_count() != 1 || own->capacity() * sizeof(MarkdownToken) > LeftTokens::kMaxBytes) return;
    std::shared_ptr<MarkdownTokens> list = std::move(own);
    LeftTokens& left = leftTokens();
    std::lock_guard lock(left.lock);
    std::swap(left.list, list);  // the one it replaces is freed after the lock
}

SharedMarkdownTokens DocumentParseState::tokens(const QString& text, const std::optional<ParseEditDescriptor>& edit,
                                                const ExtensionRegistry& registry) {
    QString oldChars;
    std::shared_ptr<const std::vector<Block>> oldBlocks;
    SharedMarkdownTokens oldTokens;
    std::shared_ptr<MarkdownTokens> spare;
    bool usable = false;
    {
        std::lock_guard lock(lock_);
        usable = valid_ && fingerprint_ == registry.fingerprint() && blocks_ && tokens_;
        if (usable) {
            oldChars = chars_;
            oldBlocks = blocks_;
            oldTokens = tokens_;
        }
        spare = std::move(spare_);
    }
    if (!spare) {
        LeftTokens& left = leftTokens();
        std::lock_guard lock(left.lock);
        spare = std::move(left.list);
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
            if (!spare_) spare_ = std::move(spare);
            report_ = {Report::reused, false, 0};
            return oldTokens;
        }
    }

    std::shared_ptr<const std::vector<Block>> blocks;
    std::shared_ptr<MarkdownTokens> tokens;
    if (diff) {
        if (auto incremental = BlockParser::incrementalParse(oldChars, *oldBlocks, text, *diff, registry)) {
            blocks = std::make_shared<const std::vector<Block>>(std::move(incremental->blocks));
            // Only this object holds the spare when no one else counts (no
            // one keeps a weak pointer to a list), so no one is reading it.
            MarkdownTokens storage;
            if (spare && spare.use_count() == 1) {
                // Ordered after the last holder's reads, which its release of the list ends.
                std::atomic_thread_fence(std::memory_order_acquire);
                storage = std::move(*spare);
            }
            if (auto retokenized = MarkdownTokenizer::incrementalTokens(oldChars, *oldTokens, *oldBlocks, text, *blocks,
                                                                        *diff, registry, std::move(storage))) {
                tokens = std::make_shared<MarkdownTokens>(std::move(retokenized->tokens));
                report.path = Report::incremental;
                report.retokenized = retokenized->retok;
            }
        }
    }
    if (!blocks) blocks = std::make_shared<const std::vector<Block>>(BlockParser::computeBlocks(text, registry));
    if (!tokens) {
        tokens = std::make_shared<MarkdownTokens>(MarkdownTokenizer::fullTokens(*blocks, text, registry));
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
        spare_ = storedTokens ? std::move(storedTokens) : std::move(spare);
        valid_ = true;
        fingerprint_ = registry.fingerprint();
        report_ = report;
    }
    // The stylers' next parse of this same text is then a cache hit.
    BlockParser::seedCacheShared(text, blocks, registry.fingerprint());
    SharedMarkdownTokens shared = std::move(tokens);
    MarkdownTokenizer::seedCache(text, shared, registry.fingerprint());
    return shared;
}

std::shared_ptr<const std::vector<Block>> DocumentParseState::blocks() const {
    std::lock_guard lock(lock_);
    return blocks_;
}

void DocumentParseState::invalidate() {
    // Freed after the lock is let go.
    QString chars;
    std::shared_ptr<const std::vector<Block>> blocks;
    std::shared_ptr<MarkdownTokens> tokens;
    std::lock_guard lock(lock_);
    valid_ = false;
    std::swap(chars_, chars);
    std::swap(blocks_, blocks);
    std::swap(tokens_, tokens);
    // Kept for the next note's keystrokes.
    if (tokens) std::swap(spare_, tokens);
}

DocumentParseState::Report DocumentParseState::lastReport() const {
    std::lock_guard lock(lock_);
    return report_;
}

}  // namespace markdown
