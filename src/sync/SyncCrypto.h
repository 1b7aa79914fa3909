#pragma once
// The typed front of the sync core: one method per core operation. Each
// encodes its argument record as one JSON object, runs the operation of the
// same name in the sync runtime and decodes the "ok" of the answer. Keys,
// wraps, entries and ciphertexts are opaque text the core made; nothing here
// reads them. docs/sync-protocol.md describes the core.
//
// Errors reach the caller unchanged: SyncRuntimeError (the core cannot load,
// a script throws, a promise is rejected, or an answer is unreadable:
// malformedResult with the operation's name) and JSError (the core's refusal,
// with the HTTP status on the operations that reach the server).
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "server/SyncTransport.h"
#include "sync/SyncRuntime.h"
#include "sync/WireRecords.h"

#include <QString>

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace syncing {

class SyncCrypto {
public:
    // ---- argument records ----------------------------------------------------------------

    struct WrapArgs {
        QString vaultKey;
        QString uid;
        QString targetDeviceId;
        QString targetX25519Pub;
        std::int64_t keyEpoch = 0;
        QString wrappedBy;
        QString wrapperEd25519Priv;
        void write(core::json::Writer& w) const;
    };
    struct UnwrapArgs {
        VaultWrap wrap;
        QString uid;
        QString myDeviceId;  // "recovery" to open the recovery wrap
        QString myX25519Priv;
        QString wrapperEd25519Pub;  // the signing key of the wrap's maker
        void write(core::json::Writer& w) const;
    };
    // The payload travels as its JSON text: the core never needs its fields,
    // and one string costs a fraction of an object to hand over.
    struct EncryptArgs {
        QString vaultKey;
        QString uid;
        QString sessionId;
        std::optional<QString> payloadJson;  // written as null when absent (a deletion)
        std::int64_t keyEpoch = 0;
        QString editedAt;
        QString editDeviceId;
        bool deleted = false;
        void write(core::json::Writer& w) const;
    };
    struct DecryptArgs {
        QString vaultKey;
        QString uid;
        SyncEnvelope envelope;
        void write(core::json::Writer& w) const;
    };
    // One version of a session record.
    struct MergeCandidate {
        QString editedAt;
        QString editDeviceId;
        bool deleted = false;
        void write(core::json::Writer& w) const;
    };
    struct WrapToRecoveryArgs {
        QString vaultKey;
        QString uid;
        QString recoveryPub;
        std::int64_t keyEpoch = 0;
        QString wrappedBy;
        QString wrapperEd25519Priv;
        void write(core::json::Writer& w) const;
    };
    struct RotationTarget {
        QString deviceId;
        QString x25519Pub;
        void write(core::json::Writer& w) const;
    };
    struct RotateArgs {
        QString uid;
        std::int64_t currentEpoch = 0;
        std::vector<RotationTarget> remainingDevices;
        std::optional<RecoveryEntry> recovery;  // left out when absent
        QString rotatedBy;
        QString rotatorEd25519Priv;
        void write(core::json::Writer& w) const;
    };
    struct InitVaultArgs {
        std::int64_t epoch = 0;
        std::optional<RecoveryEntry> recovery;  // left out when absent
        VaultWrap deviceWrap;
        void write(core::json::Writer& w) const;
    };

    // ---- result records ------------------------------------------------------------------

    struct VaultStatus {
        bool exists = false;
        std::int64_t currentEpoch = 0;
        bool myWrapPresent = false;
        std::optional<bool> recoveryConfigured;
        std::vector<QString> pendingDevices;
        static VaultStatus read(core::json::Reader& r);
    };
    struct PassphraseVerdict {
        bool ok = false;
        std::optional<QString> reason;  // a sentence for the user when not ok
        static PassphraseVerdict read(core::json::Reader& r);
    };
    struct CreatedRecovery {
        RecoveryEntry entry;
        QString recoveryPriv;
        static CreatedRecovery read(core::json::Reader& r);
    };
    struct RotationResult {
        QString newVaultKey;
        std::int64_t epoch = 0;
        std::vector<VaultWrap> wraps;
        static RotationResult read(core::json::Reader& r);
    };
    struct UpsertResult {
        std::int64_t accepted = 0;
        std::int64_t ignored = 0;
        static UpsertResult read(core::json::Reader& r);
    };
    // An envelope of a page that the core left out: unreadable or oversized.
    struct RejectedRecord {
        std::optional<QString> sessionId;  // when it could be read
        QString reason;
        static RejectedRecord read(core::json::Reader& r);
    };
    // A page's records come without their ciphertexts, each read from the
    // page's text when it is taken: the page is held once, as UTF-8.
    struct RecordPage {
        std::vector<SyncEnvelope> records;  // "ct" empty: see takeCiphertext
        std::optional<QString> nextCursor;
        std::vector<RejectedRecord> rejected;  // empty when the core sends none
        QByteArray text;                       // the answer read, until the last ciphertext is taken
        std::vector<std::size_t> recordAt;     // where each record starts in `text`

        // Record i's ciphertext; the text goes once the last record's is taken.
        QString takeCiphertext(std::size_t i);
        static RecordPage read(core::json::Reader& r);
    };

    // Only the sync engine makes one, over a runtime of its own.
    explicit SyncCrypto(std::shared_ptr<SyncRuntime> runtime);

    // What the core's requests go through; may be called again at any time.
    void attach(std::shared_ptr<const server::SyncTransport> transport);
    // True once the runtime has started; a failed start is tried again by the
    // next operation.
    bool started() const { return started_; }
    // Ends the runtime (SyncRuntime::end): every later operation fails.
    void end() { runtime_->end(); }

    QCoro::Task<DeviceKeyMaterial> generateDeviceKeys();
    QCoro::Task<QString> generateVaultKey();
    QCoro::Task<VaultWrap> wrapVaultKey(WrapArgs args);
    QCoro::Task<QString> unwrapVaultKey(UnwrapArgs args);
    QCoro::Task<SyncEnvelope> encryptRecord(EncryptArgs args);
    // The payload's JSON text; nothing for a deletion.
    QCoro::Task<std::optional<QString>> decryptRecord(DecryptArgs args);
    // The same as UTF-8, as the payload is decoded: an hour's payload is then
    // never held as UTF-16.
    QCoro::Task<std::optional<std::string>> decryptRecordUtf8(DecryptArgs args);
    // Whether `incoming` replaces `stored`; no `stored`: nothing is held locally.
    QCoro::Task<bool> incomingWins(MergeCandidate incoming, std::optional<MergeCandidate> stored);
    QCoro::Task<PassphraseVerdict> checkPassphrase(QString passphrase);
    QCoro::Task<CreatedRecovery> createRecoveryEntry(QString passphrase);
    QCoro::Task<QString> unlockRecoveryPriv(RecoveryEntry entry, QString passphrase);
    QCoro::Task<VaultWrap> wrapToRecovery(WrapToRecoveryArgs args);
    QCoro::Task<RotationResult> rotateVaultKey(RotateArgs args);
    QCoro::Task<std::optional<VaultStatus>> vaultStatus();
    QCoro::Task<void> initVault(InitVaultArgs args);
    QCoro::Task<void> uploadWrap(VaultWrap wrap);
    QCoro::Task<std::optional<VaultWrap>> myWrap();
    QCoro::Task<std::optional<RecoveryEntry>> fetchRecovery();
    QCoro::Task<void> setRecovery(RecoveryEntry recovery, bool replace);
    QCoro::Task<void> deleteRecovery();
    QCoro::Task<void> deleteVault();
    QCoro::Task<void> rotate(std::int64_t epoch, std::vector<VaultWrap> wraps);
    QCoro::Task<UpsertResult> putRecords(std::vector<SyncEnvelope> records);
    QCoro::Task<RecordPage> getRecords(std::optional<QString> cursor, std::int64_t limit);

private:
    QCoro::Task<void> ensureStarted();

    std::shared_ptr<SyncRuntime> runtime_;
    std::atomic<bool> started_{false};
};

}  // namespace syncing
