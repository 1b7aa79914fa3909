// The typed front of the sync core against a recording core: the JSON every
// operation hands over, and how every answer is read.
#include "SyncCoreSupport.h"

#include "support/PrintQString.h"
#include "sync/SyncCrypto.h"

#include <gtest/gtest.h>

using syncing::RecoveryEntry;
using syncing::SyncCrypto;
using syncing::SyncEnvelope;
using syncing::SyncRuntime;
using syncing::SyncRuntimeError;
using syncing::VaultWrap;
using synctest::refusalOf;
using synctest::runtimeFailureOf;
using synctest::SyncScriptSet;
using testsupport::runTask;

namespace {

// Records each operation's argument and answers what a test set for it
// ({"ok": null} otherwise). "set" and "seen" are the test's own operations.
const QString kRecordingCore = QStringLiteral(R"JS(
var seen = {}, answers = {};
function answer(op, a) {
    seen[op] = a;
    return answers.hasOwnProperty(op) ? answers[op] : JSON.stringify({ ok: null });
}
var __qlmSync = {
    call: function (op, json, attached) {
        var a = JSON.parse(json);
        if (attached !== undefined) a.attached = attached;
        if (op === 'set') { answers[a.op] = a.text; return '{"ok":true}'; }
        if (op === 'seen') return JSON.stringify({ ok: seen.hasOwnProperty(a.op) ? seen[a.op] : 'nothing' });
        return answer(op, a);
    },
    callAsync: function (op, json) { return Promise.resolve(answer(op, JSON.parse(json))); }
};
)JS");

// Short readable words serve as values because the recording core does no cryptography. The last
// member is left empty, and kWrapJson has no key for it, so an empty optional has to be dropped
// from the JSON and not sent as null.
VaultWrap sampleWrap() {
    return VaultWrap{QStringLiteral("dev-b"), QStringLiteral("eph"), QStringLiteral("salt"),
                     QStringLiteral("n"),     QStringLiteral("ct"),  2,
                     QStringLiteral("dev-a"), QStringLiteral("sig"), std::nullopt};
}
// The expected JSON for sampleWrap. The two have to be changed together.
const core::Json kWrapJson = {
    {"targetDeviceId", "dev-b"}, {"ephPub", "eph"}, {"salt", "salt"}, {"nonce", "n"}, {"ct", "ct"}, {"keyEpoch", 2},
    {"wrappedBy", "dev-a"},      {"sig", "sig"}};

// The optional wrap of the entry is not set, and kEntryJson accordingly has no key for it.
RecoveryEntry sampleEntry() {
    RecoveryEntry e;
    e.recoveryPub = QStringLiteral("rpub");
    // Filled by position as salt, parameters, nonce and ciphertext. The three texts differ, so two
    // swapped fields would show in the comparison.
    e.encPriv = {QStringLiteral("s"), {3, 65536, 1, 32}, QStringLiteral("n"), QStringLiteral("c")};
    return e;
}
const core::Json kEntryJson = {
    {"recoveryPub", "rpub"},
    {"encPriv",
     {{"salt", "s"}, {"argonParams", {{"t", 3}, {"m", 65536}, {"p", 1}, {"dkLen", 32}}}, {"nonce", "n"}, {"ct", "c"}}}};

// The deleted flag is left untouched, and kEnvelopeJson has no such key. An envelope without the
// flag must therefore be sent without it.
SyncEnvelope sampleEnvelope() {
    SyncEnvelope e;
    e.sessionId = QStringLiteral("s1");
    e.ct = QStringLiteral("ct");
    e.nonce = QStringLiteral("n");
    e.keyEpoch = 1;
    e.schemaVersion = 1;
    e.editedAt = QStringLiteral("2026-03-01T10:00:00.000Z");
    e.editDeviceId = QStringLiteral("dev-a");
    return e;
}
const core::Json kEnvelopeJson = {{"sessionId", "s1"},      {"ct", "ct"},
                                  {"nonce", "n"},           {"keyEpoch", 1},
                                  {"schemaVersion", 1},     {"editedAt", "2026-03-01T10:00:00.000Z"},
                                  {"editDeviceId", "dev-a"}};

// The fixture runs the real runtime and front on a script that records instead of encrypting.
// Tests talk to that script in two ways: through crypto for the operation under test, and directly
// through the runtime to set an answer or read back an argument. Both share one runtime, so they
// reach the same recorded state.
class SyncCryptoShapes : public ::testing::Test {
protected:
    // What the core last received for `op`.
    core::Json seen(const char* op) { return runTask(runtime->call(QStringLiteral("seen"), core::Json{{"op", op}})); }
    // The text is the complete raw answer, including its "ok" or "error" wrapper, so a test can
    // also supply a malformed one. It stays in force for that operation until it is set again.
    void answerWith(const char* op, const std::string& text) {
        runTask(runtime->call(QStringLiteral("set"), core::Json{{"op", op}, {"text", text}}));
    }

