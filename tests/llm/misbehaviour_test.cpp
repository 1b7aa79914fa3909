// The whole chat path (service, runtime, our scripts) against a service that
// misbehaves: every case ends in the expected failure and sentence, and no
// request body leaves before the statement is verified.
#include "llm/AttestedChatService.h"
#include "llm/RuntimeTestSupport.h"

#include <gtest/gtest.h>

using fakes::FakeLlmServer;
using llm::AttestedChatService;
using testsupport::runTask;

namespace {

using Fault = FakeLlmServer::Attestation::Fault;
using Reply = FakeLlmServer::ChatReply;

// Holds one ask as plain data so a test can compare it: a success fills only text, a failure fills
// only failure and sentence. The unused fields stay empty.
struct Outcome {
    QString text;     // the answer, or
    QString failure;  // the description of the failure
    QString sentence;
};

// Runs one question through the whole path and turns a thrown failure into an Outcome. The runtime
// and the chat service are made anew on each call, so a statement verified for one call can't
// carry over to the next; only the client and the fake server belong to the caller.
Outcome askThrough(FakeLlmServer& fake, core::HttpClient& client, bool streamed) {
    auto runtime = std::make_shared<llm::AttestedRuntime>(llmtest::quickOptions(600));
    const AttestedChatService chat(
        runtime, llmtest::configFor(fake),
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("session"); }, client);
    try {
        const QString text = streamed ? runTask(chat.askStreaming(llmtest::request(), {}), 30000)
                                      : runTask(chat.ask(llmtest::request()), 30000);
        return {text, {}, {}};
    } catch (...) {
        // Both texts come from the same exception. std::current_exception() is null once the
        // handler is left, so they have to be built inside it.
        return {
            {}, core::describe(std::current_exception()), AttestedChatService::userMessage(std::current_exception())};
    }
}

// This sentence promises that nothing was sent, so the test that expects it also checks that no
// chat request reached the server.
const QString kUnverified =
    QStringLiteral("Couldn't verify the secure chat service, so nothing was sent. Try again later.");
const QString kUnreachableModel =
    QStringLiteral("Couldn't reach the secure chat service. Check your connection and retry.");
const QString kGeneric = QStringLiteral("Couldn't answer that. Try again.");

}  // namespace

TEST(Misbehaviour, FailedVerificationEndsBeforeAnythingIsSent) {
    const struct {
        Fault fault;
        const char* reason;
    } rows[] = {
        {Fault::wrongKey, "bad signature"},
        {Fault::wrongNonce, "nonce mismatch"},
        {Fault::expired, "statement expired"},
    };
    core::HttpClient client;
    for (const auto& row : rows) {
        for (bool streamed : {false, true}) {
            // A new server for each pass keeps chatRequests() down to what this one ask caused.
            FakeLlmServer fake;
            fake.attestation.fault = row.fault;
            const Outcome outcome = askThrough(fake, client, streamed);
            // For Fault::wrongNonce the whole text is "Attested runtime error: attestation failed:
            // nonce mismatch".
            EXPECT_EQ(outcome.failure,
                      QStringLiteral("Attested runtime error: attestation failed: ") + QLatin1String(row.reason));
            EXPECT_EQ(outcome.sentence, kUnverified);
            EXPECT_TRUE(fake.chatRequests().isEmpty()) << row.reason;
        }
    }
}

TEST(Misbehaviour, BrokenRepliesEndInTheirSentence) {
    const struct {
        const char* name;
        QList<Reply> replies;
        bool streamed;
        const char* failure;
        QString sentence;
        // Counts every chat request, retries included. The hang row adds up to 3: one streamed,
        // one buffered, one retry of the buffered one. Its single reply serves all three. A 500 is
        // final, hence 1, and its body shows up in failure but not in the user's sentence.
        int chatRequests;
    } rows[] = {
        // Streamed, nothing arrives: answered buffered, which hangs too, and is retried once.
        {"hang", {Reply{.kind = Reply::Kind::hang}}, true, "Attested runtime error: timed out", kGeneric, 3},
        // Output had arrived (more than one whole record): no second answer.
        {"cut",
         {Reply{.text = QString(4000, u'a'), .charsPerEvent = 10, .cutAfterChunks = 200}},
         true,
         "Attested runtime error: network connection lost",
         kUnreachableModel,
         1},
        // No deltas in the events: answered buffered, whose garbage is retried once.
        {"garbage", {Reply{.kind = Reply::Kind::garbage}}, true, "Attested runtime error: empty response", kGeneric, 3},
        {"server error",
         {Reply{.kind = Reply::Kind::status, .status = 500}},
         false,
         "Attested runtime error: request failed (HTTP 500): {\"error\":{\"message\":\"status 500\"}}",
         kGeneric,
         1},
    };
    core::HttpClient client;
    for (const auto& row : rows) {
        FakeLlmServer fake;
        fake.chatReplies = row.replies;
        const Outcome outcome = askThrough(fake, client, row.streamed);
        EXPECT_EQ(outcome.failure, QString::fromUtf8(row.failure)) << row.name;
        EXPECT_EQ(outcome.sentence, row.sentence) << row.name;
        EXPECT_EQ(fake.chatRequests().size(), row.chatRequests) << row.name;
    }
}

TEST(Misbehaviour, AnExpiredTokenIsFollowedByAFreshOneAndSucceeds) {
    core::HttpClient client;
    for (bool streamed : {false, true}) {
        FakeLlmServer fake;
        // The replies are used in order: the first chat request gets the 401, the second gets the
        // text.
        fake.chatReplies = {Reply{.kind = Reply::Kind::status, .status = 401},
                            Reply{.text = QStringLiteral("Second time.")}};
        const Outcome outcome = askThrough(fake, client, streamed);
        EXPECT_EQ(outcome.text, QStringLiteral("Second time.")) << outcome.failure.toStdString();
        // An assertion rather than an expectation, because the last check of this pass indexes
        // both requests.
        ASSERT_EQ(fake.chatRequests().size(), 2);
        // Two mints and two attestations show that the second attempt starts over from the token
        // and the statement; the differing authorization headers show that the new token is the
        // one used.
        EXPECT_EQ(fake.mintRequests().size(), 2);
        EXPECT_EQ(fake.attestationRequests().size(), 2);
        EXPECT_NE(fake.chatRequests()[0].header("authorization"), fake.chatRequests()[1].header("authorization"));
    }
}

TEST(Misbehaviour, AStreamedAnswerArrivesWhole) {
    core::HttpClient client;
    FakeLlmServer fake;
    // The three special characters take 2, 3 and 4 bytes in UTF-8. The 3-byte chunks below are
    // smaller than the last one, so bytes must be joined before they are decoded.
    const QString text = QStringLiteral("Decisions: ship \u00e9\u20ac\U0001F600 on Friday.");
    fake.chatReplies = {Reply{.text = text, .charsPerEvent = 2, .bytesPerChunk = 3}};
    EXPECT_EQ(askThrough(fake, client, true).text, text);
    // A reply with done switched off still counts as a complete answer, unlike the "cut" row
    // above, where the connection itself is lost.
    fake.chatReplies = {Reply{.text = text, .done = false}};
    EXPECT_EQ(askThrough(fake, client, true).text, text);
}
