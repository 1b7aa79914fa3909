#pragma once
// One editor's parse state: the note as last parsed, its blocks and its
// tokens, so that the next keystroke re-parses only the blocks around it.
#include "markdown/Block.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownToken.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace markdown {

// The editor's record of the one pending edit.
struct ParseEditDescriptor {
    TextRange editedRange;         // the changed stretch, located in the new text
    qsizetype changeInLength = 0;  // new length less old length
};

class DocumentParseState {
public:
    DocumentParseState() = default;
    ~DocumentParseState();
    DocumentParseState(const DocumentParseState&) = delete;
    DocumentParseState& operator=(const DocumentParseState&) = delete;

    // The tokens of `text`. With `edit`, the change is taken from it instead
    // of comparing the texts, when it fits the note last parsed.
    SharedMarkdownTokens tokens(const QString& text, const std::optional<ParseEditDescriptor>& edit,
                                const ExtensionRegistry& registry);
    // The blocks of the last parse (nothing before the first).
    std::shared_ptr<const std::vector<Block>> blocks() const;
    // Forgets the stored parse: the next call parses everything.
    void invalidate();

    // What the last call of tokens() did.
    struct Report {
        enum Path {
            reused,       // the text was the one parsed last: nothing was parsed or stored
            incremental,  // blocks and tokens around the change
            full,         // everything
        };
        Path path = full;
        bool fromDescriptor = false;  // the change came from the edit descriptor
        qsizetype retokenized = 0;    // blocks tokenized again (all of them on the full path)
    };
    Report lastReport() const;

private:
    mutable std::mutex lock_;
    QString chars_;
    std::shared_ptr<const std::vector<Block>> blocks_;
    std::shared_ptr<MarkdownTokens> tokens_;  // handed out as shared and never changed
    // The list the parse before made, filled again by a later keystroke once
    // no one holds it: a new list of a long note is fresh memory, and its page
    // faults cost a keystroke more than the parse does. A state that ends
    // leaves its list to the next one made (one is kept for the process).
    std::shared_ptr<MarkdownTokens> spare_;
    bool valid_ = false;
    QString fingerprint_;
    Report report_;
};

}  // namespace markdown