    // Declared before the runtime, whose options come from it, and so destroyed after it.
    SyncScriptSet scripts{kRecordingCore, QStringLiteral("")};
    std::shared_ptr<SyncRuntime> runtime = std::make_shared<SyncRuntime>(nullptr, scripts.options());
    SyncCrypto crypto{runtime};
};

// Runs an operation whose answer the test does not look at.
template <class Task>
void runIgnoring(Task&& task) {
    // An operation that needs a value fails on the null answer, but by then the core has already
    // stored its argument. A call that did not reach the core is still noticed, because seen then
    // gives "nothing" or an older argument.
    try {
        runTask(std::forward<Task>(task));
    } catch (const std::exception&) {
        // The recording core answers null; only the argument matters here.
    }
}

TEST_F(SyncCryptoShapes, EveryOperationSendsItsArgumentRecord) {
    runTask(runtime->start());
    const SyncCrypto::MergeCandidate edit{QStringLiteral("2026-03-01T10:00:00.000Z"), QStringLiteral("dev-a"), false};
    // A merge candidate sends its deleted flag even when it is false, unlike the sample envelope.
    const core::Json editJson = {
        {"editedAt", "2026-03-01T10:00:00.000Z"}, {"editDeviceId", "dev-a"}, {"deleted", false}};
    // The op text is used both as the label and to look up the recorded argument, so it must match
    // the name the front sends.
    struct Case {
        const char* op;
        std::function<void()> run;
        core::Json expected;
    };
    // Whole objects are compared, so an extra, missing or renamed member fails the case.
    // Operations without arguments must still send an empty object.
    const Case cases[] = {
        {"generateDeviceKeys", [&] { runIgnoring(crypto.generateDeviceKeys()); }, core::Json::object()},
        {"generateVaultKey", [&] { runIgnoring(crypto.generateVaultKey()); }, core::Json::object()},
        {"wrapVaultKey",
         [&] {
             // Each text is different, so two arguments passed in the wrong order would land under
             // the wrong key and be seen.
             runIgnoring(
                 crypto.wrapVaultKey({QStringLiteral("vk"), QStringLiteral("u1"), QStringLiteral("dev-b"),
                                      QStringLiteral("xpub"), 2, QStringLiteral("dev-a"), QStringLiteral("epriv")}));
         },
         {{"vaultKey", "vk"},
          {"uid", "u1"},
          {"targetDeviceId", "dev-b"},
          {"targetX25519Pub", "xpub"},
          {"keyEpoch", 2},
          {"wrappedBy", "dev-a"},
          {"wrapperEd25519Priv", "epriv"}}},
        {"unwrapVaultKey",
         [&] {
             // The wrap has to arrive as a nested object under "wrap", not as a string of JSON.
             runIgnoring(crypto.unwrapVaultKey({sampleWrap(), QStringLiteral("u1"), QStringLiteral("dev-b"),
                                                QStringLiteral("xpriv"), QStringLiteral("epub")}));
         },
         {{"wrap", kWrapJson},
          {"uid", "u1"},
          {"myDeviceId", "dev-b"},
          {"myX25519Priv", "xpriv"},
          {"wrapperEd25519Pub", "epub"}}},
        // A deletion carries its payload as null.
        {"encryptRecord",
         [&] {
             // The recording core adds an "attached" member when something is passed beside the
             // record. The expected object has none, so a deletion must attach nothing.
             runIgnoring(
                 crypto.encryptRecord({QStringLiteral("vk"), QStringLiteral("u1"), QStringLiteral("s1"), std::nullopt,
                                       3, QStringLiteral("2026-03-01T10:00:00.000Z"), QStringLiteral("dev-a"), true}));
         },
         {{"vaultKey", "vk"},
          {"uid", "u1"},
          {"sessionId", "s1"},
          {"payloadJson", nullptr},
          {"keyEpoch", 3},
          {"editedAt", "2026-03-01T10:00:00.000Z"},
          {"editDeviceId", "dev-a"},
          {"deleted", true}}},
        {"decryptRecord",
         [&] {
             // The envelope goes nested and complete, since opening a record depends on its plain
             // fields as well as on the ciphertext.
             runIgnoring(crypto.decryptRecord({QStringLiteral("vk"), QStringLiteral("u1"), sampleEnvelope()}));
         },
         {{"vaultKey", "vk"}, {"uid", "u1"}, {"envelope", kEnvelopeJson}}},
        // A session held nowhere locally has no "stored".
        {"incomingWins", [&] { runIgnoring(crypto.incomingWins(edit, std::nullopt)); }, {{"incoming", editJson}}},
        {"checkPassphrase",
         [&] { runIgnoring(crypto.checkPassphrase(QStringLiteral("pässphrase"))); },
         {{"passphrase", "pässphrase"}}},
        {"createRecoveryEntry",
         [&] { runIgnoring(crypto.createRecoveryEntry(QStringLiteral("pp"))); },
         {{"passphrase", "pp"}}},
        {"unlockRecoveryPriv",
         [&] { runIgnoring(crypto.unlockRecoveryPriv(sampleEntry(), QStringLiteral("pp"))); },
         {{"entry", kEntryJson}, {"passphrase", "pp"}}},
        {"wrapToRecovery",
         [&] {
             // No target id is sent here, only the recovery public key in its place.
             runIgnoring(crypto.wrapToRecovery({QStringLiteral("vk"), QStringLiteral("u1"), QStringLiteral("rpub"), 1,
                                                QStringLiteral("dev-a"), QStringLiteral("epriv")}));
         },
         {{"vaultKey", "vk"},
          {"uid", "u1"},
          {"recoveryPub", "rpub"},
          {"keyEpoch", 1},
          {"wrappedBy", "dev-a"},
          {"wrapperEd25519Priv", "epriv"}}},
        // Without a recovery entry, no "recovery".
        {"rotateVaultKey",
         [&] {
             // The device pair, given by position, has to come out as an object with named members
             // inside a list.
             runIgnoring(crypto.rotateVaultKey({QStringLiteral("u1"),
                                                4,
                                                {{QStringLiteral("dev-b"), QStringLiteral("xb")}},
                                                std::nullopt,
                                                QStringLiteral("dev-a"),
                                                QStringLiteral("epriv")}));
         },
         {{"uid", "u1"},
          {"currentEpoch", 4},
          {"remainingDevices", {{{"deviceId", "dev-b"}, {"x25519Pub", "xb"}}}},
          {"rotatedBy", "dev-a"},
          {"rotatorEd25519Priv", "epriv"}}},
        {"vaultStatus", [&] { runIgnoring(crypto.vaultStatus()); }, core::Json::object()},
        // Without a passphrase, no "recovery".
        {"initVault",
         [&] {
             // The empty middle argument is left out of the JSON altogether, while encryptRecord
             // sends its missing payload as an explicit null.
             runIgnoring(crypto.initVault({1, std::nullopt, sampleWrap()}));
         },
         {{"epoch", 1}, {"deviceWrap", kWrapJson}}},
        {"uploadWrap", [&] { runIgnoring(crypto.uploadWrap(sampleWrap())); }, {{"wrap", kWrapJson}}},
        {"myWrap", [&] { runIgnoring(crypto.myWrap()); }, core::Json::object()},
        {"fetchRecovery", [&] { runIgnoring(crypto.fetchRecovery()); }, core::Json::object()},
        {"setRecovery",
         [&] { runIgnoring(crypto.setRecovery(sampleEntry(), true)); },
         {{"recovery", kEntryJson}, {"replace", true}}},
        {"deleteRecovery", [&] { runIgnoring(crypto.deleteRecovery()); }, core::Json::object()},
        {"deleteVault", [&] { runIgnoring(crypto.deleteVault()); }, core::Json::object()},
        {"rotate",
         [&] { runIgnoring(crypto.rotate(5, {sampleWrap()})); },
         {{"epoch", 5}, {"wraps", core::Json::array({kWrapJson})}}},
        {"putRecords",
         [&] { runIgnoring(crypto.putRecords({sampleEnvelope()})); },
         {{"records", core::Json::array({kEnvelopeJson})}}},
        // The first page: no "cursor".
        {"getRecords", [&] { runIgnoring(crypto.getRecords(std::nullopt, 100)); }, {{"limit", 100}}},
    };
    // All cases share one core. Each operation appears once in the table, so what is read back
    // belongs to the case that just ran.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        c.run();
        EXPECT_EQ(seen(c.op), c.expected);
    }

