/*
 * Runs scripts in a QJSEngine and carries values, exceptions and promise outcomes between script
 * and C++. freshEngine() has to come before evaluate() and call(), since it creates the engine and
 * the prelude helpers. awaitValue() files a callback in waits_ under a new number; the script
 * reaches it through settle(), which removes the entry, so a wait has at most one outcome. After
 * shutDown() the waits and the engine are gone and jobs queued through post() are skipped.
 */
#include "platform/script/ScriptHost.h"

#include <QJSEngine>

#include <sodium.h>

#include <cmath>

namespace platform::script {

namespace {

// Installs __qlmRandomBytes and the runtime's own bridge, and hands back two
// helpers of the host's own: a call that catches what the callee throws
// (QJSValue::call cannot tell a thrown string from a returned one), and the two
// callbacks that settle a wait.
constexpr char16_t kScriptPrelude[] = uR"JS((function (host, global, bridge) {
    global.__qlmRandomBytes = function (n) { return host.randomBytes(Number(n)); };
    bridge(host, global);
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

// "function:line:column:file", the form of the engine's stack frames.
int lineOfStackFrame(const QString& frame) {
    // For "load:12:3:a.js" the second part gives 12; a missing or non-numeric part gives 0, which
    // callers take as unknown.
    const QStringList parts = frame.split(u':');
    return parts.size() > 1 ? parts[1].toInt() : 0;
}

QJSValue scriptNumber(std::int64_t value) { return QJSValue(double(value)); }

}  // namespace

ScriptHost::ScriptHost(QString bridge) : bridge_(std::move(bridge)) {
    // sodium_init() returns 1 when the library was already set up, so only a negative result is a
    // failure. It has to succeed before randomBytes() draws from the library.
    if (sodium_init() < 0) qFatal("libsodium could not be initialised");
}

ScriptHost::~ScriptHost() { ScriptHost::shutDown(); }

void ScriptHost::shutDown() {
    // Set before anything is dropped, so jobs already in the event queue do nothing when their
    // turn comes.
    stopping_ = true;
    // Dropping a wait drops what its caller awaits, which then fails.
    std::exchange(waits_, {});
    dropEngine();
}

// Casting a NaN or an out-of-range double to an integer is undefined, so those are handled first.
// The bound 9.2e18 lies just under 2^63; 7.9 becomes 7 and infinity becomes INT64_MAX.
std::int64_t ScriptHost::scriptId(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return std::int64_t(value);
}

QString ScriptHost::exceptionText(const QJSValue& error, const QStringList& trace) {
    QString text = error.toString();
    // A thrown plain object such as {message: "no"} would otherwise read "[object Object]"; this
    // yields "no".
    if (!error.isError() && error.isObject() && error.property(QStringLiteral("message")).isString())
        text = error.property(QStringLiteral("message")).toString();
    // A missing lineNumber converts to 0, and the first stack frame is then tried instead.
    int line = error.isObject() ? error.property(QStringLiteral("lineNumber")).toInt() : 0;
    if (line <= 0 && !trace.isEmpty()) line = lineOfStackFrame(trace.first());
    if (line > 0) text += QStringLiteral(" (line %1)").arg(line);
    return text;
}

// Both reject() and reject(undefined) give the fallback; reject("x") and reject({message: "x"})
// give "x".
QString ScriptHost::rejectionMessage(const QJSValue& reason, bool hasValue, const QString& fallback) {
    if (!hasValue || reason.isUndefined()) return fallback;
    if (reason.isObject()) {
        const QJSValue message = reason.property(QStringLiteral("message"));
        if (!message.isUndefined()) return message.toString();
    }
    return reason.toString();
}

// ---- the engine -------------------------------------------------------------------

QJSEngine& ScriptHost::freshEngine() {
    dropEngine();
    engine_ = std::make_unique<QJSEngine>();
    // Must precede newQObject(): the engine may otherwise take ownership of a QObject without a
    // parent, and its garbage collector could delete this host.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    const QJSValue bridge = engine_->evaluate(bridge_);
    // The prelude evaluates to a function, which is called at once; it runs the bridge with the
    // host and the global object before returning the helpers.
    const QJSValue helpers = engine_->evaluate(QString::fromUtf16(kScriptPrelude))
                                 .call({engine_->newQObject(this), engine_->globalObject(), bridge});
    guard_ = helpers.property(QStringLiteral("guard"));
    settlers_ = helpers.property(QStringLiteral("settlers"));
    return *engine_;
}

void ScriptHost::dropEngine() {
    // These values belong to the engine, so they are released before it is destroyed.
    guard_ = QJSValue();
    settlers_ = QJSValue();
    engine_.reset();
}

bool ScriptHost::evaluate(const QString& source, const QString& sourceUrl) {
    lastException_.reset();
    QStringList trace;
    const QJSValue result = engine_->evaluate(source, sourceUrl, 1, &trace);
    // A thrown string is not an Error object, but it does fill the trace, so both signs are
    // checked.
    if (trace.isEmpty() && !result.isError()) return true;
    lastException_ = exceptionText(result, trace);
    return false;
}

// Calls through the guard helper, so a throw comes back as data. It then returns nothing and
// leaves the text in lastException_.
std::optional<QJSValue> ScriptHost::call(const QJSValue& fn, const QJSValueList& args, const QJSValue& self) {
    QJSValue list = engine_->newArray(uint(args.size()));
    for (qsizetype i = 0; i < args.size(); ++i) list.setProperty(quint32(i), args[i]);
    const QJSValue outcome = guard_.call({fn, self, list});
    if (outcome.property(QStringLiteral("ok")).toBool()) return outcome.property(QStringLiteral("value"));
    lastException_ = exceptionText(outcome.property(QStringLiteral("error")));
    return std::nullopt;
}

std::optional<QJSValue> ScriptHost::callGlobal(const QString& name, const QJSValueList& args) {
    if (!engine_) return std::nullopt;
    // An undefined name gives a value without "apply"; the guard catches the resulting TypeError,
    // so the call fails like any other.
    return call(engine_->globalObject().property(name), args);
}

void ScriptHost::awaitValue(const QJSValue& value, OnOutcome onOutcome) {
    const QJSValue then = value.isObject() ? value.property(QStringLiteral("then")) : QJSValue();
    // Anything without a callable "then" counts as fulfilled, and the callback runs before this
    // method returns.
    if (!then.isCallable()) {
        onOutcome({Outcome::Kind::fulfilled, value, true, {}});
        return;
    }
    const std::int64_t waitId = ++nextWait_;
    // Filed before "then" is called, because "then" may settle at once, within that call.
    waits_[waitId] = std::move(onOutcome);
    const QJSValue pair = settlers_.call({scriptNumber(waitId)});
    if (!call(then, {pair.property(0), pair.property(1)}, value)) {
        const auto it = waits_.find(waitId);
        if (it == waits_.end()) return;  // "then" settled before it threw: that outcome stands
        const OnOutcome done = std::move(it->second);
        waits_.erase(it);
        done({Outcome::Kind::threw, {}, false, lastException_.value_or(QString())});
    }
}

void ScriptHost::settle(double waitIdValue, bool fulfilled, const QJSValue& value, bool hasValue) {
    const auto it = waits_.find(scriptId(waitIdValue));
    if (it == waits_.end()) return;  // settled before: the first outcome stands
    // Taken out of the map before it runs, so the callback can start new waits or shut the host
    // down without disturbing its own entry.
    const OnOutcome done = std::move(it->second);
    waits_.erase(it);
    done({fulfilled ? Outcome::Kind::fulfilled : Outcome::Kind::rejected, value, hasValue, {}});
}

// Runs the job in a later turn of this object's event loop; stopping_ is read then, not at the
// time of queueing.
void ScriptHost::post(std::function<void()> job) {
    QMetaObject::invokeMethod(
        this,
        [this, job = std::move(job)] {
            if (!stopping_) job();
        },
        Qt::QueuedConnection);
}

// ---- random bytes -------------------------------------------------------------------

QJSValue ScriptHost::randomBytes(double count) {
    // Finds the engine through the object itself, which newQObject() tied to it.
    QJSEngine* engine = qjsEngine(this);
    if (!engine) return QJSValue();
    // Written as a negation so that NaN fails too; 0.5 gives an empty array, while 2.9 passes and
    // is cut to 2.
    if (!(count >= 1 && count <= double(kMaxRandomBytes))) return engine->newArray(0);
    const auto n = std::size_t(count);
    QByteArray bytes(qsizetype(n), Qt::Uninitialized);
    randombytes_buf(bytes.data(), n);
    QJSValue list = engine->newArray(uint(n));
    // The unsigned cast keeps bytes within 0 to 255; where char is signed, 0xFF would otherwise
    // arrive as -1.
    for (std::size_t i = 0; i < n; ++i)
        list.setProperty(quint32(i), int(static_cast<unsigned char>(bytes[qsizetype(i)])));
    return list;
}

}  // namespace platform::script

#include "moc_ScriptHost.cpp"  // meta-object code, compiled with this file
