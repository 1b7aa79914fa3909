// The bundled sync core against the loopback sync server: the vault and record
// routes, paging, the page checks, and how refusals and broken answers arrive.
#include "SyncCoreSupport.h"

#include "core/JsonFields.h"
#include "fakes/FakeSyncServer.h"
#include "server/SyncTransport.h"
#include "support/PrintQString.h"
#include "sync/SyncCrypto.h"

#include <gtest/gtest.h>

using fakes::FakeResponse;
using fakes::FakeSyncServer;
using syncing::DeviceKeyMaterial;
using syncing::SyncCrypto;
using syncing::SyncEnvelope;
using syncing::SyncRuntime;
using syncing::SyncRuntimeError;
using syncing::VaultWrap;
using synctest::CoreRefusal;
using synctest::refusalOf;
using synctest::runtimeFailureOf;
using testsupport::runTask;

namespace {

// Takes vault keys and records through SyncCrypto to the server and back. The usual path is
// makeVault, then putSessions, which seals and uploads, then getRecords, takeCiphertext and
// decryptRecord to bring the text back. In between, tests alter what the server holds or replace
// an answer outright. Good results come through runTask; refusalOf gives a refusal raised by the
// core, with its name, status and message, and runtimeFailureOf gives a failure of the runtime
// around it.
const QString kServerUid = QStringLiteral("user-1");

// Members are built in the order they are declared: the runtime, then crypto on top of it, then
// the keys it generates. The keys are made before the constructor body attaches a transport, so
// making them must not need the server.
class SyncCoreServer : public ::testing::Test {
protected:
    SyncCoreServer() {
        server.addAccount(QStringLiteral("tok-a"), kServerUid);
        server.addAccount(QStringLiteral("tok-b"), kServerUid);
        crypto.attach(transportFor(QStringLiteral("tok-a"), QStringLiteral("dev-a")));
    }

    std::shared_ptr<const server::SyncTransport> transportFor(const QString& token, const QString& device) {
        account::TokenServerConfig config;
        config.baseURL = server.baseUrl();
        config.appVersion = QStringLiteral("1.0");
        return std::make_shared<server::TokenServerSyncTransport>(
            config, [token] { return std::optional<QString>(token); }, device);
    }

    // A vault of epoch 1 with this device's wrap.
    void makeVault() {
        // dev-a wraps the key for itself: its x25519 public key stands for the recipient and its
        // ed25519 private key for the sender. Unwrapping therefore takes the opposite halves of
        // both pairs.
        const VaultWrap wrap =
            runTask(crypto.wrapVaultKey({vaultKey, kServerUid, QStringLiteral("dev-a"), keys.x25519Pub, 1,
                                         QStringLiteral("dev-a"), keys.ed25519Priv}));
        runTask(crypto.initVault({1, std::nullopt, wrap}));
    }

    // The minute is padded to two digits, so 3 gives 10:03:00, and it must stay within 0 to 59.
    // The id goes into the JSON as it is, so it must contain nothing that needs escaping.
    SyncEnvelope sealed(const QString& sessionId, int minute) {
        return runTask(
            crypto.encryptRecord({vaultKey, kServerUid, sessionId, QStringLiteral(R"({"title":"%1"})").arg(sessionId),
                                  1, QStringLiteral("2026-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')),
                                  QStringLiteral("dev-a"), false}));
    }

    void putSessions(const QStringList& ids) {
        std::vector<SyncEnvelope> records;
        // The position in the list becomes the edit minute, so no two records of one call share an
        // edit time.
        for (int i = 0; i < ids.size(); ++i) records.push_back(sealed(ids[i], i));
        const SyncCrypto::UpsertResult result = runTask(crypto.putRecords(records));
        ASSERT_EQ(result.accepted, ids.size());
    }

    // A page's records with their ciphertexts, taken in order.
    static std::vector<SyncEnvelope> withCiphertexts(SyncCrypto::RecordPage page) {
        // The page was passed by value because takeCiphertext changes it, while callers hold
        // theirs const. Records arrive in a page with an empty ct, which has to be filled in
        // before they can be decrypted or uploaded again.
        std::vector<SyncEnvelope> records = page.records;
        for (std::size_t i = 0; i < records.size(); ++i) records[i].ct = page.takeCiphertext(i);
        return records;
    }

    FakeSyncServer server;
    std::shared_ptr<SyncRuntime> runtime = std::make_shared<SyncRuntime>();
    SyncCrypto crypto{runtime};
    DeviceKeyMaterial keys = runTask(crypto.generateDeviceKeys());
    QString vaultKey = runTask(crypto.generateVaultKey());
};

TEST_F(SyncCoreServer, AVaultIsMadeOnceAndItsWrapComesBack) {
    // With no vault both calls give an empty result, not a refusal.
    EXPECT_EQ(runTask(crypto.vaultStatus()), std::nullopt);
    EXPECT_EQ(runTask(crypto.myWrap()), std::nullopt);
    makeVault();

    const std::optional<SyncCrypto::VaultStatus> status = runTask(crypto.vaultStatus());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exists);
    EXPECT_EQ(status->currentEpoch, 1);
    EXPECT_TRUE(status->myWrapPresent);
    EXPECT_EQ(status->recoveryConfigured, false);

