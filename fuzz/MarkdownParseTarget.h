#pragma once
// The markdown_parse fuzz target's one entry: the bytes become a note
// (UTF-8, invalid sequences replaced), the first eight choose an edit, and
// the note before and after it goes through every parser and check. The
// fuzzer and the replay test both call it.
#include "MarkdownChecks.h"

#include "markdown/ExtensionRegistry.h"

#include <cstddef>
#include <cstdint>

namespace markdownchecks {

inline const ExtensionRegistry& fuzzRegistry() {
    static const auto registry =
        ExtensionRegistry::make({std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
                                 std::make_shared<ContainerExtension>(QColor(Qt::lightGray))});
    return *registry;
}

// Insert, delete or replace 1–20 units somewhere, with pieces made of the
// characters Markdown cares about.
inline QString editedByHeader(const QString& text, const std::uint8_t* head) {
    static const QString alphabet = QStringLiteral("*_`[]()!|$=~:#->\n \\ax1.\r");
    const qsizetype position =
        qsizetype((std::uint32_t(head[1]) | std::uint32_t(head[2]) << 8 | std::uint32_t(head[3]) << 16) %
                  std::uint32_t(text.size() + 1));
    const qsizetype length = 1 + head[4] % 20;
    std::uint32_t state = std::uint32_t(head[5]) | std::uint32_t(head[6]) << 8 | std::uint32_t(head[7]) << 16;
    QString piece;
    for (qsizetype i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        piece += alphabet[qsizetype((state >> 16) % std::uint32_t(alphabet.size()))];
    }
    QString edited = text;
    switch (head[0] % 3) {
    case 0: edited.insert(position, piece); break;
    case 1: edited.remove(position, length); break;
    default: edited.replace(position, length, piece); break;
    }
    return edited;
}

inline std::optional<std::string> markdownParseFailure(const std::uint8_t* data, std::size_t size) {
    const std::size_t head = size >= 8 ? 8 : 0;
    const QString before = QString::fromUtf8(reinterpret_cast<const char*>(data + head), qsizetype(size - head));
    const QString after = head ? editedByHeader(before, data) : before;
    return editFailure(before, after, fuzzRegistry());
}

}  // namespace markdownchecks
