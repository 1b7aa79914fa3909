/*
 * Runs the attested scripts in a script engine and serves what they ask of the host: HTTP
 * requests, timers, signature checks and the delivery of records. A successful load must come
 * before a driver can be called. Each request the scripts make runs as a coroutine, and its
 * outcome returns through a posted call to a global script function, matched by the id the script
 * supplied. Requests in flight are held in flights_ so that shutDown can cancel them.
 */
#include "llm/AttestedScriptHost.h"

#include "core/Base64.h"
#include "llm/AttestedScriptFiles.h"
#include "llm/ScriptRequest.h"

#include <QFile>
#include <QJSEngine>
#include <QPointer>

#include <sodium.h>

namespace llm {

namespace {

// The attested bridge, installed after __qlmRandomBytes.
constexpr char16_t kAttestedBridge[] = uR"JS((function (host, global) {
    global.__qlmFetch = function (id, spec) { host.fetch(Number(id), String(spec)); };
    global.__qlmFetchStream = function (id, spec) { host.fetchStream(Number(id), String(spec)); };
    global.__qlmEmitRecord = function (runId, record) { host.emitRecord(Number(runId), String(record)); };
    global.__qlmSetTimeout = function (id, ms) { host.setTimeout(Number(id), Number(ms)); };
    global.__qlmEd25519Verify = function (key, message, signature) {
        return host.ed25519Verify(String(key), String(message), String(signature));
    };
}))JS";

// Script numbers are doubles, so an id survives the conversion exactly only up to 2^53.
QJSValue number(std::int64_t value) { return QJSValue(double(value)); }

// Appends the detail in parentheses, except for errors of kind `other`, whose description stands
// alone.
QString transportMessage(const core::TransportError& error) {
    QString text = error.description();
    if (error.kind() != core::TransportErrorKind::other && !error.detail().isEmpty())
        text += QStringLiteral(" (") + error.detail() + u')';
    return text;
}

}  // namespace

// State of one streamed request. The HTTP callbacks, the posted deliveries and the coroutine share
// it, so it lives until the last of them is gone.
struct AttestedScriptHost::Stream {
    std::shared_ptr<core::HttpCancellation> cancel = std::make_shared<core::HttpCancellation>();
    QByteArray buffer;     // bytes not yet making up a whole chunk
    bool stopped = false;  // the scripts asked for nothing more
};

AttestedScriptHost::AttestedScriptHost(Setup setup)
    : ScriptHost(QString::fromUtf16(kAttestedBridge)),
      setup_(std::move(setup)) {}

AttestedScriptHost::~AttestedScriptHost() { AttestedScriptHost::shutDown(); }

void AttestedScriptHost::shutDown() {
    // Loops over a copy, so that a coroutine resumed by cancel() can erase its own entry from
    // flights_ without invalidating the loop.
    for (const auto& cancel : std::set(flights_)) cancel->cancel();
    flights_.clear();
    ScriptHost::shutDown();
}

core::HttpClient& AttestedScriptHost::client() {
    // Created on first use, and so on the thread that runs the requests, not on the one that
    // constructed the host.
    if (!client_) client_ = std::make_unique<core::HttpClient>();
    return *client_;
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
    // An engine that is already loaded is kept, which makes repeated starts harmless. While
    // stopping, no new engine is made and start still succeeds; a driver call without an engine
    // then fails with coreUnavailable.
    if (engine() || isStopping()) return;
    freshEngine();
    try {
        for (const char* script : attestedScripts::kLoadOrder) {
            const QString name = QString::fromLatin1(script);
            const std::optional<QString> path = attestedScripts::locate(name, setup_.scriptFolders);
            if (!path) throw AttestedRuntimeError::resourceMissing(name + QStringLiteral(".js"));
            QFile file(*path);
            if (!file.open(QIODevice::ReadOnly))
                throw AttestedRuntimeError::evaluationFailed(name + QStringLiteral(".js: the file cannot be read"));
            // Dereferencing lastException() relies on a failed evaluate having recorded the
            // exception's text.
            if (!evaluate(QString::fromUtf8(file.readAll()), attestedScripts::sourceUrl(*path)))
                throw AttestedRuntimeError::evaluationFailed(name + QStringLiteral(".js: ") + *lastException());
        }
        // Scripts may evaluate without an exception and still not define the core, so its entry
        // point is checked too. isObject also holds for functions.
        const QJSValue core = engine()->globalObject().property(QStringLiteral("AttestedCore"));
        if (!core.isObject() || !core.property(QStringLiteral("openAttestedSession")).isObject())
            throw AttestedRuntimeError::coreUnavailable();
    } catch (...) {
        // A half-loaded engine must not stay: the early return above would take it for a loaded
        // one, and the next start would succeed without the scripts.
        dropEngine();
        throw;
    }
}

// ---- calling the scripts -------------------------------------------------------

