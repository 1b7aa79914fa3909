// Our attested scripts in the runtime, against the loopback fake service.
#include "core/Base64.h"
#include "llm/RuntimeTestSupport.h"

#include <gtest/gtest.h>

using fakes::FakeLlmServer;
using llm::AttestedRuntime;
using llmtest::driverConfig;
using llmtest::failureOf;
using testsupport::runTask;

namespace {

using Fault = FakeLlmServer::Attestation::Fault;
using Reply = FakeLlmServer::ChatReply;

// Joins the records into one body, since where they are cut is of no interest to most checks. A
// caller that does care passes `records` and also gets them one by one.
QByteArray streamed(AttestedRuntime& runtime, const QString& config, QList<QByteArray>* records = nullptr) {
    auto all = std::make_shared<QByteArray>();
    auto pieces = std::make_shared<QList<QByteArray>>();
    runTask(runtime.attestedChatStream(config, [all, pieces](const QByteArray& r) {
        *all += r;
        pieces->append(r);
    }));
    if (records) *records = *pieces;
    return *all;
}

}  // namespace

TEST(AttestedScripts, EmbeddedScriptsAreAvailable) {
    EXPECT_TRUE(AttestedRuntime::isAvailable());
    // The ":/" prefix is a path in Qt's resource system, so the script is read from the program
    // itself and not from a folder on disk.
    EXPECT_EQ(AttestedRuntime::resourceURL(QStringLiteral("attested-core")),
              QStringLiteral(":/attested/attested-core.js"));
}

TEST(AttestedScripts, BufferedChatSendsTheBodyOnlyAfterTheStatementIsVerified) {
    FakeLlmServer fake;
    ASSERT_TRUE(fake.isListening());
    // The text holds characters of two, three and four bytes in UTF-8, so a reply decoded byte by
    // byte or cut inside a character would not compare equal.
    fake.chatReplies = {Reply{.text = QStringLiteral("Ship it on Friday. \u00e9\u20ac\U0001F600")}};
    AttestedRuntime runtime;
    runTask(runtime.start());

    const QString config = driverConfig(fake);
    EXPECT_EQ(runTask(runtime.attestedChat(config)), QStringLiteral("Ship it on Friday. \u00e9\u20ac\U0001F600"));

    const auto all = fake.http().requests();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].path, QStringLiteral("/llm/v1/attestation"));
    EXPECT_EQ(all[0].header("authorization"), "Bearer jwt-test");
    EXPECT_EQ(all[0].query.queryItemValue(QStringLiteral("nonce")).size(), 64);
    // The statement is asked for with nothing but a token and a nonce. No part of the chat may
    // travel in this request, as the service has not been verified yet.
    EXPECT_TRUE(all[0].body.isEmpty());
    EXPECT_EQ(all[1].path, QStringLiteral("/llm/v1/chat/completions"));
    EXPECT_EQ(all[1].header("authorization"), "Bearer jwt-test");
    EXPECT_EQ(all[1].header("x-attested-session"), "session-1");
    EXPECT_EQ(all[1].header("content-type"), "application/json");
    // The body must arrive byte for byte as the request was encoded, so the scripts may not parse
    // it and write it out again in another form.
    EXPECT_EQ(all[1].body, QByteArray::fromStdString(llmtest::request().encoded()));

    // The verified session is reused; a dropped one is opened again with a fresh nonce.
    runTask(runtime.attestedChat(config));
    EXPECT_EQ(fake.attestationRequests().size(), 1);
    runTask(runtime.dropAttestedSession());
    runTask(runtime.attestedChat(config));
    ASSERT_EQ(fake.attestationRequests().size(), 2);
    EXPECT_NE(fake.attestationRequests()[0].query.queryItemValue(QStringLiteral("nonce")),
              fake.attestationRequests()[1].query.queryItemValue(QStringLiteral("nonce")));
    EXPECT_EQ(fake.chatRequests().last().header("x-attested-session"), "session-2");

    // A new token opens a new session.
    runTask(runtime.attestedChat(driverConfig(fake, false, false, QStringLiteral("jwt-other"))));
    EXPECT_EQ(fake.attestationRequests().size(), 3);
}

TEST(AttestedScripts, SessionsCloseToExpiryAreNotReused) {
    FakeLlmServer fake;
    // With 20 seconds left, the session is good enough for the chat that opened it but already too
    // close to its end for the next one. Two chats therefore need two statements.
    fake.attestation.lifetimeSeconds = 20;  // inside the 30 s margin
    AttestedRuntime runtime;
    runTask(runtime.start());
    runTask(runtime.attestedChat(driverConfig(fake)));
    runTask(runtime.attestedChat(driverConfig(fake)));
    EXPECT_EQ(fake.attestationRequests().size(), 2);
    EXPECT_EQ(fake.chatRequests().size(), 2);
}

TEST(AttestedScripts, TheDirectoryNamesTheEndpoint) {
    FakeLlmServer fake;
    AttestedRuntime runtime;
    runTask(runtime.start());
    // The second argument of driverConfig() selects streaming and the third the directory lookup.
    EXPECT_EQ(runTask(runtime.attestedChat(driverConfig(fake, false, true))), QStringLiteral("Hello there."));
    ASSERT_EQ(fake.directoryRequests().size(), 1);
    EXPECT_EQ(fake.directoryRequests()[0].query.queryItemValue(QStringLiteral("model"), QUrl::FullyDecoded),
              QStringLiteral("test/model"));
    // The directory is asked without the token, which goes only to the attested service.
    EXPECT_FALSE(fake.directoryRequests()[0].hasHeader("authorization"));

    // An endpoint that is neither https nor on this computer is not used at all.
    runTask(runtime.dropAttestedSession());
    fake.directoryAnswer = QStringLiteral("http://llm.example.com/v1");
    EXPECT_EQ(failureOf(runtime.attestedChat(driverConfig(fake, false, true))),
              QStringLiteral("Attested runtime error: attestation failed: the directory named no usable endpoint"));
    // The one request is from the first chat above; the refused endpoint was not even asked for a
    // statement.
    EXPECT_EQ(fake.attestationRequests().size(), 1);
}

