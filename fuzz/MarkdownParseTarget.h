#pragma once
// The markdown_parse fuzz target's one entry: the bytes become a note
// (UTF-8, invalid sequences replaced), the first eight choose an edit, and
// the note before and after it goes through every parser, the tokenizer and
// every check. The fuzzer and the replay test both call it.
#include "MarkdownChecks.h"

#include "markdown/ExtensionRegistry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace markdownchecks {

inline const ExtensionRegistry& fuzzRegistry() {
    static const auto registry =
        ExtensionRegistry::make({std::make_shared<HighlightExtension>(), std::make_shared<StrikethroughExtension>(),
                                 std::make_shared<ContainerExtension>(QColor(Qt::lightGray))});
    return *registry;
}

struct HeaderEdit {
    QString text;
    ParseEditDescriptor descriptor;  // as the editor would record it
};

// Insert, delete or replace 1–20 units somewhere, with pieces made of the
// characters Markdown cares about.
inline HeaderEdit editByHeader(const QString& text, const std::uint8_t* head) {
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
    HeaderEdit edit{text, {{position, 0}, 0}};
    const qsizetype removed = std::min(length, text.size() - position);
    switch (head[0] % 3) {
    case 0:
        edit.text.insert(position, piece);
        edit.descriptor = {{position, length}, length};
        break;
    case 1:
        edit.text.remove(position, length);
        edit.descriptor = {{position, 0}, -removed};
        break;
    default:
        edit.text.replace(position, length, piece);
        edit.descriptor = {{position, length}, length - removed};
        break;
    }
    return edit;
}

inline std::optional<std::string> markdownParseFailure(const std::uint8_t* data, std::size_t size) {
    const std::size_t head = size >= 8 ? 8 : 0;
    const QString before = QString::fromUtf8(reinterpret_cast<const char*>(data + head), qsizetype(size - head));
    const HeaderEdit edit = head ? editByHeader(before, data) : HeaderEdit{before, {}};
    if (auto failure = editFailure(before, edit.text, fuzzRegistry())) return failure;
    return tokenEditFailure(before, edit.text, head ? std::optional(edit.descriptor) : std::nullopt, fuzzRegistry());
}

}  // namespace markdownchecks
