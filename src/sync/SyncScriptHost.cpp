/*
 * Runs the sync core's scripts in a QJSEngine and lends them natively done work: HTTP requests,
 * key derivation, libsodium primitives and JSON parsing. start loads the scripts into a fresh
 * engine; callCore and callCoreAsync then hand an operation to the core and settle its answer.
 * Meanwhile the scripts call back through the bridge, and fetch results return to them by posted
 * callbacks. Successful page answers stay in pages_ as UTF-8 under a numeric handle, so the
 * scripts see an outline and the caller can get the bytes untouched. Running character counts
 * decide when garbage is collected.
 */
#include "sync/SyncScriptHost.h"

#include "core/Base64.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "core/Log.h"
#include "platform/script/ScriptFiles.h"
#include "sync/NativeArgon2.h"
#include "sync/SyncRuntimeError.h"
#include "sync/Utf8Envelope.h"

#include <QFile>
#include <QJSEngine>
#include <QPointer>

#include <sodium.h>

#include <malloc.h>

#include <cmath>
#include <limits>

namespace syncing {

namespace {

// The sync bridge, installed after __qlmRandomBytes. Byte arrays go to the
// host as they are; text arguments are made strings here.
constexpr char16_t kSyncBridge[] = uR"JS((function (host, global) {
    global.__qlmDeriveKek = function (passphrase, salt, t, m, p, dkLen) {
        return host.deriveKek(passphrase, salt, Number(t), Number(m), Number(p), Number(dkLen));
    };
    global.__qlmFetch = function (id, request, body) {
        if (body === undefined) host.fetch(Number(id), String(request));
        else host.fetchWithBody(Number(id), String(request), String(body));
    };
    global.__qlmFetchPage = function (id, request, keepOver) {
        host.fetchPage(Number(id), String(request), Number(keepOver));
    };
    global.__qlmTakePageText = function (handle) { return host.takePageText(Number(handle)); };
    global.__qlmX25519KeyPair = function () { return host.x25519KeyPair(); };
    global.__qlmEd25519KeyPair = function () { return host.ed25519KeyPair(); };
    global.__qlmX25519 = function (priv, pub) { return host.x25519(String(priv), String(pub)); };
    global.__qlmEd25519Sign = function (priv, message) { return host.ed25519Sign(String(priv), String(message)); };
    global.__qlmEd25519Verify = function (pub, message, signature) {
        return host.ed25519Verify(String(pub), String(message), String(signature));
    };
    global.__qlmBlake2b = function (key, message, length) {
        return host.blake2b(String(key), String(message), Number(length));
    };
    global.__qlmSeal = function (key, nonce, plaintext, ad) {
        return host.sealText(String(key), String(nonce), String(plaintext), String(ad));
    };
    global.__qlmOpen = function (key, nonce, ciphertext, ad) {
        return host.openSealed(String(key), String(nonce), String(ciphertext), String(ad));
    };
    global.__qlmParseJson = function (text) { return host.parseJson(String(text)); };
    global.__qlmParseJsonOutline = function (text, keepOver) {
        return host.parseJsonOutline(String(text), Number(keepOver));
    };
    global.__qlmOpenJson = function (key, nonce, ciphertext, ad) {
        return host.openSealedAsJson(String(key), String(nonce), String(ciphertext), String(ad));
    };
}))JS";

// The order the scripts are evaluated in.
constexpr const char* kSyncScripts[] = {"sync-core", "sync-host"};

// Bytes the host holds that may be secret: wiped when they go.
class SecretBytes {
public:
    // The detach gives this object a buffer of its own. Callers pass a copy that still shares
    // storage with their QByteArray and then wipe that array; with separate storage each wipe
    // reaches the real bytes and not a fresh duplicate.
    explicit SecretBytes(QByteArray bytes = {}) : bytes_(std::move(bytes)) { bytes_.detach(); }
    // sodium_memzero is used because a plain memset just before the buffer is freed could be
    // optimised away.
    ~SecretBytes() { sodium_memzero(bytes_.data(), std::size_t(bytes_.size())); }
    // Not copyable: a copy would share the buffer, and the non-const data() in the destructor
    // would then detach and wipe a duplicate.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const QByteArray& bytes() const { return bytes_; }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.constData()); }
    std::size_t size() const { return std::size_t(bytes_.size()); }

private:
    QByteArray bytes_;
};

// A byte array from a script: each element's low eight bits. Nothing when the
// value is no array.
std::optional<QByteArray> scriptBytes(const QJSValue& value) {
    if (!value.isArray()) return std::nullopt;
    const quint32 length = value.property(QStringLiteral("length")).toUInt();
    QByteArray bytes(qsizetype(length), '\0');
    // The mask brings a number into one byte: 255 stays 255, 256 becomes 0, 300 becomes 44 and -1
    // becomes 255. An undefined element converts to 0.
    for (quint32 i = 0; i < length; ++i) bytes[qsizetype(i)] = char(value.property(i).toInt() & 0xFF);
    return bytes;
}

QJSValue scriptByteArray(QJSEngine& engine, const QByteArray& bytes) {
    QJSValue list = engine.newArray(uint(bytes.size()));
    // The cast to unsigned char keeps the elements within 0 to 255; a byte of 0xFF would otherwise
    // arrive as -1 where char is signed.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        list.setProperty(quint32(i), int(static_cast<unsigned char>(bytes[i])));
    return list;
}