    const std::optional<VaultWrap> mine = runTask(crypto.myWrap());
    ASSERT_TRUE(mine);
    EXPECT_EQ(
        runTask(crypto.unwrapVaultKey({*mine, kServerUid, QStringLiteral("dev-a"), keys.x25519Priv, keys.ed25519Pub})),
        vaultKey);

    // The second vault is refused with the server's status.
    const std::optional<CoreRefusal> again = refusalOf(crypto.initVault({1, std::nullopt, *mine}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, QStringLiteral("ServerError"));
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(again->message, QStringLiteral("A vault exists already."));

    // Each request named this device and the account's token.
    const auto sent = server.http().requests("GET", QStringLiteral("/sync/vault/wraps/me"));
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().header("x-device-id"), "dev-a");
    EXPECT_EQ(sent.last().header("authorization"), "Bearer tok-a");
}

TEST_F(SyncCoreServer, ARemovedDeviceGets403ForItsWrap) {
    makeVault();
    server.removeDevice(kServerUid, QStringLiteral("dev-a"));
    // A removal has to be told apart from a wrap that does not exist yet: that gives an empty
    // result, this a 403.
    const std::optional<CoreRefusal> refusal = refusalOf(crypto.myWrap());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 403);
}

TEST_F(SyncCoreServer, RecoveryAndRotationFollowTheEpoch) {
    makeVault();
    const SyncCrypto::CreatedRecovery created =
        runTask(crypto.createRecoveryEntry(QStringLiteral("lantern orbit violet 42")));
    syncing::RecoveryEntry entry = created.entry;
    // The recovery key is a recipient like a device: the vault key is wrapped to its public half,
    // with dev-a as the sender.
    entry.wrap = runTask(
        crypto.wrapToRecovery({vaultKey, kServerUid, entry.recoveryPub, 1, QStringLiteral("dev-a"), keys.ed25519Priv}));
    runTask(crypto.setRecovery(entry, false));
    const std::optional<CoreRefusal> twice = refusalOf(crypto.setRecovery(entry, false));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 409);
    EXPECT_EQ(runTask(crypto.fetchRecovery()), entry);

    // A rotation must name the next epoch; its recovery wrap replaces the entry's.
    const SyncCrypto::RotationResult rotated =
        runTask(crypto.rotateVaultKey({kServerUid,
                                       1,
                                       {{QStringLiteral("dev-a"), keys.x25519Pub}},
                                       entry,
                                       QStringLiteral("dev-a"),
                                       keys.ed25519Priv}));
    // rotateVaultKey made the new key and its wraps for epoch 1 + 1 = 2, but the server stays at 1
    // until rotate uploads them. Naming 3 leaves a gap and gets 409; the same wraps are then taken
    // under 2.
    const std::optional<CoreRefusal> skipped = refusalOf(crypto.rotate(3, rotated.wraps));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->status, 409);
    runTask(crypto.rotate(rotated.epoch, rotated.wraps));
    EXPECT_EQ(server.currentEpoch(kServerUid), 2);
    const std::optional<syncing::RecoveryEntry> fetched = runTask(crypto.fetchRecovery());
    ASSERT_TRUE(fetched && fetched->wrap);
    EXPECT_EQ(fetched->wrap->keyEpoch, 2);
    // The passphrase still unlocks the recovery private key after the rotation, and the new wrap
    // opened with it gives the new vault key. The recipient is named recovery where a device's
    // wrap has the device id.
    EXPECT_EQ(runTask(crypto.unwrapVaultKey(
                  {*fetched->wrap, kServerUid, QStringLiteral("recovery"),
                   runTask(crypto.unlockRecoveryPriv(*fetched, QStringLiteral("lantern orbit violet 42"))),
                   keys.ed25519Pub})),
              rotated.newVaultKey);

    runTask(crypto.deleteRecovery());
    EXPECT_EQ(runTask(crypto.fetchRecovery()), std::nullopt);
    runTask(crypto.deleteVault());
    EXPECT_EQ(runTask(crypto.vaultStatus()), std::nullopt);
}

