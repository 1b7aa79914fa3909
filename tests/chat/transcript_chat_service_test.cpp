// The answer pipeline through the real chat service and attested runtime,
// against the loopback language-model fake: streamed pieces on the main
// thread, a resolved citation, the request bodies, and a failed selection.
#include "chat/TranscriptChat.h"
#include "llm/AttestedChatService.h"
#include "llm/RuntimeTestSupport.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>

using chat::ChatPrompt;
using chat::TranscriptChat;
using fakes::FakeLlmServer;
using sessions::Session;

namespace {

// The pipeline's clock and the meeting dates both start from this fixed instant, so the ages of
// the meetings do not depend on the day the test runs.
const core::Date kServiceNow = core::Date::fromUnix(1772629200.0);

// Builds a meeting with a single spoken line, which is enough for a quote in an answer to be
// matched against it.
std::shared_ptr<const Session> storedMeeting(const QString& id, const QString& title, int daysAgo,
                                             const QString& line) {
    auto s = std::make_shared<Session>();
    s->id = id;
    s->title = title;
    // Three days ago, for example, is 259200 seconds before kServiceNow.
    s->createdAt = kServiceNow.addingSeconds(-double(daysAgo) * 86400.0);
    Session::Segment seg;
    seg.track = Session::Track::them;
    seg.speaker = QStringLiteral("Ada");
    seg.text = line;
    seg.endMs = 4000;
    s->segments.push_back(seg);
    return s;
}

// The fake server is declared first, so it exists before the service is configured from it and is
// destroyed after this fixture's hold on the service is gone. A test changes the replies before it
// asks; the responder picks them up at request time.
struct ServiceChat : ::testing::Test {
    FakeLlmServer fake;
    std::shared_ptr<llm::AttestedChatService> service;
    QList<QJsonObject> bodies;
    // Number 2 is the pricing meeting, the older of the two that chat() supplies, since catalogue
    // numbers start at 1.
    FakeLlmServer::ChatReply selectionReply{FakeLlmServer::ChatReply::Kind::ok,
                                            QStringLiteral("{\"sessions\": [2], \"needs_transcripts\": true}")};
    FakeLlmServer::ChatReply answerReply{
        FakeLlmServer::ChatReply::Kind::ok,
        QStringLiteral("You settled on Friday.\n\n> [2] Ada: \"we ship the pricing page on Friday\"")};

    ServiceChat() {
        // A constructor cannot use ASSERT, which returns from the function, so a missing runtime
        // is recorded here as a plain failure.
        EXPECT_TRUE(llm::AttestedRuntime::isAvailable());
        // The responder reads the reply fields through this when a request arrives, so a value set
        // in the test body still counts although the responder was installed earlier.
        fake.responder = [this](const QJsonObject& body) {
            // The body is recorded before a reply is chosen, so requests of each kind, keyword
            // requests included, count towards bodies.size().
            bodies.append(body);
            const QString system =
                body[QStringLiteral("messages")].toArray()[0].toObject()[QStringLiteral("content")].toString();
            if (system == ChatPrompt::selectionSystemPrompt()) return selectionReply;
            if (system == ChatPrompt::keywordSystemPrompt())
                return FakeLlmServer::ChatReply{FakeLlmServer::ChatReply::Kind::ok, QStringLiteral("{}")};
            // What is neither a selection nor a keyword request is taken for the answer request.
            return answerReply;
        };
        service = std::make_shared<llm::AttestedChatService>(
            std::make_shared<llm::AttestedRuntime>(llmtest::quickOptions(5000)), llmtest::configFor(fake),
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("session"); });
    }

    // Builds a pipeline with both a buffered and a streaming request, each going through the real
    // service.
    TranscriptChat chat() {
        TranscriptChat c;
        c.sessions = [] {
            return chat::ChatMeetings{{storedMeeting(QStringLiteral("id-new"), QStringLiteral("Standup"), 1,
                                                     QStringLiteral("nothing new today")),
                                       storedMeeting(QStringLiteral("id-pricing"), QStringLiteral("Pricing sync"), 3,
                                                     QStringLiteral("we ship the pricing page on Friday"))},
                                      {},
                                      {}};
        };
        // The callbacks hold their own shared pointer, so the service lives as long as a chat that
        // may still call it.
        const auto svc = service;
        c.ask = [svc](llm::ChatCompletionRequest r) { return svc->ask(std::move(r)); };
        c.askStream = [svc](llm::ChatCompletionRequest r, TranscriptChat::Delta d) {
            return svc->askStreaming(std::move(r), std::move(d));
        };
        c.model = service->config().model;
        c.now = [] { return kServiceNow; };
        c.timeZoneID = QStringLiteral("UTC");
        return c;
    }
};