// Number() in the bridge turns a missing argument into NaN, which is refused here along with
// infinities and fractions: 3 passes, 3.5 does not. Negative whole numbers pass, so callers check
// their own lower bound.
bool isWholeNumber(double v) { return std::isfinite(v) && v == std::floor(v); }

// Decoded base64 of exactly `size` bytes (any size when 0), wiped when it goes.
std::optional<QByteArray> fixedBase64(const QString& text, qsizetype size) {
    std::optional<QByteArray> bytes = core::base64::decodeStrict(text);
    if (!bytes || (size > 0 && bytes->size() != size)) {
        // A decoded value of the wrong length may still be key material, so it is wiped before it
        // is dropped. One that fits is returned as it is, and wiping it is the caller's task.
        if (bytes) sodium_memzero(bytes->data(), std::size_t(bytes->size()));
        return std::nullopt;
    }
    return bytes;
}

const unsigned char* uchars(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

}  // namespace

// Nothing is loaded here; start does that. The transport is held as a slot, so send takes whatever
// the slot holds at the time of each request.
SyncScriptHost::SyncScriptHost(QStringList scriptFolders, std::shared_ptr<TransportSlot> transport)
    : ScriptHost(QString::fromUtf16(kSyncBridge)),
      scriptFolders_(std::move(scriptFolders)),
      transport_(std::move(transport)) {}

// The qualified call runs this class's shutDown while flights_ and pages_ still exist. After an
// earlier shutDown it finds both empty.
SyncScriptHost::~SyncScriptHost() { SyncScriptHost::shutDown(); }

void SyncScriptHost::shutDown() {
    // Stopping first: the requests cancelled below then answer nobody.
    ScriptHost::shutDown();
    // The set is emptied before the loop, so a fetch that ends because of its cancel cannot alter
    // what is being iterated.
    for (const auto& cancel : std::exchange(flights_, {})) cancel->cancel();
    pages_.clear();
}

// Null tells the scripts that a crypto call refused its input or failed. A default QJSValue would
// arrive as undefined, which the JSON and page calls use for having nothing to give.
QJSValue SyncScriptHost::nullValue() const { return QJSValue(QJSValue::NullValue); }

// ---- loading -----------------------------------------------------------------------

void SyncScriptHost::start(const std::shared_ptr<Settlement<void>>& done) {
    // Exceptions from load end here and travel in the settlement, so the caller hears of a failed
    // start the same way as of a good one.
    try {
        load();
        done->succeed();
    } catch (...) {
        done->fail(std::current_exception());
    }
}

void SyncScriptHost::load() {
    // An engine that is already there counts as loaded, so a repeated start succeeds without
    // evaluating the scripts twice.
    if (engine() || isStopping()) return;
    // A fresh engine with fresh bridges on every attempt.
    freshEngine();
    try {
        for (const char* script : kSyncScripts) {
            const QString name = QString::fromLatin1(script);
            const std::optional<QString> path = platform::script::locateScript(name, scriptFolders_);
            if (!path) throw SyncRuntimeError::resourceMissing(name + QStringLiteral(".js"));
            QFile file(*path);
            // A script that is found but cannot be opened counts as evaluationFailed;
            // resourceMissing is kept for one that locateScript does not find.
            if (!file.open(QIODevice::ReadOnly))
                throw SyncRuntimeError::evaluationFailed(name + QStringLiteral(".js: the file cannot be read"));
            if (!evaluate(QString::fromUtf8(file.readAll()), platform::script::scriptSourceUrl(*path)))
                throw SyncRuntimeError::evaluationFailed(name + QStringLiteral(".js: ") + *lastException());
        }
        // Scripts can evaluate without an exception and still not install the core, so
        // __qlmSync.call is looked up before the load counts as done.
        const QJSValue core = engine()->globalObject().property(QStringLiteral("__qlmSync"));
        if (!core.isObject() || !core.property(QStringLiteral("call")).isObject())
            throw SyncRuntimeError::coreUnavailable();
    } catch (...) {
        // A half-loaded engine must not stay: load returns early when engine() is set, so the next
        // start would report success with no usable core. Dropping it lets that attempt begin
        // again.
        dropEngine();
        throw;
    }
}

// A page held here that the core passed on as the server sent it (its RawPage).
static std::optional<std::int64_t> pageAnswer(const QJSValue& answer) {
    // An answer of {page: 7} yields handle 7. A string, or an object whose page is not a number,
    // yields nothing and is treated as an ordinary answer.
    if (!answer.isObject()) return std::nullopt;
    const QJSValue handle = answer.property(QStringLiteral("page"));
    if (!handle.isNumber()) return std::nullopt;
    return std::int64_t(handle.toNumber());
}

// ---- calls into the core --------------------------------------------------------------

