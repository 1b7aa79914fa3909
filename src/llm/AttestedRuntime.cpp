#include "llm/AttestedRuntime.h"

#include "llm/AttestedScriptFiles.h"
#include "llm/AttestedScriptHost.h"
#include "llm/RecordSinks.h"

#include <QCoroFuture>

namespace llm {

QStringList AttestedRuntime::defaultScriptFolders() { return attestedScripts::defaultFolders(); }

bool AttestedRuntime::isAvailable(const QStringList& folders) {
    for (const char* name : {"attested-core", "attested-host", "attested-session"}) {
        if (!attestedScripts::locate(QString::fromLatin1(name), folders)) return false;
    }
    return true;
}

QString AttestedRuntime::resourceURL(const QString& name, const QStringList& folders) {
    if (auto path = attestedScripts::locate(name, folders)) return *path;
    throw RuntimeError::resourceMissing(name + QStringLiteral(".js"));
}

AttestedRuntime::AttestedRuntime() : AttestedRuntime(Options{}) {}

AttestedRuntime::AttestedRuntime(Options options)
    : options_(std::move(options)),
      sinks_(std::make_shared<RecordSinks>()),
      timerContext_(std::make_unique<QObject>()) {
    AttestedScriptHost::Setup setup;
    setup.scriptFolders = options_.scriptFolders;
    setup.fetchTimeoutMs = options_.fetchTimeoutMs;
    setup.streamTimeoutMs = options_.streamTimeoutMs;
    setup.sinks = sinks_;
    setup.scheduleTimer = [this](std::int64_t id, std::int64_t delayMs) { scheduleTimer(id, delayMs); };
    host_ = new AttestedScriptHost(std::move(setup));
    thread_ = std::make_unique<platform::script::ScriptThread>(kThreadName, host_);
}

AttestedRuntime::~AttestedRuntime() {
    // Shuts the host down on its thread; callers still waiting fail.
    thread_.reset();
    host_ = nullptr;
}

template <class T>
QFuture<T> AttestedRuntime::onHost(HostJob<T> job, std::function<void()> onSettle) {
    auto done = std::make_shared<platform::script::Settlement<T>>(std::make_exception_ptr(
        AttestedRuntimeError::evaluationFailed(QStringLiteral("the attested runtime stopped"))));
    if (onSettle) done->setOnSettle(std::move(onSettle));
    return thread_->run<T>(std::move(done),
                           [host = host_, job = std::move(job)](const auto& settlement) { job(*host, settlement); });
}

// Called on the runtime's thread: the timer is armed on the clock from the
// thread that made the runtime (where a virtual clock is driven in tests), and
// its firing is posted back to the runtime's thread.
void AttestedRuntime::scheduleTimer(std::int64_t id, std::int64_t delayMs) {
    QMetaObject::invokeMethod(
        timerContext_.get(),
        [this, id, delayMs] {
            options_.clock->schedule(delayMs, timerContext_.get(), [this, id] {
                if (!host_) return;
                QMetaObject::invokeMethod(
                    host_, [host = host_, id] { host->fireTimer(id); }, Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
}

// A lambda must not be a temporary of a full-expression that holds a
// co_await: GCC 12 destroys such temporaries twice when the await throws. So
// each job is named, and only a local future is awaited.

QCoro::Task<void> AttestedRuntime::start() {
    const HostJob<void> job = [](AttestedScriptHost& host, const auto& done) { host.start(done); };
    QFuture<void> future = onHost(job);
    co_await future;
}

QCoro::Task<QString> AttestedRuntime::attestedChat(QString configJSON) {
    const HostJob<QString> job = [configJSON](AttestedScriptHost& host, const auto& done) {
        host.callDriver(QStringLiteral("__qlmAttestedChat"), configJSON, std::nullopt,
                        QStringLiteral("driver returned nothing"), done);
    };
    QFuture<QString> future = onHost(job);
    co_return co_await future;
}

QCoro::Task<void> AttestedRuntime::attestedChatStream(QString configJSON, RecordSink onRecord) {
    const std::int64_t runId = sinks_->add(std::move(onRecord));
    const HostJob<QString> job = [configJSON, runId](AttestedScriptHost& host, const auto& done) {
        host.callDriver(QStringLiteral("__qlmAttestedChatStream"), configJSON, runId,
                        QStringLiteral("streaming driver returned nothing"), done);
    };
    // Records emitted after the call has settled are dropped.
    const std::function<void()> forgetSink = [sinks = sinks_, runId] { sinks->remove(runId); };
    QFuture<QString> future = onHost(job, forgetSink);
    co_await future;
}

QCoro::Task<void> AttestedRuntime::dropAttestedSession() {
    const HostJob<void> job = [](AttestedScriptHost& host, const auto& done) { host.dropAttestedSession(done); };
    QFuture<void> future = onHost(job);
    co_await future;
}

QCoro::Task<std::optional<QString>> AttestedRuntime::lastException() {
    const HostJob<std::optional<QString>> job = [](AttestedScriptHost& host, const auto& done) {
        done->succeed(host.lastException());
    };
    QFuture<std::optional<QString>> future = onHost(job);
    co_return co_await future;
}

std::int64_t AttestedRuntime::lastRunId() const { return sinks_->lastRunId(); }

}  // namespace llm
