/*
 * Turns the page's inputs into the words, rows and sections that the statistics popovers and the
 * diagnostics sheet show. Small functions map one status or number to a text; the section builders
 * put these into lines with a warning flag, and liveSections() and developerContent() join the
 * sections into columns. DiagnosticsText reuses the same words for its plain text lines. The time
 * and the resource sample are passed in, so one call uses the same moment for all its ages.
 */
#include "ui/sessiondetail/StatsText.h"

#include "sessions/SpeakerLabels.h"
#include "sessions/Timecode.h"
#include "speakers/DiarizationSummary.h"

#include <QCoreApplication>
#include <QLocale>

#include <charconv>
#include <cmath>

namespace ui::sessiondetail {

namespace {

// "%.<decimals>f" as C prints it: the exact value rounded, a tie to the even
// digit (1024.5 reads 1024), with a point whatever the locale. Qt's own
// formatting rounds a tie away from zero.
QString fixed(double value, int decimals) {
    // A value that needs more than 64 characters makes to_chars() report an error, and the text is
    // then "0".
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed, decimals);
    // to_chars() writes no terminating zero, so the length is taken from the end pointer.
    return r.ec == std::errc() ? QString::fromLatin1(buffer, int(r.ptr - buffer)) : QStringLiteral("0");
}

const QString kStatsDot = QStringLiteral(" \u00B7 ");
const QString kEmDash = QStringLiteral("\u2014");

// A failed status leaves the switch, so a value outside the listed kinds also reads "Failed".
// Without a default label a compiler can warn when a kind is added and not handled here.
QString modelStatusWord(const transcription::SttModelStatus& status) {
    using Kind = transcription::SttModelStatus::Kind;
    switch (status.kind) {
    case Kind::idle: return QStringLiteral("Not loaded");
    case Kind::loadingModel: return QStringLiteral("Loading model\u2026");
    case Kind::ready: return QStringLiteral("Ready");
    case Kind::failed: break;
    }
    return QStringLiteral("Failed");
}

// An idle stream has no word of its own and shares the em dash with values outside the
// enumeration.
QString streamStateWord(transcription::SttStreamState state) {
    using State = transcription::SttStreamState;
    switch (state) {
    case State::idle: break;
    case State::opening: return QStringLiteral("Opening\u2026");
    case State::live: return QStringLiteral("Live");
    case State::restarting: return QStringLiteral("Restarting\u2026");
    case State::failed: return QStringLiteral("FAILED");
    case State::ended: return QStringLiteral("Ended");
    }
    return kEmDash;
}

// Speakers of the note's lines; a listed note's outline holds every speaker's first line.
int speakerCountOf(const sessions::Session& s) { return int(sessions::SpeakerLabels::speakers(s.outline()).size()); }

// The transcription section's title, its model and, when known, its speakers.
StatsLines transcriptionHeading(const SessionDetailInputs& in) {
    StatsLines out{StatsLine::title(QStringLiteral("TRANSCRIPTION")),
                   StatsLine::row(QStringLiteral("Model"), StatsText::modelLabel(in))};
    // The row comes and goes with the diarization status and speaker count. When it does, the
    // popover sees a different shape and rebuilds its widgets.
    if (const std::optional<QString> speakers = StatsText::speakersLabel(in))
        out.push_back(StatsLine::row(QStringLiteral("Speakers"), *speakers));
    return out;
}

}  // namespace

QString StatsText::modelLabel(const SessionDetailInputs& in) {
    // With a cloud label neither the local engine nor its loading status is shown, even if that
    // status is a failure.
    if (in.cloudModelLabel) return *in.cloudModelLabel;
    const QString word = modelStatusWord(in.modelStatus);
    if (!in.modelEngine) return word;
    return transcription::displayName(*in.modelEngine) + kStatsDot + word;
}

