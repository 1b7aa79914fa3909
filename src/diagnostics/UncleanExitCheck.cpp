#include "diagnostics/UncleanExitCheck.h"

#include "core/BuildChannel.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "diagnostics/CrashHandler.h"

#include <QRegularExpression>

#include <sys/utsname.h>

namespace diagnostics {

// ---- CrashReportContent ------------------------------------------------------

core::OrderedJson CrashReportContent::toJson() const {
    auto strings = [](const QStringList& list) {
        core::OrderedJson array = core::OrderedJson::array();
        for (const QString& s : list) array.push_back(s.toStdString());
        return array;
    };
    core::OrderedJson j = core::OrderedJson::object();
    j["channel"] = channel.toStdString();
    if (appVersion) j["appVersion"] = appVersion->toStdString();
    if (appBuild) j["appBuild"] = appBuild->toStdString();
    j["os"] = os.toStdString();
    if (exception) j["exception"] = exception->toStdString();
    if (reportName) j["reportName"] = reportName->toStdString();
    j["crashedAt"] = crashedAt.toStdString();
    j["frames"] = strings(frames);
    j["breadcrumbs"] = strings(breadcrumbs);
    if (terminatedBy) j["terminatedBy"] = terminatedBy->toStdString();
    return j;
}

QString CrashReportContent::osDescription() {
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

CrashReportContent CrashReportContent::make(const CrashSentinel::Ending& ending, const QStringList& breadcrumbs,
                                            core::Date now) {
    CrashReportContent c;
    c.channel = core::buildChannelName(core::currentBuildChannel());
    c.appVersion = QStringLiteral(QUILLMERE_VERSION);
    c.os = osDescription();
    c.exception = ending.exception;
    c.reportName = ending.reportName;
    c.crashedAt = now.iso8601(false);
    c.frames = ending.frames;
    c.breadcrumbs = breadcrumbs.mid(std::max<qsizetype>(0, breadcrumbs.size() - UncleanExitCheck::kBreadcrumbCount));
    return c;
}

// ---- UncleanExitCheck --------------------------------------------------------

UncleanExitCheck::Options UncleanExitCheck::Options::standard() {
    Options o;
    o.productDirectory = core::paths::productDirectory();
    o.reportsDirectory = CrashHandler::defaultReportsDirectory();
    o.clock = &core::Clock::system();
    o.processStart = core::LogStore::shared().started();
    o.readHistory = &LogHistory::entriesBeforeThisProcess;
    return o;
}

UncleanExitCheck::UncleanExitCheck(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (!options_.clock) options_.clock = &core::Clock::system();
}

UncleanExitCheck::~UncleanExitCheck() {
    if (recheckTimer_) options_.clock->cancel(*recheckTimer_);
}

void UncleanExitCheck::run() {
    // A report queued by an earlier launch goes out first, whatever we find now.
    if (options_.startFlush) options_.startFlush();

    core::Clock& clock = *options_.clock;
    ending_ = CrashSentinel::check(options_.productDirectory, options_.reportsDirectory, clock.now());
    if (!ending_) {
        finish();
        return;
    }
    core::Log::crash().error(CrashSentinel::logText(*ending_));

    // The earlier run's last lines are read off the main thread.
    LogHistory::loadInBackground(options_.readHistory, clock.now(), options_.processStart, this,
                                 [this](std::vector<LogHistory::Entry> history) {
                                     continueWithBreadcrumbs(std::move(history));
                                 });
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
    if (options_.enqueue)
        options_.enqueue(CrashReportContent::make(ending, breadcrumbs_, options_.clock->now()));
    if (options_.startFlush) options_.startFlush();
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
