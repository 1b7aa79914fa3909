#pragma once
// Tells at launch whether the previous run ended without a clean shutdown: each
// run leaves "running.marker" in the product folder and removes it when it
// quits normally. When the marker is still there, the newest crash report of
// this program written after that run started says what happened.
#include "core/Date.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace diagnostics {

class CrashSentinel {
public:
    static constexpr const char* kMarkerName = "running.marker";
    static constexpr const char* kReportPrefix = "Quillmere-";  // case-sensitive
    static constexpr const char* kReportSuffix = ".ips";
    static constexpr int kMaxFrames = 20;

    // What is known about the previous run's end. All fields empty: it ended
    // uncleanly and no crash report has been found (yet).
    struct Ending {
        std::optional<QString> exception;
        std::optional<QString> reportName;
        QStringList frames;
        std::optional<QString> terminatedBy;
        friend bool operator==(const Ending&, const Ending&) = default;
        bool hasDetails() const { return exception.has_value() || !frames.isEmpty(); }
    };

    // Once per launch, before anything else uses the marker: an Ending when the
    // previous run left its marker, else nothing. Re-arms the marker for this
    // run. `now` is the caller's current date; the outcome does not depend on it.
    static std::optional<Ending> check(const QString& productDirectory, const QString& reportsDirectory,
                                       core::Date now);
    // The newest "Quillmere-*.ips" in `directory` modified strictly after `after`.
    static std::optional<Ending> latestReport(const QString& directory, core::Date after);

    static std::optional<QString> exception(const QString& report);
    static QStringList stackTrace(const QString& report);
    static std::optional<QString> externalTerminator(const QString& report);

    static QString describe(const Ending& ending);
    // describe() followed by the frames, one per line: what the log gets.
    static QString logText(const Ending& ending);

    // After a blank Ending from check(): the report that arrived since, when it
    // has an exception or frames.
    static std::optional<Ending> recheckForLateReport(const QString& reportsDirectory, const Ending& previous);

    // At normal termination.
    static void noteCleanExit(const QString& productDirectory);

    static QString markerPath(const QString& productDirectory);
    // The modification date of a file, to sub-millisecond precision.
    static std::optional<core::Date> modificationDate(const QString& path);
};

}  // namespace diagnostics
