// The meeting summariser against the loopback language-model service and
// token server: outcomes, sentences, and how many requests each case makes.
#include "llm/AttestedSummarizer.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/SummaryPrompt.h"
#include "llm/SummaryTestSupport.h"

#include <gtest/gtest.h>

using fakes::FakeLlmServer;
using llm::AttestedRuntimeError;
using llm::AttestedSummarizer;
using llm::SummaryOutcome;
using testsupport::runTask;
using namespace summarytest;

namespace llm {
// Readable outcomes in failures.
void PrintTo(const SummaryOutcome& o, std::ostream* os) { *os << int(o.kind) << " \"" << o.text.toStdString() << '"'; }
}  // namespace llm

namespace {

using Reply = FakeLlmServer::ChatReply;
using Fault = FakeLlmServer::Attestation::Fault;

// The sentences are spelled out here instead of read from the summariser, so any change to the
// wording users see fails a test.
const QString kEnclave = QStringLiteral("Couldn't verify the secure enclave, so nothing was sent. Try again later.");
const QString kUnreachable =
    QStringLiteral("Couldn't reach the secure summary service. Check your connection and retry.");
const QString kFailed = QStringLiteral("Summarization failed. Retry.");

// GoogleTest builds a new fixture for each test, so request counts start at zero and scripted
// replies never leak between tests. A test scripts `fake`, changes `config` or `runtime` if it
// needs to, and only then calls summarize().
struct SummarizerFixture : ::testing::Test {
    // Builds a summariser from the fixture's present runtime and config, so a test must change
    // those first. The token is captured by value because the lambda runs after this function has
    // returned; nullopt plays a signed-out user.
    AttestedSummarizer summarizer(std::optional<QString> sessionToken = QStringLiteral("session-token")) {
        return AttestedSummarizer(
            runtime, config, [sessionToken]() -> QCoro::Task<std::optional<QString>> { co_return sessionToken; },
            client);
    }
    SummaryOutcome summarize(const Session& s, std::optional<QString> guidance = std::nullopt,
                             std::optional<QString> sessionToken = QStringLiteral("session-token")) {
        // The temporary summariser lives until the end of this full expression, so it outlasts the
        // coroutine that runTask drives to its result.
        return runTask(summarizer(sessionToken).summarize(s, std::move(guidance)), 30000);
    }
    // Mints come first, chats second. The expected pairs spell out qsizetype so that both sides of
    // the comparison have the same type.
    std::pair<qsizetype, qsizetype> mintsAndChats() const {
        return {fake.mintRequests().size(), fake.chatRequests().size()};
    }

