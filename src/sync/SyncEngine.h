#pragma once
// The per-user heart of encrypted sync: it registers this device with the
// maker's server, learns the account's vault and opens this device's wrap of
// the vault key, asks for access, approves and removes other devices, creates
// and resets the vault and keeps its recovery passphrase, and recovers the
// vault with that passphrase. docs/sync.md describes the model.
//
// The engine lives on its own thread, "ai.quillmere.sync.engine", with an
// event loop, and behaves as an actor: every operation below hops there and
// runs as one coroutine, and operations interleave only at their awaits (the
// server, the sync core). Store reads, JSON and keyring access never run on
// the caller's thread. Callers on any thread with an event loop co_await the
// operations and continue on their own thread.
//
// Failures the engine decides on are SyncError; those of the transport and
// the sync core (JSError, SyncRuntimeError) pass through unchanged.
#include "platform/script/ActorThread.h"
#include "server/SyncTransport.h"
#include "sessions/Session.h"
#include "sessions/SyncStampsMark.h"
#include "sync/DeviceKeyStore.h"
#include "sync/DeviceReplies.h"
#include "sync/SyncCrypto.h"
#include "sync/SyncState.h"
#include "sync/SyncTypes.h"
#include "sync/VaultKeyStore.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>

#include <QCoroTask>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sessions {
class SessionStore;
}

namespace syncing {

class SyncEngine {
public:
    struct Phase {
        enum class Kind { failed, inactive, pendingEnrollment, awaitingApproval, ready, revoked };
        Kind kind = Kind::inactive;
        QString text;  // failed: the sentence to show