TEST(AttestedScripts, FailedVerificationSendsNothing) {
    const struct {
        Fault fault;
        const char* reason;
    } cases[] = {
        {Fault::wrongKey, "attestation failed: bad signature"},
        {Fault::wrongNonce, "attestation failed: nonce mismatch"},
        {Fault::wrongOrigin, "attestation failed: origin mismatch"},
        {Fault::expired, "attestation failed: statement expired"},
        {Fault::notFound, "attestation failed: no statement (HTTP 404)"},
    };
    AttestedRuntime runtime;
    runTask(runtime.start());
    for (const auto& c : cases) {
        // A new service for each fault keeps the request counts apart, while the runtime is
        // shared, so a failed verification must not leave behind a session that a later case could
        // use.
        FakeLlmServer fake;
        fake.attestation.fault = c.fault;
        // The buffered and the streamed call must both verify first and fail with the same words.
        for (bool stream : {false, true}) {
            const QString config = driverConfig(fake, stream);
            const QString failure = stream ? failureOf(runtime.attestedChatStream(config, [](const QByteArray&) {}))
                                           : failureOf(runtime.attestedChat(config));
            EXPECT_EQ(failure, QStringLiteral("Attested runtime error: ") + QLatin1String(c.reason)) << c.reason;
        }
        EXPECT_TRUE(fake.chatRequests().isEmpty()) << c.reason;
    }
    // The configuration's own expectations count too.
    FakeLlmServer fake;
    // The statement is otherwise in order here, but it names platform 7 where the configuration
    // expects 255.
    fake.attestation.platform = 7;
    EXPECT_EQ(failureOf(runtime.attestedChat(driverConfig(fake))),
              QStringLiteral("Attested runtime error: attestation failed: platform mismatch"));
    // Put back to the expected value so that the key ID is the only thing left that doesn't match.
    fake.attestation.platform = 255;
    fake.attestation.keyId = QStringLiteral("publisher-2020-01");
    EXPECT_EQ(failureOf(runtime.attestedChat(driverConfig(fake))),
              QStringLiteral("Attested runtime error: attestation failed: publisher key mismatch"));
    EXPECT_TRUE(fake.chatRequests().isEmpty());
}

TEST(AttestedScripts, StreamedChatPassesTheEventStreamOnUnchanged) {
    FakeLlmServer fake;
    // The reply is 3005 characters at 5 per event, sent in chunks of 1000 bytes. As 4096 is no
    // multiple of 1000, the runtime has to gather several chunks for each record and cut in the
    // middle of one.
    Reply reply{.text = QString(3000, u'\u00e9') + QStringLiteral(" done"), .charsPerEvent = 5, .bytesPerChunk = 1000};
    fake.chatReplies = {reply};
    AttestedRuntime runtime;
    runTask(runtime.start());
    QList<QByteArray> records;
    const QByteArray body = streamed(runtime, driverConfig(fake, true), &records);
    EXPECT_EQ(body, FakeLlmServer::eventStream(reply));
    ASSERT_GT(records.size(), 2);
    // The last record holds whatever remains and may be shorter, so the loop stops before it. The
    // check above guarantees at least two full records to compare.
    for (qsizetype i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(records[i].size(), 4096);
    EXPECT_EQ(fake.chatRequests()[0].header("accept"), "text/event-stream");
}

// The texts are matched exactly because callers tell the failures apart by their words; a changed
// word here can change how a failure is treated elsewhere.
TEST(AttestedScripts, RejectionsUseTheWordsCallersClassifyBy) {
    const struct {
        Reply reply;
        // A nullptr here or in `stream` means that the row isn't tried in that mode. The cut and
        // the hanging reply are tried only as streams, the garbage reply only as a buffered chat.
        const char* buffered;
        const char* stream;
    } cases[] = {
        {Reply{.kind = Reply::Kind::status, .status = 401}, "unauthorized (401)", "unauthorized (401)"},
        {Reply{.kind = Reply::Kind::status, .status = 503}, "service unavailable (503)", "service unavailable (503)"},
        {Reply{.kind = Reply::Kind::status, .status = 500},
         R"(request failed (HTTP 500): {"error":{"message":"status 500"}})",
         R"(request failed (HTTP 500): {"error":{"message":"status 500"}})"},
        {Reply{.kind = Reply::Kind::empty}, "empty response", "empty response"},
        {Reply{.kind = Reply::Kind::garbage}, "empty response", nullptr},
        {Reply{.cutAfterChunks = 2}, nullptr, "network connection lost"},
        {Reply{.kind = Reply::Kind::hang}, nullptr, "timed out"},
    };
    AttestedRuntime runtime(llmtest::quickOptions());
    runTask(runtime.start());
    for (const auto& c : cases) {
        FakeLlmServer fake;
        // The single reply serves both calls of a row: the 401 row is asked buffered and then
        // streamed, and expects the same refusal each time.
        fake.chatReplies = {c.reply};
        if (c.buffered) {
            EXPECT_EQ(failureOf(runtime.attestedChat(driverConfig(fake))),
                      QStringLiteral("Attested runtime error: ") + QLatin1String(c.buffered));
        }
        if (c.stream) {
            EXPECT_EQ(failureOf(runtime.attestedChatStream(driverConfig(fake, true), [](const QByteArray&) {})),
                      QStringLiteral("Attested runtime error: ") + QLatin1String(c.stream));
        }
    }
}
