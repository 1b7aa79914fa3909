#pragma once
// Sync runtime tests: folders of test-only scripts, and a probe core whose
// operations exercise the runtime and its bridge and answer with what happened.
#include "core/Json.h"
#include "support/TestSupport.h"
#include "sync/SyncRuntime.h"

#include <QDir>
#include <QFile>

namespace synctest {

// sync-core.js of the probe: operations by name. "text" answers the raw text
// it is given, so that a test can hand the runtime any envelope.
inline const QString kProbeCore = QStringLiteral(R"JS(
var calls = 0, answers = [], pending = {}, inCall = false;
function ok(v) { return JSON.stringify({ ok: v }); }
function fetchAnswer(id) {
    return new Promise(function (resolve) { pending[id] = resolve; });
}
var probe = {
    count: function () { calls += 1; return ok(calls); },
    text: function (a) { return a.text; },
    'throw': function (a) { throw new Error(a.message); },
    nothing: function () { return undefined; },
    random: function (a) {
        var r = __qlmRandomBytes(a.n), whole = true;
        for (var i = 0; i < r.length; i++) whole = whole && r[i] >= 0 && r[i] <= 255 && r[i] === Math.floor(r[i]);
        return ok({ length: r.length, bytes: whole, isArray: Array.isArray(r) });
    },
    kek: function (a) { return ok(__qlmDeriveKek(a.pass, a.salt, a.t, a.m, a.p, a.dkLen)); },
    parse: function (a) {
        var v = __qlmParseJson(a.text);
        return ok(v === undefined ? 'undefined' : v);
    },
    outline: function (a) {
        var v = __qlmParseJsonOutline(a.text, a.keepOver);
        return ok(v === undefined ? 'undefined' : v);
    },
    crypto: function (a) {
        var out = {};
        var x1 = __qlmX25519KeyPair(), x2 = __qlmX25519KeyPair();
        out.agreed = __qlmX25519(x1.priv, x2.pub) === __qlmX25519(x2.priv, x1.pub) && __qlmX25519(x1.priv, x2.pub) !== null;
        out.zeroPeer = __qlmX25519(x1.priv, 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=');
        var e = __qlmEd25519KeyPair();
        var sig = __qlmEd25519Sign(e.priv, a.message);
        out.verified = __qlmEd25519Verify(e.pub, a.message, sig);
        out.otherMessage = __qlmEd25519Verify(e.pub, a.otherMessage, sig);
        out.blake = __qlmBlake2b('', a.message, 32);
        out.keyedBlake = __qlmBlake2b(a.key, a.message, 32) !== out.blake;
        out.shortBlake = __qlmBlake2b('', a.message, 8);
        var sealed = __qlmSeal(a.key, a.nonce, a.plaintext, 'ad');
        out.opened = __qlmOpen(a.key, a.nonce, sealed, 'ad');
        out.wrongAd = __qlmOpen(a.key, a.nonce, sealed, 'other');
        out.badKey = __qlmSeal('c2hvcnQ=', a.nonce, a.plaintext, 'ad');
        out.sealedLength = sealed.length;
        return ok(out);
    }
};
var asyncProbe = {
    text: function (a) { return Promise.resolve(a.text); },
    plain: function (a) { return a.text; },
    object: function () { return Promise.resolve({ ok: 1 }); },
    nothing: function () { return undefined; },
    'throw': function (a) { throw new Error(a.message); },
    reject: function (a) { return Promise.reject(new Error(a.message)); },
    rejectBare: function () { return { then: function (f, r) { r(); } }; },
    rejectThenFulfil: function () {
        return { then: function (f, r) { r(new Error('first')); f(ok('second')); r(new Error('third')); } };
    },
    never: function () { return new Promise(function () {}); },
    fetch: function (a) {
        var spec = typeof a.spec === 'string' ? a.spec : JSON.stringify(a.spec);
        var answer = fetchAnswer(a.id);
        inCall = true;
        if (a.body === undefined) __qlmFetch(a.id, spec);
        else __qlmFetch(a.id, spec, a.body);
        inCall = false;
        return answer.then(ok);
    },
    fetchMany: function (a) {
        var got = [];
        var all = a.specs.map(function (s) {
            var answer = fetchAnswer(s.id);
            return answer.then(function (v) { got.push(v); });
        });
        a.specs.forEach(function (s) { __qlmFetch(s.id, JSON.stringify(s.spec)); });
        return Promise.all(all).then(function () { return ok(got); });
    },
    fetchSameId: function (a) {
        var got = [];
        return new Promise(function (resolve) {
            var both = function (v) {
                got.push(v);
                if (got.length === 2) resolve(ok(got));
            };
            both.keep = true;
            pending[a.id] = both;
            __qlmFetch(a.id, JSON.stringify(a.spec));
            __qlmFetch(a.id, JSON.stringify(a.spec));
        });
    },
    fetchUnanswerable: function (a) {
        __qlmFetchResolve = undefined;
        __qlmFetch(a.id, JSON.stringify(a.spec));
        return Promise.resolve(ok('sent'));
    }
};
)JS");

// sync-host.js of the probe: the fetch callbacks and __qlmSync.
inline const QString kProbeHost = QStringLiteral(R"JS(
var __qlmFetchResolve = function (id, status, body) {
    answers.push(id);
    var p = pending[id]; if (!p) return;
    if (!p.keep) delete pending[id];
    p({ id: id, status: status, body: body, sync: inCall });
};
var __qlmFetchReject = function (id, message) {
    answers.push(id);
    var p = pending[id]; if (!p) return;
    delete pending[id];
    p({ id: id, error: message, sync: inCall });
};
var __qlmSync = {
    call: function (op, argsJSON) { return probe[op](JSON.parse(argsJSON)); },
    callAsync: function (op, argsJSON) { return asyncProbe[op].call(this, JSON.parse(argsJSON)); }
};
)JS");

// A folder of test-only scripts; a null text leaves that script out.
class SyncScriptSet {
public:
    SyncScriptSet(const QString& core, const QString& host) {
        write(QStringLiteral("sync-core.js"), core);
        write(QStringLiteral("sync-host.js"), host);
    }
    QStringList folders() const { return {dir_.path()}; }
    syncing::SyncRuntime::Options options() const {
        syncing::SyncRuntime::Options o;
        o.scriptFolders = folders();
        return o;
    }
    void write(const QString& name, const QString& text) const {
        if (text.isNull()) return;
        QFile file(dir_.file(name));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a test script");
        file.write(text.toUtf8());
    }

private:
    testsupport::TempDir dir_;
};

// The failure a task ends with, for a test to look at.
template <class Task>
std::exception_ptr failureOf(Task&& task, int timeoutMs = 10000) {
    try {
        testsupport::runTask(std::forward<Task>(task), timeoutMs);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace synctest

// ---- a device of the sync engine tests ---------------------------------------------------------

#include "account/QuillmereKeychain.h"
#include "core/DeviceIdentity.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "fakes/FakeSyncServer.h"
#include "platform/keychain/LibsecretBackend.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/MemorySecretBackend.h"
#include "sync/SyncEngine.h"
#include "sync/SyncError.h"

#include <QUuid>

namespace synctest {

// One computer of the account: its own product folder with a real SQLite
// session store and "sync-state.json", its own settings (so its own device
// identifier), its own keyring and its own token at the fake for the shared
// user, and its engine. `secretService`: the keyring is the test session's
// real Secret Service under a service name of its own; otherwise in memory.
class TestDevice {
public:
    TestDevice(fakes::FakeSyncServer& server, const QString& uid, bool secretService = false)
        : TestDevice(server.baseUrl(), uid, QStringLiteral("tok-") + core::text::uuidText(QUuid::createUuid()),
                     secretService) {
        server.addAccount(token_, uid_);
    }
    // A device of a server elsewhere (another process) that already knows `token` as the user's.
    TestDevice(const QUrl& serverUrl, const QString& uid, const QString& token, bool secretService = false)
        : serverUrl_(serverUrl),
          uid_(uid),
          token_(token),
          secretService_(secretService),
          service_(secretService ? QStringLiteral("ai.quillmere.test.") + core::text::uuidText(QUuid::createUuid())
                                 : QString::fromLatin1("ai.quillmere.roduzu.sync")),
          keychain_(makePrimary(), std::make_unique<platform::keychain::MemorySecretBackend>(), settings_) {
        store_ = std::make_shared<sessions::SQLiteSessionStore>(folder_.path());
        makeEngine();
    }
    ~TestDevice() {
        engine_.reset();
        if (secretService_) {
            keychain_.deleteItem(service_, QStringLiteral("device-keys"), account::QuillmereKeychain::Keyring::primary);
            keychain_.deleteItem(service_, QStringLiteral("vault-key"), account::QuillmereKeychain::Keyring::primary);
        }
    }

    // A new engine over the same folder and keyring, as at the next launch.
    void makeEngine() {
        engine_.reset();
        syncing::SyncEngine::Parts parts;
        runtime_ = std::make_shared<syncing::SyncRuntime>();
        parts.runtime = runtime_;
        parts.store = store_;
        parts.stateStore = std::make_unique<syncing::FileSyncStateStore>(productFolder());
        parts.keyStore =
            std::make_unique<syncing::KeychainDeviceKeyStore>(service_, QStringLiteral("device-keys"), keychain_);
        parts.vaultKeyStore =
            std::make_unique<syncing::KeychainVaultKeyStore>(service_, QStringLiteral("vault-key"), keychain_);
        parts.transport = transport();
        parts.deviceId = id();
        engine_ = std::make_unique<syncing::SyncEngine>(std::move(parts));
    }

    syncing::SyncEngine& engine() { return *engine_; }
    // The runtime of the current engine.
    syncing::SyncRuntime& runtime() { return *runtime_; }
    sessions::SQLiteSessionStore& store() { return *store_; }
    const QString& id() const { return identity_.id(); }
    const QString& uid() const { return uid_; }
    const QString& token() const { return token_; }
    account::QuillmereKeychain& keychain() { return keychain_; }
    const QString& service() const { return service_; }
    // The in-memory keyring; null on the Secret Service.
    platform::keychain::MemorySecretBackend* memoryKeyring() { return memory_; }
    QString productFolder() const { return sessions::SessionStore::applicationFolder(folder_.path()); }
    QString stateFile() const { return productFolder() + QStringLiteral("/sync-state.json"); }

    std::shared_ptr<const server::SyncTransport> transport() const {
        account::TokenServerConfig config;
        config.baseURL = serverUrl_;
        config.appVersion = QStringLiteral("1.0");
        return std::make_shared<server::TokenServerSyncTransport>(
            config, [token = token_] { return std::optional<QString>(token); }, id());
    }

    // What the keyring and the folder hold now.
    syncing::Keyring storedKeyring() {
        return syncing::KeychainVaultKeyStore(service_, QStringLiteral("vault-key"), keychain_).read();
    }
    std::optional<syncing::DeviceKeyMaterial> storedKeys() {
        return syncing::KeychainDeviceKeyStore(service_, QStringLiteral("device-keys"), keychain_).read();
    }
    std::optional<QByteArray> stateBytes() const {
        QFile file(stateFile());
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll();
    }
    syncing::SyncState savedState() const {
        const std::optional<QByteArray> bytes = stateBytes();
        return bytes ? syncing::SyncState::fromJson(*bytes).value_or(syncing::SyncState{}) : syncing::SyncState{};
    }
    void writeState(const syncing::SyncState& state) {
        syncing::FileSyncStateStore(productFolder()).save(state);
        makeEngine();
    }

    syncing::SyncEngine::Phase bootstrap() { return testsupport::runTask(engine_->bootstrap(uid_), 30000); }

private:
    std::unique_ptr<platform::keychain::SecretBackend> makePrimary() {
        if (secretService_) return platform::keychain::makeLibsecretBackend();
        auto memory = std::make_unique<platform::keychain::MemorySecretBackend>();
        memory_ = memory.get();
        return memory;
    }

    QUrl serverUrl_;
    QString uid_;
    QString token_;
    bool secretService_;
    QString service_;
    testsupport::TempDir folder_;
    core::InMemorySettings settings_;
    core::DeviceIdentity identity_{settings_};
    platform::keychain::MemorySecretBackend* memory_ = nullptr;
    account::QuillmereKeychain keychain_;
    std::shared_ptr<sessions::SQLiteSessionStore> store_;
    std::shared_ptr<syncing::SyncRuntime> runtime_;
    std::unique_ptr<syncing::SyncEngine> engine_;
};

// The phase kinds by name, for readable failures.
using PhaseKind = syncing::SyncEngine::Phase::Kind;
inline PhaseKind kindOf(const syncing::SyncEngine::Phase& phase) { return phase.kind; }

// The sync error a task ended with, or nothing.
template <class Task>
std::optional<syncing::SyncError> syncErrorOf(Task&& task, int timeoutMs = 30000) {
    const std::exception_ptr failure = failureOf(std::forward<Task>(task), timeoutMs);
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const syncing::SyncError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

inline bool hasSecretService() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

// `approver` lets `asker` in as the user would: the asker asks, the approver
// approves with the fingerprint the asker shows for itself, and the asker,
// shown the approver's fingerprint, confirms that it matches (unless it
// trusts the approver already). The asker's phase after its next bootstrap.
inline syncing::SyncEngine::Phase letIn(TestDevice& approver, TestDevice& asker, bool ask = true) {
    using testsupport::runTask;
    if (ask) {
        asker.bootstrap();
        runTask(asker.engine().requestSyncAccess());
    }
    const QString askerPrint = runTask(asker.engine().ownFingerprint());
    runTask(approver.engine().approveDevice(asker.id(), askerPrint), 30000);
    const syncing::SyncEngine::Phase phase = asker.bootstrap();
    const syncing::SyncWait wait = asker.engine().wait();
    if (phase.kind != PhaseKind::awaitingApproval || wait.reason != syncing::SyncWait::Reason::confirmApprover)
        return phase;
    if (wait.deviceId != approver.id() || wait.fingerprint != runTask(approver.engine().ownFingerprint()))
        return phase;  // not the approver the user sees: left waiting
    runTask(asker.engine().confirmApprover(wait.deviceId, wait.fingerprint));
    return asker.bootstrap();
}

}  // namespace synctest
