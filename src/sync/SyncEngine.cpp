#include "sync/SyncEngine.h"

#include "core/Http.h"
#include "core/Json.h"
#include "core/Log.h"
#include "sync/SyncError.h"
#include "sync/SyncRuntimeError.h"

#include <QCoroFuture>
#include <QPromise>

#include <type_traits>

namespace syncing {

namespace {

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Equal texts, at once when they share their characters (as copies do).
bool sameText(const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Makes the sorted map `to` equal to `from` where it differs. The state's maps
// name every note of the library while a push changes a few entries: the
// copy other threads read is brought up to date, not made again.
template <class Value>
void assignChanged(std::map<QString, Value>& to, const std::map<QString, Value>& from) {
    auto t = to.begin();
    for (const auto& [key, value] : from) {
        while (t != to.end() && !sameText(t->first, key) && t->first < key) t = to.erase(t);
        if (t != to.end() && sameText(t->first, key)) {
            if constexpr (std::is_same_v<Value, QString>) {
                if (!sameText(t->second, value)) t->second = value;
            } else if (!(t->second == value)) {
                t->second = value;
            }
            ++t;
        } else {
            to.emplace_hint(t, key, value);
        }
    }
    to.erase(t, to.end());
}

}  // namespace

namespace detail {
// Finishes one link of the bootstrap chain however the bootstrap ends.
struct BootstrapLink {
    std::shared_ptr<QPromise<void>> promise;
    ~BootstrapLink() { promise->finish(); }
};
}  // namespace detail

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

SyncState SyncEngine::state() const {
    std::lock_guard lock(publishedLock_);
    return publishedState_;
}

QString SyncEngine::fingerprint(const QString& x25519Pub) { return keyFingerprint(x25519Pub).value_or(QString()); }

// ---- the caller's side: each operation hops to the engine's thread ----------------------------------

QCoro::Task<SyncEngine::Phase> SyncEngine::bootstrap(QString uid,
                                                     std::shared_ptr<core::HttpCancellation> cancellation) {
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

QCoro::Task<void> SyncEngine::forgetAccount() {
    return onEngineNow<void>([this] { doForgetAccount(); });
}

QCoro::Task<void> SyncEngine::doRequestSyncAccess() {
    account::SyncRequest request =
        syncRequest("POST", QStringLiteral("/sync/devices/request-access"), QStringLiteral("{}"));
    const account::SyncResponse reply = co_await send(std::move(request));
    if (!isSuccessStatus(reply.status)) throw SyncError::accessRequestFailed(reply.status, serverMessage(reply.body));
}

QCoro::Task<QString> SyncEngine::doOwnFingerprint() {
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();
    co_return fingerprint(keys.x25519Pub);
}

// ---- bootstrap -------------------------------------------------------------------------------------

QCoro::Task<SyncEngine::Phase> SyncEngine::chainedBootstrap(QString uid,
                                                            std::shared_ptr<core::HttpCancellation> cancellation) {
    // Taking the previous link and putting ours in its place happen without a
    // suspension, so bootstraps run in the order they were called.
    QFuture<void> previous = bootstrapChain_;
    detail::BootstrapLink link{std::make_shared<QPromise<void>>()};
    link.promise->start();
    bootstrapChain_ = link.promise->future();
    co_await previous;
    if (cancellation && cancellation->isCancelled())
        throw core::TransportError(core::TransportErrorKind::cancelled, QStringLiteral("bootstrap cancelled"));
    co_return co_await performBootstrap(uid);
}

QCoro::Task<SyncEngine::Phase> SyncEngine::performBootstrap(QString uid) {
    uid_ = uid;
    crypto_.attach(transport_);
    const DeviceKeyMaterial keys = co_await ensureDeviceKeys();

    bool refusedAsRevoked = false;
    try {
        co_await registerDevice(keys);
    } catch (const SyncError& e) {
        if (e.kind() != SyncError::Kind::revoked) throw;
        refusedAsRevoked = true;
    }
    if (!refusedAsRevoked) {
        if (state_.rerequestedAccess) {
            state_.rerequestedAccess.reset();
            saveState();
        }
    } else {
        if (state_.rerequestedAccess != true) co_return revokedAfterRefusal();
        if (co_await requestStillOutstanding()) {
            setPhase(Phase::Kind::awaitingApproval);
            co_return Phase(phase_);
        }
        if (state_.rerequestedAccess != true) co_return revokedAfterRefusal();
        try {
            co_await registerDevice(keys);
        } catch (const SyncError& e) {
            if (e.kind() != SyncError::Kind::revoked) throw;
            co_return revokedAfterRefusal();
        }
        state_.rerequestedAccess.reset();
        saveState();
    }

    const Phase reached = co_await bootstrapEnrolled(uid, keys);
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

QCoro::Task<SyncEngine::Phase> SyncEngine::bootstrapEnrolled(QString uid, DeviceKeyMaterial keys) {
    const std::optional<SyncCrypto::VaultStatus> status = co_await crypto_.vaultStatus();
    if (!status || !status->exists) {
        forgetSyncWatermarks();
        // The vault this device knew is gone (reset from a device): a new one
        // starts again at epoch 1.
        if (state_.keyEpoch != 0) {
            state_.keyEpoch = 0;
            saveState();
        }
        setPhase(Phase::Kind::pendingEnrollment);
        co_return Phase(phase_);
    }
    const std::int64_t current = status->currentEpoch;

    // Keys this run holds but could not store stay; the stored ones are added.
    for (const auto& [epoch, key] : vaultKeyStore_->read()) keyring_[epoch] = key;

    if (epochMovesBack(current, "the vault's current epoch")) {
        setPhase(Phase::Kind::awaitingApproval);
        co_return Phase(phase_);
    }
    if (!keyring_.empty() && status->myWrapPresent && keyring_.contains(current)) {
        state_.recoveredEpoch.reset();
        state_.keyEpoch = current;
        armReplayForReadableSkips();
        saveState();
        setPhase(Phase::Kind::ready);
        co_return Phase(phase_);
    }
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
            if (!recovered) {
                setPhase(Phase::Kind::awaitingApproval);
                co_return Phase(phase_);
            }
            wrap.reset();
        }
        if (wrap) opened = co_await openWrap(*wrap, uid, keys);
    } catch (const JSError& e) {
        if (e.status() != 403) throw;
        removed = true;
    }
    if (removed) {
        markRevoked();
        co_return Phase(phase_);
    }

    if (!wrap && !recovered) {
        forgetSyncWatermarks();
        setPhase(Phase::Kind::awaitingApproval);
        co_return Phase(phase_);
    }
    if (wrap) {
        addKey(*opened, wrap->keyEpoch);
        if (recovered) state_.recoveredEpoch.reset();  // its own wrap now stands for the key
    }
    state_.keyEpoch = current;
    armReplayForReadableSkips();
    saveState();
    setPhase(Phase::Kind::ready);
    co_return Phase(phase_);
}

QCoro::Task<QString> SyncEngine::openWrap(VaultWrap wrap, QString uid, DeviceKeyMaterial keys) {
    const DeviceDirectory directory = co_await readDeviceDirectory(uid);
    const auto maker = directory.find(wrap.wrappedBy);
    if (maker == directory.end()) throw SyncError::unknownWrapper(wrap.wrappedBy);
    SyncCrypto::UnwrapArgs args{wrap, uid, deviceId_, keys.x25519Priv, maker->second.ed25519Pub};
    co_return co_await crypto_.unwrapVaultKey(std::move(args));
}

QCoro::Task<DeviceKeyMaterial> SyncEngine::ensureDeviceKeys() {
    if (std::optional<DeviceKeyMaterial> stored = keyStore_->read()) co_return *stored;
    if (unstoredKeys_) {
        // The keyring may take them now; either way the same keys go on.
        if (!forgotten_ && keyStore_->write(*unstoredKeys_)) co_return *std::exchange(unstoredKeys_, std::nullopt);
        co_return DeviceKeyMaterial(*unstoredKeys_);  // a copy: QCoro moves from an lvalue
    }
    DeviceKeyMaterial keys = co_await crypto_.generateDeviceKeys();
    if (forgotten_) {
        unstoredKeys_ = keys;  // nothing is stored for a forgotten account
    } else if (!keyStore_->write(keys)) {
        unstoredKeys_ = keys;
        core::Log::sync().emit(QStringLiteral("device keys could not be persisted — enrollment won't stick"));
    }
    co_return keys;
}

QCoro::Task<void> SyncEngine::registerDevice(DeviceKeyMaterial keys) {
    core::Json body{{"deviceId", deviceId_.toStdString()},
                    {"x25519Pub", keys.x25519Pub.toStdString()},
                    {"ed25519Pub", keys.ed25519Pub.toStdString()},
                    {"platform", kPlatform.toStdString()},
                    {"e2eeVersion", 1}};
    account::SyncRequest request =
        syncRequest("POST", QStringLiteral("/me/devices"), core::toQString(core::json::dumpCompact(body)));
    const account::SyncResponse reply = co_await send(std::move(request));
    if (isSuccessStatus(reply.status)) co_return;
    if (reply.status == 403 && registrationRefusalIsRevocation(reply.body)) throw SyncError::revoked();
    throw SyncError::registrationFailed(reply.status, reply.body);
}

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
    account::SyncRequest request =
        syncRequest("POST", QStringLiteral("/sync/devices/rerequest"), core::toQString(core::json::dumpCompact(body)));
    const account::SyncResponse reply = co_await send(std::move(request));
    if (!isSuccessStatus(reply.status)) throw SyncError::accessRequestFailed(reply.status, serverMessage(reply.body));
    state_.rerequestedAccess = true;
    saveState();
    setPhase(Phase::Kind::awaitingApproval);
}

QCoro::Task<std::vector<DeviceInfo>> SyncEngine::readDeviceList() {
    account::SyncRequest request = syncRequest("GET", QStringLiteral("/sync/devices"));
    const account::SyncResponse reply = co_await send(std::move(request));
    std::optional<std::vector<DeviceInfo>> devices;
    if (isSuccessStatus(reply.status)) devices = decodeDeviceList(reply.body);
    if (!devices) throw SyncError::directoryUnavailable(reply.status);
    sortDeviceList(*devices);
    co_return std::move(*devices);
}

QCoro::Task<DeviceDirectory> SyncEngine::readDeviceDirectory(QString uid) {
    account::SyncRequest request = syncRequest("GET", QStringLiteral("/users/") + core::http::encodedPathSegment(uid) +
                                                          QStringLiteral("/devices"));
    const account::SyncResponse reply = co_await send(std::move(request));
    std::optional<DeviceDirectory> directory;
    if (isSuccessStatus(reply.status)) directory = decodeDeviceDirectory(reply.body);
    if (!directory) throw SyncError::directoryUnavailable(reply.status);
    co_return std::move(*directory);
}

account::SyncRequest SyncEngine::syncRequest(const char* method, QString path, std::optional<QString> body) {
    account::SyncRequest request;
    request.path = std::move(path);
    request.method = QString::fromLatin1(method);
    request.body = std::move(body);
    return request;
}

QCoro::Task<account::SyncResponse> SyncEngine::send(account::SyncRequest request) {
    std::shared_ptr<core::HttpCancellation> noCancellation;
    co_return co_await transport_->send(std::move(request), noCancellation);
}

// ---- bookkeeping ----------------------------------------------------------------------------------

SyncEngine::Phase SyncEngine::revokedAfterRefusal() {
    state_.rerequestedAccess.reset();
    markRevoked();
    return phase_;
}

void SyncEngine::markRevoked() {
    if (!forgotten_) vaultKeyStore_->clear();
    keyring_.clear();
    state_.recoveredEpoch.reset();
    saveState();
    setPhase(Phase::Kind::revoked);
}

void SyncEngine::doForgetAccount() {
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
    if (state_.pushed.empty() && !state_.cursor) return;
    state_.pushed.clear();
    forgetComparedVersions();
    state_.cursor.reset();
    saveState();
}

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
    Q_ASSERT(out == state_);  // a member added to SyncState is published here too
}

void SyncEngine::saveState() {
    publishState();
    if (!forgotten_) stateStore_->save(state_);
}

void SyncEngine::addKey(const QString& key, std::int64_t epoch) {
    if (forgotten_) return;
    keyring_[epoch] = key;
    vaultKeyStore_->add(key, epoch);  // a refusal leaves the key in memory for this run
}

void SyncEngine::setPhase(Phase::Kind kind) {
    phase_ = Phase::of(kind);
    std::lock_guard lock(publishedLock_);
    publishedPhase_ = phase_;
}

bool SyncEngine::readyWithKey() const {
    return phase_.kind == Phase::Kind::ready && uid_ && keyring_.contains(state_.keyEpoch);
}

bool SyncEngine::epochMovesBack(std::int64_t epoch, const char* what) const {
    if (epoch >= state_.keyEpoch) return false;
    core::Log::sync().emit(QStringLiteral("%1 %2 is below this device's epoch %3 — not taken")
                               .arg(QString::fromLatin1(what))
                               .arg(epoch)
                               .arg(state_.keyEpoch));
    return true;
}

}  // namespace syncing