QString StatsText::micStatusLabel(const SessionDetailInputs& in) {
    if (!in.micStatus) return kEmDash;
    // The device name is added for the two states in which the microphone is being heard,
    // capturing and very quiet. Starting, denied and unavailable stand alone even when a name is
    // known.
    const auto withDevice = [&](const QString& word) {
        return in.micDeviceName ? word + kStatsDot + *in.micDeviceName : word;
    };
    switch (*in.micStatus) {
    case capture::CaptureStatus::starting: return QStringLiteral("Starting\u2026");
    case capture::CaptureStatus::capturing: return withDevice(QStringLiteral("Capturing"));
    case capture::CaptureStatus::micDenied: return QStringLiteral("Denied");
    case capture::CaptureStatus::micUnavailable: return QStringLiteral("Unavailable");
    case capture::CaptureStatus::quiet: return withDevice(QStringLiteral("Very quiet"));
    }
    return kEmDash;
}

QString StatsText::systemAudioLabel(const std::optional<capture::SystemAudioStatus>& status) {
    // No status and a value outside the enumeration give the same words, here and after the
    // switch.
    if (!status) return QStringLiteral("Not requested");
    switch (*status) {
    case capture::SystemAudioStatus::capturing: return QStringLiteral("Capturing (Them)");
    case capture::SystemAudioStatus::unavailable: return QStringLiteral("Unavailable - mic only");
    // Linux has no recording permission to check: the monitor hears what the default output plays.
    case capture::SystemAudioStatus::silent:
        return QStringLiteral("No signal - check the meeting plays through the default output");
    case capture::SystemAudioStatus::wentQuiet: return QStringLiteral("Went quiet mid-session - rebuilding");
    }
    return QStringLiteral("Not requested");
}

QString StatsText::agoLabel(const std::optional<core::Date>& date, core::Date now) {
    if (!date) return kEmDash;
    // A date later than now would give a negative age; it is raised to zero.
    const double elapsed = std::max(0.0, now.secondsSince(*date));
    // The limit is tested before rounding, so 9.97 seconds still takes this branch and reads "10.0
    // s", while 10 seconds reads "10 s".
    if (elapsed < 10) return fixed(elapsed, 1) + QStringLiteral(" s");
    // Whole seconds are cut off, not rounded: 59.9 reads "59 s".
    return QString::number(qint64(std::trunc(elapsed))) + QStringLiteral(" s");
}

QString StatsText::streamLabel(const transcription::SttTrackStats& t) {
    QString out = streamStateWord(t.streamState);
    // Without restarts the state stands alone. The count is added to any state, so an idle stream
    // with two restarts reads as the dash followed by "2 restarts".
    if (t.restarts >= 1)
        out += kStatsDot + QString::number(t.restarts) +
               (t.restarts == 1 ? QStringLiteral(" restart") : QStringLiteral(" restarts"));
    return out;
}

std::optional<QString> StatsText::speakersLabel(const SessionDetailInputs& in) {
    // Without a session the count is zero, but the summary is still asked, since it also depends
    // on the diarization status.
    const int count = in.session ? speakerCountOf(*in.session) : 0;
    return speakers::DiarizationSummary::label(in.diarizationStatus, count);
}

