/*
 * Brings this computer into an account's encrypted sync: it registers the device's keys, obtains
 * the vault key of the current epoch and decides which other devices' keys are believed. Public
 * operations hop to the engine's thread through onEngine or onEngineNow, and the coroutines behind
 * them work there on state_, keyring_, phase_ and wait_. A bootstrap registers the device, reads
 * the vault's status, opens the wrap meant for this device if its maker is trusted, and ends in a
 * phase. Other threads read published copies under publishedLock_, refreshed by saveState,
 * setPhase and setWait. Members can change across a co_await, which is why some conditions are
 * tested again after one.
 */
#include "sync/SyncEngine.h"

#include "core/Http.h"
#include "core/Json.h"
#include "core/Log.h"
#include "sync/SessionSyncMapper.h"
#include "sync/SyncError.h"
#include "sync/SyncRuntimeError.h"

#include <QCoroFuture>
#include <QPromise>

#include <algorithm>
#include <type_traits>

namespace syncing {

namespace {

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Equal texts, at once when they share their characters (as copies do).
bool sameText(const QString& a, const QString& b) {
    // Different lengths settle it without touching the characters; the full comparison runs only
    // for texts of equal length in separate buffers.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Makes the sorted map `to` equal to `from` where it differs. The state's maps
// name every note of the library while a push changes a few entries: the
// copy other threads read is brought up to date, not made again.
template <class Value>
void assignChanged(std::map<QString, Value>& to, const std::map<QString, Value>& from) {
    // Both maps are walked once, in key order. With `to` = {a, c, d} and `from` = {b, c}: a is
    // erased, b goes in before c, c is kept and updated if its value differs, and d falls to the
    // erase at the end.
    auto t = to.begin();
    for (const auto& [key, value] : from) {
        while (t != to.end() && !sameText(t->first, key) && t->first < key) t = to.erase(t);
        if (t != to.end() && sameText(t->first, key)) {
            // Text values get the shared-buffer shortcut; other value types need only operator==.
            // An equal value is left alone, so nothing is written for it.
            if constexpr (std::is_same_v<Value, QString>) {
                if (!sameText(t->second, value)) t->second = value;
            } else if (!(t->second == value)) {
                t->second = value;
            }
            ++t;
        } else {
            // `t` already stands on the first greater key, which makes it the exact hint, and
            // inserting into a map leaves it valid for the next round.
            to.emplace_hint(t, key, value);
        }
    }
    // What is left sorts after the last key of `from`; with an empty `from` that is the whole map.
    to.erase(t, to.end());
}

}  // namespace

namespace detail {
// Finishes one link of the bootstrap chain however the bootstrap ends.
struct BootstrapLink {
    std::shared_ptr<QPromise<void>> promise;
    // Runs when the bootstrap's coroutine returns or throws, so the next one in the chain is
    // released either way. A copy of the link would finish the promise at its own end, too early;
    // keep one per bootstrap.
    ~BootstrapLink() { promise->finish(); }
};
}  // namespace detail

// The chain starts as a finished future, so the first bootstrap has nothing to wait for.
SyncEngine::SyncEngine(Parts parts)
    : crypto_(std::move(parts.runtime)),
      store_(std::move(parts.store)),
      stateStore_(std::move(parts.stateStore)),
      keyStore_(std::move(parts.keyStore)),
      vaultKeyStore_(std::move(parts.vaultKeyStore)),
      transport_(std::move(parts.transport)),
      deviceId_(std::move(parts.deviceId)),
      bootstrapChain_(QtFuture::makeReadyFuture()) {
    // The first job of the thread: every operation comes after it.
    (void)onEngineNow<void>([this] {
        // The published state is copied whole this once; afterwards publishState brings it up to
        // date entry by entry.
        state_ = stateStore_->load();
        std::lock_guard lock(publishedLock_);
        publishedState_ = state_;
    });
}

SyncEngine::~SyncEngine() = default;

SyncEngine::Phase SyncEngine::phase() const {
    std::lock_guard lock(publishedLock_);
    return publishedPhase_;
}

// Hands out a full copy, so the caller can read it without the lock while the engine goes on
// changing its own.
SyncState SyncEngine::state() const {
    std::lock_guard lock(publishedLock_);
    return publishedState_;
}

// Published apart from the phase when setWait refines it: a reader that catches the moment between
// setPhase and setWait sees plain waiting for approval, without the sentence.
SyncWait SyncEngine::wait() const {
    std::lock_guard lock(publishedLock_);
    return publishedWait_;
}

// Keys that yield no fingerprint give an empty string, not an error.
QString SyncEngine::fingerprint(const DeviceKeys& keys) { return keyFingerprint(keys).value_or(QString()); }

// ---- the caller's side: each operation hops to the engine's thread ----------------------------------

QCoro::Task<SyncEngine::Phase> SyncEngine::bootstrap(QString uid,
                                                     std::shared_ptr<core::HttpCancellation> cancellation) {
    // The lambda is no coroutine itself. It passes uid and cancellation by value to
    // chainedBootstrap, whose frame then keeps them through its suspensions; parameters taken by
    // reference there would dangle.
    return onEngine<Phase>([this, uid, cancellation] { return chainedBootstrap(uid, cancellation); });
}

QCoro::Task<void> SyncEngine::requestSyncAccess() {
    return onEngine<void>([this] { return doRequestSyncAccess(); });
}

QCoro::Task<void> SyncEngine::requestAccessAgain() {
    return onEngine<void>([this] { return doRequestAccessAgain(); });
}

QCoro::Task<std::vector<DeviceInfo>> SyncEngine::listDevices() {
    return onEngine<std::vector<DeviceInfo>>([this] { return readDeviceList(); });
}

QCoro::Task<DeviceDirectory> SyncEngine::fetchDeviceDirectory(QString uid) {
    return onEngine<DeviceDirectory>([this, uid] { return readDeviceDirectory(uid); });
}

QCoro::Task<QString> SyncEngine::ownFingerprint() {
    return onEngine<QString>([this] { return doOwnFingerprint(); });
}

// doForgetAccount is a plain function without a suspension, so no other work on the engine's
// thread can see the account half forgotten.
QCoro::Task<void> SyncEngine::forgetAccount() {
    return onEngineNow<void>([this] { doForgetAccount(); });
}

// Changes neither phase nor state here; an answer outside 200 to 299 becomes an error that carries
// the server's own message.
QCoro::Task<void> SyncEngine::doRequestSyncAccess() {
    server::SyncRequest request =
        syncRequest("POST", QStringLiteral("/sync/devices/request-access"), QStringLiteral("{}"));
    const server::SyncResponse reply = co_await send(std::move(request));
    if (!isSuccessStatus(reply.status)) throw SyncError::accessRequestFailed(reply.status, serverMessage(reply.body));
}

// Can create the device's keys: if none are stored or held, ensureDeviceKeys generates them first.
QCoro::Task<QString> SyncEngine::doOwnFingerprint() {
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    co_return fingerprint(DeviceKeys{keys.x25519Pub, keys.ed25519Pub});
}

// ---- bootstrap -------------------------------------------------------------------------------------

QCoro::Task<SyncEngine::Phase> SyncEngine::chainedBootstrap(QString uid,
                                                            std::shared_ptr<core::HttpCancellation> cancellation) {
    // Taking the previous link and putting ours in its place happen without a
    // suspension, so bootstraps run in the order they were called.
    QFuture<void> previous = bootstrapChain_;
    // Must exist before the first suspension: from here on, a failure or a cancellation while
    // waiting still ends this link.
    detail::BootstrapLink link{std::make_shared<QPromise<void>>()};
    link.promise->start();
    bootstrapChain_ = link.promise->future();
    // A link is only ever finished, without an error, so a failed bootstrap does not make the one
    // after it fail.
    co_await previous;
    // Looked at once, when this bootstrap's turn comes. A bootstrap already past this point runs
    // on, since performBootstrap gets no cancellation.
    if (cancellation && cancellation->isCancelled())
        throw core::TransportError(core::TransportErrorKind::cancelled, QStringLiteral("bootstrap cancelled"));
    co_return co_await performBootstrap(uid);
}

QCoro::Task<SyncEngine::Phase> SyncEngine::performBootstrap(QString uid) {
    // Kept for later calls as well: readDeviceList can ask for the directory only once the uid is
    // known.
    uid_ = uid;
    crypto_.attach(transport_);
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();

    // The refusal is carried out of the handler as a flag because what follows has to co_await,
    // which C++ does not allow inside a catch block.
    bool refusedAsRevoked = false;
    try {
        co_await registerDevice(keys);
    } catch (const SyncError& e) {
        if (e.kind() != SyncError::Kind::revoked) throw;
        refusedAsRevoked = true;
    }
    if (!refusedAsRevoked) {
        // An accepted registration answers the repeated request, so its mark goes. Testing first
        // spares a save on an ordinary start.
        if (state_.rerequestedAccess) {
            state_.rerequestedAccess.reset();
            saveState();
        }
    } else {
        // Without a repeated request the refusal stands. Comparing with true covers both an absent
        // and a false mark.
        if (state_.rerequestedAccess != true) co_return revokedAfterRefusal();
        if (co_await requestStillOutstanding()) {
            setPhase(Phase::Kind::awaitingApproval);
            co_return Phase(phase_);
        }
        // Tested again because fetching the device list suspended: the account may have been
        // forgotten meanwhile, which replaces the whole state.
        if (state_.rerequestedAccess != true) co_return revokedAfterRefusal();
        try {
            // The request is no longer pending, so it has been answered. Registering once more
            // tells which way: accepted means the device is back in, refused as revoked means the
            // answer was no.
            co_await registerDevice(keys);
        } catch (const SyncError& e) {
            if (e.kind() != SyncError::Kind::revoked) throw;
            co_return revokedAfterRefusal();
        }
        state_.rerequestedAccess.reset();
        saveState();
    }

    const Phase reached = co_await bootstrapEnrolled(uid, keys);
    // Runs only with a usable key in hand. A failure is logged and the phase stays ready; the next
    // bootstrap that gets here tries again while pendingRotation is not empty.
    if (reached.kind == Phase::Kind::ready && !state_.pendingRotation.isEmpty()) {
        // A removal whose rotation failed earlier: the removed device must not
        // keep the key new notes are sealed under.
        try {
            co_await doCompletePendingRotation();
        } catch (...) {
            core::Log::sync().error(QStringLiteral("vault key rotation after a removal failed again: ") +
                                    core::describe(std::current_exception()));
        }
    }
    co_return reached;
}

// Decides in a fixed order: no vault, an epoch below the known one, a current key already held,
// and only then a wrap to open. Each early return leaves the phase, and where needed the reason
// for waiting, already set.
QCoro::Task<SyncEngine::Phase> SyncEngine::bootstrapEnrolled(QString uid, DeviceKeyMaterial keys) {
    const std::optional<SyncCrypto::VaultStatus> status = co_await crypto_.vaultStatus();
    // Keys this run holds but could not store stay; the stored ones are added.
    for (const auto& [epoch, key] : vaultKeyStore_->read()) keyring_[epoch] = key;
    if (!status || !status->exists) {
        // Either sign is enough: an epoch on record, or a key in memory although no epoch was
        // saved. Only a computer with neither is treated as new and told to enroll.
        if (state_.keyEpoch != 0 || !keyring_.empty()) {
            // A vault this computer held is gone, on the server's word alone:
            // nothing is dropped until the user says to start again here.
            core::Log::sync().error(QStringLiteral("the server says the vault of epoch %1 is gone — waiting for the "
                                                   "user to set sync up again")
                                        .arg(state_.keyEpoch));
            // The phase comes first, the reason second: setPhase clears the wait, so the other
            // order would lose the sentence.
            setPhase(Phase::Kind::awaitingApproval);
            setWait(SyncWait::Reason::resetElsewhere, QStringLiteral("Sync was reset on another device"));
            co_return Phase(phase_);
        }
        forgetSyncWatermarks();
        setPhase(Phase::Kind::pendingEnrollment);
        co_return Phase(phase_);
    }
    const std::int64_t current = status->currentEpoch;

    // Must come before anything below writes state_.keyEpoch. With epoch 5 on record, an answer of
    // 4 stops here, while 5 and 6 go on.
    if (epochMovesBack(current, "the vault's current epoch")) {
        setPhase(Phase::Kind::awaitingApproval);
        setWait(SyncWait::Reason::olderKey,
                QStringLiteral("The server offered an older key than this computer's. Sync waits for the current one "
                               "from one of your devices."));
        co_return Phase(phase_);
    }
    // Needs the keyring filled above, since the held key is what the maker of the wrap is checked
    // against.
    if (!state_.trust) co_await recordTrustFirstTime(uid, keys, current);
    // The ordinary restart: the key in force is held and the server has a wrap for this device, so
    // nothing needs opening.
    if (!keyring_.empty() && status->myWrapPresent && keyring_.contains(current)) {
        state_.recoveredEpoch.reset();
        state_.keyEpoch = current;
        armReplayForReadableSkips();
        saveState();
        setPhase(Phase::Kind::ready);
        co_return Phase(phase_);
    }
    // recoveredEpoch marks a key held without a wrap of this device's own. With epoch 4 current, a
    // key for 4 and a mark of 4, sync goes on even if no wrap is found; with the key but no mark,
    // a missing wrap means waiting for approval.
    const bool recovered = keyring_.contains(current) && state_.recoveredEpoch == current;

    std::optional<VaultWrap> wrap;
    std::optional<QString> opened;
    bool removed = false;
    try {
        wrap = co_await crypto_.myWrap();
        // A wrap of another epoch than the current one is never opened: a
        // replayed old wrap would seal new notes under a key a removed device holds.
        if (wrap && wrap->keyEpoch != current) {
            core::Log::sync().emit(QStringLiteral("a wrap of epoch %1 is not for the vault's current epoch %2 — "
                                                  "waiting for approval")
                                       .arg(wrap->keyEpoch)
                                       .arg(current));
            // With the current key held through recovery, the stray wrap is dropped and the held
            // key serves. Without it there is nothing to seal or open notes with, so the computer
            // waits.
            if (!recovered) {
                setPhase(Phase::Kind::awaitingApproval);
                co_return Phase(phase_);
            }
            wrap.reset();
        }
        if (wrap) opened = co_await openTrustedWrap(*wrap, uid, keys);
    } catch (const JSError& e) {
        // Only a 403 is read as this device having been removed. Other refusals go to the caller
        // and leave the keys in place, because markRevoked would clear them.
        if (e.status() != 403) throw;
        removed = true;
    }
    if (removed) {
        markRevoked();
        co_return Phase(phase_);
    }
    // Compared by digest with the keys given up in letGoOfVault. The epoch number cannot tell them
    // apart, as a vault set up anew may reuse one.
    if (opened && state_.retiredKeys.contains(vaultKeyDigest(*opened))) {
        core::Log::sync().error(QStringLiteral("a wrap from %1 carried a vault key this computer let go of — refused")
                                    .arg(wrap->wrappedBy));
        opened.reset();
        setPhase(Phase::Kind::awaitingApproval);
        setWait(SyncWait::Reason::olderKey,
                QStringLiteral("The server offered a key this computer already let go of. Sync waits for the current "
                               "one from one of your devices."));
    }
    // If the key is held through recovery, the run continues with it, and setPhase(ready) at the
    // end replaces whatever waiting was set above.
    if (wrap && !opened && !recovered) co_return Phase(phase_);  // waiting, and why, is set
    // No wrap has been made for this device yet. Dropping the push record and the cursor means
    // that, once approved, it compares and reads from the start.
    if (!wrap && !recovered) {
        forgetSyncWatermarks();
        setPhase(Phase::Kind::awaitingApproval);
        co_return Phase(phase_);
    }
    if (opened) {
        // Has to run before state_.keyEpoch moves: it compares the wrap's epoch with the old one
        // and would return at once if both were already equal.
        noteEpochStart(*wrap, uid, keys);
        addKey(*opened, wrap->keyEpoch);
        if (recovered) state_.recoveredEpoch.reset();  // its own wrap now stands for the key
    }
    // Set before the phase turns ready, because readyWithKey looks the key up under this epoch.
    state_.keyEpoch = current;
    armReplayForReadableSkips();
    saveState();
    setPhase(Phase::Kind::ready);
    co_return Phase(phase_);
}

// Opens a wrap only with a signing key this computer already trusts, its own included. Returns
// nothing, with phase and wait set, when the maker is not trusted; a wrap that fails to open
// throws instead.
QCoro::Task<std::optional<QString>> SyncEngine::openTrustedWrap(VaultWrap wrap, QString uid, DeviceKeyMaterial keys) {
    const QString maker = wrap.wrappedBy;
    std::optional<QString> signingKey;
    if (maker == deviceId_) {
        signingKey = keys.ed25519Pub;
    } else if (const DeviceTrust::Trusted* t = trust().find(maker)) {
        signingKey = t->keys.ed25519Pub;
    } else {
        // The directory may carry a trusted device's approval of the maker.
        const DeviceDirectory directory = co_await readDeviceDirectory(uid);
        // Looked up again because readDeviceDirectory may have added the maker through a trusted
        // device's statement. The key still comes from the trust record, not from the directory
        // entry.
        if (const DeviceTrust::Trusted* t = trust().find(maker)) {
            signingKey = t->keys.ed25519Pub;
        } else {
            const auto entry = directory.find(maker);
            // An approver offered earlier may be another device. Only the last branch below puts a
            // new one up for the user to confirm.
            approverToConfirm_.reset();
            setPhase(Phase::Kind::awaitingApproval);
            if (entry == directory.end()) {
                core::Log::sync().error(QStringLiteral("a key wrap from %1, which the account's directory does not "
                                                       "list, was not opened — waiting for approval")
                                            .arg(maker));
                setWait(SyncWait::Reason::untrustedKey,
                        QStringLiteral("A key came from a device this computer doesn't know, so it wasn't used. "
                                       "Approve this computer again from one of your devices."));
            } else if (trust().refused.contains(entry->second.ed25519Pub) || trust().removed.contains(maker)) {
                core::Log::sync().error(
                    QStringLiteral("a key wrap from %1, whose keys were refused or removed here, was not opened")
                        .arg(maker));
                setWait(SyncWait::Reason::untrustedKey,
                        QStringLiteral("A key came from a device whose fingerprint didn't match, so it wasn't used. "
                                       "Approve this computer again from one of your devices."));
            } else {
                core::Log::sync().error(QStringLiteral("a key wrap from %1, a device this computer does not trust yet, "
                                                       "was not opened — waiting for the user to compare fingerprints")
                                            .arg(maker));
                // Filled in before setWait, which copies the device id and fingerprint from it
                // into what the user is shown.
                approverToConfirm_ = ApproverToConfirm{maker, entry->second.keys()};
                setWait(SyncWait::Reason::confirmApprover,
                        QStringLiteral("Check that the fingerprint below is the one your other device shows for "
                                       "itself before this computer uses the key it sent."));
            }
            co_return std::nullopt;
        }
    }
    SyncCrypto::UnwrapArgs args{wrap, uid, deviceId_, keys.x25519Priv, *signingKey};
    const QString opened = co_await crypto_.unwrapVaultKey(std::move(args));
    co_return opened;
}

// Builds the first trust record for a computer that held a key before it kept one. It stays empty
// unless another device's wrap opens to exactly the key held for the current epoch. The directory
// read here absorbs no statements, as state_.trust is still absent.
QCoro::Task<void> SyncEngine::recordTrustFirstTime(QString uid, DeviceKeyMaterial keys, std::int64_t current) {
    DeviceTrust found;
    const auto held = keyring_.find(current);
    if (held != keyring_.end()) {
        try {
            const std::optional<VaultWrap> wrap = co_await crypto_.myWrap();
            // A wrap this computer made itself says nothing about any other device.
            if (wrap && wrap->keyEpoch == current && wrap->wrappedBy != deviceId_) {
                const DeviceDirectory directory = co_await readDeviceDirectory(uid);
                if (const auto maker = directory.find(wrap->wrappedBy); maker != directory.end()) {
                    SyncCrypto::UnwrapArgs args{*wrap, uid, deviceId_, keys.x25519Priv, maker->second.ed25519Pub};
                    // Only a holder of the key in force could have sealed it: the maker is one of the account's own.
                    if (co_await crypto_.unwrapVaultKey(std::move(args)) == held->second)
                        found.trust(wrap->wrappedBy, maker->second.keys(), QStringLiteral("enrolled"),
                                    SessionSyncMapper::stamp(core::Date::now()));
                }
            }
        } catch (...) {
            // Bootstrap goes on after a failure. The record is then set, empty, and while it
            // stands this check is not run again.
            core::Log::sync().error(QStringLiteral("the device that let this computer in could not be checked: ") +
                                    core::describe(std::current_exception()));
        }
    }
    if (state_.trust) co_return;  // recorded meanwhile
    state_.trust = std::move(found);
    // Nothing found is saved with the state's next change.
    if (state_.trust->devices.empty()) co_return;
    // At most one device can have been found, the maker of the wrap, so the first entry is the
    // one.
    core::Log::sync().emit(
        QStringLiteral("trusting %1, the device that let this computer in").arg(state_.trust->devices.begin()->first));
    saveState();
}

void SyncEngine::noteEpochStart(const VaultWrap& wrap, const QString& uid, const DeviceKeyMaterial& keys) {
    // Nothing to note for a first key (epoch 0 on record), for an epoch not above the known one,
    // or for one whose start is already written down.
    if (state_.keyEpoch == 0 || wrap.keyEpoch <= state_.keyEpoch || state_.epochStarts.contains(wrap.keyEpoch)) return;
    QString start = SessionSyncMapper::stamp(core::Date::now());
    // The fallback start is now. A rotation note can only move it earlier, and only if it names
    // this epoch and the wrap's own maker; a note dated in the future changes nothing.
    if (const std::optional<RotationNote>& note = wrap.rotation) {
        if (note->epoch == wrap.keyEpoch && note->by == wrap.wrappedBy) {
            const std::vector<RotationNote> notes{*note};
            trust().absorb(uid, deviceId_, DeviceKeys{keys.x25519Pub, keys.ed25519Pub}, {}, notes);
            // The note counts only once verified (absorb keeps verified ones).
            const bool verified = std::any_of(trust().rotations.cbegin(), trust().rotations.cend(),
                                              [&](const RotationNote& k) { return k.sig == note->sig; });
            if (verified && note->at < start) start = note->at;
        }
    }
    state_.epochStarts[wrap.keyEpoch] = start;
    // Notes sent under the old key after the rotation are refused elsewhere: they go again under the new one.
    const std::size_t before = state_.pushed.size();
    // Dropping an entry makes the note count as not yet pushed. With a start of 10:00, an entry
    // stamped 09:59 stays and one stamped 10:01 goes.
    std::erase_if(state_.pushed, [&](const auto& entry) { return entry.second >= start; });
    if (state_.pushed.size() != before) forgetComparedVersions();
}

// Looks in the key store, then at keys held only in memory, and generates last. The order keeps
// the device's identity steady: other devices trust exact keys, so a fresh pair would have to be
// approved again.
QCoro::Task<DeviceKeyMaterial> SyncEngine::ensureDeviceKeys() {
    if (std::optional<DeviceKeyMaterial> stored = keyStore_->read()) co_return *stored;
    if (unstoredKeys_) {
        // The keyring may take them now; either way the same keys go on.
        if (!forgotten_ && keyStore_->write(*unstoredKeys_)) co_return *std::exchange(unstoredKeys_, std::nullopt);
        co_return DeviceKeyMaterial(*unstoredKeys_);  // a copy: QCoro moves from an lvalue
    }
    DeviceKeyMaterial keys = co_await crypto_.generateDeviceKeys();
    // Tested after the generation, which suspends: the account may have been forgotten while it
    // ran.
    if (forgotten_) {
        unstoredKeys_ = keys;  // nothing is stored for a forgotten account
    } else if (!keyStore_->write(keys)) {
        unstoredKeys_ = keys;
        core::Log::sync().emit(QStringLiteral("device keys could not be persisted — enrollment won't stick"));
    }
    co_return keys;
}

QCoro::Task<void> SyncEngine::registerDevice(DeviceKeyMaterial keys) {
    // The statements this computer knows go with it, so that every device that
    // trusts their signers learns whom they let in and removed.
    core::json::Writer w;
    w.beginObject();
    core::json::member(w, "deviceId", deviceId_);
    core::json::member(w, "x25519Pub", keys.x25519Pub);
    core::json::member(w, "ed25519Pub", keys.ed25519Pub);
    core::json::member(w, "platform", kPlatform);
    core::json::member(w, "e2eeVersion", std::int64_t(1));
    if (state_.trust && !state_.trust->endorsements.empty())
        core::json::member(w, "endorsements", state_.trust->endorsements);
    if (state_.trust && !state_.trust->rotations.empty()) core::json::member(w, "rotations", state_.trust->rotations);
    w.endObject();
    server::SyncRequest request = syncRequest("POST", QStringLiteral("/me/devices"), QString::fromStdString(w.take()));
    const server::SyncResponse reply = co_await send(std::move(request));
    if (isSuccessStatus(reply.status)) co_return;
    // A 403 alone is not enough; the body must say that it is a revocation. Only then does
    // performBootstrap see the revoked kind, which can end in the vault keys being cleared.
    if (reply.status == 403 && registrationRefusalIsRevocation(reply.body)) throw SyncError::revoked();
    throw SyncError::registrationFailed(reply.status, reply.body);
}

// Looks for this device's own row marked pending. An unreadable list counts as still pending
// because false sends performBootstrap on to register again, where a refusal clears the vault
// keys.
QCoro::Task<bool> SyncEngine::requestStillOutstanding() {
    std::vector<DeviceInfo> devices;
    try {
        devices = co_await readDeviceList();
    } catch (const std::exception&) {
        co_return true;  // unknown: the request is taken as still open
    }
    for (const DeviceInfo& d : devices)
        if (d.deviceId == deviceId_ && d.pending) co_return true;
    co_return false;
}

QCoro::Task<void> SyncEngine::doRequestAccessAgain() {
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    core::Json body{{"platform", kPlatform.toStdString()},
                    {"x25519Pub", keys.x25519Pub.toStdString()},
                    {"ed25519Pub", keys.ed25519Pub.toStdString()}};
    server::SyncRequest request =
        syncRequest("POST", QStringLiteral("/sync/devices/rerequest"), core::toQString(core::json::dumpCompact(body)));
    const server::SyncResponse reply = co_await send(std::move(request));
    if (!isSuccessStatus(reply.status)) throw SyncError::accessRequestFailed(reply.status, serverMessage(reply.body));
    // Marked only after the server took the request, and saved, so that a bootstrap after a
    // restart still reads a refusal as a request under way, not as a final removal.
    state_.rerequestedAccess = true;
    saveState();
    setPhase(Phase::Kind::awaitingApproval);
}

QCoro::Task<std::vector<DeviceInfo>> SyncEngine::readDeviceList() {
    server::SyncRequest request = syncRequest("GET", QStringLiteral("/sync/devices"));
    const server::SyncResponse reply = co_await send(std::move(request));
    // Stays empty both for a failed status and for a body that cannot be decoded, so the error can
    // carry a 200.
    std::optional<std::vector<DeviceInfo>> devices;
    if (isSuccessStatus(reply.status)) devices = decodeDeviceList(reply.body);
    if (!devices) throw SyncError::directoryUnavailable(reply.status);
    sortDeviceList(*devices);
    // The fingerprint is of the keys an approval would use: the directory's.
    std::optional<DeviceDirectory> directory;
    if (uid_) try {
            directory = co_await readDeviceDirectory(*uid_);
        } catch (const std::exception&) {
            directory.reset();  // rows without fingerprints cannot be approved
        }
    for (DeviceInfo& d : *devices) {
        // The directory's keys where it has the device, else the row's own (a
        // removed device asking again is no longer in the directory).
        if (directory)
            if (const auto entry = directory->find(d.deviceId); entry != directory->end()) {
                d.x25519Pub = entry->second.x25519Pub;
                d.ed25519Pub = entry->second.ed25519Pub;
            }
        // Worked out after the directory's keys replaced the row's, so that fingerprint and trust
        // are judged on the same pair.
        const std::optional<DeviceKeys> keys = publishedKeys(d);
        d.fingerprint = keys ? keyFingerprint(*keys) : std::nullopt;
        // Reads state_.trust directly: trust() would create an empty record, and bootstrapEnrolled
        // would then skip recordTrustFirstTime.
        const DeviceTrust::Trusted* t = state_.trust ? state_.trust->find(d.deviceId) : nullptr;
        // A known device id is not enough. If the published keys differ from the ones trusted, the
        // row shows as untrusted; this computer's own row needs no record.
        d.trusted = d.deviceId == deviceId_ || (t && keys && t->keys == *keys);
    }
    co_return std::move(*devices);
}

// Both keys are required; with either missing, the row gets neither a fingerprint nor a trusted
// mark, unless it is this computer's own.
std::optional<DeviceKeys> SyncEngine::publishedKeys(const DeviceInfo& device) {
    if (!device.x25519Pub || !device.ed25519Pub) return std::nullopt;
    return DeviceKeys{*device.x25519Pub, *device.ed25519Pub};
}

QCoro::Task<DeviceDirectory> SyncEngine::readDeviceDirectory(QString uid) {
    server::SyncRequest request = syncRequest("GET", QStringLiteral("/users/") + core::http::encodedPathSegment(uid) +
                                                         QStringLiteral("/devices"));
    const server::SyncResponse reply = co_await send(std::move(request));
    std::optional<DeviceDirectory> directory;
    if (isSuccessStatus(reply.status)) directory = decodeDeviceDirectory(reply.body);
    if (!directory) throw SyncError::directoryUnavailable(reply.status);
    // Reading the directory can therefore change the trust record and save the state. Before a
    // first record exists nothing is learned, which leaves the choice of the first trusted device
    // to recordTrustFirstTime.
    if (state_.trust) {
        const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
        learnFromDirectory(*directory, uid, keys);
    }
    co_return std::move(*directory);
}

// Gathers the statements of all entries before judging them, since registerDevice publishes every
// statement a device knows: one may sit in the entry of a device that did not sign it.
void SyncEngine::learnFromDirectory(const DeviceDirectory& directory, const QString& uid,
                                    const DeviceKeyMaterial& keys) {
    std::vector<Endorsement> endorsements;
    std::vector<RotationNote> rotations;
    for (const auto& [id, entry] : directory) {
        endorsements.insert(endorsements.end(), entry.endorsements.cbegin(), entry.endorsements.cend());
        rotations.insert(rotations.end(), entry.rotations.cbegin(), entry.rotations.cend());
    }
    if (endorsements.empty() && rotations.empty()) return;
    // The whole record is compared afterwards, as absorb can also take in rotation notes, which
    // the list of added devices does not show.
    const DeviceTrust before = trust();
    const QStringList added =
        trust().absorb(uid, deviceId_, DeviceKeys{keys.x25519Pub, keys.ed25519Pub}, endorsements, rotations);
    for (const QString& id : added)
        core::Log::sync().emit(QStringLiteral("trusting %1, approved by a trusted device").arg(id));
    if (!(trust() == before)) saveState();
}

// Registering again is how statements reach the server. A failure is logged and not passed on, so
// the operation that led here is not undone by it.
QCoro::Task<void> SyncEngine::publishStatements() {
    try {
        const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
        co_await registerDevice(keys);
    } catch (...) {
        core::Log::sync().error(QStringLiteral("this computer's approvals could not be published: ") +
                                core::describe(std::current_exception()));
    }
}

// Creates the record on first use. The reference points into state_, so do not keep it across a
// suspension, where the state may be replaced or reset.
DeviceTrust& SyncEngine::trust() {
    if (!state_.trust) state_.trust.emplace();
    return *state_.trust;
}

std::vector<SyncCrypto::RotationTarget> SyncEngine::rotationTargets(const DeviceKeyMaterial& keys,
                                                                    const QStringList& leaving) {
    // Keys this computer trusts, never the directory's: a device the server
    // lists on its own gets no key.
    std::vector<SyncCrypto::RotationTarget> targets{{deviceId_, keys.x25519Pub}};
    // This computer comes first, then each trusted device that is not leaving: with A and B
    // trusted and B leaving, the targets are this computer and A.
    for (const auto& [id, t] : trust().devices)
        if (!leaving.contains(id)) targets.push_back({id, t.keys.x25519Pub});
    return targets;
}

// ---- the user's answers about trust -----------------------------------------------------------------

QCoro::Task<void> SyncEngine::confirmApprover(QString deviceId, QString fingerprint) {
    return onEngine<void>([this, deviceId, fingerprint] { return doConfirmApprover(deviceId, fingerprint); });
}

QCoro::Task<void> SyncEngine::refuseApprover(QString deviceId) {
    return onEngineNow<void>([this, deviceId] {
        // The answer must be about the device now on offer; a bootstrap in between may have put up
        // another or withdrawn the question.
        if (!approverToConfirm_ || approverToConfirm_->deviceId != deviceId)
            throw SyncError::nothingToConfirm(deviceId);
        const QString refusedKey = approverToConfirm_->keys.ed25519Pub;
        approverToConfirm_.reset();
        // Refused by signing key, not by device id: the same key is turned down under another id
        // too, while the device can be offered again with new keys.
        if (!trust().refused.contains(refusedKey)) trust().refused.append(refusedKey);
        saveState();
        core::Log::sync().error(QStringLiteral("the user found that the fingerprint of %1 does not match — its key "
                                               "stays unused")
                                    .arg(deviceId));
        setWait(SyncWait::Reason::untrustedKey,
                QStringLiteral("A key came from a device whose fingerprint didn't match, so it wasn't used. Approve "
                               "this computer again from one of your devices."));
    });
}

QCoro::Task<void> SyncEngine::doConfirmApprover(QString deviceId, QString fingerprint) {
    if (!approverToConfirm_ || approverToConfirm_->deviceId != deviceId) throw SyncError::nothingToConfirm(deviceId);
    const ApproverToConfirm candidate = *approverToConfirm_;
    // The user vouched for the fingerprint that was shown. If the candidate's keys changed since,
    // or yield no fingerprint, nothing is trusted.
    if (keyFingerprint(candidate.keys) != fingerprint) throw SyncError::keysChanged(deviceId);
    approverToConfirm_.reset();
    // No wrap is opened here. A later bootstrap finds the maker in the trust record and opens its
    // wrap then.
    trust().trust(candidate.deviceId, candidate.keys, QStringLiteral("confirmed"),
                  SessionSyncMapper::stamp(core::Date::now()));
    saveState();
    core::Log::sync().emit(QStringLiteral("the user confirmed the fingerprint of %1 — trusting it").arg(deviceId));
    // What the trusted device's own approvals say comes in with the next directory read.
    co_return;
}

QCoro::Task<void> SyncEngine::setUpAgain() {
    return onEngine<void>([this] { return doSetUpAgain(); });
}

// Purely local: the old keys are retired and the phase invites enrollment, without a request to
// the server.
QCoro::Task<void> SyncEngine::doSetUpAgain() {
    letGoOfVault();
    core::Log::sync().emit(QStringLiteral("the old vault was let go of here — setting sync up again"));
    setPhase(Phase::Kind::pendingEnrollment);
    co_return;
}

void SyncEngine::letGoOfVault() {
    // Its keys are never taken again: a server that brings the old vault back gets nothing from this computer.
    QStringList retired = state_.retiredKeys;
    // Stored keys are brought in first, so that a key not yet loaded in this run is retired with
    // the others.
    for (const auto& [epoch, key] : vaultKeyStore_->read()) keyring_[epoch] = key;
    for (const auto& [epoch, key] : keyring_)
        if (const QString digest = vaultKeyDigest(key); !retired.contains(digest)) retired.append(digest);
    if (!forgotten_) vaultKeyStore_->clear();
    keyring_.clear();
    // The reset replaces the whole state, so the list gathered above is put back afterwards. It
    // holds digests, enough to recognise a key and useless for opening anything.
    state_ = state_.afterVaultReset();
    state_.retiredKeys = retired;
    forgetComparedVersions();
    saveState();
}

server::SyncRequest SyncEngine::syncRequest(const char* method, QString path, std::optional<QString> body) {
    server::SyncRequest request;
    request.path = std::move(path);
    request.method = QString::fromLatin1(method);
    request.body = std::move(body);
    return request;
}

QCoro::Task<server::SyncResponse> SyncEngine::send(server::SyncRequest request) {
    // An empty handle: requests sent from here cannot be cancelled by the caller.
    std::shared_ptr<core::HttpCancellation> noCancellation;
    co_return co_await transport_->send(std::move(request), noCancellation);
}

// ---- bookkeeping ----------------------------------------------------------------------------------

SyncEngine::Phase SyncEngine::revokedAfterRefusal() {
    // Cleared so that the next refusal is not taken for a request still open. markRevoked saves
    // the state, which covers this change too.
    state_.rerequestedAccess.reset();
    markRevoked();
    return phase_;
}

// Vault keys go from disk and memory, but device keys, trust and keyEpoch stay. A device let in
// again keeps its fingerprint and still turns down an epoch below the last one it knew.
void SyncEngine::markRevoked() {
    if (!forgotten_) vaultKeyStore_->clear();
    keyring_.clear();
    state_.recoveredEpoch.reset();
    saveState();
    setPhase(Phase::Kind::revoked);
}

void SyncEngine::doForgetAccount() {
    // Set first, so that work suspended now and resumed later stores nothing: saveState, addKey
    // and ensureDeviceKeys all test it.
    forgotten_ = true;
    vaultKeyStore_->clear();
    keyring_.clear();
    state_ = SyncState{};
    forgetComparedVersions();
    stateStore_->save(state_);  // the one save after forgetting
    {
        std::lock_guard lock(publishedLock_);
        publishedState_ = state_;
    }
    setPhase(Phase::Kind::inactive);
}

void SyncEngine::forgetSyncWatermarks() {
    // With neither a push record nor a cursor there is nothing to drop, and the save is spared.
    if (state_.pushed.empty() && !state_.cursor) return;
    state_.pushed.clear();
    forgetComparedVersions();
    state_.cursor.reset();
    saveState();
}

// Call it once the keys are in the keyring, and save afterwards, as both callers do. With records
// r1 lacking epoch 3 and r2 lacking epoch 5, and keys for 3 and 4 held, r1 leaves the list and r2
// stays.
void SyncEngine::armReplayForReadableSkips() {
    int readable = 0;
    for (auto it = state_.undecryptable.begin(); it != state_.undecryptable.end();) {
        if (keyring_.contains(it->second)) {
            it = state_.undecryptable.erase(it);
            ++readable;
        } else {
            ++it;
        }
    }
    if (readable == 0) return;
    core::Log::sync().emit(QString::number(readable) +
                           QStringLiteral(" previously-unreadable record(s) are now decryptable — replaying"));
    // The skipped records lie behind the cursor, so only reading from the start brings them round
    // again.
    state_.cursor.reset();
}

void SyncEngine::publishState() {
    std::lock_guard lock(publishedLock_);
    SyncState& out = publishedState_;
    out.cursor = state_.cursor;
    out.keyEpoch = state_.keyEpoch;
    assignChanged(out.pushed, state_.pushed);
    assignChanged(out.extras, state_.extras);
    assignChanged(out.pendingTombstones, state_.pendingTombstones);
    assignChanged(out.undecryptable, state_.undecryptable);
    out.recoveredEpoch = state_.recoveredEpoch;
    out.rerequestedAccess = state_.rerequestedAccess;
    out.pendingRotation = state_.pendingRotation;
    assignChanged(out.tooLarge, state_.tooLarge);
    // Compared first so that an unchanged value is not copied anew while readers wait for the
    // lock.
    if (!(out.tombstones == state_.tombstones)) out.tombstones = state_.tombstones;
    out.epochStarts = state_.epochStarts;
    out.retiredKeys = state_.retiredKeys;
    if (!(out.trust == state_.trust)) out.trust = state_.trust;
    Q_ASSERT(out == state_);  // a member added to SyncState is published here too
}

void SyncEngine::saveState() {
    // Published even for a forgotten account, so that readers stay in step with the engine; only
    // the disk is left alone.
    publishState();
    if (!forgotten_) stateStore_->save(state_);
}

void SyncEngine::addKey(const QString& key, std::int64_t epoch) {
    // A wrap opened while the account was being forgotten must not bring its key back.
    if (forgotten_) return;
    keyring_[epoch] = key;
    vaultKeyStore_->add(key, epoch);  // a refusal leaves the key in memory for this run
}

void SyncEngine::setPhase(Phase::Kind kind) {
    phase_ = Phase::of(kind);
    // Waiting is for approval unless something else is said next.
    wait_ = SyncWait{};
    if (kind == Phase::Kind::awaitingApproval) wait_.reason = SyncWait::Reason::approval;
    // The candidate approver lives only while the computer waits for approval; any other phase
    // withdraws the question.
    if (kind != Phase::Kind::awaitingApproval) approverToConfirm_.reset();
    std::lock_guard lock(publishedLock_);
    publishedPhase_ = phase_;
    publishedWait_ = wait_;
}

// Refines the current wait without touching the phase, so it belongs after setPhase.
void SyncEngine::setWait(SyncWait::Reason reason, QString sentence) {
    wait_ = SyncWait{};
    wait_.reason = reason;
    wait_.sentence = std::move(sentence);
    if (reason == SyncWait::Reason::confirmApprover && approverToConfirm_) {
        wait_.deviceId = approverToConfirm_->deviceId;
        wait_.fingerprint = keyFingerprint(approverToConfirm_->keys).value_or(QString());
    }
    std::lock_guard lock(publishedLock_);
    publishedWait_ = wait_;
}

bool SyncEngine::readyWithKey() const {
    // The phase alone does not promise a key: with epoch 5 on record and only the key for 4 in the
    // keyring, this is false.
    return phase_.kind == Phase::Kind::ready && uid_ && keyring_.contains(state_.keyEpoch);
}

// An equal epoch is accepted. It only reports and logs, `what` being text for the log; stopping is
// up to the caller.
bool SyncEngine::epochMovesBack(std::int64_t epoch, const char* what) const {
    if (epoch >= state_.keyEpoch) return false;
    core::Log::sync().emit(QStringLiteral("%1 %2 is below this device's epoch %3 — not taken")
                               .arg(QString::fromLatin1(what))
                               .arg(epoch)
                               .arg(state_.keyEpoch));
    return true;
}

}  // namespace syncing
