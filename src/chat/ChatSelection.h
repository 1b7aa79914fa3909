#pragma once
// Reads the model's choice of meetings to read in full: the numbers of its
// first JSON object under one of several keys, else numbers in square
// brackets, else free-standing numbers; and its needs-transcripts flag, read
// only from JSON.
#include "chat/ChatCorpus.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace chat {

struct ChatSelection {
    ChatSelection() = delete;

    struct Result {
        std::vector<ChatCorpus::Entry> selected;   // at most the limit, in the order named
        std::vector<std::int64_t> unknownIndices;  // named but not in the catalogue, each once
        bool overflowed = false;                   // more existing meetings named than the limit
        std::optional<bool> needsTranscripts;
        friend bool operator==(const Result&, const Result&) = default;
    };

    static constexpr int kLimit = 6;

    // Never fails: an unreadable reply selects nothing and has no flag.
    static Result parse(const QString& reply, const ChatCorpus& corpus, int limit);
    static std::optional<bool> needsTranscripts(const QString& reply);

private:
    static std::optional<std::vector<std::int64_t>> jsonIndices(const QString& reply);
};

}  // namespace chat
