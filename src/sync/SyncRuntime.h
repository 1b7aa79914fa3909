#pragma once
// The host of the JavaScript sync core. The core runs in a QJSEngine of its own
// on the runtime's thread ("ai.quillmere.sync.jsc"), with an event loop on which
// its bridges' requests run; callers on other threads co_await its operations.
// An operation passes its arguments as one JSON text and gets the "ok" member
// of the core's result envelope back, or the core's error envelope as JSError.
#include "core/Clock.h"
#include "core/Json.h"
#include "core/JsonReader.h"
#include "server/SyncTransport.h"
#include "sync/SyncRuntimeError.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThread>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::script {
class ScriptThread;
}

namespace syncing {

class SyncScriptHost;
class TransportSlot;

// The argument record of a core operation as its JSON text: from a JSON value,
// or from text a record's own writer made (cheaper for a large record). A long
// text may go beside the record (`attached`), handed to the operation as it is:
// quoting it into the record and reading it back costs more than the work.
class SyncArgs {
public:
    SyncArgs() : json_(QStringLiteral("{}")) {}
    SyncArgs(const core::Json& value);
    static SyncArgs fromText(QString json, std::optional<QString> attached = std::nullopt) {
        SyncArgs args;
        args.json_ = std::move(json);
        args.attached_ = std::move(attached);
        return args;
    }
    const QString& json() const { return json_; }
    const std::optional<QString>& attached() const { return attached_; }

private:
    QString json_;
    std::optional<QString> attached_;
};

class SyncRuntime {
public:
    using RuntimeError = SyncRuntimeError;

    struct Options {
        // Only tests name other folders than the embedded one.
        QStringList scriptFolders = defaultScriptFolders();
        // The deadline of an asynchronous call runs on this clock, driven on
        // the thread that made the runtime.
        core::Clock* clock = &core::Clock::system();
        // Three fetch time-outs: a promise the core never settles ends here.
        std::int64_t asyncDeadlineMs = 180000;
    };

    static constexpr const char* kThreadName = "ai.quillmere.sync.jsc";

    explicit SyncRuntime(std::shared_ptr<const server::SyncTransport> transport = nullptr);
    SyncRuntime(std::shared_ptr<const server::SyncTransport> transport, Options options);
    // Callers still waiting fail.
    ~SyncRuntime();
    // Ends its thread as going away does, and the core with it; later calls
    // fail at once. For an owner going away while callers keep the runtime.
    void end();
    SyncRuntime(const SyncRuntime&) = delete;
    SyncRuntime& operator=(const SyncRuntime&) = delete;

    // The embedded scripts (":/sync").
    static QStringList defaultScriptFolders();
    // Where `name` + ".js" is, in a folder or its "Resources"; throws
    // RuntimeError (resourceMissing) when nowhere.
    static QString resourceURL(const QString& name, const QStringList& folders = defaultScriptFolders());

    // What the fetch bridge sends through; settable from any thread at any time.
    std::shared_ptr<const server::SyncTransport> transport() const;
    void setTransport(std::shared_ptr<const server::SyncTransport> transport);

    // Loads the core once; after a failure the next start begins afresh.
    QCoro::Task<void> start();

    // For operations the core finishes at once. A null "ok" is malformed here.
    QCoro::Task<core::Json> call(QString op, SyncArgs args);
    // The same where the result may be absent: a null "ok" gives nothing.
    QCoro::Task<std::optional<core::Json>> callOptional(QString op, SyncArgs args);
    // For operations that answer with a promise; they keep the status of the
    // core's error envelope, and end after the deadline.
    QCoro::Task<core::Json> callAsync(QString op, SyncArgs args);
    QCoro::Task<std::optional<core::Json>> callAsyncOptional(QString op, SyncArgs args);
    // The result envelope's text itself, for a caller that reads "ok" straight
    // into its own record (readSyncResult): a large answer is then read once.
    QCoro::Task<QString> callText(QString op, SyncArgs args);
    QCoro::Task<QString> callAsyncText(QString op, SyncArgs args);
    // The same as UTF-8, as the host holds it: for a page of records.
    QCoro::Task<QByteArray> callAsyncUtf8(QString op, SyncArgs args);

    // The text of the last exception the core raised.
    QCoro::Task<std::optional<QString>> lastException();
    QThread* thread() const;

private:
    QCoro::Task<std::optional<core::Json>> run(QString op, SyncArgs args, bool async, bool optional);
    QFuture<QString> postCall(const QString& op, QString argsJSON, std::optional<QString> attached = std::nullopt);
    QFuture<QByteArray> postAsyncCall(const QString& op, QString argsJSON);

    Options options_;
    std::shared_ptr<TransportSlot> transport_;
    SyncScriptHost* host_ = nullptr;  // lives on thread_, which owns it
    std::unique_ptr<platform::script::ScriptThread> thread_;
    // On the thread that made the runtime: where deadlines are armed on the clock.
    std::unique_ptr<QObject> timerContext_;
};

// The "ok" of a result envelope, or the failure it stands for: JSError for an
// error envelope (its status kept only when `keepStatus`), malformedResult for
// anything else that is no envelope. With `optional`, a null "ok" gives nothing.
std::optional<core::Json> decodeSyncResult(const QString& op, const QString& text, bool keepStatus, bool optional);
// The same rules, with "ok" read by `readOk` (which may throw
// core::JsonDecodeError: malformedResult). False for a null "ok" when `optional`.
// The text is let go once it is converted: hand a large answer over with std::move.
bool readSyncResult(const QString& op, QString text, bool keepStatus, bool optional,
                    const std::function<void(core::json::Reader&)>& readOk);
// The same of the envelope's UTF-8.
bool readSyncResult(const QString& op, const QByteArray& utf8, bool keepStatus, bool optional,
                    const std::function<void(core::json::Reader&)>& readOk);

}  // namespace syncing