    // The optional members, when there.
    runIgnoring(crypto.incomingWins(edit, edit));
    // The core keeps just the last argument per operation, so this reads the second call and not
    // the one from the table.
    EXPECT_EQ(seen("incomingWins"), core::Json({{"incoming", editJson}, {"stored", editJson}}));
    // The slash in the cursor has to arrive unchanged, because a cursor is handed back as it was
    // received.
    runIgnoring(crypto.getRecords(QStringLiteral("c/1"), 100));
    EXPECT_EQ(seen("getRecords"), core::Json({{"cursor", "c/1"}, {"limit", 100}}));
    // The same call as in the table but with an entry, which now has to appear under "recovery".
    runIgnoring(crypto.initVault({1, sampleEntry(), sampleWrap()}));
    EXPECT_EQ(seen("initVault"), core::Json({{"epoch", 1}, {"recovery", kEntryJson}, {"deviceWrap", kWrapJson}}));
    runIgnoring(crypto.encryptRecord({QStringLiteral("vk"), QStringLiteral("u1"), QStringLiteral("s1"),
                                      QStringLiteral(R"({"title":"Ä"})"), 3, QStringLiteral("t"),
                                      QStringLiteral("dev-a"), false}));
    // The payload goes beside the record, as it is, and not inside it.
    const core::Json sealed = seen("encryptRecord");
    // The record shows null for edits and deletions alike. What marks an edit is the text attached
    // beside it.
    EXPECT_EQ(sealed["payloadJson"], nullptr);
    // The payload arrives as the same string, not parsed into an object, and the non-ASCII letter
    // is intact.
    EXPECT_EQ(sealed["attached"], R"({"title":"Ä"})");
}

