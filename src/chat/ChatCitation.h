#pragma once
// A quotation in a finished answer: a blockquote line "> [n] Speaker: "words""
// tied through the catalogue number to the meeting it came from.
#include "chat/ChatCorpus.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace chat {

struct ChatCitation {
    std::int64_t index = 0;            // the catalogue number in the brackets
    std::optional<QString> sessionID;  // none when the catalogue has no such entry
    std::optional<QString> title;      // likewise
    QString speaker;                   // trimmed; may be empty
    QString quote;                     // trimmed; never empty
    std::int64_t lineNumber = 0;       // zero-based, among the answer's lines split at line feeds

    // Unique within one answer: no two citations share a line.
    QString identity() const;

    friend bool operator==(const ChatCitation&, const ChatCitation&) = default;

    // "sessionID" and "title" may be missing; the other keys are required.
    static ChatCitation read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

struct ChatCitationParser {
    ChatCitationParser() = delete;
    // The citation lines of an answer, in line order; never fails.
    static std::vector<ChatCitation> parse(const QString& answer, const ChatCorpus& corpus);
};

}  // namespace chat