// Builds the eight lines of one track. It brings its own divider at the top, unlike
// captureSection() and resourcesSection(), whose callers add one where it is needed.
StatsLines StatsText::trackSection(const QString& title, const transcription::SttTrackStats& t, core::Date now) {
    using State = transcription::SttStreamState;
    // The count of chunks decides whether there is anything to date: with none the row reads
    // "none", otherwise the length of audio received and the age of the last chunk.
    const QString audioIn = t.chunksReceived != 0 ? sessions::Timecode::format(t.audioSeconds) + kStatsDot +
                                                        agoLabel(t.lastChunkAt, now) + QStringLiteral(" ago")
                                                  : QStringLiteral("none");
    // Late means more than 10 seconds, so exactly 10 is not yet late. A track without a last chunk
    // is not marked late, as there is no age to judge.
    const bool audioLate = t.lastChunkAt && now.secondsSince(*t.lastChunkAt) > 10;
    const QString results = t.resultsReceived != 0 ? QString::number(t.resultsReceived) + kStatsDot +
                                                         agoLabel(t.lastResultAt, now) + QStringLiteral(" ago")
                                                   : QStringLiteral("0");
    // The level is scaled from a fraction to a percentage: 0.125 reads "12.5%". The warning on the
    // results looks at the audible seconds since the last result, from 30 upwards, and not at the
    // age shown in the text, so a long silence with little audible sound does not raise it.
    return {
        StatsLine::divider(),
        StatsLine::title(title),
        StatsLine::row(QStringLiteral("Stream"), streamLabel(t),
                       t.streamState == State::restarting || t.streamState == State::failed),
        StatsLine::row(QStringLiteral("Audio in"), audioIn, audioLate),
        StatsLine::row(QStringLiteral("Level"), fixed(double(t.level) * 100, 1) + QLatin1Char('%')),
        StatsLine::row(QStringLiteral("Results"), results, t.audibleSecondsSinceLastResult >= 30),
        StatsLine::row(QStringLiteral("Segments confirmed"), QString::number(t.segmentsConfirmed)),
        StatsLine::row(QStringLiteral("Hypothesis"), QString::number(t.hypothesisChars) + QStringLiteral(" chars")),
    };
}

StatsLines StatsText::captureSection(const SessionDetailInputs& in) {
    // Both states mean that capture is set up but brings no sound. An unavailable source or a
    // missing status is shown in the ordinary colour.
    const bool quiet = in.systemAudioStatus && (*in.systemAudioStatus == capture::SystemAudioStatus::silent ||
                                                *in.systemAudioStatus == capture::SystemAudioStatus::wentQuiet);
    return {
        StatsLine::title(QStringLiteral("CAPTURE")),
        StatsLine::row(QStringLiteral("Microphone"), micStatusLabel(in)),
        StatsLine::row(QStringLiteral("System audio"), systemAudioLabel(in.systemAudioStatus), quiet),
    };
}

// Shared by the popover's row and the sheet's resources line, so both use the same word. A value
// outside the enumeration reads "Unknown".
QString StatsText::thermalWord(diagnostics::ThermalState state) {
    switch (state) {
    case diagnostics::ThermalState::nominal: return QStringLiteral("Nominal");
    case diagnostics::ThermalState::fair: return QStringLiteral("Fair");
    case diagnostics::ThermalState::serious: return QStringLiteral("Serious");
    case diagnostics::ThermalState::critical: return QStringLiteral("Critical");
    }
    return QStringLiteral("Unknown");
}

StatsLines StatsText::resourcesSection(const diagnostics::RuntimeStats& sample) {
    // Nominal and fair are not marked; the warning starts at serious.
    const bool hot = sample.thermalState == diagnostics::ThermalState::serious ||
                     sample.thermalState == diagnostics::ThermalState::critical;
    // CPU and memory are rounded to whole numbers, a tie going to the even one: 12.5 reads "12%"
    // and 13.5 reads "14%".
    StatsLines out{
        StatsLine::title(QStringLiteral("RESOURCES")),
        StatsLine::row(QStringLiteral("CPU"), fixed(sample.cpuPercent, 0) + QLatin1Char('%')),
        StatsLine::row(QStringLiteral("Memory"), fixed(sample.residentMB, 0) + QStringLiteral(" MB")),
        StatsLine::row(QStringLiteral("Thermal"), thermalWord(sample.thermalState), hot),
    };
    // The row exists only while the mode is on and then carries a warning, so switching the mode
    // changes the shape of the column.
    if (sample.lowPowerMode)
        out.push_back(StatsLine::row(QStringLiteral("Low Power Mode"), QStringLiteral("On"), true));
    return out;
}

// The order of the calls is the order on screen: heading, microphone track, system audio track,
// capture, resources.
StatsLines StatsText::liveSections(const SessionDetailInputs& in, core::Date now,
                                   const diagnostics::RuntimeStats& sample) {
    StatsLines out = transcriptionHeading(in);
    const auto append = [&out](const StatsLines& more) { out.insert(out.end(), more.begin(), more.end()); };
    append(trackSection(QStringLiteral("YOU \u00B7 MIC"), in.stats.you, now));
    append(trackSection(QStringLiteral("THEM \u00B7 SYSTEM AUDIO"), in.stats.them, now));
    // The track sections above begin with their own dividers; these last two sections do not, so
    // they are added here.
    out.push_back(StatsLine::divider());
    append(captureSection(in));
    out.push_back(StatsLine::divider());
    append(resourcesSection(sample));
    return out;
}

