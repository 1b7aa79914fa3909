#include "diagnostics/UncleanExitCheck.h"

#include "core/BuildChannel.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "diagnostics/CrashHandler.h"

#include <QPointer>
#include <QRegularExpression>

#include <sys/utsname.h>

#include <utility>

namespace diagnostics {

QString UncleanExitCheck::osDescription() {
    struct utsname name {};
    int numbers[3] = {0, 0, 0};
    if (::uname(&name) == 0) {
        // "6.1.0-18-amd64" -> 6, 1, 0; missing numbers count as 0.
        static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
        const QRegularExpressionMatch m = leading.match(QString::fromLocal8Bit(name.release));
        for (int i = 0; i < 3 && m.hasMatch(); ++i) numbers[i] = m.captured(i + 1).toInt();
    }
    return QStringLiteral("Linux %1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

CrashReporter::Payload UncleanExitCheck::payload(const CrashSentinel::Ending& ending, const QStringList& breadcrumbs,
                                                 core::Date now) {
    CrashReporter::Payload p;
    p.channel = core::buildChannelName(core::currentBuildChannel());
    p.appVersion = QStringLiteral(QUILLMERE_VERSION);
    p.os = osDescription();
    p.exception = ending.exception;
    p.reportName = ending.reportName;
    p.crashedAt = now.iso8601(false);
    p.frames = ending.frames;
    p.breadcrumbs = breadcrumbs.mid(std::max<qsizetype>(0, breadcrumbs.size() - kBreadcrumbCount));
    return p;
}

UncleanExitCheck::Options UncleanExitCheck::Options::standard(CrashReporter::Server server,
                                                              std::function<std::optional<QString>()> currentToken) {
    Options o;
    o.productDirectory = core::paths::productDirectory();
    o.reportsDirectory = CrashHandler::defaultReportsDirectory();
    o.reporterBase = core::paths::applicationSupportDirectory();
    o.server = std::move(server);
    o.currentToken = std::move(currentToken);
    o.http = &core::HttpClient::shared();
    o.clock = &core::Clock::system();
    o.processStart = core::LogStore::shared().started();
    o.readHistory = &LogHistory::entriesBeforeThisProcess;
    return o;
}

UncleanExitCheck::UncleanExitCheck(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (!options_.clock) options_.clock = &core::Clock::system();
    if (!options_.http) options_.http = &core::HttpClient::shared();
}

UncleanExitCheck::~UncleanExitCheck() {
    if (recheckTimer_) options_.clock->cancel(*recheckTimer_);
}

void UncleanExitCheck::run() {
    // A report queued by an earlier launch goes out first, whatever we find now.
    startFlush();

    core::Clock& clock = *options_.clock;
    ending_ = CrashSentinel::check(options_.productDirectory, options_.reportsDirectory, clock.now());
    if (!ending_) {
        finish();
        return;
    }
    core::Log::crash().error(CrashSentinel::logText(*ending_));

    // The earlier run's last lines are read off the main thread.
    LogHistory::loadInBackground(
        options_.readHistory, clock.now(), options_.processStart, this,
        [this](std::vector<LogHistory::Entry> history) { continueWithBreadcrumbs(std::move(history)); });
}

void UncleanExitCheck::continueWithBreadcrumbs(std::vector<LogHistory::Entry> history) {
    for (const LogHistory::Entry& e : history)
        breadcrumbs_ << QLatin1Char('[') + e.area + QStringLiteral("] ") + e.message;

    // A run ended by another process gets no crash report.
    if (ending_->terminatedBy) {
        finish();
        return;
    }
    if (ending_->hasDetails()) {
        queue(*ending_);
        finish();
        return;
    }
    // The report may be written a moment after the crash: look once more later.
    recheckTimer_ = options_.clock->schedule(kLateRecheckMs, this, [this] {
        recheckTimer_.reset();
        lateRecheck();
    });
}

void UncleanExitCheck::lateRecheck() {
    const std::optional<CrashSentinel::Ending> late =
        CrashSentinel::recheckForLateReport(options_.reportsDirectory, *ending_);
    if (late && !late->terminatedBy) {
        core::Log::crash().error(QStringLiteral("the crash report arrived late — ") + CrashSentinel::logText(*late));
        queue(*late);
    }
    finish();
}

void UncleanExitCheck::queue(const CrashSentinel::Ending& ending) {
    CrashReporter::enqueue(payload(ending, breadcrumbs_, options_.clock->now()), options_.reporterBase);
    startFlush();
}

// The reporter lets one upload run at a time and refuses a second one outright.
// Our own flushes therefore wait for each other, so a report queued while the
// launch flush is still uploading goes out right after it, not next launch.
void UncleanExitCheck::startFlush() {
    if (flushing_) {
        flushAgain_ = true;
        return;
    }
    flushing_ = true;
    flushOnce();
}

QCoro::Task<> UncleanExitCheck::flushOnce() {
    QPointer<UncleanExitCheck> self(this);
    std::optional<QString> token = options_.currentToken ? options_.currentToken() : std::nullopt;
    co_await CrashReporter::flush(options_.server, std::move(token), options_.reporterBase, *options_.http,
                                  *options_.clock);
    if (!self) co_return;
    flushing_ = false;
    if (std::exchange(flushAgain_, false)) startFlush();
}

void UncleanExitCheck::cancel() {
    if (recheckTimer_) {
        options_.clock->cancel(*recheckTimer_);
        recheckTimer_.reset();
        finish();
    }
}

void UncleanExitCheck::finish() {
    if (finished_) return;
    finished_ = true;
    Q_EMIT finished();
}

}  // namespace diagnostics

#include "moc_UncleanExitCheck.cpp"  // meta-object code, compiled with this file