    // Must stay declared before `config`, whose initialiser reads it. Members are destroyed in
    // reverse order, so the runtime and client go before the server.
    FakeLlmServer fake;
    llm::AttestedConfig config = llmtest::configFor(fake);
    core::HttpClient client;
    std::shared_ptr<llm::AttestedRuntime> runtime = std::make_shared<llm::AttestedRuntime>(llmtest::quickOptions(5000));
};

TEST_F(SummarizerFixture, ASummaryFromOneMintAndOneRequest) {
    // The chatter before the first heading is dropped, and so are the bullet's closing full stop
    // and the last newline, leaving "### Launch plan\n- Ship on Friday".
    fake.chatReplies = {Reply{.text = QStringLiteral("Sure! Here it is.\n\n### Launch plan\n- Ship on Friday.\n")}};
    const Session s = fullSession();
    const QString guidance = QStringLiteral(" Focus on risks.");

    EXPECT_EQ(summarize(s, guidance), SummaryOutcome::summary(QStringLiteral("### Launch plan\n- Ship on Friday")));
    EXPECT_EQ(mintsAndChats(), std::make_pair(qsizetype(1), qsizetype(1)));

    // Two tokens are in play: the session token goes to the token server, and the chat request
    // carries the minted one, "jwt-1".
    const auto mint = fake.mintRequests().front();
    EXPECT_EQ(mint.header("authorization"), "Bearer session-token");
    EXPECT_EQ(mint.body, "{}");
    const auto chat = fake.chatRequests().front();
    EXPECT_EQ(chat.header("authorization"), "Bearer jwt-1");
    // The expected body comes from the same prompt builder with the same guidance, leading space
    // included. This pins that its bytes reach the service unchanged, not what the prompt says.
    const auto expected = llm::SummaryPrompt::request(s, guidance, config.model);
    ASSERT_TRUE(expected);
    EXPECT_EQ(chat.body, QByteArray::fromStdString(expected->encoded()));
}

// A retry repeats the whole attempt, mint included: two mints, two chats, and the second chat
// carries "jwt-2" instead of reusing "jwt-1".
TEST_F(SummarizerFixture, ACutRequestIsRetriedOnceWithAFreshToken) {
    fake.chatReplies = {Reply{.kind = Reply::Kind::cut}, Reply{.text = QStringLiteral("### Budget\n- Flat")}};
    EXPECT_EQ(summarize(session()), SummaryOutcome::summary(QStringLiteral("### Budget\n- Flat")));
    EXPECT_EQ(mintsAndChats(), std::make_pair(qsizetype(2), qsizetype(2)));
    EXPECT_EQ(fake.chatRequests()[1].header("authorization"), "Bearer jwt-2");
}

TEST_F(SummarizerFixture, ServiceAnswersRetryOnlyWhenTransient) {
    struct Case {
        const char* name;
        QList<Reply> replies;
        SummaryOutcome expected;
        // Also the expected number of mints, since each attempt gets its own token.
        qsizetype chats;
    };
    // A blank reply, a 503 and a cut connection earn one more attempt; a 500 does not. Rows with
    // one reply but two chats need the server to give that reply again. After the second attempt
    // the last failure picks the sentence: blank gives the general one, cut the network one.
    const Case cases[] = {
        {"blank twice", {Reply{.text = QStringLiteral("  \n\t")}}, SummaryOutcome::failed(kFailed), 2},
        {"text without a heading is a summary",
         {Reply{.text = QStringLiteral("Nothing useful.\n   ")}, Reply{.text = QStringLiteral("### Hiring")}},
         SummaryOutcome::summary(QStringLiteral("Nothing useful.")),
         1},
        {"503, then a summary",
         {Reply{.kind = Reply::Kind::status, .status = 503}, Reply{.text = QStringLiteral("### Hiring")}},
         SummaryOutcome::summary(QStringLiteral("### Hiring")),
         2},
        {"500 is not retried", {Reply{.kind = Reply::Kind::status, .status = 500}}, SummaryOutcome::failed(kFailed), 1},
        {"cut twice", {Reply{.kind = Reply::Kind::cut}}, SummaryOutcome::failed(kUnreachable), 2},
    };
    for (const Case& c : cases) {
        // A server for each case keeps the counts separate. `config` has to point at it before
        // summarizer() copies the settings into a new summariser.
        FakeLlmServer server;
        config = llmtest::configFor(server);
        server.chatReplies = c.replies;
        EXPECT_EQ(runTask(summarizer().summarize(session(), std::nullopt), 30000), c.expected) << c.name;
        EXPECT_EQ(server.chatRequests().size(), c.chats) << c.name;
        EXPECT_EQ(server.mintRequests().size(), c.chats) << c.name;
    }
}

// The token is minted before the enclave is checked, so one mint is expected even here, but the
// check comes before the chat request, which is never made.
TEST_F(SummarizerFixture, AFailedVerificationIsNotRetriedAndSendsNothing) {
    fake.attestation.fault = Fault::wrongKey;
    EXPECT_EQ(summarize(session()), SummaryOutcome::failed(kEnclave));
    EXPECT_EQ(mintsAndChats(), std::make_pair(qsizetype(1), qsizetype(0)));
    // One attestation request shows that the failed check was not tried again.
    EXPECT_EQ(fake.attestationRequests().size(), 1);
}

TEST_F(SummarizerFixture, RefusedMintsHaveTheirOwnSentencesAndNoRetry) {
    struct Case {
        int status;
        QString sentence;
    };
    // A 503 from the token server ends the attempt, unlike a 503 from the model service, which is
    // retried. The 500 row shows the status code being put into the sentence.
    const Case cases[] = {
        {401, QStringLiteral("Your session expired. Sign in again to generate summaries.")},
        {503, QStringLiteral("Attested summaries are temporarily unavailable. Try again shortly.")},
        {500, QStringLiteral("Couldn't start a secure session (server error 500).")},
    };
    for (const Case& c : cases) {
        FakeLlmServer server;
        config = llmtest::configFor(server);
        // The 200 is there to expose a retry: a second mint would succeed and push the count to 2.
        server.mintStatuses = {c.status, 200};
        EXPECT_EQ(runTask(summarizer().summarize(session(), std::nullopt), 30000), SummaryOutcome::failed(c.sentence));
        EXPECT_EQ(server.mintRequests().size(), 1) << c.status;
        // Counts requests of every kind, so the refused mint was the only traffic: no attestation
        // and no chat followed.
        EXPECT_EQ(server.http().requests().size(), 1) << c.status;
    }
}

TEST_F(SummarizerFixture, SignedOutSendsNothing) {
    EXPECT_EQ(summarize(session(), std::nullopt, std::nullopt),
              SummaryOutcome::failed(QStringLiteral("Sign in to generate summaries.")));
    // Without a session token not even a mint is attempted.
    EXPECT_TRUE(fake.http().requests().isEmpty());
}

TEST_F(SummarizerFixture, NothingToSummarizeWithoutTranscriptText) {
    Session none = session();
    none.segments.clear();
    Session wordless = session();
    // One segment holds only whitespace and the other a null string; both count as no text, just
    // like an empty list.
    wordless.segments = {you(QStringLiteral(" \n"), 0, 1000), them(QString(), 1000, 2000)};
    for (const Session& s : {none, wordless}) EXPECT_EQ(summarize(s), SummaryOutcome::nothingToSummarize());
    // Has to stand before the echo case below, which does send requests to the same server.
    EXPECT_TRUE(fake.http().requests().isEmpty());

    // A microphone echo of the far end is never sent.
    Session echoed = session();
    echoed.segments = echoOnlyMicrophone();
    fake.chatReplies = {Reply{.text = QStringLiteral("### Launch")}};
    EXPECT_EQ(summarize(echoed).kind, SummaryOutcome::Kind::summary);
    ASSERT_EQ(fake.chatRequests().size(), 1);
    // The sentence was heard on both sides; a count of 2 would mean that the microphone's copy was
    // sent as well.
    EXPECT_EQ(fake.chatRequests()[0].body.count("We should move the launch to next Tuesday"), 1);
}

TEST_F(SummarizerFixture, RefusedConnectionsGiveTheNetworkSentenceAfterOneRetry) {
    // The service unreachable: the scripts' network failure.
    config.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/llm").arg(testsupport::closedLoopbackPort()));
    EXPECT_EQ(summarize(session()), SummaryOutcome::failed(kUnreachable));
    // The token server still answers, so both attempts mint a token and then fail to reach the
    // model endpoint.
    EXPECT_EQ(mintsAndChats(), std::make_pair(qsizetype(2), qsizetype(0)));

    // The token server unreachable: a transport failure of the mint.
    config = llmtest::configFor(fake);
    config.tokenServerBaseURL =
        QUrl(QStringLiteral("http://127.0.0.1:%1/tokens").arg(testsupport::closedLoopbackPort()));
    EXPECT_EQ(summarize(session()), SummaryOutcome::failed(kUnreachable));
}

TEST_F(SummarizerFixture, ConfiguredWhenTheScriptsAreThere) {
    EXPECT_TRUE(summarizer().isConfigured());
    testsupport::TempDir empty;
    llm::AttestedRuntime::Options options;
    options.scriptFolders = {empty.path()};
    // Summarisers are built on demand, so the calls below pick up this runtime, whose only script
    // folder is empty.
    runtime = std::make_shared<llm::AttestedRuntime>(options);
    EXPECT_FALSE(summarizer().isConfigured());
    const SummaryOutcome missing = summarize(session());
    EXPECT_EQ(missing, SummaryOutcome::failed(kFailed));
    // The missing scripts are noticed before a token is minted, so a broken installation causes no
    // traffic.
    EXPECT_TRUE(fake.http().requests().isEmpty());
}

TEST(AttestedSummarizerSentences, EveryFailureHasOneSentence) {
    // make_exception_ptr takes any copyable value, which lets the table include a thrown int that
    // is no std::exception.
    auto error = [](auto e) { return std::make_exception_ptr(e); };
    struct Case {
        std::exception_ptr error;
        QString sentence;
    };
    // The order of the checks matters: "ATTESTATION failed: network" mentions the network yet must
    // give the enclave sentence, while "Network connection lost" gives the connection one.
    // Whatever is not recognised falls through to the general failure.
    const Case cases[] = {
        {error(llm::AttestedSessionError::notSignedIn(llm::AttestedSessionError::Feature::summaries)),
         QStringLiteral("Sign in to generate summaries.")},
        {error(AttestedRuntimeError::evaluationFailed(QStringLiteral("ATTESTATION failed: network"))), kEnclave},
        {error(AttestedRuntimeError::evaluationFailed(QStringLiteral("measurements.json unreadable"))), kEnclave},
        {error(core::TransportError(core::TransportErrorKind::cannotConnect)), kUnreachable},
        {error(AttestedRuntimeError::evaluationFailed(QStringLiteral("Network connection lost"))), kUnreachable},
        {error(AttestedRuntimeError::evaluationFailed(QStringLiteral("empty completion"))), kFailed},
        {error(core::JsonDecodeError("x", "expected a string")), kFailed},
        {error(std::runtime_error("boom")), kFailed},
        {error(42), kFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(AttestedSummarizer::userMessage(c.error), c.sentence);
}

}  // namespace
