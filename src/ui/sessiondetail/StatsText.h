#pragma once
// The texts of the statistics popovers and the diagnostics sheet: pure
// functions of the page's inputs, a time and one resource sample, so they are
// tested as tables without widgets.
#include "diagnostics/RuntimeStats.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ui::sessiondetail {

// One element of a popover's column.
struct StatsLine {
    enum class Kind { title, row, divider };
    Kind kind = Kind::row;
    QString label;  // the title's text, or the row's label
    QString value;
    bool warn = false;

    static StatsLine title(const QString& text) { return {Kind::title, text, {}, false}; }
    static StatsLine row(const QString& label, const QString& value, bool warn = false) {
        return {Kind::row, label, value, warn};
    }
    static StatsLine divider() { return {Kind::divider, {}, {}, false}; }
    friend bool operator==(const StatsLine&, const StatsLine&) = default;
};
using StatsLines = std::vector<StatsLine>;

class StatsText {
public:
    StatsText() = delete;

    // The cloud label when there is one, else "<engine> · <status word>" or the word alone.
    static QString modelLabel(const SessionDetailInputs& in);
    // "Capturing · <device>", "Denied", …; an em dash without a status.
    static QString micStatusLabel(const SessionDetailInputs& in);
    // The system-audio word; "Not requested" without a status.
    static QString systemAudioLabel(const std::optional<capture::SystemAudioStatus>& status);
    // Time since `date`: "%.1f s" below 10 s, whole seconds from there; a
    // future date reads "0.0 s", none an em dash. Callers add " ago".
    static QString agoLabel(const std::optional<core::Date>& date, core::Date now);
    // "Live", "Live · 1 restart", "Restarting… · 3 restarts", …
    static QString streamLabel(const transcription::SttTrackStats& track);
    // The diarization summary of the note's speakers; none hides the row.
    static std::optional<QString> speakersLabel(const SessionDetailInputs& in);

    // A divider, the title, then Stream, Audio in, Level, Results, Segments
    // confirmed and Hypothesis.
    static StatsLines trackSection(const QString& title, const transcription::SttTrackStats& track, core::Date now);
    // "CAPTURE", Microphone and System audio.
    static StatsLines captureSection(const SessionDetailInputs& in);
    // "RESOURCES", CPU, Memory, Thermal (and Low Power Mode when on).
    static StatsLines resourcesSection(const diagnostics::RuntimeStats& sample);
    // "Nominal", "Fair", "Serious", "Critical".
    static QString thermalWord(diagnostics::ThermalState state);

    // The ordinary popover's sections while recording (without the link).
    static StatsLines liveSections(const SessionDetailInputs& in, core::Date now,
                                   const diagnostics::RuntimeStats& sample);
    // The developer popover's whole column.
    static StatsLines developerContent(const SessionDetailInputs& in, core::Date now,
                                       const diagnostics::RuntimeStats& sample, const QString& appVersion);

    // "S (B)", "S", "build B" or "dev"; an empty text counts as absent.
    static QString appVersionLabel(const QString& shortVersion, const QString& buildNumber);
    // The running program's: the application version and the build number it was built with.
    static QString appVersionLabel();
};

// The diagnostics sheet's texts.
class DiagnosticsText {
public:
    DiagnosticsText() = delete;

    // Whole minutes from the start to the end (now while there is none), at
    // least 1, then " min" or, while live, " min so far".
    static QString sessionDurationLabel(const sessions::Session& session, bool isLive, core::Date now);
    // "Not started", "Preparing…", "On", …
    static QString speakerWord(const transcription::DiarizationStatus& status);
    // "CPU: 12% · Memory: 340 MB · Thermal: Nominal"
    static QString resourcesLine(const diagnostics::RuntimeStats& sample);
    // The start in the locale's short date and long time.
    static QString startedText(core::Date createdAt);
    // The seven lines (six when not live).
    static QStringList summary(const SessionDetailInputs& in, core::Date now, const diagnostics::RuntimeStats& sample,
                               const QString& appVersion);
    // The summary, an empty line, the entries; joined by line feeds.
    static QString copyAllText(const QStringList& summary, const QStringList& entries);
    static inline const QString kNoEntries = QStringLiteral("No log entries - nothing went wrong, or nothing ran.");
};

}  // namespace ui::sessiondetail
