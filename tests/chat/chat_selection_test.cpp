// Reading the model's choice of meetings: JSON under several keys, then the
// bracket and free-number fallbacks, the limit, and the needs-transcripts flag.
#include "chat/ChatSelection.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using chat::ChatCorpus;
using chat::ChatSelection;

namespace {

// Catalogue numbers 1 to 10.
ChatCorpus selectionCatalogue() {
    ChatCorpus corpus;
    for (std::int64_t i = 1; i <= 10; ++i) {
        ChatCorpus::Entry e;
        // The number a reply uses to name a meeting. With 1 to 10 in the catalogue, 88 is a number
        // that names nothing.
        e.index = i;
        e.sessionID = QStringLiteral("s%1").arg(i);
        e.title = QStringLiteral("Meeting %1").arg(i);
        e.hasTranscript = true;
        corpus.entries.push_back(e);
    }
    return corpus;
}

// Keeps the order of the selection, so the comparisons below also check that a reply's order, such
// as 5 before 2, is not sorted away.
std::vector<std::int64_t> indices(const ChatSelection::Result& r) {
    std::vector<std::int64_t> out;
    for (const auto& e : r.selected) out.push_back(e.index);
    return out;
}

TEST(ChatSelection, ReadsNumbersFromJSONAndFallbacks) {
    struct Case {
        const char* name;
        const char* reply;
        std::vector<std::int64_t> selected;
        std::vector<std::int64_t> unknown;
        // Set when the limit cut the selection: eight known numbers with limit six give the first
        // six and true.
        bool overflowed;
        std::optional<bool> flag;
    };
    // An array of numbers alone cuts fractions, so 2.9 becomes 2, but in an array that also holds
    // text 2.5 is skipped. An empty array is a valid answer and stops the search, so the later [4]
    // is not read; a value with no number, such as "n/a", lets the next key be tried. If the JSON
    // does not parse, the brackets still give [5, 6]. Repeats are taken once, and a number too
    // large for 64 bits is not even listed as unknown.
    const Case cases[] = {
        {"fenced in prose",
         "Here you go:\n```json\n{\"sessions\": [3, 7], \"needs_transcripts\": true}\n```\nDone.",
         {3, 7},
         {},
         false,
         true},
        {"strings under session", "{\"session\": [\" 5 \", \"two\", \"\", \"+2\"]}", {5, 2}, {}, false, std::nullopt},
        {"single number", "{\"sessions\": 4}", {4}, {}, false, std::nullopt},
        {"fraction cut toward zero", "{\"sessions\": [2.9, 5]}", {2, 5}, {}, false, std::nullopt},
        {"empty array does not fall back",
         "{\"sessions\": [], \"needs_transcripts\": true} maybe [4]",
         {},
         {},
         false,
         true},
        {"sentence falls back to free numbers",
         "{\"sessions\": \"meeting 6 looks right\"}",
         {6},
         {},
         false,
         std::nullopt},
        {"mixed array keeps whole numbers", "{\"sessions\": [1, \"x\", 2.5, 3]}", {1, 3}, {}, false, std::nullopt},
        {"later key", "{\"sessions\": \"n/a\", \"ids\": [8]}", {8}, {}, false, std::nullopt},
        {"brackets", "I would read [4] and [ 9 ].", {4, 9}, {}, false, std::nullopt},
        {"bare numbers", "4, 9", {4, 9}, {}, false, std::nullopt},
        {"decimal and five digits give nothing", "2.5 and 12345", {}, {}, false, std::nullopt},
        {"repeat and unknown", "{\"sessions\": [3, 3, 88]}", {3}, {88}, false, std::nullopt},
        {"eight with limit six",
         "{\"sessions\": [1, 2, 3, 4, 5, 6, 7, 8]}",
         {1, 2, 3, 4, 5, 6},
         {},
         true,
         std::nullopt},
        {"missing brace falls back", "{\"sessions\": [5, 6]", {5, 6}, {}, false, std::nullopt},
        {"arabic-indic digits in brackets", "[\u0664] and [\u0669]", {}, {}, false, std::nullopt},
        {"beyond 64 bits names nothing", "{\"sessions\": [99999999999999999999, 2]}", {2}, {}, false, std::nullopt},
    };
    const ChatCorpus corpus = selectionCatalogue();
    for (const Case& c : cases) {
        const ChatSelection::Result r = ChatSelection::parse(QString::fromUtf8(c.reply), corpus, 6);
        EXPECT_EQ(indices(r), c.selected) << c.name;
        EXPECT_EQ(r.unknownIndices, c.unknown) << c.name;
        EXPECT_EQ(r.overflowed, c.overflowed) << c.name;
        // The flag is read independently of the selection: the empty array selects nothing and
        // still gives true.
        EXPECT_EQ(r.needsTranscripts, c.flag) << c.name;
    }
}

TEST(ChatSelection, ReadsTheFlagOnlyFromJSON) {
    struct Case {
        const char* reply;
        std::optional<bool> flag;
    };
    // Text is trimmed and compared without case, and a number is true unless it is zero. A value
    // that cannot be read, such as "perhaps", does not end the search: the next spelling of the
    // key is still tried. With no readable value the result is empty, which is distinct from
    // false.
    const Case cases[] = {
        {"{\"needs_transcripts\": \" Yes \"}", true},
        {"{\"needsTranscripts\": 0}", false},
        {"{\"need_transcripts\": 2}", true},
        {"{\"needs_transcript\": \"no\"}", false},
        {"{\"needs_transcripts\": \"perhaps\"}", std::nullopt},
        {"{\"needs_transcripts\": \"perhaps\", \"needsTranscripts\": true}", true},
        {"{\"needs_transcripts\": [true]}", std::nullopt},
        {"needs_transcripts: true", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatSelection::needsTranscripts(QString::fromUtf8(c.reply)), c.flag) << c.reply;
}

}  // namespace
