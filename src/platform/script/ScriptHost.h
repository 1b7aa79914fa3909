#pragma once
// What every script runtime's host shares, on the runtime's own thread: the
// engine, a prelude that installs the host's bridge as globals, a call that
// tells a thrown value from a returned one, promises awaited with their first
// outcome winning, secure random bytes, and jobs queued behind the current one.
// A runtime derives its host from this one and adds its own bridge functions.
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QJSEngine;

namespace platform::script {

class ScriptHost : public QObject {
    Q_OBJECT
public:
    // How an awaited value ended.
    struct Outcome {
        enum class Kind { fulfilled, rejected, threw };
        Kind kind = Kind::fulfilled;
        QJSValue value;         // the fulfilment value or the rejection reason
        bool hasValue = false;  // whether the callback was given an argument at all
        QString thrown;         // threw: the exception text
    };
    using OnOutcome = std::function<void(const Outcome&)>;

    ~ScriptHost() override;

    // The text of the latest exception a guarded call or evaluation met.
    const std::optional<QString>& lastException() const { return lastException_; }
    // Forgets the engine; callers still awaiting a promise are dropped (and fail).
    virtual void shutDown();

    // The bridge every runtime has: n secure random bytes (1 ≤ n ≤ 1,048,576)
    // as an array of numbers; an empty array otherwise.
    Q_INVOKABLE QJSValue randomBytes(double count);
    Q_INVOKABLE void settle(double waitId, bool fulfilled, const QJSValue& value, bool hasValue);

    static constexpr std::int64_t kMaxRandomBytes = 1048576;

    // A number from a script as an identifier (NaN is 0, out of range saturates).
    static std::int64_t scriptId(double value);
    // The text of a thrown value, with its line when the engine knows it.
    static QString exceptionText(const QJSValue& error, const QStringList& trace = {});
    // What a rejection says: its "message" when it has one, else the value
    // itself, or `fallback` when it was rejected with nothing.
    static QString rejectionMessage(const QJSValue& reason, bool hasValue, const QString& fallback);

protected:
    // `bridge` is the source of a function (host, global) that installs the
    // runtime's own globals; it runs after __qlmRandomBytes is installed.
    explicit ScriptHost(QString bridge);

    QJSEngine* engine() const { return engine_.get(); }
    // A new engine with the bridge installed, current from now on.
    QJSEngine& freshEngine();
    void dropEngine();
    bool isStopping() const { return stopping_; }

    // Evaluates a script; false (lastException set) when it threw.
    bool evaluate(const QString& source, const QString& sourceUrl);
    // Calls `fn` with exceptions caught; nothing (and lastException set) when it threw.
    std::optional<QJSValue> call(const QJSValue& fn, const QJSValueList& args, const QJSValue& self = QJSValue());
    // Calls a global function of the scripts.
    std::optional<QJSValue> callGlobal(const QString& name, const QJSValueList& args);
    // Settles once with what `value` gives: at once for a plain value, else when
    // its "then" calls back (the first callback wins), or threw when "then" throws.
    void awaitValue(const QJSValue& value, OnOutcome onOutcome);
    // Runs `job` on this thread after the current work, unless stopping by then.
    void post(std::function<void()> job);
    void clearLastException() { lastException_.reset(); }
    void setLastException(QString text) { lastException_ = std::move(text); }

private:
    QString bridge_;
    std::unique_ptr<QJSEngine> engine_;
    QJSValue guard_;     // (fn, self, args) -> {ok, value} or {ok: false, error}
    QJSValue settlers_;  // waitId -> [onFulfilled, onRejected]
    std::optional<QString> lastException_;
    std::map<std::int64_t, OnOutcome> waits_;
    std::int64_t nextWait_ = 0;
    bool stopping_ = false;
};

}  // namespace platform::script