TEST_F(ServiceChat, StreamsTheAnswerOnTheMainThreadAndResolvesItsCitation) {
    // With four characters to an event the answer has to arrive in several pieces, which the count
    // below relies on.
    answerReply.charsPerEvent = 4;
    QStringList pieces;
    bool allOnMain = true;
    const auto answer = testsupport::runTask(
        chat().answer(QStringLiteral("When do we ship the pricing page?"), {}, {},
                      [&](const QString& piece) {
                          // The result is gathered over all the pieces, so one call on another
                          // thread is enough to fail the check after the run.
                          allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                          pieces.append(piece);
                      }),
        30000);
    EXPECT_TRUE(allOnMain);
    EXPECT_GT(pieces.size(), 1);
    // Joining the pieces gives the exact answer only if none was lost, repeated or delivered out
    // of order.
    EXPECT_EQ(pieces.join(QString()), answerReply.text);
    EXPECT_EQ(answer.text, answerReply.text);
    ASSERT_EQ(answer.citations.size(), 1u);
    EXPECT_EQ(answer.citations[0].sessionID, QStringLiteral("id-pricing"));
    EXPECT_EQ(answer.citations[0].title, QStringLiteral("Pricing sync"));
    EXPECT_EQ(answer.citations[0].lineNumber, 2);

    // Selection buffered, the answer streamed; both with the table's settings.
    ASSERT_EQ(bodies.size(), 2);
    // The rows follow the order of the requests, selection first. Two bodies also mean that this
    // question caused no keyword request.
    const struct {
        double maxTokens;
        double temperature;
        bool stream;
    } expected[] = {{200, 0, false}, {2048, 0.3, true}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& b = bodies[i];
        EXPECT_EQ(b[QStringLiteral("model")].toString(), QStringLiteral("test/model")) << i;
        EXPECT_EQ(b[QStringLiteral("max_completion_tokens")].toDouble(), expected[i].maxTokens) << i;
        EXPECT_EQ(b[QStringLiteral("temperature")].toDouble(), expected[i].temperature) << i;
        EXPECT_EQ(b[QStringLiteral("stream")].toBool(), expected[i].stream) << i;
        EXPECT_EQ(b[QStringLiteral("top_p")].toDouble(), 0.95) << i;
        EXPECT_EQ(b[QStringLiteral("top_k")].toDouble(), 20) << i;
        EXPECT_EQ(b[QStringLiteral("presence_penalty")].toDouble(), 0) << i;
        // The default of true makes a missing enable_thinking fail the check, so the request has
        // to turn thinking off explicitly.
        EXPECT_FALSE(
            b[QStringLiteral("chat_template_kwargs")].toObject()[QStringLiteral("enable_thinking")].toBool(true))
            << i;
    }
}

TEST_F(ServiceChat, AFailedSelectionEndsTheAnswerWithItsError) {
    // Only the selection fails; the answer reply stays good, so the error cannot come from the
    // answer step.
    selectionReply = FakeLlmServer::ChatReply{FakeLlmServer::ChatReply::Kind::status, {}, 503};
    QString sentence;
    try {
        testsupport::runTask(chat().answer(QStringLiteral("When do we ship the pricing page?"), {}), 30000);
    } catch (...) {
        // current_exception() gives the active exception only while a handler runs, so the
        // sentence has to be made inside the catch block.
        sentence = llm::AttestedChatService::userMessage(std::current_exception());
    }
    // The sentence starts out empty, so this fails both when nothing was thrown and when the error
    // has no text for the user.
    EXPECT_FALSE(sentence.isEmpty());
    // No recorded request may carry the answer prompt: the pipeline has to stop at the selection
    // and not go on without it.
    for (const QJsonObject& b : bodies)
        EXPECT_NE(b[QStringLiteral("messages")].toArray()[0].toObject()[QStringLiteral("content")].toString(),
                  ChatPrompt::answerSystemPrompt());
}

}  // namespace