void SyncScriptHost::callCore(const QString& op, const QString& argsJSON, const std::optional<QString>& attached,
                              const std::shared_ptr<Settlement<QString>>& done) {
    // Without an engine, as before start or after a failed one, core is undefined and the call
    // fails with coreUnavailable before any script runs.
    const QJSValue core = engine() ? engine()->globalObject().property(QStringLiteral("__qlmSync")) : QJSValue();
    if (core.isUndefined() || core.isNull())
        return done->fail(std::make_exception_ptr(SyncRuntimeError::coreUnavailable()));
    // Cleared so that lastException, read below on failure, belongs to this call. It is
    // dereferenced there without a check, which relies on call returning nothing only when it has
    // recorded an exception.
    clearLastException();
    QJSValueList arguments{QJSValue(op), QJSValue(argsJSON)};
    // The attached text goes as an argument of its own and not inside argsJSON, so it needs no
    // JSON escaping.
    if (attached) arguments.append(QJSValue(*attached));
    const std::optional<QJSValue> result = call(core.property(QStringLiteral("call")), arguments, core);
    if (!result)
        return done->fail(
            std::make_exception_ptr(SyncRuntimeError::evaluationFailed(op + QStringLiteral(": ") + *lastException())));
    // Tested before toString, which would turn undefined into the word itself and pass that off as
    // an answer.
    if (result->isUndefined()) return done->fail(std::make_exception_ptr(SyncRuntimeError::malformedResult(op)));
    QString text = result->toString();
    // The sizes are read before text is moved into the settlement. Both directions count, as
    // arguments and answer were all script strings.
    collectAfter(argsJSON.size() + (attached ? attached->size() : 0) + text.size());
    done->succeed(std::move(text));
}

void SyncScriptHost::callCoreAsync(const QString& op, const QString& argsJSON,
                                   const std::shared_ptr<Settlement<QByteArray>>& done) {
    const QJSValue core = engine() ? engine()->globalObject().property(QStringLiteral("__qlmSync")) : QJSValue();
    if (core.isUndefined() || core.isNull())
        return done->fail(std::make_exception_ptr(SyncRuntimeError::coreUnavailable()));
    clearLastException();
    const std::optional<QJSValue> value =
        call(core.property(QStringLiteral("callAsync")), {QJSValue(op), QJSValue(argsJSON)}, core);
    if (!value)
        return done->fail(
            std::make_exception_ptr(SyncRuntimeError::evaluationFailed(op + QStringLiteral(": ") + *lastException())));
    if (value->isUndefined())
        return done->fail(
            std::make_exception_ptr(SyncRuntimeError::evaluationFailed(op + QStringLiteral(" returned nothing"))));
    // Only the length is kept for the handler; capturing argsJSON would keep the whole text alive
    // until the answer comes.
    const qsizetype argsChars = argsJSON.size();
    awaitValue(*value, [this, done, op, argsChars](const Outcome& outcome) {
        switch (outcome.kind) {
        case Outcome::Kind::fulfilled: {
            QJSValue answer = outcome.hasValue ? outcome.value : QJSValue();
            // fetchedChars_ grows as fetch answers are delivered and is shared by all calls under
            // way, so the first one fulfilled takes the whole count and resets it. It measures
            // what the engine was given for the answer, which may be far more than the answer
            // itself.
            if (std::exchange(fetchedChars_, 0) >= kLargeAnswerChars)
                return answerAfterCollecting(op, std::move(answer), done);
            // Tested before resultUtf8, which would turn the object into a string instead of
            // fetching the page it names.
            if (const std::optional<std::int64_t> handle = pageAnswer(answer)) return handOver(op, *handle, done);
            QByteArray text = resultUtf8(answer);
            collectAfter(argsChars + text.size());
            done->succeed(std::move(text));
            return;
        }
        case Outcome::Kind::rejected:
            done->fail(std::make_exception_ptr(SyncRuntimeError::evaluationFailed(
                rejectionMessage(outcome.value, outcome.hasValue, QStringLiteral("sync request failed")))));
            return;
        case Outcome::Kind::threw:
            done->fail(std::make_exception_ptr(
                SyncRuntimeError::evaluationFailed(op + QStringLiteral(": ") + outcome.thrown)));
            return;
        }
    });
}

// The engine collects by its own measure, which lets a few pages of
// ciphertext pile up between collections; once the calls since the last
// collection moved that much text, it collects at once, after the call.
void SyncScriptHost::collectAfter(qsizetype chars) {
    movedChars_ += chars;
    if (movedChars_ < kCollectAfterMovedChars) return;
    // Reset before the post, so calls that finish while the collection waits its turn do not queue
    // another one unless they reach the limit again themselves.
    movedChars_ = 0;
    post([this] { collectNow(); });
}

void SyncScriptHost::collectNow() {
    // Also reached from answerAfterCollecting, which does not go through collectAfter; the reset
    // makes the next count start from this collection.
    movedChars_ = 0;
    if (QJSEngine* js = engine()) js->collectGarbage();
}

// An answer the core already wrote as JSON text comes as that text (its
// RawJson) and is put under "ok" here.
static bool isRawAnswer(const QJSValue& answer) {
    return answer.isObject() && answer.property(QStringLiteral("text")).isString();
}

// Undefined yields empty bytes. A raw answer is wrapped without being parsed: a text of [1,2]
// becomes {"ok":[1,2]}. Any other value is passed on in its string form with no wrapper added.
QByteArray SyncScriptHost::resultUtf8(const QJSValue& answer) {
    if (answer.isUndefined()) return {};
    if (!isRawAnswer(answer)) return answer.toString().toUtf8();
    return "{\"ok\":" + answer.property(QStringLiteral("text")).toString().toUtf8() + '}';
}

