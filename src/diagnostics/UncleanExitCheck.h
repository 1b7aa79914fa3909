#pragma once
// The launch steps around the crash sentinel: flush a queued crash report,
// consult the sentinel, and when the previous run died, log what is known,
// gather the earlier run's last log lines and queue a crash report for upload
// (re-checking once after 8 s when the report was not written yet).
#include "core/Clock.h"
#include "core/Date.h"
#include "core/Json.h"
#include "diagnostics/CrashSentinel.h"
#include "diagnostics/LogHistory.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace diagnostics {

// The crash report handed to the upload queue, in the upload's JSON form.
struct CrashReportContent {
    QString channel;                      // "distribution" or "local"
    std::optional<QString> appVersion;
    std::optional<QString> appBuild;
    QString os;                           // "Linux 6.1.0"
    std::optional<QString> exception;
    std::optional<QString> reportName;
    QString crashedAt;                    // ISO 8601, UTC, to the second
    QStringList frames;
    QStringList breadcrumbs;              // "[Area] message", oldest first, at most 120
    std::optional<QString> terminatedBy;  // never set by the launch check
    friend bool operator==(const CrashReportContent&, const CrashReportContent&) = default;

    // Keys in declaration order; optional keys only when set.
    core::OrderedJson toJson() const;

    static CrashReportContent make(const CrashSentinel::Ending& ending, const QStringList& breadcrumbs,
                                   core::Date now);
    // "Linux" and the kernel's major, minor and patch numbers.
    static QString osDescription();
};

class UncleanExitCheck : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kLateRecheckMs = 8000;
    static constexpr int kBreadcrumbCount = 120;

    struct Options {
        QString productDirectory;  // holds the running marker
        QString reportsDirectory;  // crash reports of earlier runs
        core::Clock* clock = nullptr;
        core::Date processStart;   // lines from here on are this run's
        LogHistory::Reader readHistory;
        std::function<void()> startFlush;                           // flush the queued report
        std::function<void(const CrashReportContent&)> enqueue;     // queue a report for upload
        // The product folder, our report folder, the system clock, the log
        // ring's start and our log file; flush and enqueue are the caller's.
        static Options standard();
    };

    explicit UncleanExitCheck(Options options, QObject* parent = nullptr);
    ~UncleanExitCheck() override;

    // Once per launch.
    void run();
    // At termination: the late re-check no longer happens.
    void cancel();

    const std::optional<CrashSentinel::Ending>& ending() const { return ending_; }
    bool isFinished() const { return finished_; }

Q_SIGNALS:
    void finished();  // nothing more will happen

private:
    void continueWithBreadcrumbs(std::vector<LogHistory::Entry> history);
    void lateRecheck();
    void queue(const CrashSentinel::Ending& ending);
    void finish();

    Options options_;
    std::optional<CrashSentinel::Ending> ending_;
    QStringList breadcrumbs_;
    std::optional<core::Clock::TimerId> recheckTimer_;
    bool finished_ = false;
};

}  // namespace diagnostics
