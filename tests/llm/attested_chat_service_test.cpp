// The chat service: token reuse, one retry, the buffered fallback, the
// sentences users see, and the retry rule it shares with summaries.
#include "llm/AttestedChatService.h"
#include "llm/AttestedSummarizer.h"
#include "llm/ChatError.h"
#include "llm/RuntimeTestSupport.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using llm::AttestedChatService;
using llm::AttestedRuntimeError;
using llm::AttestedSessionError;
using llm::AttestedSummarizer;
using testsupport::runTask;

namespace {

// A transport that plays scripted outcomes and records what it was given.
class ScriptedTransport : public llm::AttestedChatTransport {
public:
    struct Stream {
        QList<QByteArray> records;
        std::exception_ptr failure;  // after the records
    };
    // Each call takes the front entry, so a test must queue one outcome for every call it expects:
    // front() on an empty deque is undefined behaviour.
    std::deque<std::variant<QString, std::exception_ptr>> buffered;
    std::deque<Stream> streams;
    // Buffered and streamed calls both append here before their outcome plays, so failed attempts
    // count too and an index is the position among all calls.
    QStringList configs;
    int starts = 0;
    int drops = 0;

    QCoro::Task<void> start() override {
        ++starts;
        co_return;
    }
    QCoro::Task<QString> attestedChat(QString configJSON) override {
        configs.append(configJSON);
        auto next = buffered.front();
        // The outcome leaves the queue before it is thrown, so a retry meets the next one.
        buffered.pop_front();
        if (auto* failure = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*failure);
        co_return std::get<QString>(next);
    }
    QCoro::Task<void> attestedChatStream(QString configJSON, llm::RecordSink onRecord) override {
        configs.append(configJSON);
        Stream next = streams.front();
        streams.pop_front();
        // The sink runs inside this call, so the service has seen every record before the scripted
        // failure is thrown.
        for (const QByteArray& r : next.records) onRecord(r);
        if (next.failure) std::rethrow_exception(next.failure);
        co_return;
    }
    QCoro::Task<void> dropAttestedSession() override {
        ++drops;
        co_return;
    }

    QString jwtOf(qsizetype call) const {
        return QString::fromStdString(core::json::parse(configs[call].toStdString())["sessionJwt"].get<std::string>());
    }
    bool streamedBody(qsizetype call) const {
        // The request body is JSON text inside the JSON configuration, hence the two parses.
        const auto body =
            core::json::parse(core::json::parse(configs[call].toStdString())["bodyJson"].get<std::string>());
        return body["stream"].get<bool>();
    }
};

// The content is pasted in without escaping, so a test may pass JSON escapes, but a bare quote
// would break the event. The empty line at the end closes the event.
QByteArray event(const QByteArray& content) {
    return R"(data: {"choices":[{"delta":{"content":")" + content + R"("}}]})" + "\n\n";
}

std::exception_ptr timedOut() {
    return std::make_exception_ptr(core::TransportError(core::TransportErrorKind::timedOut));
}
std::exception_ptr scriptFailure(const QString& m) {
    return std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(m));
}