// An answer made from a large server answer (a page of records), once the
// call is over: what the core parsed goes before the answer is copied out. A
// page held here that the core passed on as it came is handed over as it is
// held, already under "ok"; a text the core wrote (a page it turned records
// away from) is held here alone once the engine has let it go, and put under
// "ok" as UTF-8.
void SyncScriptHost::answerAfterCollecting(const QString& op, QJSValue answer,
                                           const std::shared_ptr<Settlement<QByteArray>>& done) {
    // The lambda is mutable so that it can let go of answer itself: as long as that value is held,
    // the engine cannot free what it refers to.
    post([this, op, answer = std::move(answer), done]() mutable {
        collectNow();
        if (const std::optional<std::int64_t> handle = pageAnswer(answer)) {
            answer = QJSValue();
            return handOver(op, *handle, done);
        }
        // What the core parsed was freed in pieces the allocator keeps for
        // itself: handed back before the answer's copy is made beside them.
        // A held page is not copied, so it is spared the trim, which holds up
        // the other threads while the kernel takes that much back.
        malloc_trim(0);
        if (!isRawAnswer(answer)) {
            // The order matters: the copy is made while the answer is still held, then the answer
            // is released, and only then can the second collection free it.
            QByteArray text = resultUtf8(answer);
            answer = QJSValue();
            collectNow();
            return done->succeed(std::move(text));
        }
        QString raw = answer.property(QStringLiteral("text")).toString();
        answer = QJSValue();
        collectNow();
        // The move gives the text over to okEnvelopeUtf8, so this function holds no second copy
        // while the UTF-8 is built.
        done->succeed(okEnvelopeUtf8(std::move(raw)));
    });
}

// A page held here goes to the caller as it is held, already under "ok".
void SyncScriptHost::handOver(const QString& op, std::int64_t handle,
                              const std::shared_ptr<Settlement<QByteArray>>& done) {
    // A page is erased when it is handed on, so an unknown handle is one already taken or one the
    // core made up. The call then fails as malformedResult.
    const auto page = pages_.find(handle);
    if (page == pages_.end()) return done->fail(std::make_exception_ptr(SyncRuntimeError::malformedResult(op)));
    QByteArray held = std::move(page->second);
    pages_.erase(page);
    done->succeed(std::move(held));
}

// ---- key derivation ----------------------------------------------------------------------

QJSValue SyncScriptHost::deriveKek(const QJSValue& passphrase, const QJSValue& salt, double t, double m, double p,
                                   double dkLen) {
    QJSEngine* js = engine();
    if (!js) return {};
    const QJSValue none = js->newArray(0);
    // Ranges are checked while the values are still doubles, because casting a negative or
    // oversized one to an unsigned integer would give a wrong cost or length. An empty array tells
    // the script that no key was derived.
    if (!isWholeNumber(dkLen) || dkLen < 1 || dkLen > 1024) return none;
    if (!isWholeNumber(t) || !isWholeNumber(m) || !isWholeNumber(p) || t < 1 || m < 1 || p < 1) return none;
    // Costs above the limits are refused before any memory is claimed for them. They leave a log
    // line saying why, whereas malformed ones are refused silently.
    if (t > kMaxTimeCost || m > kMaxMemoryKiB || p > kMaxParallelism) {
        core::Log::sync().error(
            QStringLiteral("native Argon2id refused: parameters beyond this device's limit (t=%1, m=%2 KiB, p=%3)")
                .arg(qint64(t))
                .arg(qint64(m))
                .arg(qint64(p)));
        return none;
    }
    // The passphrase passes into pass, which wipes itself on every way out, and the first decoded
    // copy is wiped right away. The salt is not treated as secret.
    std::optional<QByteArray> passBytes = scriptBytes(passphrase);
    const SecretBytes pass(passBytes.value_or(QByteArray()));
    if (passBytes) sodium_memzero(passBytes->data(), std::size_t(passBytes->size()));
    const std::optional<QByteArray> saltBytes = scriptBytes(salt);
    // Checked only after pass exists, so a bad salt still ends with the passphrase wiped.
    if (!passBytes || !saltBytes) return none;
    try {
        const SecretBytes key(NativeArgon2::deriveKey(pass.bytes(), *saltBytes, std::uint32_t(t), std::uint32_t(m),
                                                      std::uint32_t(p), std::size_t(dkLen)));
        return scriptByteArray(*js, key.bytes());
    } catch (const NativeArgon2::Failure& failure) {
        core::Log::sync().error(QStringLiteral("native Argon2id failed: ") + failure.description());
        return none;
    }
}

// ---- requests ------------------------------------------------------------------------------

void SyncScriptHost::answerLater(std::int64_t id, int status, QString body, std::optional<QString> error,
                                 qsizetype pageKeepOver, QByteArray pageUtf8) {
    // Fetch answers all come this way, refusals included, so an error found inside the script's
    // own fetch call reaches it as a posted callback like any other.
    post([this, id, status, body = std::move(body), error = std::move(error), pageKeepOver,
          pageUtf8 = std::move(pageUtf8)]() mutable {
        // Only a 2xx answer is treated as a page: with a keepOver of 5000, status 200 gives an
        // outline and a handle, while a 404 or a transport error goes to completeFetch.
        const bool isPage = pageKeepOver > 0 && !error && status >= 200 && status <= 299;
        // The bytes begin with the envelope's head that send asked for, so a size no larger than
        // the head means an empty body. The brace appended below closes the envelope.
        if (isPage && pageUtf8.size() > kOkEnvelopeHeadBytes) {
            pageUtf8.append('}');
            completePageFetch(id, status, std::move(pageUtf8), pageKeepOver);
        } else if (isPage && !body.isEmpty()) {
            // A transport that answered with text rather than the UTF-8 asked for.
            completePageFetch(id, status, okEnvelopeUtf8(std::move(body)), pageKeepOver);
        } else {
            // Any other answer (an error's text, an empty page) reaches the core as text.
            if (pageUtf8.size() > kOkEnvelopeHeadBytes)
                body = QString::fromUtf8(QByteArrayView(pageUtf8).sliced(kOkEnvelopeHeadBytes));
            // The head has been cut off by now, so the core gets the server's own text and not an
            // opened envelope.
            completeFetch(id, status, body, error);
        }
    });
}