void AttestedScriptHost::callDriver(const QString& name, const QString& configJSON, std::optional<std::int64_t> runId,
                                    const QString& returnedNothing, const std::shared_ptr<Settlement<QString>>& done) {
    if (!engine()) return done->fail(std::make_exception_ptr(AttestedRuntimeError::coreUnavailable()));
    const QJSValue driver = engine()->globalObject().property(name);
    if (driver.isUndefined()) return done->fail(std::make_exception_ptr(AttestedRuntimeError::coreUnavailable()));
    QJSValueList args{QJSValue(configJSON)};
    // The run id is what emitRecord later uses to find the sink of this call.
    if (runId) args.append(number(*runId));
    // Cleared first, so that the text read after a failed call belongs to this call.
    clearLastException();
    const std::optional<QJSValue> value = call(driver, args);
    if (!value) return done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(*lastException())));
    // Without this check an undefined result could pass for an empty reply, since a fulfilment
    // with undefined becomes an empty string below.
    if (value->isUndefined())
        return done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(returnedNothing)));
    // The lambda holds its own reference to the settlement, because the driver's promise may
    // settle long after this method has returned.
    awaitValue(*value, [done](const Outcome& outcome) {
        switch (outcome.kind) {
        case Outcome::Kind::fulfilled:
            done->succeed(outcome.hasValue && !outcome.value.isUndefined() ? outcome.value.toString() : QString());
            return;
        case Outcome::Kind::rejected:
            done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(
                rejectionMessage(outcome.value, outcome.hasValue, QStringLiteral("attested request failed")))));
            return;
        case Outcome::Kind::threw:
            done->fail(std::make_exception_ptr(AttestedRuntimeError::evaluationFailed(outcome.thrown)));
            return;
        }
    });
}

void AttestedScriptHost::dropAttestedSession(const std::shared_ptr<Settlement<void>>& done) {
    // Succeeds in every case: without an engine there is no script session to forget, and the
    // result of the call, which is empty when the script threw, is ignored.
    if (engine()) {
        const QJSValue drop = engine()->globalObject().property(QStringLiteral("__qlmDropAttestedSession"));
        if (drop.isCallable()) call(drop, {});
    }
    done->succeed();
}

// ---- random bytes, records, signatures, timers ----------------------------------

void AttestedScriptHost::emitRecord(double runIdValue, const QString& recordB64) {
    // The sink is removed once the streamed call has settled, so a late record finds none and is
    // dropped. A record that is not strict Base64 is dropped as well.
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
    // Because `end` is passed, sodium_hex2bin can stop at a character that is not a hexadecimal
    // digit and still return 0. The check of keyLength catches that: 64 digits must yield all 32
    // bytes.
    if (publicKeyHex.size() != 2 * qsizetype(sizeof key) ||
        sodium_hex2bin(key, sizeof key, hex.constData(), size_t(hex.size()), nullptr, &keyLength, &end) != 0 ||
        keyLength != sizeof key)
        return false;
    const std::optional<QByteArray> message = core::base64::decodeStrict(messageB64);
    const std::optional<QByteArray> signature = core::base64::decodeStrict(signatureB64);
    // The signature's size has to be checked here, as crypto_sign_verify_detached takes no length
    // for it and reads crypto_sign_BYTES bytes.
    if (!message || !signature || signature->size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                       reinterpret_cast<const unsigned char*>(message->constData()),
                                       std::size_t(message->size()), key) == 0;
}

void AttestedScriptHost::setTimeout(double id, double ms) {
    if (setup_.scheduleTimer) setup_.scheduleTimer(scriptId(id), clampedTimerDelayMs(ms));
}

void AttestedScriptHost::fireTimer(std::int64_t id) {
    // A timer armed earlier may still come due during shutdown; it is then ignored.
    if (!isStopping()) callGlobal(QStringLiteral("__qlmTimerFire"), {number(id)});
}

// ---- one-shot requests --------------------------------------------------------------

void AttestedScriptHost::fetch(double idValue, const QString& spec) {
    const std::int64_t id = scriptId(idValue);
    auto built = requestFromSpec(spec);
    if (const QString* refusal = std::get_if<QString>(&built)) {
        // Posted and not called directly, so that the rejection does not reach the script while it
        // is still inside its own fetch call.
        post([this, id, message = *refusal] { completeFetch(id, 0, {}, message); });
        return;
    }
    core::HttpRequest request = std::get<core::HttpRequest>(std::move(built));
    request.timeoutMs = setup_.fetchTimeoutMs;
    runFetch(id, std::move(request));
}

