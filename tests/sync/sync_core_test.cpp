// The bundled sync core's cryptography, through its typed front: wraps open
// only for their target and only when signed by their maker, records only
// under their key and with their plain fields unchanged, and the recovery
// entry only with its passphrase.
#include "SyncCoreSupport.h"

#include "support/PrintQString.h"
#include "sync/SyncCrypto.h"

#include <gtest/gtest.h>

using syncing::DeviceKeyMaterial;
using syncing::RecoveryEntry;
using syncing::SyncCrypto;
using syncing::SyncEnvelope;
using syncing::SyncRuntime;
using syncing::VaultWrap;
using synctest::CoreRefusal;
using synctest::flipByte;
using synctest::refusalOf;
using testsupport::runTask;

namespace {

// These ids are plain labels that the tests tie to key sets: kA goes with a, kB with b and kC with
// c. An operation is given the id and the key as separate arguments, so a test can pair one
// device's id with another's key.
const QString kUid = QStringLiteral("user-1");
const QString kA = QStringLiteral("dev-a");
const QString kB = QStringLiteral("dev-b");
const QString kC = QStringLiteral("dev-c");

// GoogleTest builds a new fixture for each test, so the keys made here are not shared between
// tests. The members initialise in declaration order, and the order matters: crypto needs the
// runtime, and the key members call crypto in their own initialisers.
class SyncCoreCrypto : public ::testing::Test {
protected:
    // A wraps the vault key for B.
    VaultWrap wrapForB() {
        // The braces fill the arguments by position: vault key, uid, target id, target's public
        // exchange key, epoch, maker's id, maker's private signing key. Several neighbours share
        // the type QString, so a swapped pair would still compile.
        return runTask(crypto.wrapVaultKey({vaultKey, kUid, kB, b.x25519Pub, 2, kA, a.ed25519Priv}));
    }
    // These keys are the counterparts of those in wrapForB: B's private exchange key opens what
    // was sealed to its public one, and A's public signing key checks the signature. The wrap is
    // taken by value so that a caller can pass an altered copy.
    SyncCrypto::UnwrapArgs unwrapAsB(VaultWrap wrap) { return {std::move(wrap), kUid, kB, b.x25519Priv, a.ed25519Pub}; }
    // The deleted flag is fixed to false here, so a test that wants a deletion passes no payload
    // and then sets the flag itself.
    SyncCrypto::EncryptArgs edit(std::optional<QString> payload) {
        return {vaultKey,
                kUid,
                QStringLiteral("session-1"),
                std::move(payload),
                2,
                QStringLiteral("2026-03-01T10:00:00.000Z"),
                kA,
                false};
    }

