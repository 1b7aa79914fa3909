// One question's record: its JSON form, what never leaves the app, the
// waiting placeholder and equality.
#include "chat/ChatExchange.h"
#include "core/JsonFields.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using chat::ChatCorpus;
using chat::ChatExchange;
using chat::TranscriptChat;

namespace {

// Exercises ChatExchange as a value that is written to JSON, read back, turned into a waiting
// message and compared. Text is written by core::json::toText and comes back through exchangeFrom,
// where ChatExchange::read runs inside decodeText and a missing required key ends in a
// JsonDecodeError. readEntry supplies catalogue entries to both the round trip and the progress
// cases. Diagnostics and progress exist in memory only, so the round trip is compared with a copy
// that has both cleared.
ChatCorpus::Entry readEntry(std::int64_t index, const QString& title) {
    ChatCorpus::Entry e;
    e.index = index;
    e.sessionID = QStringLiteral("S%1").arg(index);
    e.title = title;
    // The half second gives the round trip a start time that is not a whole number of seconds.
    e.startedAt = core::Date(700000000.5);
    e.attendees = {QStringLiteral("ada@example.com")};
    e.hasTranscript = true;
    return e;
}

ChatExchange exchangeFrom(std::string_view text) {
    return core::json::decodeText(text, [](core::json::Reader& r) { return ChatExchange::read(r); });
}

TEST(ChatExchange, EncodesOptionalKeysOnlyWhenPresent) {
    ChatExchange bare;
    bare.id = QUuid(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000a}"));
    bare.question = QStringLiteral("What did we decide?");
    // The whole text is compared, so key order and the form of the id matter: it is parsed from
    // lower case with braces and written in upper case without them. Empty lists are still written
    // as [], while an absent answer or failure leaves no key at all.
    EXPECT_EQ(core::json::toText(bare),
              R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","question":"What did we decide?","citations":[],)"
              R"("consulted":[],"stoppedEarly":false})");

    ChatExchange both = bare;
    both.answer = QStringLiteral("Ship it.");
    both.failure = QStringLiteral("Couldn't answer that. Try again.");
    both.stoppedEarly = true;
    // An answer and a failure may be present together. Each has a fixed place: the answer follows
    // the question, and the failure comes just before stoppedEarly.
    EXPECT_EQ(core::json::toText(both),
              R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","question":"What did we decide?","answer":"Ship it.",)"
              R"("citations":[],"consulted":[],"failure":"Couldn't answer that. Try again.","stoppedEarly":true})");
}

TEST(ChatExchange, ReadsWithoutTheOptionalKeysAndFailsWithoutARequiredOne) {
    // The lower-case id without braces and the unknown key "extra" must both be accepted.
    const ChatExchange read = exchangeFrom(
        R"({"id":"0a1b2c3d-0000-4000-8000-00000000000a","question":"Q","citations":[],"consulted":[],"stoppedEarly":false,"extra":1})");
    EXPECT_EQ(read.id, QUuid(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000a}")));
    EXPECT_EQ(read.answer, std::nullopt);
    EXPECT_EQ(read.failure, std::nullopt);

    // The texts lack, in turn, stoppedEarly, citations, consulted and id. An empty list therefore
    // has to be written out; leaving its key away is an error.
    for (const std::string_view lacking : {
             R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","question":"Q","citations":[],"consulted":[]})",
             R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","question":"Q","consulted":[],"stoppedEarly":false})",
             R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","question":"Q","citations":[],"stoppedEarly":false})",
             R"({"question":"Q","citations":[],"consulted":[],"stoppedEarly":false})",
         })
        EXPECT_THROW(exchangeFrom(lacking), core::JsonDecodeError) << lacking;
}

TEST(ChatExchange, DiagnosticsAndProgressDoNotSurviveARoundTrip) {
    ChatExchange e;
    e.question = QStringLiteral("Who owns pricing?");
    // The line break and the double quotes have to survive JSON escaping in both directions.
    e.answer = QStringLiteral("Ada.\n> [1] Ada: \"mine\"");
    e.citations = {chat::ChatCitation{1, QStringLiteral("S1"), QStringLiteral("Pricing"), QStringLiteral("Ada"),
                                      QStringLiteral("mine"), 1}};
    e.consulted = {readEntry(1, QStringLiteral("Pricing"))};
    TranscriptChat::Diagnostics diagnostics;
    diagnostics.meetingCount = 4;
    e.diagnostics = diagnostics;
    e.progress = TranscriptChat::Progress{TranscriptChat::Progress::Kind::choosing, 4, {}};

    ChatExchange expected = e;
    expected.diagnostics.reset();
    expected.progress.reset();
    EXPECT_EQ(exchangeFrom(core::json::toText(e)), expected);
}

TEST(ChatExchange, WaitingMessageFollowsTheProgress) {
    using Kind = TranscriptChat::Progress::Kind;
    const auto reading = [](std::vector<QString> titles) {
        TranscriptChat::Progress p{Kind::reading, 0, {}};
        // The index is taken from the size before the push, so the titles are numbered 1, 2, 3.
        for (const QString& t : titles) p.reading.push_back(readEntry(std::int64_t(p.reading.size()) + 1, t));
        return p;
    };
    // No progress gives the general text, and one meeting gets the singular. While reading, the
    // first two titles are named and the rest counted, so A, B, C gives "A, B +1 more"; an empty
    // list means that the answer comes from the summaries.
    const struct {
        std::optional<TranscriptChat::Progress> progress;
        QString text;
    } cases[] = {
        {std::nullopt, QStringLiteral("Thinking\u2026")},
        {TranscriptChat::Progress{Kind::choosing, 1, {}}, QStringLiteral("Looking through 1 meeting\u2026")},
        {TranscriptChat::Progress{Kind::choosing, 7, {}}, QStringLiteral("Looking through 7 meetings\u2026")},
        {reading({}), QStringLiteral("Answering from your meeting summaries\u2026")},
        {reading({QStringLiteral("A")}), QStringLiteral("Reading A\u2026")},
        {reading({QStringLiteral("A"), QStringLiteral("B")}), QStringLiteral("Reading A, B\u2026")},
        {reading({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}),
         QStringLiteral("Reading A, B +1 more\u2026")},
    };
    for (const auto& c : cases) {
        ChatExchange e;
        e.progress = c.progress;
        EXPECT_EQ(e.waitingMessage(), c.text);
    }
}

TEST(ChatExchange, EqualFieldsWithDifferentIdsAreUnequal) {
    ChatExchange a;
    a.question = QStringLiteral("Q");
    a.answer = QStringLiteral("A");
    // The copy shares a's id, so the two are equal until only that id is replaced.
    ChatExchange b = a;
    EXPECT_EQ(a, b);
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
}

}  // namespace