TEST_F(SyncCoreServer, PagesFollowTheServersCursors) {
    makeVault();
    putSessions(
        {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s4"), QStringLiteral("s5")});
    QStringList seen;
    std::optional<QString> cursor;
    std::vector<std::size_t> sizes;
    // Five records with a limit of 2 come as pages of 2, 2, 1 and 0. The cap of 10 ends the loop
    // if an empty page never comes.
    for (int pages = 0; pages < 10; ++pages) {
        const SyncCrypto::RecordPage page = runTask(crypto.getRecords(cursor, 2));
        sizes.push_back(page.records.size());
        for (const SyncEnvelope& e : withCiphertexts(page)) {
            seen << e.sessionId;
            EXPECT_TRUE(e.syncedAt);
            EXPECT_EQ(runTask(crypto.decryptRecord({vaultKey, kServerUid, e})),
                      QStringLiteral(R"({"title":"%1"})").arg(e.sessionId));
        }
        // A cursor comes even with the last records, so the end shows only in an empty page, which
        // repeats the cursor it was asked with.
        ASSERT_TRUE(page.nextCursor);
        if (page.records.empty()) {
            EXPECT_EQ(page.nextCursor, cursor);
            break;
        }
        cursor = page.nextCursor;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1, 0}));
    // Records the server already holds are ignored.
    const SyncCrypto::RecordPage again = runTask(crypto.getRecords(std::nullopt, 2));
    const SyncCrypto::UpsertResult repeated = runTask(crypto.putRecords(withCiphertexts(again)));
    EXPECT_EQ(repeated.accepted, 0);
    EXPECT_EQ(repeated.ignored, 2);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s4"),
                                 QStringLiteral("s5")}));

    // The first request has no cursor; the later ones carry it percent-encoded.
    const auto sent = server.http().requests("GET", QStringLiteral("/sync/records"));
    EXPECT_EQ(sent.first().rawTarget, "/sync/records?limit=2");
    EXPECT_TRUE(sent.at(1).rawTarget.contains("&cursor=pos%2F")) << sent.at(1).rawTarget.constData();
}

TEST_F(SyncCoreServer, OneBadEnvelopeIsSetAsideAndTheRestArrive) {
    makeVault();
    putSessions({QStringLiteral("ok-1"), QStringLiteral("no-ct"), QStringLiteral("huge"), QStringLiteral("text-epoch"),
                 QStringLiteral("ok-2")});
    // The changes are made on the server after an upload that was accepted, so it is the core's
    // check of the incoming page that meets them. Six records are held, five sessions and one raw;
    // two arrive and four are set aside.
    server.tamper(QStringLiteral("no-ct"), FakeSyncServer::Tamper::dropCt);
    server.tamper(QStringLiteral("huge"), FakeSyncServer::Tamper::oversizeCt);
    server.tamper(QStringLiteral("text-epoch"), FakeSyncServer::Tamper::epochAsText);
    server.storeRaw(kServerUid, core::Json{{"unreadable", true}});

    const SyncCrypto::RecordPage page = runTask(crypto.getRecords(std::nullopt, 100), 30000);
    QStringList ids;
    for (const SyncEnvelope& e : page.records) ids << e.sessionId;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("ok-1"), QStringLiteral("ok-2")}));
    ASSERT_EQ(page.rejected.size(), 4u);
    EXPECT_EQ(page.rejected[0].sessionId, QStringLiteral("no-ct"));
    EXPECT_EQ(page.rejected[0].reason, QStringLiteral("ct is missing or not text"));
    EXPECT_EQ(page.rejected[1].sessionId, QStringLiteral("huge"));
    EXPECT_EQ(page.rejected[1].reason, QStringLiteral("ct is over 32 MiB"));
    EXPECT_EQ(page.rejected[2].sessionId, QStringLiteral("text-epoch"));
    // The raw record has no session id to report, but it is still listed, in its place in the
    // page.
    EXPECT_EQ(page.rejected[3].sessionId, std::nullopt);
}