    std::shared_ptr<SyncRuntime> runtime = std::make_shared<SyncRuntime>();
    SyncCrypto crypto{runtime};
    DeviceKeyMaterial a = runTask(crypto.generateDeviceKeys());
    DeviceKeyMaterial b = runTask(crypto.generateDeviceKeys());
    DeviceKeyMaterial c = runTask(crypto.generateDeviceKeys());
    QString vaultKey = runTask(crypto.generateVaultKey());
};

TEST_F(SyncCoreCrypto, FreshKeysAreDistinctBase64) {
    EXPECT_NE(a, b);
    // A string that fails strict decoding becomes an empty array, so bad base64 shows up as size 0
    // instead of 32. A failure prints just the length of the encoded text, not the key.
    for (const QString& key : {a.x25519Priv, a.x25519Pub, a.ed25519Priv, a.ed25519Pub, vaultKey})
        EXPECT_EQ(core::base64::decodeStrict(key).value_or(QByteArray()).size(), 32) << key.size();
    // The fixture already made one vault key with the same call, so this second one shows that the
    // answer is newly generated and not a constant.
    EXPECT_NE(vaultKey, runTask(crypto.generateVaultKey()));
}

TEST_F(SyncCoreCrypto, AWrapOpensOnlyForItsTargetSignedByItsMaker) {
    // The untouched wrap has to open first. Without that, the refusals below could come from a
    // wrap that was broken from the start.
    const VaultWrap wrap = wrapForB();
    EXPECT_EQ(wrap.targetDeviceId, kB);
    EXPECT_EQ(wrap.keyEpoch, 2);
    EXPECT_EQ(wrap.wrappedBy, kA);
    EXPECT_EQ(runTask(crypto.unwrapVaultKey(unwrapAsB(wrap))), vaultKey);

    // C signs a wrap that names A as its maker.
    VaultWrap forged = runTask(crypto.wrapVaultKey({vaultKey, kUid, kB, b.x25519Pub, 2, kA, c.ed25519Priv}));

    struct Case {
        const char* what;
        SyncCrypto::UnwrapArgs args;
    };
    // Each case starts again from the good arguments and applies its own change to a copy, so a
    // refusal can be put down to that change. The shared wrap stays as it was.
    const auto changed = [&](auto change) {
        SyncCrypto::UnwrapArgs args = unwrapAsB(wrap);
        change(args);
        return args;
    };
    // The rows cover the opener's key and identity, the uid, and the fields of the wrap, both the
    // readable labels and the encoded bytes. The arguments are built while this array initialises,
    // before the loop runs.
    const Case cases[] = {
        {"another device's key", changed([&](auto& x) { x.myX25519Priv = c.x25519Priv; })},
        {"opened as another device", changed([&](auto& x) {
             // Here both the id and the private key become C's, so C opens the wrap consistently
             // as itself. The row before changes the key alone and still claims to be B.
             x.myDeviceId = kC;
             x.myX25519Priv = c.x25519Priv;
         })},
        {"signed by a third device", unwrapAsB(forged)},
        {"made for another uid", changed([&](auto& x) { x.uid = QStringLiteral("user-2"); })},
        {"relabelled to another epoch", changed([&](auto& x) { x.wrap.keyEpoch = 3; })},
        {"flipped targetDeviceId", changed([&](auto& x) { x.wrap.targetDeviceId = QStringLiteral("dev-bb"); })},
        {"flipped ephPub", changed([&](auto& x) { x.wrap.ephPub = flipByte(x.wrap.ephPub); })},
        {"flipped salt", changed([&](auto& x) { x.wrap.salt = flipByte(x.wrap.salt); })},
        {"flipped nonce", changed([&](auto& x) { x.wrap.nonce = flipByte(x.wrap.nonce); })},
        {"flipped ct", changed([&](auto& x) { x.wrap.ct = flipByte(x.wrap.ct, 3); })},
        {"flipped ct tag", changed([&](auto& x) { x.wrap.ct = flipByte(x.wrap.ct, -1); })},
        {"flipped wrappedBy", changed([&](auto& x) { x.wrap.wrappedBy = QStringLiteral("dev-c"); })},
        {"flipped sig", changed([&](auto& x) { x.wrap.sig = flipByte(x.wrap.sig, 5); })},
    };
    // The loop variable hides the fixture's key set of the same name. The table above, which needs
    // that key set, is already built by now.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty result means no refusal came back. The assertion after it ends the test in that
        // case, because the later checks read through the optional.
        const std::optional<CoreRefusal> refusal = refusalOf(crypto.unwrapVaultKey(c.args));
        ASSERT_TRUE(refusal);
        // Whatever was altered, the error name is the same, so callers can handle a bad wrap in
        // one place.
        EXPECT_EQ(refusal->name, QStringLiteral("WrapError"));
        // The error text must not carry the key, since messages can travel further than the values
        // they describe.
        EXPECT_FALSE(refusal->message.contains(vaultKey));
    }
}

