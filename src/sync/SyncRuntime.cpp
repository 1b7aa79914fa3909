/*
 * Carries calls from any thread to the JavaScript sync core and brings their answers back as
 * futures. A call becomes a job that captures what it needs by value, runs on the script thread
 * and settles a shared settlement; the caller awaits the matching future. Asynchronous calls also
 * get a deadline, armed on the thread that made the runtime. The envelope that comes back is
 * either handed over as text or read by readSyncResult, which separates a result from the core's
 * error and from malformed text. Script host and runtime share one transport slot, so a transport
 * can be swapped without a restart.
 */
#include "sync/SyncRuntime.h"

#include "platform/script/ScriptFiles.h"
#include "platform/script/ScriptThread.h"
#include "sync/SyncScriptHost.h"

#include <QCoroFuture>

#include <utility>

#include <atomic>

namespace syncing {

namespace {

template <class T>
using SyncSettlement = platform::script::Settlement<T>;
// A job receives the settlement instead of returning a value, so it may finish first and have the
// answer arrive later.
template <class T>
using SyncHostJob = std::function<void(const std::shared_ptr<SyncSettlement<T>>&)>;

template <class T>
std::shared_ptr<SyncSettlement<T>> syncSettlement() {
    // The failure is made in advance, so that a settlement already has one to give when the
    // runtime stops before the call is answered.
    return std::make_shared<SyncSettlement<T>>(
        std::make_exception_ptr(SyncRuntimeError::evaluationFailed(QStringLiteral("the sync runtime stopped"))));
}

// A deadline armed on the clock for one asynchronous call; the call settling
// first disarms it.
struct SyncDeadline {
    // 0 means that no timer is armed: not yet, no longer, or already fired.
    std::atomic<core::Clock::TimerId> timer{0};
    std::atomic<bool> settled{false};
};

}  // namespace

// ---- result envelopes -------------------------------------------------------------------

bool readSyncResult(const QString& op, QString text, bool keepStatus, bool optional,
                    const std::function<void(core::json::Reader&)>& readOk) {
    return readSyncResult(op, std::exchange(text, QString()).toUtf8(), keepStatus, optional, readOk);
}

// The verdict comes after the whole object is read, so readOk may have filled the caller's record
// although this then throws; such a record must be dropped. A repeated "ok" calls readOk again:
// for {"ok":1,"ok":2} it runs twice, so it has to overwrite what it wrote before, not add to it.
bool readSyncResult(const QString& op, const QByteArray& utf8, bool keepStatus, bool optional,
                    const std::function<void(core::json::Reader&)>& readOk) {
    namespace json = core::json;
    const std::string_view whole(utf8.constData(), std::size_t(utf8.size()));
    try {
        json::Reader r(whole);
        if (r.peek() != json::Reader::Type::object) throw SyncRuntimeError::malformedResult(op);

        // One pass over the members. A repeated key counts as its last.
        std::optional<std::size_t> ok;
        bool okIsNull = false, okFailed = false;
        std::optional<QString> error;
        std::optional<QString> name;
        bool hasStatus = false;
        std::int64_t status = 0;
        bool errorIsText = true, nameIsText = true, statusIsInt = true;
        if (r.beginObject()) {
            do {
                const std::string_view key = r.key();
                const json::Reader::Type type = r.peek();
                if (key == "ok") {
                    // Read in place, so that a large answer is scanned once; an
                    // error envelope found later still wins.
                    ok = r.position();
                    okIsNull = type == json::Reader::Type::null;
                    okFailed = false;
                    if (okIsNull) {
                        r.null();
                    } else {
                        try {
                            readOk(r);
                        } catch (const json::JsonSyntaxError&) {
                            // Broken JSON can't be stepped over, so reading ends here. A value
                            // that is merely of the wrong shape is handled below, and the members
                            // after it are still read.
                            throw;
                        } catch (const core::JsonDecodeError&) {
                            okFailed = true;
                            // readOk may have stopped anywhere inside the value. Going back to its
                            // start and skipping it whole puts the reader at the next member
                            // again.
                            r.seek(*ok);
                            r.skip();
                        }
                    }
                } else if (key == "error" || key == "name") {
                    const bool isError = key == "error";
                    std::optional<QString>& slot = isError ? error : name;
                    bool& isText = isError ? errorIsText : nameIsText;
                    // Cleared first, so that a later null takes back an earlier text:
                    // {"error":"x","error":null} has no error. A number or an object clears isText
                    // instead, and the envelope then doesn't count as an error.
                    slot.reset();
                    isText = type == json::Reader::Type::string || type == json::Reader::Type::null;
                    if (type == json::Reader::Type::string) {
                        const std::string_view value = r.string();
                        slot = QString::fromUtf8(value.data(), qsizetype(value.size()));
                    } else {
                        r.skip();
                    }
                } else if (key == "status") {
                    hasStatus = false;
                    statusIsInt = type == json::Reader::Type::null;
                    if (type == json::Reader::Type::number) {
                        const json::Reader::Number n = r.number();
                        // The kept status is an int, so the range is checked before the
                        // conversion. As an unsignedInteger, 2147483647 fits; 2147483648 doesn't,
                        // and leaves statusIsInt false.
                        const bool fits = n.kind == json::Reader::Number::Kind::signedInteger
                                              ? n.signedValue >= INT32_MIN
                                              : n.kind == json::Reader::Number::Kind::unsignedInteger &&
                                                    n.unsignedValue <= std::uint64_t(INT32_MAX);
                        if (fits) {
                            statusIsInt = true;
                            hasStatus = true;
                            status = n.kind == json::Reader::Number::Kind::signedInteger
                                         ? n.signedValue
                                         : std::int64_t(n.unsignedValue);
                        }
                    } else {
                        r.skip();
                    }
                } else {
                    r.skip();
                }
            } while (r.nextMember());
        }
        // Ahead of the verdict, so that neither an error nor a result is taken from text that
        // doesn't end properly.
        r.finish();

        // An error envelope: a string "error", with "name" a string and
        // "status" an integer when they are there (null counts as absent).
        if (error && errorIsText && nameIsText && statusIsInt) {
            std::optional<int> kept;
            if (keepStatus && hasStatus) kept = int(status);
            throw JSError(name.value_or(QStringLiteral("Error")), *error, kept);
        }
        // Reached also when "error" is there but the envelope is no proper error:
        // {"ok":1,"error":"x","name":7} fails the test above for its name, and its "ok" then
        // counts.
        if (!ok || okFailed || (okIsNull && !optional)) throw SyncRuntimeError::malformedResult(op);
        return !okIsNull;
    } catch (const core::JsonDecodeError&) {
        throw SyncRuntimeError::malformedResult(op);
    }
}

std::optional<core::Json> decodeSyncResult(const QString& op, const QString& text, bool keepStatus, bool optional) {
    core::Json ok;
    // Parsing inside the callback means that a decoding failure of the value is treated as a
    // failed "ok", under the same rules as for other readers.
    const bool present = readSyncResult(op, text, keepStatus, optional, [&ok](core::json::Reader& r) {
        // The value's own text, handed to the DOM parser whole.
        const std::size_t start = r.position();
        r.skip();
        ok = core::json::parse(r.text().substr(start, r.position() - start));
    });
    if (!present) return std::nullopt;
    return ok;
}

SyncArgs::SyncArgs(const core::Json& value) : json_(core::toQString(core::json::dumpCompact(value))) {}

// ---- the runtime --------------------------------------------------------------------------

QStringList SyncRuntime::defaultScriptFolders() { return {QStringLiteral(":/sync")}; }

QString SyncRuntime::resourceURL(const QString& name, const QStringList& folders) {
    if (auto path = platform::script::locateScript(name, folders)) return *path;
    throw RuntimeError::resourceMissing(name + QStringLiteral(".js"));
}

SyncRuntime::SyncRuntime(std::shared_ptr<const server::SyncTransport> transport)
    : SyncRuntime(std::move(transport), Options{}) {}

SyncRuntime::SyncRuntime(std::shared_ptr<const server::SyncTransport> transport, Options options)
    : options_(std::move(options)),
      transport_(std::make_shared<TransportSlot>()),
      timerContext_(std::make_unique<QObject>()) {
    transport_->set(std::move(transport));
    // host_ is a plain pointer for jobs to capture; the ScriptThread made next takes the host
    // over.
    host_ = new SyncScriptHost(options_.scriptFolders, transport_);
    thread_ = std::make_unique<platform::script::ScriptThread>(kThreadName, host_);
}

SyncRuntime::~SyncRuntime() {
    // Ended by hand, before the members go. timerContext_ is declared last and would be destroyed
    // first, yet calls that settle while the thread ends still post to it through a plain pointer.
    thread_.reset();
    host_ = nullptr;
}

void SyncRuntime::end() { thread_->end(); }

QThread* SyncRuntime::thread() const { return thread_->thread(); }

std::shared_ptr<const server::SyncTransport> SyncRuntime::transport() const { return transport_->get(); }

void SyncRuntime::setTransport(std::shared_ptr<const server::SyncTransport> transport) {
    transport_->set(std::move(transport));
}

// A lambda must not be a temporary of a full-expression that holds a
// co_await: GCC 12 destroys such temporaries twice when the await throws. So
// each job is named, and only a local future is awaited.

QCoro::Task<void> SyncRuntime::start() {
    // The job captures the host pointer, not this, so running it on the script thread touches no
    // member of the runtime.
    const SyncHostJob<void> job = [host = host_](const auto& done) { host->start(done); };
    QFuture<void> future = thread_->run<void>(syncSettlement<void>(), job);
    co_await future;
}

QFuture<QString> SyncRuntime::postCall(const QString& op, QString argsJSON, std::optional<QString> attached) {
    const SyncHostJob<QString> job = [host = host_, op, argsJSON = std::move(argsJSON), attached = std::move(attached)](
                                         const auto& done) { host->callCore(op, argsJSON, attached, done); };
    return thread_->run<QString>(syncSettlement<QString>(), job);
}

QFuture<QByteArray> SyncRuntime::postAsyncCall(const QString& op, QString argsJSON) {
    auto done = syncSettlement<QByteArray>();
    auto deadline = std::make_shared<SyncDeadline>();
    core::Clock* clock = options_.clock;
    QObject* context = timerContext_.get();
    // Runs on whichever thread settles the call, so it only sets the flag and posts the cancelling
    // to the context's thread, where the clock is driven.
    done->setOnSettle([deadline, clock, context] {
        deadline->settled = true;
        QMetaObject::invokeMethod(
            context,
            [deadline, clock] {
                // Taking the id and leaving 0 makes the cancel happen once at most; a timer that
                // has fired or was not armed gives 0 and is left alone.
                if (const core::Clock::TimerId timer = deadline->timer.exchange(0)) clock->cancel(timer);
            },
            Qt::QueuedConnection);
    });
    // Armed on the thread that made the runtime, where its clock is driven.
    const std::weak_ptr<SyncSettlement<QByteArray>> waiting = done;
    const std::int64_t deadlineMs = options_.asyncDeadlineMs;
    QMetaObject::invokeMethod(
        context,
        [deadline, clock, context, waiting, deadlineMs, op] {
            // The call may settle before this runs, and then no timer is needed. If it settles
            // just after this test, the cancelling is queued behind this function on the same
            // thread and finds the id stored below.
            if (deadline->settled) return;
            deadline->timer = clock->schedule(deadlineMs, context, [deadline, waiting, op] {
                // Cleared before failing the call, since that failure triggers the settle handler,
                // which would otherwise cancel a timer that has already fired.
                deadline->timer = 0;
                if (const auto settlement = waiting.lock())
                    settlement->fail(
                        std::make_exception_ptr(SyncRuntimeError::evaluationFailed(op + QStringLiteral(" timed out"))));
            });
        },
        Qt::QueuedConnection);
    const SyncHostJob<QByteArray> job = [host = host_, op, argsJSON = std::move(argsJSON)](const auto& settlement) {
        host->callCoreAsync(op, argsJSON, settlement);
    };
    return thread_->run<QByteArray>(std::move(done), job);
}

QCoro::Task<std::optional<core::Json>> SyncRuntime::run(QString op, SyncArgs args, bool async, bool optional) {
    QString text;
    if (async) {
        QFuture<QByteArray> future = postAsyncCall(op, args.json());
        text = QString::fromUtf8(co_await future);
    } else {
        QFuture<QString> future = postCall(op, args.json());
        text = co_await future;
    }
    // async also serves as keepStatus: the status of an error envelope is kept for asynchronous
    // operations and dropped for the others.
    co_return decodeSyncResult(op, text, async, optional);
}

QCoro::Task<QString> SyncRuntime::callText(QString op, SyncArgs args) {
    QFuture<QString> future = postCall(op, args.json(), args.attached());
    // Awaited through a QFuture<void>, which waits without fetching the result. It is then still
    // there to be taken, which can be done once.
    co_await QFuture<void>(future);
    // Taken rather than copied: a sealed record's answer is then the caller's
    // alone, and its ciphertext is cut from it in place.
    co_return future.takeResult();
}

QCoro::Task<QString> SyncRuntime::callAsyncText(QString op, SyncArgs args) {
    QFuture<QByteArray> future = postAsyncCall(op, args.json());
    co_return QString::fromUtf8(co_await future);
}

QCoro::Task<QByteArray> SyncRuntime::callAsyncUtf8(QString op, SyncArgs args) {
    QFuture<QByteArray> future = postAsyncCall(op, args.json());
    co_await QFuture<void>(future);
    // Taken rather than copied: the future's own copy would keep a page of
    // records alive while the caller reads it.
    co_return future.takeResult();
}

QCoro::Task<core::Json> SyncRuntime::call(QString op, SyncArgs args) {
    std::optional<core::Json> ok = co_await run(std::move(op), std::move(args), false, false);
    // Needs no test: with optional false, a null or missing "ok" has already thrown inside run.
    co_return std::move(*ok);
}

QCoro::Task<std::optional<core::Json>> SyncRuntime::callOptional(QString op, SyncArgs args) {
    co_return co_await run(std::move(op), std::move(args), false, true);
}

QCoro::Task<core::Json> SyncRuntime::callAsync(QString op, SyncArgs args) {
    std::optional<core::Json> ok = co_await run(std::move(op), std::move(args), true, false);
    co_return std::move(*ok);
}

QCoro::Task<std::optional<core::Json>> SyncRuntime::callAsyncOptional(QString op, SyncArgs args) {
    co_return co_await run(std::move(op), std::move(args), true, true);
}

QCoro::Task<std::optional<QString>> SyncRuntime::lastException() {
    const SyncHostJob<std::optional<QString>> job = [host = host_](const auto& done) {
        // Asked through a job because the host lives on the script thread; the answer is at hand
        // there, so the settlement succeeds at once.
        done->succeed(host->lastException());
    };
    QFuture<std::optional<QString>> future =
        thread_->run<std::optional<QString>>(syncSettlement<std::optional<QString>>(), job);
    co_return co_await future;
}

}  // namespace syncing