TEST_F(SyncCoreServer, RecordsChangedByTheServerDoNotOpen) {
    makeVault();
    putSessions({QStringLiteral("flipped"), QStringLiteral("edited"), QStringLiteral("relabelled")});
    // Sealed under another vault's key, for the same user and session.
    SyncCrypto::EncryptArgs foreign{runTask(crypto.generateVaultKey()),
                                    kServerUid,
                                    QStringLiteral("foreign"),
                                    QStringLiteral("{}"),
                                    1,
                                    QStringLiteral("2026-03-01T11:00:00.000Z"),
                                    QStringLiteral("dev-b"),
                                    false};
    const SyncEnvelope other = runTask(crypto.encryptRecord(foreign));
    server.storeRaw(kServerUid, core::json::parse(core::json::toText(other)));
    server.tamper(QStringLiteral("flipped"), FakeSyncServer::Tamper::flipCtByte);
    server.tamper(QStringLiteral("edited"), FakeSyncServer::Tamper::changePlainField, QStringLiteral("editedAt"));
    server.tamper(QStringLiteral("relabelled"), FakeSyncServer::Tamper::relabelEpoch);

    const SyncCrypto::RecordPage page = runTask(crypto.getRecords(std::nullopt, 100));
    // All four still have a sound shape, so the page check lets them through and the change is
    // found only on decryption. The editedAt field lies outside the ciphertext, so a change there
    // has to be caught as well.
    ASSERT_EQ(page.records.size(), 4u);
    for (const SyncEnvelope& e : withCiphertexts(page)) {
        SCOPED_TRACE(e.sessionId.toStdString());
        const std::optional<CoreRefusal> refusal = refusalOf(crypto.decryptRecord({vaultKey, kServerUid, e}));
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->name, QStringLiteral("RecordDecryptError"));
    }
}

TEST_F(SyncCoreServer, BrokenAnswersArriveAsTheirFailures) {
    // Status 200 with a body that is not JSON counts as a broken result, not as a refusal: the
    // failure has its own kind and names the call.
    server.answer("GET", QStringLiteral("/sync/records"), FakeResponse::text(200, "<html>busy</html>"));
    const auto unreadable = runtimeFailureOf(crypto.getRecords(std::nullopt, 100));
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->first, SyncRuntimeError::Kind::malformedResult);
    EXPECT_EQ(unreadable->second, QStringLiteral("getRecords"));

    struct Case {
        FakeResponse answer;
        const char* message;
    };
    // The message is the body's error text when there is some. A body that is not JSON, or an
    // empty error, falls back to the status, so the 502 gives "Server error 502."
    const Case cases[] = {
        {FakeResponse::json(500, R"({"error":"The vault store is down."})"), "The vault store is down."},
        {FakeResponse::text(500, "Internal Server Error"), "Server error 500."},
        {FakeResponse::json(502, R"({"error":""})"), "Server error 502."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        server.answer("GET", QStringLiteral("/sync/vault"), c.answer);
        const std::optional<CoreRefusal> refusal = refusalOf(crypto.vaultStatus());
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->name, QStringLiteral("ServerError"));
        EXPECT_EQ(refusal->status, c.answer.status);
        EXPECT_EQ(refusal->message, QString::fromLatin1(c.message));
    }
}

