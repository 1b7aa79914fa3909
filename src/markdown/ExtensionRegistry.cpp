/*
 * Compiles a list of extensions into lookup entries and one fingerprint string. The constructor
 * walks the list once, so entries and fingerprint follow its order, and block lookups return the
 * first match. DocumentParseState reuses a stored parse only while the fingerprint is unchanged.
 */
#include "markdown/ExtensionRegistry.h"

#include <QStringList>

namespace markdown {
namespace {

// "<length in UTF-16 units>.<text>", so that commas, bars and full stops in
// identifiers and markers cannot make two lists look alike.
QString registryLengthPrefixed(const QString& s) { return QString::number(s.size()) + u'.' + s; }

QString registryFlag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

ExtensionRegistry::ExtensionRegistry(const MarkdownExtensions& extensions) {
    QStringList keys;
    for (const auto& extension : extensions) {
        // Null pointers add nothing, not even to the fingerprint.
        if (!extension) continue;
        const QString id = extension->id();
        QStringList parts{registryLengthPrefixed(id)};
        if (const auto syntax = extension->inlineSyntax()) {
            entries_.push_back({id, syntax->open, syntax->close, *syntax});
            parts << QStringLiteral("i") << registryLengthPrefixed(syntax->open)
                  << registryLengthPrefixed(syntax->close) << registryFlag(syntax->parsesContent)
                  << registryFlag(syntax->requiresNonEmptyContent) << registryFlag(syntax->rejectsOpenerRun)
                  << registryFlag(syntax->rejectsCloserRun);
        }
        if (const auto block = extension->blockSyntax()) {
            // An empty fence is a prefix of every line and would match them all, so it stays out
            // of the lookup but still counts in the fingerprint.
            if (!block->fence.isEmpty()) blockEntries_.push_back({id, block->fence});
            parts << QStringLiteral("b") << registryLengthPrefixed(block->fence);
        }
        // An extension with id "ab" and only the fence ":::" gives "2.ab,b,3.:::".
        keys << parts.join(u',');
    }
    fingerprint_ = keys.join(u'|');
}

std::shared_ptr<const ExtensionRegistry> ExtensionRegistry::make(const MarkdownExtensions& extensions) {
    if (extensions.empty()) return empty();
    return std::make_shared<const ExtensionRegistry>(extensions);
}

const std::shared_ptr<const ExtensionRegistry>& ExtensionRegistry::empty() {
    // Plain new, because make_shared cannot reach the private constructor.
    static const std::shared_ptr<const ExtensionRegistry> none(new ExtensionRegistry());
    return none;
}

// List order decides, not fence length: with "::" ahead of ":::", the line ":::x" gets the "::"
// entry.
const ExtensionRegistry::BlockEntry* ExtensionRegistry::blockEntry(QStringView line) const {
    for (const auto& entry : blockEntries_)
        if (line.startsWith(entry.fence)) return &entry;
    return nullptr;
}

const ExtensionRegistry::BlockEntry* ExtensionRegistry::blockEntryFor(QStringView id) const {
    for (const auto& entry : blockEntries_)
        if (entry.id == id) return &entry;
    return nullptr;
}

}  // namespace markdown
