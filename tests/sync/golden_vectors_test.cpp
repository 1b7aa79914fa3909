// Stored formats made once by the sync core, with fixed keys: devices in the
// field hold wraps, records and recovery entries like these, so every later
// core must still open them. The record and the wrap's signature are also
// checked here with libsodium alone, as docs/sync-protocol.md lays them out.
#include "SyncTestSupport.h"

#include "core/Base64.h"
#include "core/JsonFields.h"
#include "support/PrintQString.h"
#include "sync/SyncCrypto.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sodium.h>

using syncing::RecoveryEntry;
using syncing::SyncCrypto;
using syncing::SyncEnvelope;
using syncing::SyncRuntime;
using syncing::VaultWrap;
using testsupport::runTask;

namespace {

// Each test gets its own fixture object, so the vectors are parsed afresh for each one. Tests
// reach a stored value by its key in three ways: as plain text, as one of the sync types, or as
// bytes for libsodium. A stored value is then opened and compared with another entry of the same
// file, so nothing here depends on newly made keys or nonces.
class GoldenVectors : public ::testing::Test {
protected:
    // A file that cannot be opened gives a JSON null rather than a failure here. That is why both
    // tests begin by asserting is_object(): at() on a null would throw instead of pointing at the
    // absent vectors.
    static core::Json loadVectors() {
        QFile file(QStringLiteral(QUILLMERE_TEST_DIR "/fixtures/golden-vectors.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return core::json::parse(file.readAll());
    }
    QString text(const char* key) const { return core::toQString(vectors.at(key).get<std::string>()); }
    template <class T>
    T record(const char* key) const {
        // The entry is written out as text and read back, so it goes through the text reader for T
        // and not through a conversion made for this test.
        return core::json::fromText<T>(core::json::dumpCompact(vectors.at(key)));
    }
    // Text that decodeStrict refuses becomes an empty array. The size checks on key, nonce and
    // signature then stop the test before libsodium reads fixed lengths from those buffers.
    static QByteArray bytes(const QString& base64) { return core::base64::decodeStrict(base64).value_or(QByteArray()); }
    static const unsigned char* uchars(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

    core::Json vectors = loadVectors();
    // Must stay above crypto: members are initialised in the order they are declared, and crypto
    // is built from this pointer.
    std::shared_ptr<SyncRuntime> runtime = std::make_shared<SyncRuntime>();
    SyncCrypto crypto{runtime};
};

TEST_F(GoldenVectors, TheStoredWrapRecordAndRecoveryEntryStillOpen) {
    ASSERT_TRUE(vectors.is_object());
    const VaultWrap wrap = record<VaultWrap>("wrap");
    EXPECT_EQ(runTask(crypto.unwrapVaultKey(
                  {wrap, text("uid"), text("targetDeviceId"), text("targetX25519Priv"), text("makerEd25519Pub")})),
              text("vaultKey"));

    EXPECT_EQ(runTask(crypto.decryptRecord({text("vaultKey"), text("uid"), record<SyncEnvelope>("envelope")})),
              text("payloadJson"));
    // A deletion is sealed as well, but it opens to no payload at all, which is different from an
    // empty text.
    EXPECT_EQ(runTask(crypto.decryptRecord({text("vaultKey"), text("uid"), record<SyncEnvelope>("deletion")})),
              std::nullopt);

    const RecoveryEntry entry = record<RecoveryEntry>("recoveryEntry");
    // Recovery takes two steps: the passphrase unlocks a private key, and that key then opens the
    // entry's own wrap. The wrap is addressed to the word "recovery" where a computer's wrap has a
    // device id.
    const QString recoveryPriv = runTask(crypto.unlockRecoveryPriv(entry, text("passphrase")));
    EXPECT_EQ(recoveryPriv, text("recoveryPriv"));
    ASSERT_TRUE(entry.wrap);
    EXPECT_EQ(runTask(crypto.unwrapVaultKey(
                  {*entry.wrap, text("uid"), QStringLiteral("recovery"), recoveryPriv, text("makerEd25519Pub")})),
              text("vaultKey"));
}

TEST_F(GoldenVectors, TheFormatsAreTheDocumentedOnes) {
    ASSERT_TRUE(vectors.is_object());
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so 0 or more accepts a process where it has run before.
    ASSERT_GE(sodium_init(), 0);

    // A record: XChaCha20-Poly1305 under the vault key, its plain fields as
    // the associated data, the payload's JSON text inside.
    const SyncEnvelope e = record<SyncEnvelope>("envelope");
    // Order and JSON types both count: keyEpoch and schemaVersion stay numbers, and an absent
    // deleted is written as false. One different byte here and the tag no longer matches.
    const std::string ad = core::json::dumpCompact(core::Json::array(
        {"quillmere-record-v1", text("uid").toStdString(), e.sessionId.toStdString(), e.keyEpoch, e.schemaVersion,
         e.editedAt.toStdString(), e.editDeviceId.toStdString(), e.deleted.value_or(false)}));
    const QByteArray key = bytes(text("vaultKey"));
    const QByteArray nonce = bytes(e.nonce);
    const QByteArray sealed = bytes(e.ct);
    ASSERT_EQ(key.size(), 32);
    ASSERT_EQ(nonce.size(), 24);
    // The sealed bytes end with the authentication tag, so the plain text is shorter by exactly
    // that length.
    QByteArray opened(sealed.size() - qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES), Qt::Uninitialized);
    unsigned long long openedLength = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(opened.data()), &openedLength,
                                                         nullptr, uchars(sealed), std::size_t(sealed.size()),
                                                         reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                         uchars(nonce), uchars(key)),
              0);
    EXPECT_EQ(QString::fromUtf8(opened.left(qsizetype(openedLength))), text("payloadJson"));

    // A wrap: Ed25519 over the bound fields and the sealed parts, as one JSON array.
    const VaultWrap w = record<VaultWrap>("wrap");
    // The signature covers the strings as the wrap carries them, not their decoded bytes, and
    // leaves out sig itself.
    const std::string signedText = core::json::dumpCompact(
        core::Json::array({"quillmere-wrap-v1", text("uid").toStdString(), w.targetDeviceId.toStdString(), w.keyEpoch,
                           w.wrappedBy.toStdString(), w.ephPub.toStdString(), w.salt.toStdString(),
                           w.nonce.toStdString(), w.ct.toStdString()}));
    const QByteArray signature = bytes(w.sig);
    const QByteArray signer = bytes(text("makerEd25519Pub"));
    ASSERT_EQ(signature.size(), 64);
    // The call reads 64 bytes of signature whatever the array holds, hence the size check before
    // it. It returns 0 only for a valid signature.
    EXPECT_EQ(crypto_sign_verify_detached(uchars(signature), reinterpret_cast<const unsigned char*>(signedText.data()),
                                          signedText.size(), uchars(signer)),
              0);
}

}  // namespace
