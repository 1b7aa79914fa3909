#include "core/JsonFields.h"
#include "support/PrintQString.h"
#include "sync/SealedRecordText.h"
#include "sync/SyncRuntime.h"

#include <gtest/gtest.h>

using syncing::SyncEnvelope;

namespace {

SyncEnvelope envelope(QString id, QString ct) {
    SyncEnvelope e;
    e.sessionId = std::move(id);
    e.ct = std::move(ct);
    e.nonce = QStringLiteral("bm9uY2U=");
    e.keyEpoch = 2;
    e.schemaVersion = 1;
    e.editedAt = QStringLiteral("2026-03-04T15:07:09.250Z");
    e.editDeviceId = QStringLiteral("DEV-A");
    return e;
}

// What the argument text was before: the JSON writer's, read back as UTF-16.
QString writerText(const std::vector<SyncEnvelope>& records) {
    core::json::Writer w;
    w.beginObject();
    core::json::member(w, "records", records);
    w.endObject();
    return core::toQString(w.take());
}

QString answerOf(const SyncEnvelope& e) {
    return QStringLiteral("{\"ok\":") + core::toQString(core::json::toText(e)) + QStringLiteral("}");
}

}  // namespace

TEST(SealedRecordText, ArgumentIsTheWritersText) {
    SyncEnvelope deletion = envelope(QStringLiteral("gone"), QStringLiteral("Zm9v"));
    deletion.deleted = true;
    deletion.syncedAt = QStringLiteral("2026-03-04T15:07:10.000Z");
    const std::vector<std::vector<SyncEnvelope>> cases = {
        {},
        {envelope(QStringLiteral("a"), QStringLiteral("QUJD+/=="))},
        // A session id holding the ciphertext's key, escaped inside its text.
        {envelope(QStringLiteral(",\"ct\":\"x"), QStringLiteral("QUJD")), deletion},
        {envelope(QStringLiteral("ü"), QString())},
        // Ciphertexts that need escaping or are not ASCII take the writer's path.
        {envelope(QStringLiteral("b"), QStringLiteral("a\"b\\c\nd")),
         envelope(QStringLiteral("c"), QStringLiteral("é"))},
    };
    for (const auto& records : cases) EXPECT_EQ(syncing::recordsArgumentText(records), writerText(records));
}

TEST(SealedRecordText, AnswerReadsAsTheWholeText) {
    SyncEnvelope deletion = envelope(QStringLiteral("gone"), QStringLiteral("Zm9v"));
    deletion.deleted = true;
    const std::vector<SyncEnvelope> cases = {
        envelope(QStringLiteral("a"), QStringLiteral("QUJD+/==")),
        envelope(QStringLiteral(",\"ct\":\"x"), QStringLiteral("QUJD")),
        envelope(QStringLiteral("a"), QString()),
        envelope(QStringLiteral("a"), QStringLiteral("with \"quotes\" and \\")),
        deletion,
    };
    const QString op = QStringLiteral("encryptRecord");
    for (const SyncEnvelope& e : cases) {
        QString answer = answerOf(e);
        const QString copy = answer;  // shared: the ciphertext is copied out
        EXPECT_EQ(syncing::sealedEnvelopeOf(op, std::move(answer)), e);
        EXPECT_EQ(syncing::sealedEnvelopeOf(op, copy), e);
    }
    // A repeated "ct" counts as its last, as the whole text reads.
    const QString twice = QStringLiteral(
        R"({"ok":{"sessionId":"a","ct":"Zmlyc3Q=","nonce":"n","keyEpoch":1,"schemaVersion":1,"editedAt":"t",)"
        R"("editDeviceId":"d","ct":"bGFzdA=="}})");
    EXPECT_EQ(syncing::sealedEnvelopeOf(op, twice).ct, QStringLiteral("bGFzdA=="));
}

TEST(SealedRecordText, AnswerFailsAsTheWholeText) {
    const QString op = QStringLiteral("encryptRecord");
    EXPECT_THROW(syncing::sealedEnvelopeOf(
                     op, QStringLiteral(R"({"error":"encryptRecord could not seal the record.","name":"Error"})")),
                 syncing::JSError);
    // The ciphertext cut out, what is left still has to be a whole envelope.
    EXPECT_THROW(syncing::sealedEnvelopeOf(op, QStringLiteral(R"({"ok":{"sessionId":"a","ct":"QUJD"}})")),
                 syncing::SyncRuntimeError);
    EXPECT_THROW(syncing::sealedEnvelopeOf(op, QStringLiteral(R"({"ok":{"sessionId":"a","ct":"QUJD)")),
                 syncing::SyncRuntimeError);
}
