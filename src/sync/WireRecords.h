#pragma once
// The JSON records of encrypted sync. Their key material, salts, nonces,
// signatures and ciphertexts are opaque text made and read by the sync core;
// the program reads only the plain fields (identifiers, epochs, flags, times).
//
// Decoding: required keys must be there with their type, null counts as absent,
// unknown keys are ignored, and a wrong type fails the whole record. Encoding
// writes the keys in the order declared here and leaves absent fields out.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "sync/DeviceTrust.h"
#include "sync/JSONValue.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace syncing {

// The vault key of one epoch, sealed to one target and signed by its maker.
struct VaultWrap {
    QString targetDeviceId;
    QString ephPub;
    QString salt;
    QString nonce;
    QString ct;
    std::int64_t keyEpoch = 0;
    QString wrappedBy;
    QString sig;
    // A wrap made by a rotation: its own signed note of when and what it removed.
    std::optional<RotationNote> rotation;

    friend bool operator==(const VaultWrap&, const VaultWrap&) = default;
    static VaultWrap read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

// One encrypted session record as the server keeps it.
struct SyncEnvelope {
    QString sessionId;
    QString ct;
    QString nonce;
    std::int64_t keyEpoch = 0;
    std::int64_t schemaVersion = 0;
    QString editedAt;  // ISO 8601
    QString editDeviceId;
    std::optional<bool> deleted;      // true for a deletion
    std::optional<QString> syncedAt;  // the server's time stamp

    friend bool operator==(const SyncEnvelope&, const SyncEnvelope&) = default;
    static SyncEnvelope read(core::json::Reader& r);
    // The same with "ct" checked but left empty: a page's ciphertexts are read
    // one at a time, as their records are applied.
    static SyncEnvelope readWithoutCiphertext(core::json::Reader& r);
    void write(core::json::Writer& w) const;
};

// The recovery key pair of an account: its private half sealed under a key
// derived from the recovery passphrase, and the vault key wrapped to it.
struct RecoveryEntry {
    // Argon2id parameters as RFC 9106 names them; any integers here, bounded
    // where the derivation runs.
    struct ArgonParams {
        std::int64_t t = 0;      // passes
        std::int64_t m = 0;      // memory in KiB
        std::int64_t p = 0;      // lanes
        std::int64_t dkLen = 0;  // derived key length in bytes

        friend bool operator==(const ArgonParams&, const ArgonParams&) = default;
        static ArgonParams read(core::json::Reader& r);
        void write(core::json::Writer& w) const;
    };
    struct EncryptedPrivate {
        QString salt;
        ArgonParams argonParams;
        QString nonce;
        QString ct;

        friend bool operator==(const EncryptedPrivate&, const EncryptedPrivate&) = default;
        static EncryptedPrivate read(core::json::Reader& r);
        void write(core::json::Writer& w) const;
    };

    QString recoveryPub;
    EncryptedPrivate encPriv;
    std::optional<VaultWrap> wrap;  // without it the entry cannot recover a vault

    friend bool operator==(const RecoveryEntry&, const RecoveryEntry&) = default;
    static RecoveryEntry read(core::json::Reader& r);
    void write(core::json::Writer& w) const;
};

// This device's key-agreement and signing pairs, as the core made them.
struct DeviceKeyMaterial {
    QString x25519Priv;
    QString x25519Pub;
    QString ed25519Priv;
    QString ed25519Pub;

    friend bool operator==(const DeviceKeyMaterial&, const DeviceKeyMaterial&) = default;
    static DeviceKeyMaterial read(core::json::Reader& r);
    void write(core::json::Writer& w) const;
};

}  // namespace syncing
