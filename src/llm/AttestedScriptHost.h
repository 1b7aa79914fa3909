#pragma once
// The runtime's side that lives on its thread: the script engine, the bridge
// functions the scripts call (random bytes, requests, streams, timers, records,
// signature checks) and the network work behind them. Every method runs on
// that thread; results reach the scripts through callbacks posted to it.
#include "core/Http.h"
#include "llm/RecordSinks.h"
#include "platform/script/ScriptHost.h"
#include "platform/script/Settlement.h"

#include <QJSValue>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace llm {

template <class T>
using Settlement = platform::script::Settlement<T>;

class AttestedScriptHost : public platform::script::ScriptHost {
    Q_OBJECT
public:
    struct Setup {
        QStringList scriptFolders;
        std::int64_t fetchTimeoutMs = 0;   // idle limit of one-shot requests
        std::int64_t streamTimeoutMs = 0;  // idle limit of streamed requests
        std::shared_ptr<RecordSinks> sinks;
        // Arms a script timer; the runtime calls fireTimer(id) on this thread when it is due.
        std::function<void(std::int64_t id, std::int64_t delayMs)> scheduleTimer;
    };

    explicit AttestedScriptHost(Setup setup);
    ~AttestedScriptHost() override;

    // Loads the scripts once; a failure leaves nothing loaded, for the next try.
    void start(const std::shared_ptr<Settlement<void>>& done);
    // Calls a driver global with the driver configuration (and a run identifier)
    // and settles with the string form of what its promise or plain value gives.
    void callDriver(const QString& name, const QString& configJSON, std::optional<std::int64_t> runId,
                    const QString& returnedNothing, const std::shared_ptr<Settlement<QString>>& done);
    void dropAttestedSession(const std::shared_ptr<Settlement<void>>& done);
    void fireTimer(std::int64_t id);
    // Ends every request in flight and forgets the scripts; waiting callers fail.
    void shutDown() override;

    // The bridge. A prelude installs these as the __qlm… globals.
    Q_INVOKABLE void fetch(double id, const QString& spec);
    Q_INVOKABLE void fetchStream(double id, const QString& spec);
    Q_INVOKABLE void emitRecord(double runId, const QString& recordB64);
    Q_INVOKABLE void setTimeout(double id, double ms);
    Q_INVOKABLE bool ed25519Verify(const QString& publicKeyHex, const QString& messageB64, const QString& signatureB64);

private:
    struct Stream;

    void load();
    core::HttpClient& client();

    QCoro::Task<> runFetch(std::int64_t id, core::HttpRequest request);
    QCoro::Task<> runStream(std::int64_t id, core::HttpRequest request);
    void completeFetch(std::int64_t id, int status, const QString& bodyB64, const QString& error);
    void deliverHead(std::int64_t id, const std::shared_ptr<Stream>& stream, int status);
    void deliverChunk(std::int64_t id, const std::shared_ptr<Stream>& stream, const QByteArray& chunk);
    void endStream(std::int64_t id, const std::shared_ptr<Stream>& stream, int status);
    void failStream(std::int64_t id, const std::shared_ptr<Stream>& stream, const QString& message);

    Setup setup_;
    std::unique_ptr<core::HttpClient> client_;  // made on this thread at first use
    std::set<std::shared_ptr<core::HttpCancellation>> flights_;
};

}  // namespace llm
