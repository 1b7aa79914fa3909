#pragma once
// The host of the attested scripts, through which every language-model call
// goes. Each runtime has its own thread ("ai.quillmere.attested.jsc") with an
// event loop, on which its script engine, the bridge and its HTTP client live;
// callers on other threads co_await its operations.
#include "core/Clock.h"
#include "llm/AttestedChatTransport.h"
#include "llm/AttestedRuntimeError.h"
#include "platform/script/ScriptThread.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace llm {

class AttestedScriptHost;
class RecordSinks;

class AttestedRuntime final : public AttestedChatTransport {
public:
    using RuntimeError = AttestedRuntimeError;

    struct Options {
        QStringList scriptFolders = defaultScriptFolders();
        // Script timers run on this clock (on the thread that made the runtime).
        core::Clock* clock = &core::Clock::system();
        std::int64_t fetchTimeoutMs = 120000;   // a one-shot request may stay idle this long
        std::int64_t streamTimeoutMs = 300000;  // a streamed one this long
    };

    static constexpr const char* kThreadName = "ai.quillmere.attested.jsc";

    AttestedRuntime();
    explicit AttestedRuntime(Options options);
    // Ends the requests in flight; callers still waiting fail.
    ~AttestedRuntime() override;
    AttestedRuntime(const AttestedRuntime&) = delete;
    AttestedRuntime& operator=(const AttestedRuntime&) = delete;

    // The embedded scripts (":/attested").
    static QStringList defaultScriptFolders();
    // Whether all three scripts can be located (they are not read).
    static bool isAvailable(const QStringList& folders = defaultScriptFolders());
    // Where `name` + ".js" is; throws RuntimeError (resourceMissing) when nowhere.
    static QString resourceURL(const QString& name, const QStringList& folders = defaultScriptFolders());

    QCoro::Task<void> start() override;
    QCoro::Task<QString> attestedChat(QString configJSON) override;
    QCoro::Task<void> attestedChatStream(QString configJSON, RecordSink onRecord) override;
    QCoro::Task<void> dropAttestedSession() override;

    // The text of the last exception the scripts raised, line included.
    QCoro::Task<std::optional<QString>> lastException();
    // Where this runtime looks for its scripts.
    const QStringList& scriptFolders() const { return options_.scriptFolders; }
    // The run identifier of the latest streamed call (0 before the first).
    std::int64_t lastRunId() const;
    QThread* thread() const { return thread_->thread(); }

private:
    // Runs `job` on the runtime's thread with the settlement the caller awaits.
    template <class T>
    using HostJob = std::function<void(AttestedScriptHost&, const std::shared_ptr<platform::script::Settlement<T>>&)>;
    template <class T>
    QFuture<T> onHost(HostJob<T> job, std::function<void()> onSettle = {});
    void scheduleTimer(std::int64_t id, std::int64_t delayMs);

    Options options_;
    std::shared_ptr<RecordSinks> sinks_;
    AttestedScriptHost* host_ = nullptr;  // lives on thread_, which owns it
    std::unique_ptr<platform::script::ScriptThread> thread_;
    // On the thread that made the runtime: where script timers are armed on the clock.
    std::unique_ptr<QObject> timerContext_;
};

}  // namespace llm