void SyncScriptHost::fetch(double idValue, const QString& requestJson) { send(idValue, requestJson, std::nullopt); }

void SyncScriptHost::fetchWithBody(double idValue, const QString& requestJson, const QString& body) {
    send(idValue, requestJson, body);
}

void SyncScriptHost::fetchPage(double idValue, const QString& requestJson, double keepOver) {
    // keepOver must be at least 1, as 0 is how send marks a plain fetch. A bad value is answered
    // as an error under the same id, so the script's request does not stay open.
    if (!isWholeNumber(keepOver) || keepOver < 1 || keepOver > double(std::numeric_limits<qsizetype>::max()))
        return answerLater(scriptId(idValue), 0, {}, QStringLiteral("bad request spec"));
    send(idValue, requestJson, std::nullopt, qsizetype(keepOver));
}

void SyncScriptHost::send(double idValue, const QString& requestJson, std::optional<QString> body,
                          qsizetype pageKeepOver) {
    const std::int64_t id = scriptId(idValue);
    std::optional<server::SyncRequest> request = server::SyncRequest::fromJSON(requestJson.toUtf8());
    if (!request) return answerLater(id, 0, {}, QStringLiteral("bad request spec"));
    // A body given apart replaces one that the request JSON may have carried.
    if (body) request->body = std::move(body);
    // A page stays UTF-8 from the socket on, already under "ok".
    if (pageKeepOver > 0) request->utf8Head = QByteArray(kOkEnvelopeHead);
    // The slot is read for each request, and the shared pointer keeps this transport alive until
    // its answer is in, even if the slot changes meanwhile.
    std::shared_ptr<const server::SyncTransport> transport = transport_->get();
    if (!transport) return answerLater(id, 0, {}, QStringLiteral("no sync transport attached"));
    // The returned task is not awaited: a QCoro task starts at once and runs on after its object
    // is dropped. The result comes back through answerLater.
    runFetch(id, std::move(transport), std::move(*request), pageKeepOver);
}

// The arguments are taken by value because the coroutine outlives send, which returns at the first
// suspension.
QCoro::Task<> SyncScriptHost::runFetch(std::int64_t id, std::shared_ptr<const server::SyncTransport> transport,
                                       server::SyncRequest request, qsizetype pageKeepOver) {
    // The host may be destroyed while the request is under way. The QPointer lives in the
    // coroutine's frame and tells afterwards, so no member may be touched between the await and
    // the check.
    QPointer<SyncScriptHost> self(this);
    auto cancel = std::make_shared<core::HttpCancellation>();
    // Registered before the await, so that shutDown can reach and cancel a request in flight.
    flights_.insert(cancel);
    std::optional<server::SyncResponse> response;
    std::optional<QString> error;
    try {
        response = co_await transport->send(std::move(request), cancel);
    } catch (...) {
        // Nobody awaits this coroutine, so an exception must not leave it; it becomes the text
        // that completeFetch gives to the reject callback.
        error = core::describe(std::current_exception());
    }
    // A stopping host has already emptied flights_ and wants no answers, so the coroutine ends
    // here without touching either.
    if (!self || self->isStopping()) co_return;
    flights_.erase(cancel);
    if (response)
        answerLater(id, response->status, std::move(response->body), std::nullopt, pageKeepOver,
                    std::move(response->utf8));
    else
        answerLater(id, 0, {}, std::move(error));
}

void SyncScriptHost::completeFetch(std::int64_t id, int status, const QString& body,
                                   const std::optional<QString>& error) {
    if (!engine()) return;
    // Only a transport failure or a refused request rejects. An HTTP error such as 404 resolves
    // with its status and body, and judging it is left to the core.
    const QString name = error ? QStringLiteral("__qlmFetchReject") : QStringLiteral("__qlmFetchResolve");
    const QJSValue callback = engine()->globalObject().property(name);
    if (!callback.isCallable()) return;
    if (error) {
        call(callback, {QJSValue(double(id)), QJSValue(*error)});
        return;
    }
    // Counted before the callback, which may settle the waiting call whose handler reads the
    // count.
    fetchedChars_ += body.size();
    call(callback, {QJSValue(double(id)), QJSValue(status), QJSValue(body)});
}

