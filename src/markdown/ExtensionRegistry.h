#pragma once
// The compiled form of an extension list that the parsers read: inline
// entries, block entries and a fingerprint of the whole list. Immutable and
// shared once built.
#include "markdown/MarkdownExtension.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace markdown {

class ExtensionRegistry {
public:
    struct Entry {
        QString id;
        QString open;   // the opener's UTF-16 units
        QString close;  // the closer's UTF-16 units
        InlineSyntax syntax;
    };
    struct BlockEntry {
        QString id;
        QString fence;  // also its UTF-16 units
    };

    explicit ExtensionRegistry(const MarkdownExtensions& extensions);
    static std::shared_ptr<const ExtensionRegistry> make(const MarkdownExtensions& extensions);
    // No entries and the empty fingerprint.
    static const std::shared_ptr<const ExtensionRegistry>& empty();

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<BlockEntry>& blockEntries() const { return blockEntries_; }
    const QString& fingerprint() const { return fingerprint_; }

    // The first block entry whose fence begins `line`.
    const BlockEntry* blockEntry(QStringView line) const;
    // The first block entry of the extension `id`.
    const BlockEntry* blockEntryFor(QStringView id) const;

private:
    ExtensionRegistry() = default;

    std::vector<Entry> entries_;
    std::vector<BlockEntry> blockEntries_;
    QString fingerprint_;
};

}  // namespace markdown
