#include "llm/AttestedScriptHost.h"

#include "core/Base64.h"
#include "llm/AttestedScriptFiles.h"
#include "llm/ScriptRequest.h"

#include <QFile>
#include <QJSEngine>
#include <QPointer>

#include <sodium.h>

#include <cmath>

namespace llm {

namespace {

// Installs the bridge as globals and hands back two helpers of the host's own:
// a call that catches what the callee throws (QJSValue::call cannot tell a
// thrown string from a returned one), and the two callbacks that settle a wait.
constexpr char16_t kPrelude[] = uR"JS((function (host, global) {
    global.__qlmRandomBytes = function (n) { return host.randomBytes(Number(n)); };
    global.__qlmFetch = function (id, spec) { host.fetch(Number(id), String(spec)); };
    global.__qlmFetchStream = function (id, spec) { host.fetchStream(Number(id), String(spec)); };
    global.__qlmEmitRecord = function (runId, record) { host.emitRecord(Number(runId), String(record)); };
    global.__qlmSetTimeout = function (id, ms) { host.setTimeout(Number(id), Number(ms)); };
    global.__qlmEd25519Verify = function (key, message, signature) {
        return host.ed25519Verify(String(key), String(message), String(signature));
    };
    return {
        guard: function (fn, self, args) {
            try {
                return { ok: true, value: fn.apply(self, args) };
            } catch (e) {
                return { ok: false, error: e };
            }
        },
        settlers: function (waitId) {
            return [function (value) { host.settle(waitId, true, value, arguments.length > 0); },
                    function (reason) { host.settle(waitId, false, reason, arguments.length > 0); }];
        }
    };
}))JS";

constexpr std::int64_t kMaxRandomBytes = 1048576;

std::int64_t scriptId(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return std::int64_t(value);
}

QJSValue number(std::int64_t value) { return QJSValue(double(value)); }

// "function:line:column:file", the form of the engine's stack frames.
int lineOfFrame(const QString& frame) {
    const QStringList parts = frame.split(u':');
    return parts.size() > 1 ? parts[1].toInt() : 0;
}

// The text of a thrown value, with its line when the engine knows it.
QString exceptionText(const QJSValue& error, const QStringList& trace = {}) {
    QString text = error.toString();
    if (!error.isError() && error.isObject() && error.property(QStringLiteral("message")).isString())
        text = error.property(QStringLiteral("message")).toString();
    int line = error.isObject() ? error.property(QStringLiteral("lineNumber")).toInt() : 0;
    if (line <= 0 && !trace.isEmpty()) line = lineOfFrame(trace.first());
    if (line > 0) text += QStringLiteral(" (line %1)").arg(line);
    return text;
}

// What a rejection says: its "message" when it has one, else the value itself.
QString rejectionMessage(const QJSValue& reason, bool hasValue) {
    if (!hasValue || reason.isUndefined()) return QStringLiteral("attested request failed");
    if (reason.isObject()) {
        const QJSValue message = reason.property(QStringLiteral("message"));
        if (!message.isUndefined()) return message.toString();
    }
    return reason.toString();
}

QString transportMessage(const core::TransportError& error) {
    QString text = error.description();
    if (error.kind() != core::TransportErrorKind::other && !error.detail().isEmpty())
        text += QStringLiteral(" (") + error.detail() + u')';
    return text;
}

}  // namespace

struct AttestedScriptHost::Stream {
    std::shared_ptr<core::HttpCancellation> cancel = std::make_shared<core::HttpCancellation>();
    QByteArray buffer;     // bytes not yet making up a whole chunk
    bool stopped = false;  // the scripts asked for nothing more
};

AttestedScriptHost::AttestedScriptHost(Setup setup) : setup_(std::move(setup)) {
    if (sodium_init() < 0) qFatal("libsodium could not be initialised");
}

AttestedScriptHost::~AttestedScriptHost() { shutDown(); }

void AttestedScriptHost::shutDown() {
    stopping_ = true;
    for (const auto& cancel : std::set(flights_)) cancel->cancel();
    flights_.clear();
    for (const auto& [waitId, done] : std::exchange(waits_, {}))
        done->fail(std::make_exception_ptr(
            AttestedRuntimeError::evaluationFailed(QStringLiteral("the attested runtime stopped"))));
    guard_ = QJSValue();
    settlers_ = QJSValue();
    engine_.reset();
}

core::HttpClient& AttestedScriptHost::client() {
    if (!client_) client_ = std::make_unique<core::HttpClient>();
    return *client_;
}