StatsLines StatsText::developerContent(const SessionDetailInputs& in, core::Date now,
                                       const diagnostics::RuntimeStats& sample, const QString& appVersion) {
    StatsLines out{StatsLine::title(QStringLiteral("DEVELOPER")), StatsLine::row(QStringLiteral("App"), appVersion)};
    // May be null. Each use below has a fallback, so the rows stay the same without a session: an
    // empty id, the external meeting source, "unknown" and zero counts.
    const sessions::Session* s = in.session.get();
    out.push_back(StatsLine::row(QStringLiteral("Session"), s ? s->id : QString()));
    out.push_back(StatsLine::row(
        QStringLiteral("Source"),
        sessions::Session::rawValue(s ? s->sourceType : sessions::Session::SourceType::externalMeeting)));
    out.push_back(StatsLine::row(QStringLiteral("Meeting app"),
                                 s && s->appBundleID ? *s->appBundleID : QStringLiteral("unknown")));
    // This row and "Restarts" below exist while the session is live, so the column changes its
    // shape when the meeting ends. A missing end watch is shown as "none" and marked as a warning.
    if (in.isLive)
        out.push_back(StatsLine::row(QStringLiteral("End watch"), in.endWatchLabel.value_or(QStringLiteral("none")),
                                     !in.endWatchLabel));
    out.push_back(StatsLine::row(QStringLiteral("Segments"), QString::number(s ? s->segments.size() : 0)));
    out.push_back(StatsLine::row(QStringLiteral("Diagnostics"), QString::number(s ? s->diagnostics.size() : 0)));
    if (in.isLive) {
        // Restarts of both tracks are added up for the warning: one for you and two for them reads
        // "You 1 · Them 2" and is marked, as 3 is above 0.
        const std::int64_t you = in.stats.you.restarts, them = in.stats.them.restarts;
        out.push_back(StatsLine::row(QStringLiteral("Restarts"),
                                     QStringLiteral("You %1 \u00B7 Them %2").arg(you).arg(them), you + them > 0));
    }
    out.push_back(StatsLine::divider());
    const auto append = [&out](const StatsLines& more) { out.insert(out.end(), more.begin(), more.end()); };
    // A live session gets the full set of sections. Otherwise the tracks and the capture state are
    // left out, and the heading and the resources remain, with the divider that resourcesSection()
    // does not bring.
    if (in.isLive) {
        append(liveSections(in, now, sample));
    } else {
        append(transcriptionHeading(in));
        out.push_back(StatsLine::divider());
        append(resourcesSection(sample));
    }
    return out;
}

QString StatsText::appVersionLabel(const QString& shortVersion, const QString& buildNumber) {
    // Both parts are tested first, as either of the tests below would also match then and drop the
    // other part.
    if (!shortVersion.isEmpty() && !buildNumber.isEmpty())
        return shortVersion + QStringLiteral(" (") + buildNumber + QStringLiteral(")");
    if (!shortVersion.isEmpty()) return shortVersion;
    if (!buildNumber.isEmpty()) return QStringLiteral("build ") + buildNumber;
    return QStringLiteral("dev");
}

QString StatsText::appVersionLabel() {
    // The build number macro must expand to a string literal, as QStringLiteral accepts nothing
    // else.
    return appVersionLabel(QCoreApplication::applicationVersion(), QStringLiteral(QUILLMERE_BUILD_NUMBER));
}

// ---- the diagnostics sheet