TEST_F(SyncCoreCrypto, RotationWrapsTheNewKeyForEveryTargetAndTheRecoveryEntry) {
    // The result holds two things: the entry, with the public key that rotation wraps for, and the
    // private key, which this test needs to open that wrap.
    const SyncCrypto::CreatedRecovery recovery =
        runTask(crypto.createRecoveryEntry(QStringLiteral("a long recovery phrase")));
    // The 4 is the current epoch, not the new one, so the rotation is expected to answer 4 + 1 = 5
    // and to stamp 5 on each wrap.
    const SyncCrypto::RotationResult rotated = runTask(
        crypto.rotateVaultKey({kUid, 4, {{kB, b.x25519Pub}, {kC, c.x25519Pub}}, recovery.entry, kA, a.ed25519Priv}));
    EXPECT_EQ(rotated.epoch, 5);
    EXPECT_NE(rotated.newVaultKey, vaultKey);
    // Two devices and one recovery entry make three wraps. The size is asserted because the loop
    // below indexes 0 to 2.
    ASSERT_EQ(rotated.wraps.size(), 3u);
    // The two arrays run in parallel and also fix the order of the wraps: the devices as they were
    // passed in, then recovery last. A change to one array needs the same change to the other.
    const QString privs[] = {b.x25519Priv, c.x25519Priv, recovery.recoveryPriv};
    const QString ids[] = {kB, kC, QStringLiteral("recovery")};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(rotated.wraps[i].targetDeviceId, ids[i]);
        EXPECT_EQ(rotated.wraps[i].keyEpoch, 5);
        // A made the rotation, so A's public key verifies the wraps for all three targets, and
        // each must yield the same new key.
        EXPECT_EQ(runTask(crypto.unwrapVaultKey({rotated.wraps[i], kUid, ids[i], privs[i], a.ed25519Pub})),
                  rotated.newVaultKey);
    }
}

