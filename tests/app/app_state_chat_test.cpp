// The state object's chat pipeline: built over the stored notes and the chat
// service, and none without the service.
#include "chat/ChatPrompt.h"
#include "fakes/FakeLlmServer.h"
#include "llm/RuntimeTestSupport.h"
#include "support/AppStateTestSupport.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using app::AppState;

namespace {

sessions::Session chatNote(const QString& id, const QString& title, double createdAt, const QString& line) {
    sessions::Session s;
    s.id = id;
    s.title = title;
    s.createdAt = core::Date(createdAt);
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.speaker = QStringLiteral("Ada");
    seg.text = line;
    seg.endMs = 4000;
    s.segments.push_back(seg);
    return s;
}

TEST(AppStateChat, AnswersFromTheStoredNotesThroughTheChatService) {
    apptest::AppStateTestBed bed;
    bed.useDatabase();
    fakes::FakeLlmServer fake;
    QStringList userMessages;
    fake.responder = [&userMessages](const QJsonObject& body) {
        const QJsonArray messages = body[QStringLiteral("messages")].toArray();
        userMessages.append(messages.last().toObject()[QStringLiteral("content")].toString());
        const bool selecting =
            messages[0].toObject()[QStringLiteral("content")].toString() == chat::ChatPrompt::selectionSystemPrompt();
        return fakes::FakeLlmServer::ChatReply{
            .text = selecting ? QStringLiteral("{\"sessions\": [1], \"needs_transcripts\": true}")
                              : QStringLiteral("Friday.\n> [1] Ada: \"the pricing page ships Friday\"")};
    };
    bed.store->save(
        chatNote(QStringLiteral("older"), QStringLiteral("Standup"), 1700000000.0, QStringLiteral("nothing new")));
    bed.store->save(chatNote(QStringLiteral("newer"), QStringLiteral("Pricing sync"), 1700086400.0,
                             QStringLiteral("the pricing page ships Friday")));
    AppState::Dependencies d = bed.dependencies();
    d.attestedConfig = llmtest::configFor(fake);
    d.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
    const std::unique_ptr<AppState> state = apptest::AppStateTestBed::build(std::move(d));

    const std::optional<chat::TranscriptChat> chat = state->makeTranscriptChat();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->model, llmtest::configFor(fake).model);
    EXPECT_TRUE(chat->expandsKeywords);
    const auto answer =
        testsupport::runTask(chat->answer(QStringLiteral("When does the pricing page ship?"), {}), 30000);
    ASSERT_EQ(answer.citations.size(), 1u);
    EXPECT_EQ(answer.citations[0].sessionID, QStringLiteral("newer"));
    EXPECT_EQ(answer.citations[0].title, QStringLiteral("Pricing sync"));
    ASSERT_EQ(answer.consulted.size(), 1u);
    ASSERT_EQ(userMessages.size(), 2);
    EXPECT_TRUE(userMessages[1].contains(QStringLiteral("]: Pricing sync ---\nAda: the pricing page ships Friday")));

    // Without a named service, a test reaches none.
    EXPECT_FALSE(apptest::AppStateTestBed::build(bed.dependencies())->makeTranscriptChat());
}

}  // namespace
