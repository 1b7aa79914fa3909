#pragma once
// The sync runtime's side that lives on its thread: the sync core's engine and
// the bridge it calls back (random bytes, Argon2id, requests through the sync
// transport, libsodium primitives). Every method runs on that thread.
#include "platform/script/ScriptHost.h"
#include "platform/script/Settlement.h"
#include "server/SyncTransport.h"

#include <QByteArray>
#include <QJSValue>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace syncing {

// The transport the fetch bridge sends through, written from any thread; a
// fetch reads a copy.
class TransportSlot {
public:
    std::shared_ptr<const server::SyncTransport> get() const {
        std::lock_guard lock(mutex_);
        return transport_;
    }
    void set(std::shared_ptr<const server::SyncTransport> transport) {
        std::lock_guard lock(mutex_);
        transport_ = std::move(transport);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const server::SyncTransport> transport_;
};

class SyncScriptHost : public platform::script::ScriptHost {
    Q_OBJECT
public:
    template <class T>
    using Settlement = platform::script::Settlement<T>;

    SyncScriptHost(QStringList scriptFolders, std::shared_ptr<TransportSlot> transport);
    ~SyncScriptHost() override;
    // Ends the requests in flight and forgets the core; waiting callers fail.
    void shutDown() override;

    // Loads the two scripts once; a failure drops the engine, for a fresh try.
    void start(const std::shared_ptr<Settlement<void>>& done);
    // The text __qlmSync.call gives for `op`, its argument JSON and the text
    // attached beside it (passed only when there is one).
    void callCore(const QString& op, const QString& argsJSON, const std::optional<QString>& attached,
                  const std::shared_ptr<Settlement<QString>>& done);
    // The text __qlmSync.callAsync's promise (or plain value) gives, as UTF-8.
    void callCoreAsync(const QString& op, const QString& argsJSON, const std::shared_ptr<Settlement<QByteArray>>& done);
    // Hands a fetch's answer to the core: __qlmFetchReject(id, error) or
    // __qlmFetchResolve(id, status, body); dropped without an engine or that function.
    void completeFetch(std::int64_t id, int status, const QString& body, const std::optional<QString>& error);

    // The bridge. A prelude installs these as the __qlm… globals.
    Q_INVOKABLE QJSValue deriveKek(const QJSValue& passphrase, const QJSValue& salt, double t, double m, double p,
                                   double dkLen);
    Q_INVOKABLE void fetch(double id, const QString& requestJson);
    // The same with the body beside the request JSON (it replaces the request's own).
    Q_INVOKABLE void fetchWithBody(double id, const QString& requestJson, const QString& body);
    // A request for a page of records: a 2xx answer with a body is kept here
    // as UTF-8 and reaches the core as {handle, outline} (the outline as
    // parseJsonOutline makes it; missing where the engine's parser should take
    // over), never as a script string.
    Q_INVOKABLE void fetchPage(double id, const QString& requestJson, double keepOver);
    // The text of a page kept here, which is let go: for a page the core
    // must read whole. Undefined for a handle not (or no longer) held.
    Q_INVOKABLE QJSValue takePageText(double handle);
    Q_INVOKABLE QJSValue x25519KeyPair();
    Q_INVOKABLE QJSValue ed25519KeyPair();
    Q_INVOKABLE QJSValue x25519(const QString& privB64, const QString& pubB64);
    Q_INVOKABLE QJSValue ed25519Sign(const QString& privB64, const QString& messageB64);
    Q_INVOKABLE bool ed25519Verify(const QString& pubB64, const QString& messageB64, const QString& signatureB64);
    Q_INVOKABLE QJSValue blake2b(const QString& keyB64, const QString& messageB64, double length);
    Q_INVOKABLE QJSValue sealText(const QString& keyB64, const QString& nonceB64, const QString& plaintext,
                                  const QString& ad);
    Q_INVOKABLE QJSValue openSealed(const QString& keyB64, const QString& nonceB64, const QString& ciphertextB64,
                                    const QString& ad);
    // A JSON text as a script value, parsed natively: the engine's own
    // JSON.parse builds a long string one character at a time. Undefined when
    // the text is no JSON object or array, and where the engine's parser
    // should take over (nesting over 1024 levels, a "__proto__" key).
    Q_INVOKABLE QJSValue parseJson(const QString& text);
    // The same as an outline, for checks that read of a long text only that
    // it is one and whether it is over a limit: every text over 4 KiB and at
    // most `keepOver` characters comes as a short stand-in, so a page of
    // ciphertexts is not held a second time as script strings.
    Q_INVOKABLE QJSValue parseJsonOutline(const QString& text, double keepOver);
    // The same plaintext as a JSON string literal, quoted and escaped here, for
    // an answer the core writes as text (quoting in the engine is slow).
    Q_INVOKABLE QJSValue openSealedAsJson(const QString& keyB64, const QString& nonceB64, const QString& ciphertextB64,
                                          const QString& ad);

    // Bounds this device sets on a derivation's cost, whatever a server asks for.
    static constexpr double kMaxTimeCost = 4;
    static constexpr double kMaxMemoryKiB = 262144;
    static constexpr double kMaxParallelism = 4;

private:
    void load();
    void send(double id, const QString& requestJson, std::optional<QString> body, qsizetype pageKeepOver = 0);
    void collectAfter(qsizetype chars);
    void collectNow();
    void answerAfterCollecting(const QString& op, QJSValue answer, const std::shared_ptr<Settlement<QByteArray>>& done);
    void handOver(const QString& op, std::int64_t handle, const std::shared_ptr<Settlement<QByteArray>>& done);
    QJSValue parsed(std::string_view utf8, qsizetype keepOver);
    void completePageFetch(std::int64_t id, int status, QByteArray envelope, qsizetype keepOver);
    static QByteArray resultUtf8(const QJSValue& answer);
    static constexpr qsizetype kLargeAnswerChars = qsizetype(1) << 20;
    static constexpr qsizetype kCollectAfterMovedChars = qsizetype(16) << 20;
    // `pageKeepOver` above zero: the request is for a page (fetchPage).
    QCoro::Task<> runFetch(std::int64_t id, std::shared_ptr<const server::SyncTransport> transport,
                           server::SyncRequest request, qsizetype pageKeepOver);
    // `pageUtf8`: a page's {"ok": and body as UTF-8, short of its "}".
    void answerLater(std::int64_t id, int status, QString body, std::optional<QString> error,
                     qsizetype pageKeepOver = 0, QByteArray pageUtf8 = {});
    QJSValue nullValue() const;

    QStringList scriptFolders_;
    std::shared_ptr<TransportSlot> transport_;
    std::set<std::shared_ptr<core::HttpCancellation>> flights_;
    qsizetype fetchedChars_ = 0;                // server text handed to the core since the last answer
    qsizetype movedChars_ = 0;                  // text of the calls since the last collection
    std::map<std::int64_t, QByteArray> pages_;  // pages held for the core: {"ok":<page>} as UTF-8
    std::int64_t nextPage_ = 1;
};

}  // namespace syncing
