#pragma once
// The wikilinks fuzz target's one entry: the bytes after the first eight
// are a stored note (UTF-8, invalid sequences replaced); the first eight
// choose one edit of its display text. Checks: storage comes back from its
// display form unchanged; the scanners find what the patterns' regular
// expressions find (notes of up to 256 units: ICU backtracks); an edit carried
// over incrementally equals the full conversion (the storage, and every
// identified link's entry), whose identifiers come from the characters they
// were on, as the editor's document keeps them, and from the table moved
// with the text.
// The fuzzer and the replay test both call it.
#include "core/Regex.h"
#include "markdown/WikiLinkService.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wikilinkchecks {

using markdown::TextRange;
using markdown::WikiLinkService;

inline std::string wikiVisible(const QString& s) { return s.left(200).toStdString(); }

inline std::vector<WikiLinkService::PatternMatch> regexMatches(const core::text::Regex& regex, const QString& text) {
    std::vector<WikiLinkService::PatternMatch> out;
    for (const core::text::RegexMatch& m : regex.allMatches(text)) {
        WikiLinkService::PatternMatch p;
        p.range = {m.whole().start, m.whole().length};
        p.name = {m.group(1).start, m.group(1).length};
        if (m.group(2).matched()) p.id = TextRange{m.group(2).start, m.group(2).length};
        out.push_back(p);
    }
    return out;
}

// The entries that carry an identifier. Display text can hold links the
// storage pattern does not ("[[a|]]"): the storage conversion lists them
// without one, the display conversion does not list them, and either way
// they are written back as they stand.
inline std::vector<WikiLinkService::Metadata::Entry> identifiedEntries(const WikiLinkService::Metadata& table) {
    std::vector<WikiLinkService::Metadata::Entry> out;
    for (const auto& e : table.entries())
        if (e.metadata.id) out.push_back(e);
    return out;
}

inline std::optional<std::string> wikiLinksFailure(const std::uint8_t* data, std::size_t size) {
    const std::size_t head = size >= 8 ? 8 : 0;
    const QString storage = QString::fromUtf8(reinterpret_cast<const char*>(data + head), qsizetype(size - head));

    const auto shown = WikiLinkService::makeDisplayState(storage);
    const auto stored = WikiLinkService::makeStorageState(shown.display, shown.metadata);
    if (stored.storage != storage) {
        // Only the escapes of a stored name may be spelt anew ("\\b" where "\b"
        // reads the same): the new text shows the same, and stays as it is.
        const auto again = WikiLinkService::makeDisplayState(stored.storage);
        if (!storage.contains(u'\\') || again.display != shown.display ||
            WikiLinkService::makeStorageState(again.display, again.metadata).storage != stored.storage)
            return "round trip changed the storage: " + wikiVisible(storage);
    }
    for (auto it = shown.metadata.cbegin(); it != shown.metadata.cend(); ++it) {
        const WikiLinkService::LinkMetadata kept = stored.metadata.value(it.key());
        // Where the stored text is what it was, so is each link's place in it.
        if (kept.id != it->id || (stored.storage == storage && kept != *it))
            return "round trip lost a link's entry: " + wikiVisible(storage);
    }

    if (storage.size() <= 256) {
        static const core::text::Regex storagePattern(WikiLinkService::storagePattern);
        static const core::text::Regex displayPattern(WikiLinkService::displayPattern);
        if (WikiLinkService::storageMatches(storage) != regexMatches(storagePattern, storage))
            return "storage scanner differs from the pattern: " + wikiVisible(storage);
        if (WikiLinkService::displayMatches(storage) != regexMatches(displayPattern, storage))
            return "display scanner differs from the pattern: " + wikiVisible(storage);
    }
    if (!head) return std::nullopt;

    // One edit of the display text: insert, delete or replace 0–20 units.
    static const QString alphabet = QStringLiteral("[]!|\n ax\r");
    QString display = shown.display;
    const qsizetype at =
        qsizetype((std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16) %
                  std::uint32_t(display.size() + 1));
    const qsizetype removed = std::min<qsizetype>(display.size() - at, data[0] % 3 == 0 ? 0 : data[4] % 21);
    QString inserted;
    std::uint32_t state = std::uint32_t(data[5]) | std::uint32_t(data[6]) << 8 | std::uint32_t(data[7]) << 16;
    const int length = data[0] % 3 == 1 ? 0 : data[4] % 21;
    for (int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        inserted += alphabet[qsizetype((state >> 16) % std::uint32_t(alphabet.size()))];
    }
    std::vector<std::optional<QString>> idOnUnit(std::size_t(display.size()));
    for (auto it = shown.metadata.cbegin(); it != shown.metadata.cend(); ++it)
        for (qsizetype k = it.key().location; k < it.key().range().end(); ++k) idOnUnit[std::size_t(k)] = it->id;
    display.replace(at, removed, inserted);
    idOnUnit.erase(idOnUnit.begin() + at, idOnUnit.begin() + at + removed);
    idOnUnit.insert(idOnUnit.begin() + at, std::size_t(inserted.size()), std::nullopt);
    const WikiLinkService::IdentifierAt idAt = [&](qsizetype index) { return idOnUnit[std::size_t(index)]; };

    // The table as the document would know it after the edit: links before
    // it stay, links after it move, links it touched are gone. A link with
    // an empty name has no character to carry its identifier: only the table
    // has it.
    WikiLinkService::Metadata moved;
    const qsizetype change = inserted.size() - removed;
    for (const auto& e : shown.metadata.entries()) {
        if (e.key.range().end() <= at)
            moved.insert(e.key, e.metadata);
        else if (e.key.location >= at + removed)
            moved.insert({e.key.location + change, e.key.length}, e.metadata);
    }
    const auto full = WikiLinkService::makeStorageState(display, moved, idAt);
    const auto incremental = WikiLinkService::updatedStorageState(display, {at, inserted.size()},
                                                                  inserted.size() - removed, storage, shown.metadata);
    if (incremental && (incremental->storage != full.storage ||
                        identifiedEntries(incremental->metadata) != identifiedEntries(full.metadata))) {
        qsizetype from = 0;
        while (from < full.storage.size() && from < incremental->storage.size() &&
               full.storage[from] == incremental->storage[from])
            ++from;
        from = std::max<qsizetype>(0, from - 30);
        return "incremental differs from full after an edit at " + std::to_string(at) + " (-" +
               std::to_string(removed) + " +" + wikiVisible(inserted) + "): incremental \"" +
               wikiVisible(incremental->storage.mid(from, 80)) + "\", full \"" +
               wikiVisible(full.storage.mid(from, 80)) + "\", identified entries " +
               (identifiedEntries(incremental->metadata) == identifiedEntries(full.metadata) ? "equal" : "differ");
    }
    return std::nullopt;
}

}  // namespace wikilinkchecks