// The page is held as {"ok":<page>} in UTF-8, and only its outline becomes
// script values: the core's checks need no more of it.
void SyncScriptHost::completePageFetch(std::int64_t id, int status, QByteArray envelope, qsizetype keepOver) {
    if (!engine()) return;
    const QJSValue callback = engine()->globalObject().property(QStringLiteral("__qlmFetchResolve"));
    if (!callback.isCallable()) return;
    // A page counts in UTF-8 bytes and a text in UTF-16 units, both towards the same limit.
    fetchedChars_ += envelope.size();
    QJSValue page = engine()->newObject();
    // Read before the envelope is moved into pages_, as okValueOf gives a view into it. When no
    // outline can be made the property is left out, and the script can still get the full text by
    // the handle.
    const QJSValue outline = parsed(okValueOf(envelope), keepOver);
    if (!outline.isUndefined()) page.setProperty(QStringLiteral("outline"), outline);
    const std::int64_t handle = nextPage_++;
    page.setProperty(QStringLiteral("handle"), double(handle));
    // Stored before the callback runs, because the script may call takePageText with this handle
    // at once.
    pages_.emplace(handle, std::move(envelope));
    call(callback, {QJSValue(double(id)), QJSValue(status), QJSValue(QString()), page});
}

QJSValue SyncScriptHost::takePageText(double handle) {
    const auto page = isWholeNumber(handle) ? pages_.find(std::int64_t(handle)) : pages_.end();
    // Taking a page removes it, so a second call with the same handle gives undefined, as a
    // fraction or NaN does.
    if (page == pages_.end()) return {};
    // The envelope stays in a local while text, a view into it, is turned into a script string.
    const QByteArray envelope = std::move(page->second);
    pages_.erase(page);
    const std::string_view text = okValueOf(envelope);
    return QJSValue(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// ---- libsodium primitives --------------------------------------------------------------------

QJSValue SyncScriptHost::x25519KeyPair() {
    QJSEngine* js = engine();
    if (!js) return {};
    QByteArray priv(crypto_scalarmult_SCALARBYTES, Qt::Uninitialized);
    QByteArray pub(crypto_scalarmult_BYTES, Qt::Uninitialized);
    // The private key is 32 random bytes as they come. libsodium clamps the scalar inside each
    // multiplication, so the stored key need not be clamped.
    randombytes_buf(priv.data(), std::size_t(priv.size()));
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pub.data()), uchars(priv));
    QJSValue pair = js->newObject();
    pair.setProperty(QStringLiteral("priv"), core::base64::encode(priv));
    pair.setProperty(QStringLiteral("pub"), core::base64::encode(pub));
    sodium_memzero(priv.data(), std::size_t(priv.size()));
    return pair;
}

QJSValue SyncScriptHost::ed25519KeyPair() {
    QJSEngine* js = engine();
    if (!js) return {};
    QByteArray seed(crypto_sign_SEEDBYTES, Qt::Uninitialized);
    QByteArray secret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    QByteArray pub(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    randombytes_buf(seed.data(), std::size_t(seed.size()));
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pub.data()),
                             reinterpret_cast<unsigned char*>(secret.data()), uchars(seed));
    QJSValue pair = js->newObject();
    // priv is the 32-byte seed and not libsodium's 64-byte secret key. ed25519Sign expects the
    // seed and expands it again, so the two must agree on this.
    pair.setProperty(QStringLiteral("priv"), core::base64::encode(seed));
    pair.setProperty(QStringLiteral("pub"), core::base64::encode(pub));
    sodium_memzero(seed.data(), std::size_t(seed.size()));
    sodium_memzero(secret.data(), std::size_t(secret.size()));
    return pair;
}

QJSValue SyncScriptHost::x25519(const QString& privB64, const QString& pubB64) {
    std::optional<QByteArray> privBytes = fixedBase64(privB64, crypto_scalarmult_SCALARBYTES);
    // The key enters its self-wiping holder before the public key is looked at, so a bad public
    // key still ends with the private one wiped. The other calls that take a key follow the same
    // order.
    const SecretBytes priv(privBytes.value_or(QByteArray()));
    if (privBytes) sodium_memzero(privBytes->data(), std::size_t(privBytes->size()));
    const std::optional<QByteArray> pub = fixedBase64(pubB64, crypto_scalarmult_BYTES);
    if (!privBytes || !pub) return nullValue();
    QByteArray shared(crypto_scalarmult_BYTES, Qt::Uninitialized);
    // Fails on an all-zero result: a public key of small order.
    if (crypto_scalarmult(reinterpret_cast<unsigned char*>(shared.data()), priv.data(), uchars(*pub)) != 0)
        return nullValue();
    const QJSValue out(core::base64::encode(shared));
    sodium_memzero(shared.data(), std::size_t(shared.size()));
    return out;
}

QJSValue SyncScriptHost::ed25519Sign(const QString& privB64, const QString& messageB64) {
    std::optional<QByteArray> seedBytes = fixedBase64(privB64, crypto_sign_SEEDBYTES);
    const SecretBytes seed(seedBytes.value_or(QByteArray()));
    if (seedBytes) sodium_memzero(seedBytes->data(), std::size_t(seedBytes->size()));
    const std::optional<QByteArray> message = core::base64::decodeStrict(messageB64);
    if (!seedBytes || !message) return nullValue();
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    unsigned char pub[crypto_sign_PUBLICKEYBYTES];
    // Rebuilds the 64-byte secret key from the seed. The public key is a by-product that is not
    // used further.
    crypto_sign_seed_keypair(pub, reinterpret_cast<unsigned char*>(secretKey.data()), seed.data());
    const SecretBytes secret(secretKey);
    sodium_memzero(secretKey.data(), std::size_t(secretKey.size()));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // The length pointer is null because a detached Ed25519 signature always has 64 bytes.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, uchars(*message),
                         std::size_t(message->size()), secret.data());
    return QJSValue(core::base64::encode(signature));
}