QString DiagnosticsText::sessionDurationLabel(const sessions::Session& s, bool isLive, core::Date now) {
    // A recorded end takes precedence over now, also when isLive is set; that flag chooses the
    // ending of the text and nothing more.
    const core::Date end = s.endedAt.value_or(now);
    const double minutes = std::trunc(end.secondsSince(s.createdAt) / 60);
    // Minutes are cut off before this test: 90 seconds is 1.5, cut to 1, and 125 seconds is cut to
    // 2. Zero and a negative span, from a start later than the end, are both shown as 1.
    const qint64 shown = minutes < 2 ? 1 : qint64(minutes);
    return QString::number(shown) + (isLive ? QStringLiteral(" min so far") : QStringLiteral(" min"));
}

// Words the status alone, without the number of speakers that StatsText::speakersLabel() takes
// into account. A value outside the listed kinds reads "Failed", like a real failure.
QString DiagnosticsText::speakerWord(const transcription::DiarizationStatus& status) {
    using Kind = transcription::DiarizationStatus::Kind;
    switch (status.kind) {
    case Kind::idle: return QStringLiteral("Not started");
    case Kind::loading: return QStringLiteral("Preparing\u2026");
    case Kind::ready: return QStringLiteral("On");
    case Kind::afterMeeting: return QStringLiteral("When this meeting ends");
    case Kind::readyNextSession: return QStringLiteral("On from your next meeting");
    case Kind::unsupported: return QStringLiteral("Not supported on this computer");
    case Kind::failed: break;
    }
    return QStringLiteral("Failed");
}

// Puts the values of resourcesSection() on one line with the same rounding and the same thermal
// word. There is no warning flag here, so low power mode is named at the end while it is on.
QString DiagnosticsText::resourcesLine(const diagnostics::RuntimeStats& sample) {
    return QStringLiteral("CPU: ") + fixed(sample.cpuPercent, 0) + QStringLiteral("% \u00B7 Memory: ") +
           fixed(sample.residentMB, 0) + QStringLiteral(" MB \u00B7 Thermal: ") +
           StatsText::thermalWord(sample.thermalState) +
           (sample.lowPowerMode ? QStringLiteral(" \u00B7 Low Power Mode") : QString());
}

QString DiagnosticsText::startedText(core::Date createdAt) {
    // Converted to the computer's time zone, so the same session can read differently on another
    // machine. The locale below is the program's default one.
    const QDateTime local = createdAt.toQDateTime().toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::LongFormat);
}

QStringList DiagnosticsText::summary(const SessionDetailInputs& in, core::Date now,
                                     const diagnostics::RuntimeStats& sample, const QString& appVersion) {
    // Without a session there is nothing to describe, and the list is empty rather than filled
    // with placeholders.
    if (!in.session) return {};
    const sessions::Session& s = *in.session;
    // These five lines are there for every session. "Speakers" gives the state of the speaker
    // recognition, not a count.
    QStringList lines{
        QStringLiteral("App: Quillmere ") + appVersion,
        QStringLiteral("Model: ") + StatsText::modelLabel(in),
        QStringLiteral("Session: ") + s.id + kStatsDot + sessions::Session::rawValue(s.sourceType),
        QStringLiteral("Started: ") + startedText(s.createdAt) + kStatsDot + sessionDurationLabel(s, in.isLive, now),
        QStringLiteral("Segments: ") + QString::number(s.segments.size()) + QStringLiteral(" \u00B7 Speakers: ") +
            speakerWord(in.diarizationStatus),
    };
    // Capture states have a meaning while recording, so this line is left out afterwards.
    if (in.isLive)
        lines << QStringLiteral("Mic: ") + StatsText::micStatusLabel(in) + QStringLiteral(" \u00B7 System audio: ") +
                     StatsText::systemAudioLabel(in.systemAudioStatus);
    lines << resourcesLine(sample);
    return lines;
}

QString DiagnosticsText::copyAllText(const QStringList& summary, const QStringList& entries) {
    // The empty string between the lists becomes the blank line: "a", "b" and the entry "c" give
    // "a", "b", an empty line and "c". Without entries the text ends with a line feed after "b".
    return (summary + QStringList{QString()} + entries).join(QLatin1Char('\n'));
}

}  // namespace ui::sessiondetail