// QCoro starts a task at once and lets it run on after its handle is dropped, so fetch need not
// await it. The shared pointers keep the body, the flag and the cancellation alive for the
// client's callback.
QCoro::Task<> AttestedScriptHost::runFetch(std::int64_t id, core::HttpRequest request) {
    auto cancel = std::make_shared<core::HttpCancellation>();
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    request.cancellation = cancel;
    request.onData = [body, tooLarge, cancel](const QByteArray& bytes) {
        if (*tooLarge) return;
        // Checked before appending, so the body never grows past the limit; a body of exactly
        // kMaxBodyBytes is accepted.
        if (body->size() + bytes.size() > scriptRequest::kMaxBodyBytes) {
            *tooLarge = true;
            cancel->cancel();
            return;
        }
        body->append(bytes);
    };
    flights_.insert(cancel);
    // The host may be destroyed while the request is out, so after the await no member is touched
    // until this pointer has been checked.
    QPointer<AttestedScriptHost> self(this);
    const core::HttpResult result = co_await client().send(std::move(request));
    if (!self || self->isStopping()) co_return;
    flights_.erase(cancel);
    // Comes before the error check: the cancellation made in onData may also end the request with
    // a transport error, and the scripts should hear the real cause.
    if (*tooLarge) {
        post([this, id] { completeFetch(id, 0, {}, scriptRequest::kTooLarge); });
    } else if (const core::TransportError* error = result.error()) {
        post([this, id, message = transportMessage(*error)] { completeFetch(id, 0, {}, message); });
    } else {
        // An HTTP status such as 404 counts as an answer and resolves the fetch; judging it is
        // left to the scripts.
        post([this, id, status = result.response()->status, bodyB64 = core::base64::encode(*body)] {
            completeFetch(id, status, bodyB64, {});
        });
    }
}

void AttestedScriptHost::completeFetch(std::int64_t id, int status, const QString& bodyB64, const QString& error) {
    // The text alone decides between rejecting and resolving, so a failure must arrive with a
    // message that is not empty.
    if (!error.isEmpty())
        callGlobal(QStringLiteral("__qlmFetchReject"), {number(id), QJSValue(error)});
    else
        callGlobal(QStringLiteral("__qlmFetchResolve"), {number(id), QJSValue(status), QJSValue(bodyB64)});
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
    // Head, chunks and end are posted in the order they occur. Each delivery checks `stopped`
    // again when it runs, since the scripts may have stopped the stream while it was queued.
    request.onHead = [this, id, stream](const core::HttpResponse& head) {
        post([this, id, stream, status = head.status] { deliverHead(id, stream, status); });
    };
    request.onData = [this, id, stream](const QByteArray& bytes) {
        if (stream->stopped) return;
        stream->buffer.append(bytes);
        qsizetype offset = 0;
        // Sends whole chunks only and keeps the rest for later. If kChunkBytes were 4 and 10 bytes
        // were waiting, two chunks would go out and 2 bytes would stay.
        for (; stream->buffer.size() - offset >= scriptRequest::kChunkBytes; offset += scriptRequest::kChunkBytes) {
            post([this, id, stream, chunk = stream->buffer.mid(offset, scriptRequest::kChunkBytes)] {
                deliverChunk(id, stream, chunk);
            });
        }
        // Removed once after the loop, so the remaining bytes are moved a single time and not
        // after each chunk.
        stream->buffer.remove(0, offset);
    };
    flights_.insert(stream->cancel);
    QPointer<AttestedScriptHost> self(this);
    const core::HttpResult result = co_await client().send(std::move(request));
    if (!self || self->isStopping()) co_return;
    flights_.erase(stream->cancel);
    // The scripts ended this stream themselves, so neither the resulting cancellation nor an end
    // is reported to them.
    if (stream->stopped) co_return;
    if (const core::TransportError* error = result.error()) {
        // Bytes short of a whole chunk are dropped; chunks delivered stay delivered.
        post([this, id, stream, message = transportMessage(*error)] { failStream(id, stream, message); });
        co_return;
    }
    // The last, shorter piece is posted ahead of the end, so the scripts hold every byte before
    // they learn that the stream is over.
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
    if (stream->stopped || !engine()) return;
    const QJSValue head = engine()->globalObject().property(QStringLiteral("__qlmStreamHead"));
    if (!head.isCallable()) return;  // optional: the status then comes with the end only
    // Only an explicit false stops the stream; a function that returns nothing, or a call without
    // a result, lets it go on.
    if (!wantsMore(call(head, {number(id), QJSValue(status)}))) {
        // Set before cancelling, so that runStream finds it when the cancelled request returns and
        // stays silent.
        stream->stopped = true;
        stream->cancel->cancel();
    }
}

void AttestedScriptHost::deliverChunk(std::int64_t id, const std::shared_ptr<Stream>& stream, const QByteArray& chunk) {
    // Drops chunks that were already queued when the scripts asked for no more.
    if (stream->stopped) return;
    if (!wantsMore(
            callGlobal(QStringLiteral("__qlmStreamChunk"), {number(id), QJSValue(core::base64::encode(chunk))}))) {
        stream->stopped = true;
        stream->cancel->cancel();
    }
}

void AttestedScriptHost::endStream(std::int64_t id, const std::shared_ptr<Stream>& stream, int status) {
    if (stream->stopped) return;
    callGlobal(QStringLiteral("__qlmStreamEnd"), {number(id), QJSValue(status)});
}

void AttestedScriptHost::failStream(std::int64_t id, const std::shared_ptr<Stream>& stream, const QString& message) {
    // `stream` is null when the request was refused before it was sent, and the error is then
    // always delivered.
    if (stream && stream->stopped) return;
    callGlobal(QStringLiteral("__qlmStreamError"), {number(id), QJSValue(message)});
}

}  // namespace llm

#include "moc_AttestedScriptHost.cpp"  // meta-object code, compiled with this file