bool SyncScriptHost::ed25519Verify(const QString& pubB64, const QString& messageB64, const QString& signatureB64) {
    const std::optional<QByteArray> pub = fixedBase64(pubB64, crypto_sign_PUBLICKEYBYTES);
    const std::optional<QByteArray> message = core::base64::decodeStrict(messageB64);
    const std::optional<QByteArray> signature = fixedBase64(signatureB64, crypto_sign_BYTES);
    // Input that cannot be decoded or has the wrong size gives the same false as a signature that
    // does not match.
    if (!pub || !message || !signature) return false;
    return crypto_sign_verify_detached(uchars(*signature), uchars(*message), std::size_t(message->size()),
                                       uchars(*pub)) == 0;
}

QJSValue SyncScriptHost::blake2b(const QString& keyB64, const QString& messageB64, double length) {
    // Size 0 accepts any length, as the key is optional: an empty one is passed below as a null
    // pointer and gives the unkeyed hash.
    std::optional<QByteArray> keyBytes = fixedBase64(keyB64, 0);
    const SecretBytes key(keyBytes.value_or(QByteArray()));
    if (keyBytes) sodium_memzero(keyBytes->data(), std::size_t(keyBytes->size()));
    const std::optional<QByteArray> message = core::base64::decodeStrict(messageB64);
    // libsodium takes digests of 16 to 64 bytes and keys of up to 64. The length is checked before
    // it sizes the buffer: 32 passes, while 15, 65 and 32.5 give null.
    if (!keyBytes || !message || !isWholeNumber(length) || length < crypto_generichash_BYTES_MIN ||
        length > crypto_generichash_BYTES_MAX || key.size() > crypto_generichash_KEYBYTES_MAX)
        return nullValue();
    QByteArray digest(qsizetype(length), Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), std::size_t(digest.size()), uchars(*message),
                       std::size_t(message->size()), key.size() ? key.data() : nullptr, key.size());
    const QJSValue out(core::base64::encode(digest));
    // Wiped like a key, since a keyed digest can itself be secret.
    sodium_memzero(digest.data(), std::size_t(digest.size()));
    return out;
}

QJSValue SyncScriptHost::sealText(const QString& keyB64, const QString& nonceB64, const QString& plaintext,
                                  const QString& ad) {
    std::optional<QByteArray> keyBytes = fixedBase64(keyB64, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    const SecretBytes key(keyBytes.value_or(QByteArray()));
    if (keyBytes) sodium_memzero(keyBytes->data(), std::size_t(keyBytes->size()));
    // The nonce comes from the script and must not repeat under the same key, or
    // XChaCha20-Poly1305 loses its protection. ad is authenticated but not contained in the
    // result, so opening needs the very same text again.
    const std::optional<QByteArray> nonce = fixedBase64(nonceB64, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    if (!keyBytes || !nonce) return nullValue();
    const SecretBytes message(plaintext.toUtf8());
    const QByteArray adBytes = ad.toUtf8();
    // Room for the text and its 16-byte tag: 5 bytes of plaintext seal to 21.
    QByteArray sealed(qsizetype(message.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES), Qt::Uninitialized);
    unsigned long long sealedLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()), &sealedLength,
                                               message.data(), message.size(), uchars(adBytes),
                                               std::size_t(adBytes.size()), nullptr, uchars(*nonce), key.data());
    sealed.resize(qsizetype(sealedLength));
    return QJSValue(core::base64::encodePublic(sealed));
}

// The plaintext of a sealed text, or nothing when it does not open or is not UTF-8.
static std::optional<QString> openedText(const QString& keyB64, const QString& nonceB64, const QString& ciphertextB64,
                                         const QString& ad) {
    std::optional<QByteArray> keyBytes = fixedBase64(keyB64, crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    const SecretBytes key(keyBytes.value_or(QByteArray()));
    if (keyBytes) sodium_memzero(keyBytes->data(), std::size_t(keyBytes->size()));
    const std::optional<QByteArray> nonce = fixedBase64(nonceB64, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    const std::optional<QByteArray> sealed = core::base64::decodeStrictPublic(ciphertextB64);
    // Fewer bytes than the 16-byte tag cannot be a sealed text, and the buffer size below would go
    // negative: 10 bytes would give -6. Exactly 16 can open to an empty text.
    if (!keyBytes || !nonce || !sealed || sealed->size() < qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES))
        return std::nullopt;
    const QByteArray adBytes = ad.toUtf8();
    QByteArray opened(sealed->size() - qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES), Qt::Uninitialized);
    unsigned long long openedLength = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(opened.data()), &openedLength, nullptr, uchars(*sealed),
            std::size_t(sealed->size()), uchars(adBytes), std::size_t(adBytes.size()), uchars(*nonce), key.data()) != 0)
        return std::nullopt;
    opened.resize(qsizetype(openedLength));
    const SecretBytes plain(opened);
    sodium_memzero(opened.data(), std::size_t(opened.size()));
    // Decryption proves that the bytes are the ones sealed, not that they are text, so the
    // encoding is checked separately.
    return core::http::strictUtf8(plain.bytes());
}

// Nesting deeper than this is left to the engine's own parser.
constexpr int kMaxNativeJsonDepth = 1024;

