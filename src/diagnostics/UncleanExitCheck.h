#pragma once
// The launch steps around the crash sentinel: flush a queued crash report,
// consult the sentinel, and when the previous run died, log what is known,
// gather the earlier run's last log lines and queue a crash report for upload
// (re-checking once after 8 s when the report was not written yet).
#include "core/Clock.h"
#include "core/Date.h"
#include "core/Http.h"
#include "diagnostics/CrashReporter.h"
#include "diagnostics/CrashSentinel.h"
#include "diagnostics/LogHistory.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace diagnostics {

class UncleanExitCheck : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kLateRecheckMs = 8000;
    static constexpr int kBreadcrumbCount = 120;

    struct Options {
        QString productDirectory;  // holds the running marker
        QString reportsDirectory;  // crash reports of earlier runs
        QString reporterBase;      // the folder above the product folder, where the pending report lives
        CrashReporter::Server server;
        std::function<std::optional<QString>()> currentToken;  // the session token at the moment of a flush
        core::HttpClient* http = nullptr;
        core::Clock* clock = nullptr;
        core::Date processStart;  // lines from here on are this run's
        LogHistory::Reader readHistory;

        // Our folders, the shared HTTP client, the system clock, the log ring's
        // start and our log file; the server and token are the caller's.
        static Options standard(CrashReporter::Server server, std::function<std::optional<QString>()> currentToken);
    };

    explicit UncleanExitCheck(Options options, QObject* parent = nullptr);
    ~UncleanExitCheck() override;

    // Once per launch.
    void run();
    // At termination: the late re-check no longer happens.
    void cancel();

    const std::optional<CrashSentinel::Ending>& ending() const { return ending_; }
    bool isFinished() const { return finished_; }
    bool isUploading() const { return flushing_; }

    // The report for an ending, with the last 120 breadcrumbs.
    static CrashReporter::Payload payload(const CrashSentinel::Ending& ending, const QStringList& breadcrumbs,
                                          core::Date now);
    // "Linux" and the kernel's major, minor and patch numbers.
    static QString osDescription();

Q_SIGNALS:
    void finished();  // nothing more will be found or queued (an upload may still be running)

private:
    void continueWithBreadcrumbs(std::vector<LogHistory::Entry> history);
    void lateRecheck();
    void queue(const CrashSentinel::Ending& ending);
    void startFlush();
    QCoro::Task<> flushOnce();
    void finish();

    Options options_;
    std::optional<CrashSentinel::Ending> ending_;
    QStringList breadcrumbs_;
    std::optional<core::Clock::TimerId> recheckTimer_;
    bool finished_ = false;
    bool flushing_ = false;
    bool flushAgain_ = false;
};

}  // namespace diagnostics