// No explicit start is needed here, because the first operation starts the core before any answer
// is set. The answers set later build on each other within this one test, each replacing the last
// one for its operation.
TEST_F(SyncCryptoShapes, NullIsNoneOnlyWhereTheValueIsOptionalOrIgnored) {
    // Null: none for the three optional rows.
    EXPECT_EQ(runTask(crypto.vaultStatus()), std::nullopt);
    // Nothing has been set for these operations yet, so the core gives its default null answer.
    EXPECT_EQ(runTask(crypto.myWrap()), std::nullopt);
    EXPECT_EQ(runTask(crypto.fetchRecovery()), std::nullopt);
    // The six ignored rows take null, true or anything else.
    for (const char* text : {R"({"ok":null})", R"({"ok":true})", R"({"ok":{"x":[1]}})"}) {
        SCOPED_TRACE(text);
        // The answers are set again for each text, so the six calls below all meet the same form
        // of answer in one pass.
        for (const char* op : {"initVault", "uploadWrap", "setRecovery", "deleteRecovery", "deleteVault", "rotate"})
            answerWith(op, text);
        EXPECT_NO_THROW(runTask(crypto.initVault({1, std::nullopt, sampleWrap()})));
        EXPECT_NO_THROW(runTask(crypto.uploadWrap(sampleWrap())));
        EXPECT_NO_THROW(runTask(crypto.setRecovery(sampleEntry(), false)));
        EXPECT_NO_THROW(runTask(crypto.deleteRecovery()));
        EXPECT_NO_THROW(runTask(crypto.deleteVault()));
        // An empty list of wraps is fine here, as the recording core does not judge its arguments.
        EXPECT_NO_THROW(runTask(crypto.rotate(2, {})));
    }

    // Unreadable answers name their operation.
    struct Case {
        const char* op;
        std::string answer;
        // Gives the kind of failure together with the operation it names. It is empty when nothing
        // failed, which then does not match the expected pair.
        std::function<std::optional<std::pair<SyncRuntimeError::Kind, QString>>()> run;
    };
    // Each answer breaks its shape in another way: null where a text is required, neither "ok" nor
    // "error", a number for a key, a status without its pendingDevices, a text in place of a page,
    // and an object in place of a yes or no. The deleteVault row shows that an ignored value still
    // needs a proper wrapper.
    const Case cases[] = {
        {"wrapVaultKey", R"({"ok":null})", [&] { return runtimeFailureOf(crypto.wrapVaultKey({})); }},
        {"deleteVault", R"({})", [&] { return runtimeFailureOf(crypto.deleteVault()); }},
        {"generateVaultKey", R"({"ok":{"vaultKey":7}})", [&] { return runtimeFailureOf(crypto.generateVaultKey()); }},
        {"vaultStatus", R"({"ok":{"exists":true,"currentEpoch":1,"myWrapPresent":true}})",
         [&] { return runtimeFailureOf(crypto.vaultStatus()); }},
        {"getRecords", R"({"ok":"<html>"})", [&] { return runtimeFailureOf(crypto.getRecords(std::nullopt, 100)); }},
        {"incomingWins", R"({"ok":{}})",
         [&] {
             // The empty braces stand for no stored version.
             return runtimeFailureOf(crypto.incomingWins({QStringLiteral("t"), QStringLiteral("d"), false}, {}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        answerWith(c.op, c.answer);
        // Comparing the pair checks the kind and the name at once, so an error that blames another
        // operation fails too.
        EXPECT_EQ(c.run(), std::make_pair(SyncRuntimeError::Kind::malformedResult, QString::fromLatin1(c.op)));
    }

    // Absent optional members decode.
    answerWith("vaultStatus",
               R"({"ok":{"exists":true,"currentEpoch":2,"myWrapPresent":false,"pendingDevices":["d"]}})");
    const auto status = runTask(crypto.vaultStatus());
    ASSERT_TRUE(status);
    // A missing flag stays unknown and is not read as false, so a caller can tell "not reported"
    // from "not configured".
    EXPECT_EQ(status->recoveryConfigured, std::nullopt);
    // This list is the member missing from the failing status above, which shows that it is
    // required while recoveryConfigured is not.
    EXPECT_EQ(status->pendingDevices, std::vector<QString>{QStringLiteral("d")});
    answerWith("decryptRecord", R"({"ok":{}})");
    // An answer without a payload is how a deletion opens, so it decodes as none. The empty
    // arguments do not matter to the recording core.
    EXPECT_EQ(runTask(crypto.decryptRecord({})), std::nullopt);
    answerWith("getRecords", R"({"ok":{"records":[]}})");
    // The two missing members decode differently: no cursor means there is no next page to ask
    // for, and a missing rejected list becomes an empty one.
    const SyncCrypto::RecordPage page = runTask(crypto.getRecords(std::nullopt, 100));
    EXPECT_EQ(page.nextCursor, std::nullopt);
    EXPECT_TRUE(page.rejected.empty());
}

TEST_F(SyncCryptoShapes, ErrorAnswersKeepTheirStatusOnlyOnTheServerRows) {
    // answerWith goes straight to the runtime, before any operation of crypto could have started
    // it, so the start has to be made here.
    runTask(runtime->start());
    // Both operations get this same text, so any difference in what comes back is due to the
    // operation and not to the answer.
    const std::string refusal = R"({"error":"gone","status":404})";
    answerWith("myWrap", refusal);
    answerWith("generateVaultKey", refusal);
    const auto async = refusalOf(crypto.myWrap());
    ASSERT_TRUE(async);
    // The answer carries no name, so this is the default that the front fills in.
    EXPECT_EQ(async->name, QStringLiteral("Error"));
    EXPECT_EQ(async->message, QStringLiteral("gone"));
    // The status survives here, which lets a caller tell a 404 from other server refusals.
    EXPECT_EQ(async->status, 404);
    const auto sync = refusalOf(crypto.generateVaultKey());
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->message, QStringLiteral("gone"));
    // The same 404 is dropped for an operation that does not ask the server, where a status would
    // have no meaning. The message is kept in both cases.
    EXPECT_EQ(sync->status, std::nullopt);
}

// One SyncCrypto and one runtime are used throughout, so the test shows that a failed start leaves
// both usable.
TEST(SyncCryptoStart, StartsOnceAndRetriesAFailedStart) {
    SyncScriptSet scripts{QString(), QStringLiteral("")};  // no core yet
    auto runtime = std::make_shared<SyncRuntime>(nullptr, scripts.options());
    SyncCrypto crypto(runtime);
    EXPECT_FALSE(crypto.started());
    // The first operation triggers the start, so the missing script surfaces as the failure of
    // that operation.
    const auto failure = runtimeFailureOf(crypto.generateVaultKey());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->first, SyncRuntimeError::Kind::resourceMissing);
    // A failed start must not count as started, or the next operation would skip the start and
    // call a core that is not loaded.
    EXPECT_FALSE(crypto.started());

    // The script appears only after the failure, so the operation that follows can succeed just by
    // trying the start again.
    scripts.write(QStringLiteral("sync-core.js"), kRecordingCore);
    // The recording core has no answer set for this operation and gives null, which reads as no
    // wrap.
    EXPECT_EQ(runTask(crypto.myWrap()), std::nullopt);
    EXPECT_TRUE(crypto.started());
    // Later operations reach the same loaded core.
    runTask(crypto.deleteVault());
    // The recorded argument lives in the script's own variables. Had deleteVault loaded the core
    // again, they would be empty and this would give "nothing" instead of the empty object.
    EXPECT_EQ(runTask(runtime->call(QStringLiteral("seen"), core::Json{{"op", "myWrap"}})), core::Json::object());
}

}  // namespace