// What is left to the engine's own parser: nesting deeper than the limit, and
// a "__proto__" key, which setting a property would take as the prototype.
struct LeftToTheEngine {};

// Texts longer than this may come as a stand-in in an outline.
constexpr std::size_t kOutlineBytes = 4096;

// The length in UTF-16 units of valid UTF-8: a unit per sequence, two for a
// sequence of four bytes.
static qsizetype utf16Length(std::string_view utf8) {
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes add nothing, so é, two bytes long, counts 1. An emoji of four bytes
        // counts once here and once more below for the second half of its surrogate pair, so 2.
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

// One JSON value read straight into a script value: no document in between,
// so a page of ciphertexts is held once as UTF-8 and once as script strings.
// The last of repeated keys wins, as in the engine's JSON.parse. `keepOver`:
// above zero, a text longer than kOutlineBytes comes as a short stand-in
// unless it is over `keepOver` characters (an outline).
static QJSValue scriptValueOf(QJSEngine& js, core::json::Reader& r, int depth, qsizetype keepOver = 0) {
    using Type = core::json::Reader::Type;
    // The outermost value has depth 0, so depth 1024 is still read here and 1025 is not. The limit
    // also bounds this function's recursion and with it the stack.
    if (depth > kMaxNativeJsonDepth) throw LeftToTheEngine{};
    switch (r.peek()) {
    case Type::object: {
        QJSValue object = js.newObject();
        // beginObject tells whether there is a first member; an empty object must skip the loop,
        // whose body reads a key before any test.
        if (r.beginObject()) do {
                const std::string_view key = r.key();
                if (key == "__proto__") throw LeftToTheEngine{};
                const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
                object.setProperty(name, scriptValueOf(js, r, depth + 1, keepOver));
            } while (r.nextMember());
        return object;
    }
    case Type::array: {
        QJSValue array = js.newArray();
        quint32 index = 0;
        if (r.beginArray()) do {
                array.setProperty(index++, scriptValueOf(js, r, depth + 1, keepOver));
            } while (r.nextElement());
        return array;
    }
    case Type::string: {
        const std::string_view text = r.string();
        if (keepOver > 0 && text.size() > kOutlineBytes && utf16Length(text) <= keepOver)
            return QJSValue(QStringLiteral("(long text)"));
        return QJSValue(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    case Type::number: {
        const core::json::Reader::Number n = r.number();
        switch (n.kind) {
        // Script numbers are doubles, so integers beyond 2^53 are rounded as in JSON.parse:
        // 9007199254740993 becomes 9007199254740992.
        case core::json::Reader::Number::Kind::signedInteger: return QJSValue(double(n.signedValue));
        case core::json::Reader::Number::Kind::unsignedInteger: return QJSValue(double(n.unsignedValue));
        case core::json::Reader::Number::Kind::floating: return QJSValue(n.floatValue);
        }
        return {};
    }
    case Type::boolean: return QJSValue(r.boolean());
    case Type::null: r.null(); return QJSValue(QJSValue::NullValue);
    }
    return {};
}

QJSValue SyncScriptHost::parseJson(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parsed(std::string_view(utf8.constData(), std::size_t(utf8.size())), 0);
}

QJSValue SyncScriptHost::parseJsonOutline(const QString& text, double keepOver) {
    // Zero is refused because parsed would take it as a request for the full value.
    if (!isWholeNumber(keepOver) || keepOver < 1 || keepOver > double(std::numeric_limits<qsizetype>::max())) return {};
    const QByteArray utf8 = text.toUtf8();
    return parsed(std::string_view(utf8.constData(), std::size_t(utf8.size())), qsizetype(keepOver));
}

QJSValue SyncScriptHost::parsed(std::string_view utf8, qsizetype keepOver) {
    QJSEngine* js = engine();
    if (!js) return {};
    try {
        core::json::Reader r(utf8);
        const core::json::Reader::Type type = r.peek();
        // A bare string or number gives undefined, as do malformed text and what is left to the
        // engine. Undefined therefore means no native result, not that the text is invalid JSON.
        if (type != core::json::Reader::Type::object && type != core::json::Reader::Type::array) return {};
        QJSValue value = scriptValueOf(*js, r, 0, keepOver);
        r.finish();
        return value;
    } catch (const core::JsonDecodeError&) {
        return {};
    } catch (const LeftToTheEngine&) {
        return {};
    }
}

QJSValue SyncScriptHost::openSealed(const QString& keyB64, const QString& nonceB64, const QString& ciphertextB64,
                                    const QString& ad) {
    const std::optional<QString> text = openedText(keyB64, nonceB64, ciphertextB64, ad);
    // A text that does not open gives null, while an empty plaintext comes back as an empty
    // string, so the script can tell the two apart.
    return text ? QJSValue(*text) : nullValue();
}

QJSValue SyncScriptHost::openSealedAsJson(const QString& keyB64, const QString& nonceB64, const QString& ciphertextB64,
                                          const QString& ad) {
    const std::optional<QString> text = openedText(keyB64, nonceB64, ciphertextB64, ad);
    if (!text) return nullValue();
    // The plaintext returns as a JSON string literal, so a script can put it into JSON it is
    // building without escaping it first.
    return QJSValue(core::json::quoted(*text));
}

}  // namespace syncing

#include "moc_SyncScriptHost.cpp"  // meta-object code, compiled with this file