void AttestedScriptHost::post(std::function<void()> job) {
    QMetaObject::invokeMethod(
        this,
        [this, job = std::move(job)] {
            if (!stopping_) job();
        },
        Qt::QueuedConnection);
}

// ---- loading -----------------------------------------------------------------

void AttestedScriptHost::start(const std::shared_ptr<Settlement<void>>& done) {
    try {
        load();
        done->succeed();
    } catch (...) {
        done->fail(std::current_exception());
    }
}

void AttestedScriptHost::load() {
    if (engine_ || stopping_) return;
    auto engine = std::make_unique<QJSEngine>();
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    const QJSValue helpers =
        engine->evaluate(QString::fromUtf16(kPrelude)).call({engine->newQObject(this), engine->globalObject()});
    QJSValue guard = helpers.property(QStringLiteral("guard"));
    QJSValue settlers = helpers.property(QStringLiteral("settlers"));

    for (const char* script : attestedScripts::kLoadOrder) {
        const QString name = QString::fromLatin1(script);
        const std::optional<QString> path = attestedScripts::locate(name, setup_.scriptFolders);
        if (!path) throw AttestedRuntimeError::resourceMissing(name + QStringLiteral(".js"));
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            throw AttestedRuntimeError::evaluationFailed(name + QStringLiteral(".js: the file cannot be read"));
        const QString source = QString::fromUtf8(file.readAll());
        lastException_.reset();
        QStringList trace;
        const QJSValue result = engine->evaluate(source, attestedScripts::sourceUrl(*path), 1, &trace);
        if (!trace.isEmpty() || result.isError()) {
            lastException_ = exceptionText(result, trace);
            throw AttestedRuntimeError::evaluationFailed(name + QStringLiteral(".js: ") + *lastException_);
        }
    }
    const QJSValue core = engine->globalObject().property(QStringLiteral("AttestedCore"));
    if (!core.isObject() || !core.property(QStringLiteral("openAttestedSession")).isObject())
        throw AttestedRuntimeError::coreUnavailable();

    guard_ = guard;
    settlers_ = settlers;
    engine_ = std::move(engine);
}

// ---- calling the scripts -------------------------------------------------------

std::optional<QJSValue> AttestedScriptHost::call(const QJSValue& fn, const QJSValueList& args, const QJSValue& self) {
    QJSValue list = engine_->newArray(uint(args.size()));
    for (qsizetype i = 0; i < args.size(); ++i) list.setProperty(quint32(i), args[i]);
    const QJSValue outcome = guard_.call({fn, self, list});
    if (outcome.property(QStringLiteral("ok")).toBool()) return outcome.property(QStringLiteral("value"));
    lastException_ = exceptionText(outcome.property(QStringLiteral("error")));
    return std::nullopt;
}

std::optional<QJSValue> AttestedScriptHost::callback(const QString& name, const QJSValueList& args) {
    if (!engine_) return std::nullopt;
    return call(engine_->globalObject().property(name), args);
}

void AttestedScriptHost::callDriver(const QString& name, const QString& configJSON, std::optional<std::int64_t> runId,
                                    const QString& returnedNothing, const std::shared_ptr<Settlement<QString>>& done) {
    if (!engine_) return done->fail(std::make_exception_ptr(AttestedRuntimeError::coreUnavailable()));
    const QJSValue driver = engine_->globalObject().property(name);
    if (driver.isUndefined()) return done->fail(std::make_exception_ptr(AttestedRuntimeError::coreUnavailable()));
    QJSValueList args{QJSValue(configJSON)};
    if (runId) args.append(number(*runId));
    lastException_.reset();
    const std::optional<QJSValue> value = call(driver, args);
    if (!value) return done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(*lastException_)));
    if (value->isUndefined())
        return done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(returnedNothing)));
    awaitValue(*value, done);
}

void AttestedScriptHost::awaitValue(const QJSValue& value, const std::shared_ptr<Settlement<QString>>& done) {
    const QJSValue then = value.isObject() ? value.property(QStringLiteral("then")) : QJSValue();
    if (!then.isCallable()) {
        done->succeed(value.toString());
        return;
    }
    const std::int64_t waitId = ++nextWait_;
    waits_[waitId] = done;
    const QJSValue pair = settlers_.call({number(waitId)});
    if (!call(then, {pair.property(0), pair.property(1)}, value)) {
        waits_.erase(waitId);
        done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(*lastException_)));
    }
}

