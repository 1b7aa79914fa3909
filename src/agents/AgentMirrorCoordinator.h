#pragma once
// Decides when the mirror uploader works and tells the settings card how the
// mirror stands: it starts on sign-in once an agent connection exists, turns
// bursts of note changes into one pass after a quiet time, runs one pass at a
// time, retries failures with a growing delay, and publishes a status.
//
// Everything lives on the main thread. A generation counter, raised on every
// stop, makes the work of an earlier sign-in drop its results.
#include "agents/AgentMirrorUploader.h"
#include "core/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace agents {

// A status refresh that any number of callers may wait for.
class AgentMirrorRefresh : public QObject {
    Q_OBJECT
public:
    bool isFinished() const { return finished_; }
    // Each caller awaits its own wait(); it ends when the refresh does.
    QCoro::Task<> wait();

Q_SIGNALS:
    void finished();

private:
    friend class AgentMirrorCoordinator;
    void finish();
    bool finished_ = false;
};

// How the mirror stands, for the settings card.
struct AgentMirrorStatus {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(int done MEMBER done)
    Q_PROPERTY(int total MEMBER total)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(QString text READ text)
public:
    enum class Kind { backfilling, upToDate, blocked, retrying, off };
    Q_ENUM(Kind)
    Kind kind = Kind::off;
    int done = 0;    // backfilling: notes on the server
    int total = 0;   // backfilling: notes that qualify
    int count = 0;   // upToDate: records on the server
    QString reason;  // blocked, retrying

    static AgentMirrorStatus backfilling(int done, int total) { return {Kind::backfilling, done, total, 0, {}}; }
    static AgentMirrorStatus upToDate(int count) { return {Kind::upToDate, 0, 0, count, {}}; }
    static AgentMirrorStatus blocked(QString why) { return {Kind::blocked, 0, 0, 0, std::move(why)}; }
    static AgentMirrorStatus retrying(QString why) { return {Kind::retrying, 0, 0, 0, std::move(why)}; }
    static AgentMirrorStatus off() { return {}; }
    // One sentence for the settings card; empty while off.
    QString text() const;
    friend bool operator==(const AgentMirrorStatus&, const AgentMirrorStatus&) = default;
};

class AgentMirrorCoordinator : public QObject {
    Q_OBJECT
public:
    using Status = AgentMirrorStatus;

    Q_PROPERTY(agents::AgentMirrorStatus status READ status NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(int rejectedCount READ rejectedCount NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY changed)

    using MakeUploader = std::function<std::shared_ptr<AgentMirrorUploader>()>;

    static constexpr std::int64_t kMaxRetryDelayMs = 300000;
    static constexpr int kMaxRetryPower = 6;

    AgentMirrorCoordinator(MakeUploader makeUploader, std::int64_t pushDebounceMs, std::int64_t retryDelayMs,
                           core::Clock& clock, QObject* parent = nullptr);
    ~AgentMirrorCoordinator() override;

    const Status& status() const { return status_; }
    // Mirroring for a signed-in account with an agent connection.
    bool enabled() const { return enabled_; }
    int rejectedCount() const { return rejectedCount_; }
    // Whether an upload pass is in progress.
    bool isRunning() const { return running_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }

    // Signed in: builds the uploader, and mirrors once an agent connection is known.
    void start();
    // Stops everything and forgets the uploader; its bookkeeping stays.
    void stop();
    // stop(), then the uploader that was running resets its bookkeeping.
    void forgetAccount();
    // Whether the account has an approved agent connection. The first one
    // starts the mirror (the backlog goes up); without any it stops, and
    // nothing is deleted on this computer.
    void setAgentConnected(bool connected);
    // A pass after the quiet time; unless forced, only while enabled.
    void scheduleRun(bool force);
    // The note's record goes from the server; a forced pass follows.
    void recordDeleted(const QString& id);
    // A status refresh, or the one in progress; none without an uploader.
    std::shared_ptr<AgentMirrorRefresh> startRefresh();

    // One sentence for a refusal code of the server.
    static QString explain(const QString& code);

    // For tests and the settings card: the uploader while one runs.
    const std::shared_ptr<AgentMirrorUploader>& uploader() const { return uploader_; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> refresh(std::shared_ptr<AgentMirrorUploader> uploader, std::uint64_t generation,
                          std::shared_ptr<AgentMirrorRefresh> handle);
    void startRun();
    QCoro::Task<> runNow(std::uint64_t generation);
    void scheduleRetry();
    // No agent is allowed here (any more): nothing goes up until one is.
    void turnOff();
    void setStatus(Status status);
    void setEnabled(bool enabled);
    void setRejectedCount(int count);
    // A timer on the continuous clock whose deadline is checked again when it
    // fires (a wake from sleep may fire it early or late).
    void armTimer(core::Clock::TimerId& slot, std::int64_t delayMs, std::function<void()> fire);
    void waitForDeadline(core::Clock::TimerId& slot, std::int64_t deadlineMs, std::function<void()> fire);
    void cancelTimer(core::Clock::TimerId& slot);

    MakeUploader makeUploader_;
    std::shared_ptr<AgentMirrorUploader> uploader_;
    std::uint64_t generation_ = 0;
    std::int64_t pushDebounceMs_;
    std::int64_t retryDelayMs_;
    core::Clock& clock_;
    core::Clock::TimerId pendingRun_ = 0;
    core::Clock::TimerId retryTimer_ = 0;
    std::shared_ptr<AgentMirrorRefresh> refreshTask_;
    int retryAttempt_ = 0;
    bool running_ = false;  // a pass is in progress
    bool runAgain_ = false;
    std::uint64_t progressEpoch_ = 0;
    bool signedIn_ = false;
    bool connected_ = false;  // an approved agent connection is known

    Status status_;
    bool enabled_ = false;
    int rejectedCount_ = 0;
    std::optional<QString> lastError_;
};

}  // namespace agents