struct ServiceFixture : ::testing::Test {
    ServiceFixture() {
        // Takes one status from the queue per request and answers 200 once the queue is empty.
        // Tokens are numbered jwt-1, jwt-2 and so on, and `minted` counts only the successful
        // ones, so a test can tell a reused token from a new one.
        tokens.route("POST", "/attestedSession/issueJwt", [this](const fakes::RecordedRequest&) {
            const int status = mintStatuses.empty() ? 200 : mintStatuses.front();
            if (!mintStatuses.empty()) mintStatuses.pop_front();
            if (status != 200) return FakeResponse::json(status, "{}");
            return FakeResponse::json(200, "{\"jwt\":\"jwt-" + QByteArray::number(++minted) + "\"}");
        });
    }
    // Every call makes a new service, and a test that wants to see a token reused has to keep one
    // service or a copy of it. Passing std::nullopt as the session stands for a signed-out user.
    AttestedChatService service(std::optional<QString> session = QStringLiteral("session-token")) {
        llm::AttestedConfig config;
        config.endpoint = QUrl(QStringLiteral("https://llm.example.com"));
        config.tokenServerBaseURL = tokens.baseUrl();
        config.publisherKeyHex = QString(64, u'a');
        return AttestedChatService(
            transport, config, [session]() -> QCoro::Task<std::optional<QString>> { co_return session; }, client,
            clock);
    }
    template <class Task>
    std::exception_ptr failureOf(Task&& task) {
        try {
            runTask(std::forward<Task>(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    FakeHttpServer tokens;
    core::HttpClient client;
    // Time moves only through advance(), which lets a test reach a token's age limit to the
    // millisecond without waiting.
    core::VirtualClock clock;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::deque<int> mintStatuses;
    int minted = 0;
};

// The four questions are asked at 0, 100000, 149999 and 150000 ms. The first three share jwt-1; at
// exactly 150 seconds the token counts as too old and jwt-2 is minted.
TEST_F(ServiceFixture, TheTokenIsReusedFor150Seconds) {
    const AttestedChatService chat = service();
    const AttestedChatService copy = chat;  // copies share the cache
    transport->buffered = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    EXPECT_EQ(runTask(chat.ask(llmtest::request())), QStringLiteral("a"));
    clock.advance(100000);
    EXPECT_EQ(runTask(copy.ask(llmtest::request())), QStringLiteral("b"));
    EXPECT_EQ(minted, 1);
    clock.advance(49999);
    runTask(chat.ask(llmtest::request()));
    EXPECT_EQ(minted, 1);
    clock.advance(1);
    runTask(chat.ask(llmtest::request()));
    EXPECT_EQ(minted, 2);
    EXPECT_EQ(transport->jwtOf(0), QStringLiteral("jwt-1"));
    EXPECT_EQ(transport->jwtOf(3), QStringLiteral("jwt-2"));
    EXPECT_FALSE(transport->streamedBody(0));
}

TEST_F(ServiceFixture, ATransientFailureIsRetriedExactlyOnceWithAFreshSession) {
    testsupport::LogLines log;
    transport->buffered = {timedOut(), QStringLiteral("answer")};
    EXPECT_EQ(runTask(service().ask(llmtest::request())), QStringLiteral("answer"));
    EXPECT_EQ(log.count(QStringLiteral("Chat"), QStringLiteral("retrying after The request timed out.")), 1);
    EXPECT_EQ(transport->drops, 1);
    // One token for the first attempt and one for the retry: the cached token is not used again
    // after the failure, although the clock has not moved.
    EXPECT_EQ(minted, 2);

    // A second failure is the answer, unchanged.
    transport->buffered = {timedOut(), scriptFailure(QStringLiteral("timed out"))};
    // The text is that of the second failure, not of the first. Its own wording would allow a
    // retry under the shared rule, so this shows that the limit is one retry per question.
    EXPECT_EQ(core::describe(failureOf(service().ask(llmtest::request()))),
              QStringLiteral("Attested runtime error: timed out"));

    // What the retry rule turns down is not tried again.
    transport->configs.clear();
    transport->buffered = {scriptFailure(QStringLiteral("attestation failed: bad signature"))};
    EXPECT_EQ(core::describe(failureOf(service().ask(llmtest::request()))),
              QStringLiteral("Attested runtime error: attestation failed: bad signature"));
    // Only one configuration was recorded, so the transport was not asked a second time.
    EXPECT_EQ(transport->configs.size(), 1);
}

TEST_F(ServiceFixture, TokenProblemsAreNeverRetried) {
    const struct {
        std::optional<int> mintStatus;  // none: signed out
        const char* sentence;
    } cases[] = {
        {std::nullopt, "Sign in to ask about your meetings."},
        {401, "Your session expired. Sign in again to keep chatting."},
        {503, "Chat is temporarily unavailable. Try again shortly."},
        {500, "Couldn't start a secure session (server error 500)."},
    };
    for (const auto& c : cases) {
        tokens.clearRequests();
        // The 200 behind the failing status is bait: if the service asked for a token again it
        // would succeed, and the checks below would fail.
        mintStatuses = {c.mintStatus.value_or(200), 200};
        const AttestedChatService chat = c.mintStatus ? service() : service(std::nullopt);
        const std::exception_ptr failure = failureOf(chat.ask(llmtest::request()));
        EXPECT_EQ(AttestedChatService::userMessage(failure), QString::fromUtf8(c.sentence));
        // Without a session the service does not even contact the token server; otherwise there is
        // exactly one request.
        EXPECT_EQ(tokens.requests().size(), c.mintStatus ? 1 : 0);
        EXPECT_TRUE(transport->configs.isEmpty());
    }
}

TEST_F(ServiceFixture, AnEmptyBufferedReplyIsReturnedAsItIs) {
    transport->buffered = {QString()};
    // An empty text counts as an answer in buffered mode, whereas a stream without output is
    // treated as a failure.
    EXPECT_EQ(runTask(service().ask(llmtest::request())), QString());
}

TEST_F(ServiceFixture, StreamedDeltasReachTheCallerAsTheyAreDecoded) {
    // The end marker is split over two records, "data: [DO" and "NE]", so the decoder has to join
    // bytes across records before it reads a line.
    transport->streams = {{{event("Hel"), event("lo") + "data: [DO", "NE]\n\n"}, nullptr}};
    QStringList deltas;
    EXPECT_EQ(runTask(service().askStreaming(llmtest::request(), [&](const QString& d) { deltas.append(d); })),
              QStringLiteral("Hello"));
    EXPECT_EQ(deltas, (QStringList{"Hel", "lo"}));
    EXPECT_TRUE(transport->streamedBody(0));
}

TEST_F(ServiceFixture, OnlyAStreamThatProducedNothingFallsBackToABufferedAnswer) {
    testsupport::LogLines log;
    // Nothing at all: answered buffered, with stream off.
    transport->streams = {{{"data: [DONE]\n\n"}, nullptr}};
    transport->buffered = {QStringLiteral("buffered")};
    EXPECT_EQ(runTask(service().askStreaming(llmtest::request(), {})), QStringLiteral("buffered"));
    // Call 0 was the stream, so call 1 is the buffered one, and its request body has to say so as
    // well.
    EXPECT_FALSE(transport->streamedBody(1));
    // A stream that ends without output is turned into the "empty completion" error, and the log
    // line names that as the reason.
    EXPECT_EQ(
        log.count(QStringLiteral("Chat"), QStringLiteral("streaming failed before any output (Attested runtime "
                                                         "error: empty completion) \u2014 answering buffered instead")),
        1);
    // A failure before any output too.
    transport->streams = {{{}, scriptFailure(QStringLiteral("unauthorized (401)"))}};
    transport->buffered = {QStringLiteral("after 401")};
    EXPECT_EQ(runTask(service().askStreaming(llmtest::request(), {})), QStringLiteral("after 401"));

    // White space only: it reached the caller, so no second answer.
    transport->configs.clear();
    transport->streams = {{{event(" \\n ")}, nullptr}};
    // The escape in the event decodes to a line break, so a delta of blanks was delivered. That
    // rules out the fallback, and since the whole text is blank the result is still an error. The
    // empty callback makes no difference to this.
    EXPECT_EQ(core::describe(failureOf(service().askStreaming(llmtest::request(), {}))),
              QStringLiteral("Attested runtime error: empty completion"));
    // A failure after the first delta.
    transport->streams = {{{event("Half")}, scriptFailure(QStringLiteral("network connection lost"))}};
    // "Half" has already been handed out, and a second answer would follow it in the caller's
    // text. The failure is therefore passed on, even though the retry rule would accept its
    // wording.
    const std::exception_ptr cut = failureOf(service().askStreaming(llmtest::request(), {}));
    EXPECT_EQ(AttestedChatService::userMessage(cut),
              QStringLiteral("Couldn't reach the secure chat service. Check your connection and retry."));
    EXPECT_EQ(transport->configs.size(), 2);  // the two streams, nothing buffered
    // Four streams failed in this test: one empty, one refused, one blank and one cut off.
    EXPECT_GE(transport->drops, 4);           // every failed stream drops the session
}

TEST(ChatUserMessage, SentenceTable) {
    // A ChatError is told apart by its kind, the others mostly by their wording. Words about
    // verification are matched whatever their case and count before the type: the transport error
    // that says "ATTESTATION down" gets the verification sentence, not the connection one. What
    // fits no group gets the general sentence.
    const struct {
        std::exception_ptr error;
        const char* sentence;
    } cases[] = {
        {std::make_exception_ptr(llm::ChatError(llm::ChatError::Kind::emptyQuestion)), "Ask a question first."},
        {std::make_exception_ptr(llm::ChatError(llm::ChatError::Kind::noHistory)),
         "There are no recorded meetings to ask about yet."},
        {std::make_exception_ptr(llm::ChatError(llm::ChatError::Kind::emptyAnswer)),
         "The answer came back empty. Try asking again."},
        {scriptFailure(QStringLiteral("attestation failed: nonce mismatch")),
         "Couldn't verify the secure chat service, so nothing was sent. Try again later."},
        {std::make_exception_ptr(
             core::TransportError(core::TransportErrorKind::other, QStringLiteral("ATTESTATION down"))),
         "Couldn't verify the secure chat service, so nothing was sent. Try again later."},
        {scriptFailure(QStringLiteral("bad measurement")),
         "Couldn't verify the secure chat service, so nothing was sent. Try again later."},
        {timedOut(), "Couldn't reach the secure chat service. Check your connection and retry."},
        {scriptFailure(QStringLiteral("network connection lost")),
         "Couldn't reach the secure chat service. Check your connection and retry."},
        {scriptFailure(QStringLiteral("empty completion")), "Couldn't answer that. Try again."},
        {std::make_exception_ptr(std::runtime_error("anything")), "Couldn't answer that. Try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(AttestedChatService::userMessage(c.error), QString::fromUtf8(c.sentence));
    // The message alone is 300 characters long, so the reason has to be cut to its limit of 120.
    EXPECT_EQ(AttestedChatService::shortReason(scriptFailure(QString(300, u'x'))).size(), 120);
}

// Token errors are turned down whatever their status: 503 from minting is final, while a script's
// "service unavailable (503)" is retried. Words about verification also rule a retry out in any
// case, even beside a passing cause, as in "key MISMATCH after timeout". An exception of an
// unrelated type is retried, and a null one is not.
TEST(AttestedRetryRule, Table) {
    const struct {
        std::exception_ptr error;
        bool retried;
    } cases[] = {
        {std::make_exception_ptr(AttestedSessionError::mintFailed(AttestedSessionError::Feature::summaries, 503)),
         false},
        {std::make_exception_ptr(AttestedSessionError::mintFailed(AttestedSessionError::Feature::chat, 401)), false},
        {std::make_exception_ptr(AttestedSessionError::notSignedIn(AttestedSessionError::Feature::summaries)), false},
        {std::make_exception_ptr(core::TransportError(core::TransportErrorKind::cannotConnect)), true},
        {std::make_exception_ptr(core::TransportError(core::TransportErrorKind::other, QStringLiteral("x"))), true},
        {scriptFailure(QStringLiteral("timed out")), true},
        {scriptFailure(QStringLiteral("network connection lost")), true},
        {scriptFailure(QStringLiteral("unauthorized (401)")), true},
        {scriptFailure(QStringLiteral("service unavailable (503)")), true},
        {scriptFailure(QStringLiteral("empty response")), true},
        {scriptFailure(QStringLiteral("empty completion")), true},
        {scriptFailure(QStringLiteral("attestation failed: unusable session id")), false},
        {scriptFailure(QStringLiteral("Signature over the handshake")), false},
        {scriptFailure(QStringLiteral("key MISMATCH after timeout")), false},
        {scriptFailure(QStringLiteral("could not verify")), false},
        {scriptFailure(QStringLiteral("request failed (HTTP 500): busy")), false},
        {scriptFailure(QStringLiteral("response too large")), false},
        {std::make_exception_ptr(std::runtime_error("AEAD tag")), true},
        {nullptr, false},
    };
    // The description is added to the message because all rows share this one assertion, and it
    // tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(AttestedSummarizer::isRetryable(c.error), c.retried) << core::describe(c.error).toStdString();
}

}  // namespace