        static Phase of(Kind kind) { return {kind, {}}; }
        static Phase failed(QString sentence) { return {Kind::failed, std::move(sentence)}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // What one pull took in; the ids say which notes to reload.
    struct PullResult {
        int applied = 0;    // saved as a new or changed note
        int keptLocal = 0;  // lost to the local version; nothing changed
        int deleted = 0;    // deletions carried out
        int skipped = 0;    // unreadable: no key for their epoch, undecryptable, malformed
        QStringList appliedIds;
        QStringList deletedIds;
        friend bool operator==(const PullResult&, const PullResult&) = default;
    };

    // Uploads go in batches of at most this many records or this many bytes of JSON.
    static constexpr std::size_t kPushBatchRecords = 100;
    static constexpr std::size_t kPushBatchBytes = 16u << 20;
    // A payload above this is refused by every receiving core once sealed.
    static constexpr std::size_t kMaxPayloadBytes = 24u << 20;
    static constexpr std::int64_t kPullPageSize = 100;
    static constexpr int kMaxPullPages = 10000;

    struct Parts {
        std::shared_ptr<SyncRuntime> runtime;           // the engine's own; made without a transport
        std::shared_ptr<sessions::SessionStore> store;  // where pulled sessions go
        std::unique_ptr<SyncStateStore> stateStore;
        std::unique_ptr<DeviceKeyStore> keyStore;
        std::unique_ptr<VaultKeyStore> vaultKeyStore;
        std::shared_ptr<const server::SyncTransport> transport;
        QString deviceId;
    };

    static constexpr const char* kThreadName = "ai.quillmere.sync.engine";
    // The target of the vault key's wrap to the recovery key pair.
    static inline const QString kRecoveryTargetId = QStringLiteral("recovery");
    // What registration and a repeated request name as this device's platform.
    static inline const QString kPlatform = QStringLiteral("linux");

    // Reads the state through its store on the engine's thread, before any operation.
    explicit SyncEngine(Parts parts);
    ~SyncEngine();  // operations still under way are dropped
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    const QString& deviceId() const { return deviceId_; }
    // Any thread: the phase, why it waits, and the state as last saved (or replaced).
    Phase phase() const;
    SyncWait wait() const;
    SyncState state() const;

    // Of a device's two public keys: five groups of four upper-case
    // hexadecimal digits, for the user to compare across two screens; empty
    // when a key is no base64 text.
    static QString fingerprint(const DeviceKeys& keys);

    // Registers this device and learns where it stands. Bootstraps run one at
    // a time in the order called; one still queued when `cancellation` is
    // cancelled ends with core::TransportError (cancelled) without starting.
    QCoro::Task<Phase> bootstrap(QString uid, std::shared_ptr<core::HttpCancellation> cancellation = nullptr);
    QCoro::Task<void> requestSyncAccess();
    // After removal: asks again with this device's keys; awaitingApproval.
    QCoro::Task<void> requestAccessAgain();
    QCoro::Task<std::vector<DeviceInfo>> listDevices();
    QCoro::Task<DeviceDirectory> fetchDeviceDirectory(QString uid);
    // This device's own fingerprint (its keys are made when there are none).
    QCoro::Task<QString> ownFingerprint();
    // Clears the keyring and the state; nothing is saved or stored afterwards.
    QCoro::Task<void> forgetAccount();
    // Ends the engine's thread, then its runtime's, from the thread that made
    // the engine: a job under way stops where it waits, later calls fail. For
    // its owner going away while callers may still hold the engine, whose
    // script engine would otherwise live on to the program's end.
    void end() {
        thread_.end();
        crypto_.end();
    }

    // Wraps the vault key to `target` and trusts its keys. `fingerprint`, when
    // given, is the one the user compared: keys that no longer give it are refused.
    QCoro::Task<void> approveDevice(QString target, std::optional<QString> fingerprint = std::nullopt);
    // The user compared the fingerprint of the device that sent this computer
    // a key (SyncWait::confirmApprover) and it matched: its keys are trusted
    // and the next bootstrap opens its wrap.
    QCoro::Task<void> confirmApprover(QString deviceId, QString fingerprint);
    // It did not match: that key is never taken; the computer keeps waiting.
    QCoro::Task<void> refuseApprover(QString deviceId);
    // After a reset elsewhere: lets go of the old vault here (its keys are
    // never taken again) and starts afresh, keeping the trusted devices.
    QCoro::Task<void> setUpAgain();
    QCoro::Task<void> revokeDevice(QString target);
    // Rotates the vault key away from devices removed earlier whose rotation
    // failed; true when there was nothing left to do or it went through.
    QCoro::Task<bool> completePendingRotation();

    QCoro::Task<Phase> createVault(std::optional<QString> passphrase);
    QCoro::Task<std::optional<bool>> recoveryConfigured();
    QCoro::Task<void> setRecoveryPassphrase(QString passphrase);
    QCoro::Task<void> changeRecoveryPassphrase(QString passphrase);
    QCoro::Task<void> removeRecoveryPassphrase();
    QCoro::Task<void> resetVault();
    QCoro::Task<Phase> recoverWithPassphrase(QString passphrase);

    // Seals every changed note and every pending deletion and uploads them;
    // the number of records the server accepted, 0 when nothing was sent or
    // sync is not ready. Incognito notes never leave this computer.
    QCoro::Task<std::int64_t> push();
    // Records a local deletion for the next push; works in any phase.
    QCoro::Task<void> markDeleted(QString sessionId, core::Date at);
    // Takes in what other devices uploaded since the saved position.
    QCoro::Task<PullResult> pull();

private:
    // Hands `job` to the engine's thread; not a coroutine itself, so no
    // closure type lands in a coroutine frame.
    template <class T, class F>
    QCoro::Task<T> onEngine(F job) {
        const std::function<QCoro::Task<T>()> hop = std::move(job);
        return thread_.run<T>(hop);
    }
    template <class T, class F>
    QCoro::Task<T> onEngineNow(F job) {
        const std::function<T()> hop = std::move(job);
        return thread_.call<T>(hop);
    }

    // Everything below runs on the engine's thread.
    QCoro::Task<Phase> chainedBootstrap(QString uid, std::shared_ptr<core::HttpCancellation> cancellation);
    QCoro::Task<Phase> performBootstrap(QString uid);
    QCoro::Task<Phase> bootstrapEnrolled(QString uid, DeviceKeyMaterial keys);
    QCoro::Task<DeviceKeyMaterial> ensureDeviceKeys();
    QCoro::Task<void> registerDevice(DeviceKeyMaterial keys);
    // The key of a wrap whose maker this computer trusts, or none when it
    // waits for the user (the reason is set and logged).
    QCoro::Task<std::optional<QString>> openTrustedWrap(VaultWrap wrap, QString uid, DeviceKeyMaterial keys);
    // Before trust was recorded: this computer's own keys, and the maker of
    // the wrap of a key it already holds (proven by opening to that key).
    QCoro::Task<void> recordTrustFirstTime(QString uid, DeviceKeyMaterial keys, std::int64_t current);
    // A key taken from a wrap of a newer epoch than the one in force: when it began.
    void noteEpochStart(const VaultWrap& wrap, const QString& uid, const DeviceKeyMaterial& keys);
    // Takes the statements the directory's devices published.
    void learnFromDirectory(const DeviceDirectory& directory, const QString& uid, const DeviceKeyMaterial& keys);
    // Registers again so that the directory carries this computer's statements; failures are logged.
    QCoro::Task<void> publishStatements();
    QCoro::Task<void> doConfirmApprover(QString deviceId, QString fingerprint);
    QCoro::Task<void> doSetUpAgain();
    // Clears the keyring and every trace of the vault's records, keeping the
    // trusted devices; the keys let go of are remembered as retired.
    void letGoOfVault();
    DeviceTrust& trust();
    void setWait(SyncWait::Reason reason, QString sentence = {});
    // Devices that get the new key of a rotation: this computer and the
    // trusted ones, except `leaving`.
    std::vector<SyncCrypto::RotationTarget> rotationTargets(const DeviceKeyMaterial& keys, const QStringList& leaving);
    // A record under an epoch that was retired before its edit stamp.
    bool sealedAfterRetirement(const SyncEnvelope& envelope) const;
    // An edit this computer sent of the version it still holds or has edited
    // since (a push's record coming back in the next pull): it loses to the
    // stored note whatever it holds, so it is not opened.
    bool isOwnEcho(const SyncEnvelope& envelope) const;
    QCoro::Task<bool> requestStillOutstanding();
    QCoro::Task<std::vector<DeviceInfo>> readDeviceList();
    // A listed device's two keys, when it has both.
    static std::optional<DeviceKeys> publishedKeys(const DeviceInfo& device);
    QCoro::Task<DeviceDirectory> readDeviceDirectory(QString uid);
    QCoro::Task<void> doRequestSyncAccess();
    QCoro::Task<void> doRequestAccessAgain();
    QCoro::Task<QString> doOwnFingerprint();
    QCoro::Task<void> doRemoveRecoveryPassphrase();
    QCoro::Task<void> doApproveDevice(QString target, std::optional<QString> fingerprint);
    QCoro::Task<void> doRevokeDevice(QString target);
    QCoro::Task<void> rotateAwayFromRemoved(std::vector<SyncCrypto::RotationTarget> remaining);
    QCoro::Task<bool> doCompletePendingRotation();
    QCoro::Task<Phase> doCreateVault(std::optional<QString> passphrase);
    QCoro::Task<std::optional<bool>> doRecoveryConfigured();
    QCoro::Task<void> writeRecoveryPassphrase(QString passphrase, bool replace);
    QCoro::Task<void> doResetVault();
    QCoro::Task<Phase> doRecoverWithPassphrase(QString passphrase);
    // Requests are built before the await: GCC 12 may destroy a temporary
    // argument of a co_await expression twice, so no co_await here takes one.
    static server::SyncRequest syncRequest(const char* method, QString path,
                                           std::optional<QString> body = std::nullopt);
    QCoro::Task<server::SyncResponse> send(server::SyncRequest request);

    struct PushBatch;
    QCoro::Task<std::int64_t> doPush();
    QCoro::Task<void> uploadBatch(PushBatch& batch, std::int64_t& accepted);
    QCoro::Task<PullResult> doPull();
    QCoro::Task<PullResult> pullPages();
    // Starts opening the first record of the page from `from` whose key this
    // computer holds, into `opening`; returns its place, the page's size when none.
    std::size_t openFrom(SyncCrypto::RecordPage& page, std::size_t from, const QString& uid,
                         std::optional<QCoro::Task<std::optional<std::string>>>& opening);
    // The stored note under `id`, whole; none when it is not stored. Throws
    // when the store cannot be read.
    std::optional<sessions::Session> storedVersion(const QString& id) const;
    // Applies one record, opened (its payload none when it carries none),
    // over `local`, the note stored when it was read; `decided` runs once the
    // core has said whether it wins, before anything is written.
    QCoro::Task<void> apply(SyncEnvelope envelope, std::optional<std::string> payloadText,
                            std::optional<sessions::Session> local, PullResult& result, std::function<void()> decided);

    Phase revokedAfterRefusal();
    void markRevoked();
    void doForgetAccount();
    void forgetSyncWatermarks();
    void armReplayForReadableSkips();
    void saveState();
    // Brings the copy other threads read up to date with `state_`.
    void publishState();
    void addKey(const QString& key, std::int64_t epoch);
    void setPhase(Phase::Kind kind);
    bool readyWithKey() const;
    // Refuses a key epoch below the one in force, naming both in the log.
    bool epochMovesBack(std::int64_t epoch, const char* what) const;

    SyncCrypto crypto_;
    std::shared_ptr<sessions::SessionStore> store_;
    std::unique_ptr<SyncStateStore> stateStore_;
    std::unique_ptr<DeviceKeyStore> keyStore_;
    std::unique_ptr<VaultKeyStore> vaultKeyStore_;
    std::shared_ptr<const server::SyncTransport> transport_;
    const QString deviceId_;

    SyncState state_;
    // Where the store's versions stood when a push last found every note sent
    // (or too large, or incognito): the next push reads only the notes saved
    // since. Taken only while nothing else changed `pushed`, "tooLarge" or the
    // tombstones meanwhile (`pushedChanges_` counts what else did), and
    // never kept past this run.
    std::optional<sessions::SyncStampsMark> comparedUpTo_;
    std::uint64_t pushedChanges_ = 0;
    void forgetComparedVersions() {
        comparedUpTo_.reset();
        ++pushedChanges_;
    }
    std::optional<QString> uid_;
    Keyring keyring_;
    // Returned as copies (`co_return Phase(phase_)`): QCoro's promise moves
    // from a non-const lvalue handed to co_return.
    Phase phase_;
    QFuture<void> bootstrapChain_;
    bool forgotten_ = false;
    // Keys the keyring refused: the same ones are registered again for the
    // engine's whole life, so wraps made to them stay openable.
    std::optional<DeviceKeyMaterial> unstoredKeys_;

    // The device whose wrap waits for the user's comparison, with its keys as the directory named them.
    struct ApproverToConfirm {
        QString deviceId;
        DeviceKeys keys;
    };
    std::optional<ApproverToConfirm> approverToConfirm_;
    SyncWait wait_;

    mutable std::mutex publishedLock_;  // what other threads read
    Phase publishedPhase_;
    SyncWait publishedWait_;
    SyncState publishedState_;

    // Last: it ends, and its jobs with it, before anything above goes away.
    platform::script::ActorThread thread_{kThreadName};
};

}  // namespace syncing