void AttestedScriptHost::settle(double waitIdValue, bool fulfilled, const QJSValue& value, bool hasValue) {
    const auto it = waits_.find(scriptId(waitIdValue));
    if (it == waits_.end()) return;  // settled before: the first outcome stands
    const std::shared_ptr<Settlement<QString>> done = it->second;
    waits_.erase(it);
    if (fulfilled)
        done->succeed(hasValue && !value.isUndefined() ? value.toString() : QString());
    else
        done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(rejectionMessage(value, hasValue))));
}

void AttestedScriptHost::dropAttestedSession(const std::shared_ptr<Settlement<void>>& done) {
    if (engine_) {
        const QJSValue drop = engine_->globalObject().property(QStringLiteral("__qlmDropAttestedSession"));
        if (drop.isCallable()) call(drop, {});
    }
    done->succeed();
}

// ---- random bytes, records, signatures, timers ----------------------------------

QJSValue AttestedScriptHost::randomBytes(double count) {
    QJSEngine* engine = qjsEngine(this);
    if (!engine) return QJSValue();
    if (!(count >= 1 && count <= double(kMaxRandomBytes))) return engine->newArray(0);
    const auto n = std::size_t(count);
    QByteArray bytes(qsizetype(n), Qt::Uninitialized);
    randombytes_buf(bytes.data(), n);
    QJSValue list = engine->newArray(uint(n));
    for (std::size_t i = 0; i < n; ++i)
        list.setProperty(quint32(i), int(static_cast<unsigned char>(bytes[qsizetype(i)])));
    return list;
}

void AttestedScriptHost::emitRecord(double runIdValue, const QString& recordB64) {
    const RecordSink sink = setup_.sinks->find(scriptId(runIdValue));
    if (!sink) return;
    const std::optional<QByteArray> record = core::base64::decodeStrict(recordB64);
    if (record) sink(*record);
}

bool AttestedScriptHost::ed25519Verify(const QString& publicKeyHex, const QString& messageB64,
                                       const QString& signatureB64) {
    const QByteArray hex = publicKeyHex.toLatin1();
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    const char* end = nullptr;
    if (publicKeyHex.size() != 2 * qsizetype(sizeof key) ||
        sodium_hex2bin(key, sizeof key, hex.constData(), size_t(hex.size()), nullptr, &keyLength, &end) != 0 ||
        keyLength != sizeof key)
        return false;
    const std::optional<QByteArray> message = core::base64::decodeStrict(messageB64);
    const std::optional<QByteArray> signature = core::base64::decodeStrict(signatureB64);
    if (!message || !signature || signature->size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                       reinterpret_cast<const unsigned char*>(message->constData()),
                                       std::size_t(message->size()), key) == 0;
}

void AttestedScriptHost::setTimeout(double id, double ms) {
    if (setup_.scheduleTimer) setup_.scheduleTimer(scriptId(id), clampedTimerDelayMs(ms));
}

void AttestedScriptHost::fireTimer(std::int64_t id) {
    if (!stopping_) callback(QStringLiteral("__qlmTimerFire"), {number(id)});
}

// ---- one-shot requests --------------------------------------------------------------

void AttestedScriptHost::fetch(double idValue, const QString& spec) {
    const std::int64_t id = scriptId(idValue);
    auto built = requestFromSpec(spec);
    if (const QString* refusal = std::get_if<QString>(&built)) {
        post([this, id, message = *refusal] { completeFetch(id, 0, {}, message); });
        return;
    }
    core::HttpRequest request = std::get<core::HttpRequest>(std::move(built));
    request.timeoutMs = setup_.fetchTimeoutMs;
    runFetch(id, std::move(request));
}

QCoro::Task<> AttestedScriptHost::runFetch(std::int64_t id, core::HttpRequest request) {
    auto cancel = std::make_shared<core::HttpCancellation>();
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    request.cancellation = cancel;
    request.onData = [body, tooLarge, cancel](const QByteArray& bytes) {
        if (*tooLarge) return;
        if (body->size() + bytes.size() > scriptRequest::kMaxBodyBytes) {
            *tooLarge = true;
            cancel->cancel();
            return;
        }
        body->append(bytes);
    };
    flights_.insert(cancel);
    QPointer<AttestedScriptHost> self(this);
    const core::HttpResult result = co_await client().send(std::move(request));
    if (!self || stopping_) co_return;
    flights_.erase(cancel);
    if (*tooLarge) {
        post([this, id] { completeFetch(id, 0, {}, scriptRequest::kTooLarge); });
    } else if (const core::TransportError* error = result.error()) {
        post([this, id, message = transportMessage(*error)] { completeFetch(id, 0, {}, message); });
    } else {
        post([this, id, status = result.response()->status, bodyB64 = core::base64::encode(*body)] {
            completeFetch(id, status, bodyB64, {});
        });
    }
}