// A page's ciphertexts are read from the page itself as each record is
// taken: escapes and text beyond ASCII come out as the server meant them,
// whichever way the core passed the page on.
TEST_F(SyncCoreServer, CiphertextsAreReadFromThePageAsTheServerMeantThem) {
    // 5002 characters, with the quote and the ü at the very end, so a reader that stops early or
    // miscounts loses them.
    const QString longCt = QString(5000, QLatin1Char('Q')) + QStringLiteral("\"ü");
    // The ct argument is inserted as raw JSON, with its own quotes, so a case can pass a bare 5 as
    // a wrong type. The extra text has to begin with a comma because it follows the last field.
    const auto envelope = [](const char* id, const std::string& ct, const char* extra = "") {
        return std::string(R"({"sessionId":")") + id + R"(","ct":)" + ct +
               R"(,"nonce":"n","keyEpoch":1,"schemaVersion":1,"editedAt":"2026-03-01T10:00:00.000Z",)" +
               R"("editDeviceId":"dev-a")" + extra + "}";
    };
    const std::string escaped = envelope("s-\u00fc\U0001F600", R"("ab\/cd\u0041\u00e9\ud83d\ude00")");
    const std::string plain = envelope("s-2", "\"x\u00e9\U0001F600y\"");
    // The escaped quote is not the end of the text; stopping there would drop the ü.
    const std::string longOne = envelope("s-3", "\"" + std::string(5000, 'Q') + "\\\"\u00fc\"");
    const std::string broken = envelope("s-bad", "5");
    // The extra __proto__ field must neither get the record turned away nor change its ct.
    const std::string proto = envelope("s-4", "\"p\"", R"(,"__proto__":{})");
    struct Case {
        const char* name;
        std::string records;
        QStringList ids;
        QStringList ciphertexts;
        std::size_t rejected;
    };
    const QString first = QStringLiteral("ab/cdA\u00e9\U0001F600");
    const QString second = QStringLiteral("x\u00e9\U0001F600y");
    const Case cases[] = {
        {"passed on as held",
         escaped + "," + plain + "," + longOne,
         {QStringLiteral("s-\u00fc\U0001F600"), QStringLiteral("s-2"), QStringLiteral("s-3")},
         {first, second, longCt},
         0},
        {"a bad record turned away",
         escaped + "," + broken + "," + longOne,
         {QStringLiteral("s-\u00fc\U0001F600"), QStringLiteral("s-3")},
         {first, longCt},
         1},
        {"parsed by the engine",
         plain + "," + proto,
         {QStringLiteral("s-2"), QStringLiteral("s-4")},
         {second, QStringLiteral("p")},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = R"({"records":[)" + c.records + R"(],"nextCursor":"c/2"})";
        server.answer("GET", QStringLiteral("/sync/records"), FakeResponse::json(200, QByteArray::fromStdString(page)));
        SyncCrypto::RecordPage read = runTask(crypto.getRecords(std::nullopt, 100));
        EXPECT_EQ(read.nextCursor, QStringLiteral("c/2"));
        EXPECT_EQ(read.rejected.size(), c.rejected);
        QStringList ids, ciphertexts;
        for (std::size_t i = 0; i < read.records.size(); ++i) {
            ids << read.records[i].sessionId;
            EXPECT_TRUE(read.records[i].ct.isEmpty());
            // Only accepted records are taken, and that must be enough to empty the page's text:
            // in the second case the record turned away does not hold on to it.
            ciphertexts << read.takeCiphertext(i);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(ciphertexts, c.ciphertexts);
        // Let go once the last record's ciphertext is taken.
        EXPECT_TRUE(read.text.isEmpty());
    }
}

TEST_F(SyncCoreServer, ARepeatedCursorIsHandedOnAsTheServerSentIt) {
    makeVault();
    putSessions({QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
    const SyncCrypto::RecordPage first = runTask(crypto.getRecords(std::nullopt, 2));
    server.repeatNextCursor(true);
    const SyncCrypto::RecordPage second = runTask(crypto.getRecords(first.nextCursor, 2));
    EXPECT_EQ(second.records.size(), 1u);
    // The core neither fails on a cursor that does not move nor corrects it, although this page
    // brought a record. Code that loops over pages has to notice it.
    EXPECT_EQ(second.nextCursor, first.nextCursor);
}

TEST(SyncCoreServerHang, AServerThatNeverAnswersEndsAtTheDeadline) {
    FakeSyncServer server;
    server.addAccount(QStringLiteral("tok"), kServerUid);
    server.answer("GET", QStringLiteral("/sync/vault"), FakeResponse::hang());
    SyncRuntime::Options options;
    // The deadline is given when a runtime is built, and the fixture's runtime uses the defaults,
    // so this test builds its own. 300 ms is far below the 10000 ms waited below, so the runtime's
    // deadline is what ends the call.
    options.asyncDeadlineMs = 300;
    SyncCrypto crypto(std::make_shared<SyncRuntime>(nullptr, options));
    account::TokenServerConfig config;
    config.baseURL = server.baseUrl();
    crypto.attach(std::make_shared<server::TokenServerSyncTransport>(
        config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("dev-a")));
    const auto failure = runtimeFailureOf(crypto.vaultStatus(), 10000);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->first, SyncRuntimeError::Kind::evaluationFailed);
    EXPECT_EQ(failure->second, QStringLiteral("vaultStatus timed out"));
    // The server never answered the request, so its connection may still be open; it is closed
    // here before the server goes.
    server.http().closeAllConnections();
}

}  // namespace