TEST_F(SyncCoreCrypto, ARecordOpensOnlyUnchangedUnderItsKey) {
    // The text mixes characters that take two, three and four bytes in UTF-8, and the emoji is a
    // surrogate pair in a QString. A slip in converting between the two encodings would change the
    // payload.
    const QString payload = QStringLiteral(R"({"title":"Plan für Q3 – ✓","segments":[{"t":"😀"}]})");
    const SyncEnvelope sealed = runTask(crypto.encryptRecord(edit(payload)));
    EXPECT_EQ(sealed.sessionId, QStringLiteral("session-1"));
    EXPECT_EQ(sealed.keyEpoch, 2);
    // The schema version is not among the arguments, so this value is set while sealing and the
    // test pins it at 1.
    EXPECT_EQ(sealed.schemaVersion, 1);
    EXPECT_EQ(sealed.editDeviceId, kA);
    // A coarse check that the payload did not pass through as readable JSON.
    EXPECT_FALSE(sealed.ct.contains(QStringLiteral("title")));
    EXPECT_EQ(runTask(crypto.decryptRecord({vaultKey, kUid, sealed})), payload);
    // The second way of opening gives the same text as UTF-8 bytes, and both have to agree on the
    // non-ASCII characters.
    EXPECT_EQ(runTask(crypto.decryptRecordUtf8({vaultKey, kUid, sealed})), payload.toStdString());

    // A deletion seals no payload, and opens as none.
    SyncCrypto::EncryptArgs deletion = edit(std::nullopt);
    // The helper sets this to false, so it has to be switched on before sealing. The flag is bound
    // to the record, as the cases below show.
    deletion.deleted = true;
    const SyncEnvelope tombstone = runTask(crypto.encryptRecord(deletion));
    EXPECT_EQ(tombstone.deleted, true);
    // An empty optional here is a successful answer. A record that cannot be opened ends in a
    // refusal instead, so the two outcomes stay apart.
    EXPECT_EQ(runTask(crypto.decryptRecord({vaultKey, kUid, tombstone})), std::nullopt);
    EXPECT_EQ(runTask(crypto.decryptRecordUtf8({vaultKey, kUid, tombstone})), std::nullopt);

    // A well-formed key that did not seal this record. It takes the place of a key from another
    // epoch.
    const QString otherEpochKey = runTask(crypto.generateVaultKey());
    struct Case {
        const char* what;
        SyncCrypto::DecryptArgs args;
    };
    // As with the wraps, each case changes a fresh copy of arguments that are known to open.
    const auto changed = [&](auto change) {
        SyncCrypto::DecryptArgs args{vaultKey, kUid, sealed};
        change(args);
        return args;
    };
    // The first seven rows leave the ciphertext, nonce and key alone and alter a single plain
    // value, such as editedAt by one second. Their refusal shows that these readable values are
    // tied to the sealed data and cannot be edited beside it.
    const Case cases[] = {
        {"sessionId", changed([](auto& x) { x.envelope.sessionId = QStringLiteral("session-2"); })},
        {"keyEpoch", changed([](auto& x) { x.envelope.keyEpoch = 3; })},
        {"schemaVersion", changed([](auto& x) { x.envelope.schemaVersion = 2; })},
        {"editedAt", changed([](auto& x) { x.envelope.editedAt = QStringLiteral("2026-03-01T10:00:01.000Z"); })},
        {"editDeviceId", changed([](auto& x) { x.envelope.editDeviceId = QStringLiteral("dev-b"); })},
        {"deleted", changed([](auto& x) { x.envelope.deleted = true; })},
        {"uid", changed([](auto& x) { x.uid = QStringLiteral("user-2"); })},
        {"the wrong epoch's key", changed([&](auto& x) { x.vaultKey = otherEpochKey; })},
        {"a flipped byte of ct", changed([](auto& x) { x.envelope.ct = flipByte(x.envelope.ct, 7); })},
        {"a flipped byte of the nonce", changed([](auto& x) { x.envelope.nonce = flipByte(x.envelope.nonce); })},
        {"a deletion relabelled as an edit", SyncCrypto::DecryptArgs{vaultKey, kUid,
                                                                     [&] {
                                                                         // This is the reverse of the "deleted" row: a real
                                                                         // deletion is copied and its flag cleared, so that
                                                                         // it claims to be an edit.
                                                                         SyncEnvelope e = tombstone;
                                                                         e.deleted = false;
                                                                         return e;
                                                                     }()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CoreRefusal> refusal = refusalOf(crypto.decryptRecord(c.args));
        ASSERT_TRUE(refusal);
        // All the rows must end in the same named error, whether a label, the key or the
        // ciphertext was wrong.
        EXPECT_EQ(refusal->name, QStringLiteral("RecordDecryptError"));
    }
}

TEST_F(SyncCoreCrypto, TheRecoveryEntryOpensWithItsPassphraseInEitherNormalForm) {
    // "Crème brûlée à minuit" composed, and decomposed.
    const QString composed = QStringLiteral("Cr\u00e8me br\u00fbl\u00e9e \u00e0 minuit");
    // Four accents are written as separate combining marks, so this string has 25 code units where
    // the composed one has 21. The two look alike but differ byte for byte, and would derive
    // different keys without normalisation.
    const QString decomposed = QStringLiteral("Cre\u0300me bru\u0302le\u0301e a\u0300 minuit");
    const SyncCrypto::CreatedRecovery created = runTask(crypto.createRecoveryEntry(composed));
    // The entry stores the parameters it was derived with, and they are read back when unlocking,
    // so the test pins the values given to new entries.
    const RecoveryEntry::ArgonParams params{3, 65536, 1, 32};
    EXPECT_EQ(created.entry.encPriv.argonParams, params);
    // A salt that is not valid base64 would count as 0 bytes here.
    EXPECT_EQ(core::base64::decodeStrict(created.entry.encPriv.salt).value_or(QByteArray()).size(), 16);
    // Creating the entry does not wrap the vault key. That is a separate step, done with
    // wrapToRecovery further down.
    EXPECT_EQ(created.entry.wrap, std::nullopt);

    EXPECT_EQ(runTask(crypto.unlockRecoveryPriv(created.entry, composed)), created.recoveryPriv);
    EXPECT_EQ(runTask(crypto.unlockRecoveryPriv(created.entry, decomposed)), created.recoveryPriv);

    // Normalising joins two spellings of the same accented letter but does not strip accents, so
    // the plain letters remain a different passphrase.
    const std::optional<CoreRefusal> wrong =
        refusalOf(crypto.unlockRecoveryPriv(created.entry, QStringLiteral("Creme brulee a minuit")));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->name, QStringLiteral("RecoveryPassphraseError"));
    EXPECT_EQ(wrong->message, QStringLiteral("That recovery passphrase isn't right."));

    // The recovery wrap opens under "recovery" with the unlocked key.
    const VaultWrap toRecovery =
        runTask(crypto.wrapToRecovery({vaultKey, kUid, created.entry.recoveryPub, 1, kA, a.ed25519Priv}));
    // The caller does not pass a target id to wrapToRecovery, so the fixed name comes from the
    // operation. Opening the wrap has to use that same name as the device id.
    EXPECT_EQ(toRecovery.targetDeviceId, QStringLiteral("recovery"));
    EXPECT_EQ(runTask(crypto.unwrapVaultKey(
                  {toRecovery, kUid, QStringLiteral("recovery"), created.recoveryPriv, a.ed25519Pub})),
              vaultKey);
}

TEST_F(SyncCoreCrypto, ARecoveryEntryAskingForTooMuchWorkIsRefusedBeforeDeriving) {
    // The passphrase is right in each case below, so a refusal can come just from the parameters
    // that are swapped in.
    const SyncCrypto::CreatedRecovery created =
        runTask(crypto.createRecoveryEntry(QStringLiteral("a long recovery phrase")));
    struct Case {
        RecoveryEntry::ArgonParams params;
    };
    // New entries use 3, 65536, 1, 32. Each of the first five rows moves one of these values, for
    // example 3 to 5, and the last value is tried both below and above 32.
    const Case cases[] = {
        {{5, 65536, 1, 32}},
        {{3, 262145, 1, 32}},
        {{3, 65536, 5, 32}},
        {{3, 65536, 1, 16}},
        {{3, 65536, 1, 64}},
        // Far beyond: refused at once rather than after minutes of work.
        {{1000000, 4194304, 255, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.params.t << " " << c.params.m << " " << c.params.p << " "
                                        << c.params.dkLen);
        // A copy is altered on each pass, so the entry that was created stays valid.
        RecoveryEntry entry = created.entry;
        entry.encPriv.argonParams = c.params;
        const std::optional<CoreRefusal> refusal =
            refusalOf(crypto.unlockRecoveryPriv(entry, QStringLiteral("a long recovery phrase")), 5000);
        ASSERT_TRUE(refusal);
        // The exact text tells this refusal apart from the one for a wrong passphrase, which has a
        // different message.
        EXPECT_EQ(refusal->message, QStringLiteral("This recovery entry asks for more work than Quillmere allows."));
    }
}

TEST_F(SyncCoreCrypto, PassphrasesAreJudgedByLengthAndCommonness) {
    struct Case {
        QString passphrase;
        bool ok;
        // Null for an accepted passphrase, which must come back without a reason.
        const char* reason;
    };
    // Length is judged first, then commonness. "elevenchars" has 11 characters and fails, while
    // "twelve chars" has exactly 12 and passes. "password1234" also has 12, so it gets past the
    // length rule and fails on the second. The accented row has 14 code points as typed and 11
    // once composed.
    const Case cases[] = {
        {QStringLiteral(""), false, "Use at least 12 characters."},
        {QStringLiteral("elevenchars"), false, "Use at least 12 characters."},
        {QStringLiteral("twelve chars"), true, nullptr},
        // Eleven code points, though twenty-two UTF-16 units.
        {QStringLiteral("😀😀😀😀😀😀😀😀😀😀🙂"), false, "Use at least 12 characters."},
        // Eleven after NFC: the accents compose.
        {QStringLiteral("Cre\u0300me bru\u0302le\u0301"), false, "Use at least 12 characters."},
        {QStringLiteral("aaaaaaaaaaaaaaaa"), false, "That passphrase is too common."},
        {QStringLiteral("😀😀😀😀😀😀😀😀😀😀😀😀"), false, "That passphrase is too common."},
        {QStringLiteral("password1234"), false, "That passphrase is too common."},
        {QStringLiteral("Password1234"), false, "That passphrase is too common."},
        {QStringLiteral("correct horse battery staple"), false, "That passphrase is too common."},
        {QStringLiteral("lantern orbit violet 42"), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase.toStdString());
        // A rejected passphrase is a normal answer with ok set to false, so the task finishes here
        // without an error.
        const SyncCrypto::PassphraseVerdict verdict = runTask(crypto.checkPassphrase(c.passphrase));
        EXPECT_EQ(verdict.ok, c.ok);
        // Null becomes an absent reason and not an empty string, because the comparison treats
        // those two as different.
        EXPECT_EQ(verdict.reason, c.reason ? std::optional<QString>(QString::fromUtf8(c.reason)) : std::nullopt);
    }
}

TEST_F(SyncCoreCrypto, IncomingWinsIsOneDeterministicRuleForBothSides) {
    using Candidate = SyncCrypto::MergeCandidate;
    // Inside this test the name hides the fixture's helper of the same name and builds a merge
    // candidate instead of encryption arguments.
    const auto edit = [](const char* at, const char* device) {
        return Candidate{QString::fromLatin1(at), QString::fromLatin1(device), false};
    };
    const auto deletion = [](const char* at, const char* device) {
        return Candidate{QString::fromLatin1(at), QString::fromLatin1(device), true};
    };
    struct Case {
        const char* what;
        Candidate incoming;
        std::optional<Candidate> stored;
        bool wins;
    };
    // The later instant wins. On a tie a deletion beats an edit, then the greater device id wins,
    // and if all are equal the stored version stays. For example, 11:00:01 at +01:00 is 10:00:01Z,
    // one second after the stored 10:00:00Z, so it wins although device "a" sorts before "z". Ids
    // compare by character code, so "dev-a" beats "dev-B". Month 13 does not parse and ranks
    // before even the 1970 stamp.
    const Case cases[] = {
        {"later wins", edit("2026-03-01T10:00:01.000Z", "a"), edit("2026-03-01T10:00:00.000Z", "z"), true},
        {"earlier loses", edit("2026-03-01T09:59:59.999Z", "z"), edit("2026-03-01T10:00:00.000Z", "a"), false},
        {"an offset is read as its instant", edit("2026-03-01T11:00:01.000+01:00", "a"),
         edit("2026-03-01T10:00:00.000Z", "z"), true},
        {"equal instants: the deletion wins", deletion("2026-03-01T10:00:00.000Z", "a"),
         edit("2026-03-01T10:00:00.000Z", "z"), true},
        {"equal instants: the edit loses to a deletion", edit("2026-03-01T10:00:00.000Z", "z"),
         deletion("2026-03-01T10:00:00.000Z", "a"), false},
        {"equal instants: the greater device", edit("2026-03-01T10:00:00.000Z", "dev-b"),
         edit("2026-03-01T10:00:00.000Z", "dev-a"), true},
        {"equal instants: the smaller device", edit("2026-03-01T10:00:00.000Z", "dev-a"),
         edit("2026-03-01T10:00:00.000Z", "dev-b"), false},
        {"plain text order: upper case first", edit("2026-03-01T10:00:00.000Z", "dev-a"),
         edit("2026-03-01T10:00:00.000Z", "dev-B"), true},
        {"identical", edit("2026-03-01T10:00:00.000Z", "dev-a"), edit("2026-03-01T10:00:00.000Z", "dev-a"), false},
        {"no stored version", edit("not a stamp", "a"), std::nullopt, true},
        {"an unparsable stamp is the earliest", edit("yesterday", "z"), edit("1970-01-01T00:00:00.000Z", "a"), false},
        {"against an unparsable stamp", edit("1970-01-01T00:00:00.000Z", "a"), edit("2026-13-01T00:00:00Z", "z"), true},
        {"two unparsable stamps: the device decides", edit("", "b"), edit("garbage", "a"), true},
        {"no fraction equals three zero digits", edit("2026-03-01T10:00:00Z", "a"),
         edit("2026-03-01T10:00:00.000Z", "a"), false},
        {"no fraction, same instant: the device decides", edit("2026-03-01T10:00:00Z", "b"),
         edit("2026-03-01T10:00:00.000Z", "a"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runTask(crypto.incomingWins(c.incoming, c.stored)), c.wins);
        // Antisymmetric: the other side decides the other way, unless the two are the same.
        if (c.stored && std::string_view(c.what) != "identical" &&
            std::string_view(c.what) != "no fraction equals three zero digits") {
            // With the roles swapped the answer must flip, or two devices holding the same pair
            // would keep different versions. The two rows left out compare equal in instant, flag
            // and device, so the stored side stays both ways. They are recognised by their label,
            // so renaming one means changing the condition too.
            EXPECT_EQ(runTask(crypto.incomingWins(*c.stored, c.incoming)), !c.wins);
        }
    }
}

}  // namespace