void AttestedScriptHost::completeFetch(std::int64_t id, int status, const QString& bodyB64, const QString& error) {
    if (!error.isEmpty())
        callback(QStringLiteral("__qlmFetchReject"), {number(id), QJSValue(error)});
    else
        callback(QStringLiteral("__qlmFetchResolve"), {number(id), QJSValue(status), QJSValue(bodyB64)});
}

// ---- streamed requests ----------------------------------------------------------------

void AttestedScriptHost::fetchStream(double idValue, const QString& spec) {
    const std::int64_t id = scriptId(idValue);
    auto built = requestFromSpec(spec);
    if (const QString* refusal = std::get_if<QString>(&built)) {
        post([this, id, message = *refusal] { failStream(id, nullptr, message); });
        return;
    }
    core::HttpRequest request = std::get<core::HttpRequest>(std::move(built));
    request.timeoutMs = setup_.streamTimeoutMs;
    runStream(id, std::move(request));
}

QCoro::Task<> AttestedScriptHost::runStream(std::int64_t id, core::HttpRequest request) {
    auto stream = std::make_shared<Stream>();
    request.cancellation = stream->cancel;
    request.onHead = [this, id, stream](const core::HttpResponse& head) {
        post([this, id, stream, status = head.status] { deliverHead(id, stream, status); });
    };
    request.onData = [this, id, stream](const QByteArray& bytes) {
        if (stream->stopped) return;
        stream->buffer.append(bytes);
        qsizetype offset = 0;
        for (; stream->buffer.size() - offset >= scriptRequest::kChunkBytes; offset += scriptRequest::kChunkBytes) {
            post([this, id, stream, chunk = stream->buffer.mid(offset, scriptRequest::kChunkBytes)] {
                deliverChunk(id, stream, chunk);
            });
        }
        stream->buffer.remove(0, offset);
    };
    flights_.insert(stream->cancel);
    QPointer<AttestedScriptHost> self(this);
    const core::HttpResult result = co_await client().send(std::move(request));
    if (!self || stopping_) co_return;
    flights_.erase(stream->cancel);
    if (stream->stopped) co_return;
    if (const core::TransportError* error = result.error()) {
        // Bytes short of a whole chunk are dropped; chunks delivered stay delivered.
        post([this, id, stream, message = transportMessage(*error)] { failStream(id, stream, message); });
        co_return;
    }
    if (!stream->buffer.isEmpty()) {
        post([this, id, stream, chunk = std::exchange(stream->buffer, {})] { deliverChunk(id, stream, chunk); });
    }
    post([this, id, stream, status = result.response()->status] { endStream(id, stream, status); });
}

namespace {
// A stream callback that answers false wants nothing more of its stream.
bool wantsMore(const std::optional<QJSValue>& answer) { return !(answer && answer->isBool() && !answer->toBool()); }
}  // namespace

void AttestedScriptHost::deliverHead(std::int64_t id, const std::shared_ptr<Stream>& stream, int status) {
    if (stream->stopped || !engine_) return;
    const QJSValue head = engine_->globalObject().property(QStringLiteral("__qlmStreamHead"));
    if (!head.isCallable()) return;  // optional: the status then comes with the end only
    if (!wantsMore(call(head, {number(id), QJSValue(status)}))) {
        stream->stopped = true;
        stream->cancel->cancel();
    }
}

void AttestedScriptHost::deliverChunk(std::int64_t id, const std::shared_ptr<Stream>& stream, const QByteArray& chunk) {
    if (stream->stopped) return;
    if (!wantsMore(callback(QStringLiteral("__qlmStreamChunk"), {number(id), QJSValue(core::base64::encode(chunk))}))) {
        stream->stopped = true;
        stream->cancel->cancel();
    }
}

void AttestedScriptHost::endStream(std::int64_t id, const std::shared_ptr<Stream>& stream, int status) {
    if (stream->stopped) return;
    callback(QStringLiteral("__qlmStreamEnd"), {number(id), QJSValue(status)});
}

void AttestedScriptHost::failStream(std::int64_t id, const std::shared_ptr<Stream>& stream, const QString& message) {
    if (stream && stream->stopped) return;
    callback(QStringLiteral("__qlmStreamError"), {number(id), QJSValue(message)});
}

}  // namespace llm

#include "moc_AttestedScriptHost.cpp"  // meta-object code, compiled with this file
