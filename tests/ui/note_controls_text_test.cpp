// The texts of the note page's statistics popovers, diagnostics sheet and
// meeting details, as tables: pure functions of the inputs, a time and one
// resource sample.
#include "ui/sessiondetail/MetadataPopover.h"
#include "ui/sessiondetail/PillsRow.h"
#include "ui/sessiondetail/StatsText.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

using ui::sessiondetail::DiagnosticsText;
using ui::sessiondetail::SessionDetailInputs;
using ui::sessiondetail::StatsLine;
using ui::sessiondetail::StatsLines;
using ui::sessiondetail::StatsText;
using State = transcription::SttStreamState;

// Fixed clock for the tables. Ages are made by subtracting seconds from it and the functions get
// it as an argument, so no expected text depends on when the tests run.
const core::Date kStatsNow(800'000'000.0);

// Half a second of speech on the "them" track. The speaker id is what matters to the callers: the
// Speakers row counts distinct ids, so two lines with the same id are one voice.
sessions::Session::Segment voiceLine(std::int64_t speaker, std::int64_t startMs) {
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.startMs = startMs;
    seg.endMs = startMs + 500;
    seg.text = QStringLiteral("words");
    seg.speakerId = speaker;
    return seg;
}

// Inputs around a session created 600 s before kStatsNow, with a fixed id because the summary
// prints it. The session is held through a pointer to const, so a test that needs another session
// copies this one, changes the copy and puts a new pointer in.
SessionDetailInputs statsInputs(std::vector<sessions::Session::Segment> lines = {}) {
    sessions::Session s = sessions::Session::makeNew(kStatsNow.addingSeconds(-600), QStringLiteral("DEVICE"));
    s.id = QStringLiteral("S-1");
    for (auto& l : lines) s.segments.push_back(l);
    SessionDetailInputs in;
    in.session = std::make_shared<const sessions::Session>(std::move(s));
    return in;
}

// The value and warning of a row in a column; a missing row reads "<absent>".
std::pair<QString, bool> rowOf(const StatsLines& lines, const QString& label) {
    // The first match wins. A live column has two track sections with the same row labels, so
    // asking it for "Stream" would give the row of the upper track; the track tests therefore pass
    // a single section. The kind is checked as well, so a title with the same label is not taken
    // for a row.
    for (const StatsLine& l : lines)
        if (l.kind == StatsLine::Kind::row && l.label == label) return {l.value, l.warn};
    // A marker instead of an empty string, so that a row left out can be told from a row with an
    // empty value.
    return {QStringLiteral("<absent>"), false};
}

// Flattens a column to one string per line, "--" for a divider and "#" before a title. Comparing
// the result with a list checks the order, the kinds and the absence of extra lines at once, but
// not the values.
QStringList labelsOf(const StatsLines& lines) {
    QStringList out;
    for (const StatsLine& l : lines) {
        switch (l.kind) {
        case StatsLine::Kind::divider: out << QStringLiteral("--"); break;
        case StatsLine::Kind::title: out << QStringLiteral("#") + l.label; break;
        case StatsLine::Kind::row: out << l.label; break;
        }
    }
    return out;
}

// Fixture for texts with month and day names. The default locale is state of the whole process, so
// it is put back after each test.
struct EnglishLocale : ::testing::Test {
    // Copies the default locale in force. Members are initialised before the constructor body
    // runs, so this still sees the old locale and not the English one.
    QLocale before;
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() override { QLocale::setDefault(before); }
};

// ---- StatsText

TEST(StatsText, AgoLabelKeepsOneDecimalBelowTenSecondsThenWholeSeconds) {
    // Below ten seconds one decimal is kept, and the choice is made on the unrounded age: 9.96
    // still counts as below ten and prints "10.0 s", while 10.0 prints "10 s". From ten on the
    // fraction is cut, not rounded, so 42.9 gives "42 s". A negative age is held at zero.
    const struct {
        std::optional<double> secondsAgo;
        const char* expected;
    } cases[] = {
        {std::nullopt, "\u2014"}, {2.5, "2.5 s"}, {9.96, "10.0 s"}, {10.0, "10 s"},
        {10.4, "10 s"},           {42.9, "42 s"}, {-3.0, "0.0 s"},  {0.0, "0.0 s"},
    };
    for (const auto& c : cases) {
        // The age is negated to get a moment before kStatsNow; -3.0 therefore becomes a moment
        // three seconds after it, as when clocks disagree.
        const std::optional<core::Date> at =
            c.secondsAgo ? std::optional(kStatsNow.addingSeconds(-*c.secondsAgo)) : std::nullopt;
        EXPECT_EQ(StatsText::agoLabel(at, kStatsNow), QString::fromUtf8(c.expected)) << c.expected;
    }
}

// The figures print as C's "%.0f" and "%.1f" do: a tie goes to the even digit,
// and the point stays a point whatever the locale.
TEST(StatsText, FiguresRoundATieToEvenAndIgnoreTheLocale) {
    // This test does not use the EnglishLocale fixture, so it saves and restores the default
    // locale itself. German writes a decimal comma, so a text that followed the locale would read
    // "12,5%" below.
    QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Values ending in .5 are exact in binary and so are true ties: 0.5 goes down to 0, 1.5 up to
    // 2 and 2.5 down to 2, where rounding halves up would give 1, 2 and 3. Likewise 1024.5 gives
    // 1024 but 1025.5 gives 1026. The last two cases lie off the tie and go to the nearest number.
    const struct {
        double cpu, mb;
        const char *cpuText, *mbText;
    } cases[] = {
        {0.5, 1024.5, "0%", "1024 MB"},    {1.5, 1025.5, "2%", "1026 MB"}, {2.5, 0.0, "2%", "0 MB"},
        {99.51, 340.49, "100%", "340 MB"}, {12.4, 340.6, "12%", "341 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mbText);
        diagnostics::RuntimeStats sample;
        sample.cpuPercent = c.cpu;
        sample.residentMB = c.mb;
        const StatsLines lines = StatsText::resourcesSection(sample);
        EXPECT_EQ(rowOf(lines, "CPU").first, QString::fromUtf8(c.cpuText));
        EXPECT_EQ(rowOf(lines, "Memory").first, QString::fromUtf8(c.mbText));
        // The diagnostics sheet must round as the popover does. Just the start is compared, since
        // the thermal state follows on the same line.
        EXPECT_TRUE(DiagnosticsText::resourcesLine(sample).startsWith(QStringLiteral("CPU: ") + c.cpuText +
                                                                      " \u00B7 Memory: " + c.mbText));
    }
    transcription::SttTrackStats track;
    track.level = 0.125f;  // 12.5 %, exact in binary
    EXPECT_EQ(rowOf(StatsText::trackSection("T", track, kStatsNow), "Level").first, "12.5%");
    // 2.25 is also exact, and so is its difference from kStatsNow. The tie goes to the even digit,
    // 2.2; rounding halves up would print 2.3.
    EXPECT_EQ(StatsText::agoLabel(kStatsNow.addingSeconds(-2.25), kStatsNow), "2.2 s");
    // Reached even when a check above fails, because EXPECT carries on. An ASSERT added above
    // would return early and leave German set for the tests that follow.
    QLocale::setDefault(before);
}

TEST(StatsText, TrackSectionRowsAndTheirWarnings) {
    // One case looks at one row of the section: label picks it, value and warn are what it must
    // hold. The other rows may change without failing the case.
    struct Case {
        const char* name;
        transcription::SttTrackStats track;
        const char* label;
        const char* value;
        bool warn;
    };
    // Starts from default statistics and applies one change, so a case spells out just the fields
    // its row depends on.
    const auto t = [](auto change) {
        transcription::SttTrackStats s;
        change(s);
        return s;
    };
    // Restarts already made do not warn here, but the states restarting and failed do. Audio
    // seconds count for nothing until a chunk has arrived, hence "none" with 12 seconds. The audio
    // warning starts past ten seconds: 10 and 10.1 both read "10 s ago", yet just the second
    // warns, so the check uses the unrounded age. The results warning includes its limit: 30
    // audible seconds without a result warn, 29.9 do not.
    const std::vector<Case> cases{
        {"idle", t([](auto&) {}), "Stream", "\u2014", false},
        {"live", t([](auto& s) { s.streamState = State::live; }), "Stream", "Live", false},
        {"one restart", t([](auto& s) { s.streamState = State::live, s.restarts = 1; }), "Stream",
         "Live \u00B7 1 restart", false},
        {"three restarts", t([](auto& s) { s.streamState = State::live, s.restarts = 3; }), "Stream",
         "Live \u00B7 3 restarts", false},
        {"restarting", t([](auto& s) { s.streamState = State::restarting; }), "Stream", "Restarting\u2026", true},
        {"failed", t([](auto& s) { s.streamState = State::failed; }), "Stream", "FAILED", true},
        {"ended", t([](auto& s) { s.streamState = State::ended; }), "Stream", "Ended", false},
        {"opening", t([](auto& s) { s.streamState = State::opening; }), "Stream", "Opening\u2026", false},
        {"no chunks but seconds", t([](auto& s) { s.audioSeconds = 12; }), "Audio in", "none", false},
        {"95 s, 2.5 s ago",
         t([](auto& s) { s.chunksReceived = 9, s.audioSeconds = 95, s.lastChunkAt = kStatsNow.addingSeconds(-2.5); }),
         "Audio in", "1:35 \u00B7 2.5 s ago", false},
        {"exactly 10 s ago",
         t([](auto& s) { s.chunksReceived = 1, s.audioSeconds = 1, s.lastChunkAt = kStatsNow.addingSeconds(-10); }),
         "Audio in", "0:01 \u00B7 10 s ago", false},
        {"10.1 s ago",
         t([](auto& s) { s.chunksReceived = 1, s.audioSeconds = 1, s.lastChunkAt = kStatsNow.addingSeconds(-10.1); }),
         "Audio in", "0:01 \u00B7 10 s ago", true},
        {"level", t([](auto& s) { s.level = 0.1234f; }), "Level", "12.3%", false},
        {"no results", t([](auto& s) { s.resultsReceived = 0; }), "Results", "0", false},
        {"results", t([](auto& s) { s.resultsReceived = 4, s.lastResultAt = kStatsNow.addingSeconds(-3.4); }),
         "Results", "4 \u00B7 3.4 s ago", false},
        {"30 audible seconds without a result", t([](auto& s) { s.audibleSecondsSinceLastResult = 30; }), "Results",
         "0", true},
        {"29.9 audible seconds", t([](auto& s) { s.audibleSecondsSinceLastResult = 29.9; }), "Results", "0", false},
        {"confirmed", t([](auto& s) { s.segmentsConfirmed = 17; }), "Segments confirmed", "17", false},
        {"hypothesis", t([](auto& s) { s.hypothesisChars = 42; }), "Hypothesis", "42 chars", false},
    };
    for (const Case& c : cases) {
        const StatsLines lines = StatsText::trackSection(QStringLiteral("YOU \u00B7 MIC"), c.track, kStatsNow);
        EXPECT_EQ(rowOf(lines, QString::fromUtf8(c.label)), std::make_pair(QString::fromUtf8(c.value), c.warn))
            << c.name;
    }
    // A track with nothing received still shows all six rows, so the column does not change height
    // as figures come in. The section brings its own divider in front of its title.
    EXPECT_EQ(labelsOf(StatsText::trackSection(QStringLiteral("T"), {}, kStatsNow)),
              (QStringList{"--", "#T", "Stream", "Audio in", "Level", "Results", "Segments confirmed", "Hypothesis"}));
}

TEST(StatsText, ModelMicrophoneAndSystemAudioWords) {
    // The same inputs are changed step by step through this test, so the order of the model checks
    // matters: each starts from what the previous ones left behind.
    SessionDetailInputs in = statsInputs();
    EXPECT_EQ(StatsText::modelLabel(in), "Not loaded");
    // The reason passed to failed() does not appear in the label, which is the single word
    // "Failed".
    in.modelStatus = transcription::SttModelStatus::failed(QStringLiteral("no model file"));
    EXPECT_EQ(StatsText::modelLabel(in), "Failed");
    in.modelEngine = transcription::SttEngine::pocketSphinxEnUS;
    in.modelStatus = transcription::SttModelStatus::ready();
    EXPECT_EQ(StatsText::modelLabel(in), "PocketSphinx US English \u00B7 Ready");
    in.modelStatus = transcription::SttModelStatus::loadingModel();
    in.modelEngine = transcription::SttEngine::customModel;
    EXPECT_EQ(StatsText::modelLabel(in), "Custom model \u00B7 Loading model\u2026");
    // The engine and the loading status from the step before are still set. The cloud label
    // replaces both instead of being joined to them.
    in.cloudModelLabel = QStringLiteral("Cloud transcription \u00B7 cloud");
    EXPECT_EQ(StatsText::modelLabel(in), "Cloud transcription \u00B7 cloud") << "the cloud label wins";

    using capture::CaptureStatus;
    // The device name is added just while sound is being taken, that is for capturing and quiet.
    // Starting and denied leave it out even when it is known, and without a status the text is a
    // dash whatever the device.
    const struct {
        std::optional<CaptureStatus> status;
        std::optional<QString> device;
        const char* expected;
    } mics[] = {
        {std::nullopt, QStringLiteral("USB"), "\u2014"},
        {CaptureStatus::starting, QStringLiteral("USB"), "Starting\u2026"},
        {CaptureStatus::capturing, std::nullopt, "Capturing"},
        {CaptureStatus::capturing, QStringLiteral("USB"), "Capturing \u00B7 USB"},
        {CaptureStatus::micDenied, QStringLiteral("USB"), "Denied"},
        {CaptureStatus::micUnavailable, std::nullopt, "Unavailable"},
        {CaptureStatus::quiet, QStringLiteral("USB"), "Very quiet \u00B7 USB"},
        {CaptureStatus::quiet, std::nullopt, "Very quiet"},
    };
    for (const auto& m : mics) {
        // Status and device are both set on each turn, an empty optional included, so no case
        // inherits a value from the one before.
        in.micStatus = m.status;
        in.micDeviceName = m.device;
        EXPECT_EQ(StatsText::micStatusLabel(in), QString::fromUtf8(m.expected));
        // The microphone row never warns, not even for "Denied".
        EXPECT_FALSE(rowOf(StatsText::captureSection(in), QStringLiteral("Microphone")).second);
    }

    using capture::SystemAudioStatus;
    // Unavailable is not a warning, since recording goes on with the microphone alone. Silent and
    // wentQuiet warn, because system audio was expected and no sound is coming.
    const struct {
        std::optional<SystemAudioStatus> status;
        const char* expected;
        bool warn;
    } system[] = {
        {std::nullopt, "Not requested", false},
        {SystemAudioStatus::capturing, "Capturing (Them)", false},
        {SystemAudioStatus::unavailable, "Unavailable - mic only", false},
        {SystemAudioStatus::silent, "No signal - check the meeting plays through the default output", true},
        {SystemAudioStatus::wentQuiet, "Went quiet mid-session - rebuilding", true},
    };
    for (const auto& s : system) {
        in.systemAudioStatus = s.status;
        EXPECT_EQ(rowOf(StatsText::captureSection(in), QStringLiteral("System audio")),
                  std::make_pair(QString::fromUtf8(s.expected), s.warn));
    }
}

TEST(StatsText, SpeakersRowFollowsTheDiarizationAndTheVoicesHeard) {
    using Kind = transcription::DiarizationStatus::Kind;
    // Voices heard come before the status: three speaker ids give "3 voices" although the
    // diarization is idle. With no voices the status decides, "On" when ready and no row at all
    // when idle. Two lines by speaker 0 are one voice, in the singular.
    const struct {
        Kind kind;
        std::vector<sessions::Session::Segment> lines;
        const char* expected;
    } cases[] = {
        {Kind::idle, {}, "<absent>"},
        {Kind::ready, {}, "On"},
        {Kind::ready, {voiceLine(0, 0), voiceLine(0, 1000)}, "1 voice"},
        {Kind::idle, {voiceLine(0, 0), voiceLine(1, 1000), voiceLine(2, 2000)}, "3 voices"},
        {Kind::unsupported, {}, "Not supported on this computer"},
    };
    for (const auto& c : cases) {
        SessionDetailInputs in = statsInputs(c.lines);
        in.diarizationStatus = transcription::DiarizationStatus::of(c.kind);
        // The inputs are not marked live here, yet liveSections still gives the row. Its warning
        // flag is dropped by taking just the first of the pair.
        EXPECT_EQ(rowOf(StatsText::liveSections(in, kStatsNow, {}), QStringLiteral("Speakers")).first,
                  QString::fromUtf8(c.expected))
            << c.expected;
    }
}

TEST(StatsText, ResourcesRowsAndTheLivePopoversOrder) {
    diagnostics::RuntimeStats sample;
    sample.cpuPercent = 12.4;
    sample.residentMB = 340.4;
    // Unlike a track section, this one starts with its title and no divider; the columns that use
    // it put the divider in front. There is no Low Power Mode row while the mode is off.
    EXPECT_EQ(labelsOf(StatsText::resourcesSection(sample)), (QStringList{"#RESOURCES", "CPU", "Memory", "Thermal"}));
    EXPECT_EQ(rowOf(StatsText::resourcesSection(sample), "CPU").first, "12%");
    EXPECT_EQ(rowOf(StatsText::resourcesSection(sample), "Memory").first, "340 MB");
    EXPECT_EQ(rowOf(StatsText::resourcesSection(sample), "Thermal"), std::make_pair(QStringLiteral("Nominal"), false));
    sample.thermalState = diagnostics::ThermalState::serious;
    sample.lowPowerMode = true;
    const StatsLines hot = StatsText::resourcesSection(sample);
    EXPECT_EQ(rowOf(hot, "Thermal"), std::make_pair(QStringLiteral("Serious"), true));
    // The whole line is compared, kind and warning included, and it has to be the last one, after
    // Thermal.
    EXPECT_EQ(hot.back(), StatsLine::row("Low Power Mode", "On", true));

    SessionDetailInputs in = statsInputs();
    in.isLive = true;
    // The full order of the live popover. It opens with a title, and dividers stand between
    // sections. The Speakers row is missing under Model because no voice has been heard and no
    // diarization status was set.
    EXPECT_EQ(labelsOf(StatsText::liveSections(in, kStatsNow, {})), (QStringList{"#TRANSCRIPTION",
                                                                                 "Model",
                                                                                 "--",
                                                                                 "#YOU \u00B7 MIC",
                                                                                 "Stream",
                                                                                 "Audio in",
                                                                                 "Level",
                                                                                 "Results",
                                                                                 "Segments confirmed",
                                                                                 "Hypothesis",
                                                                                 "--",
                                                                                 "#THEM \u00B7 SYSTEM AUDIO",
                                                                                 "Stream",
                                                                                 "Audio in",
                                                                                 "Level",
                                                                                 "Results",
                                                                                 "Segments confirmed",
                                                                                 "Hypothesis",
                                                                                 "--",
                                                                                 "#CAPTURE",
                                                                                 "Microphone",
                                                                                 "System audio",
                                                                                 "--",
                                                                                 "#RESOURCES",
                                                                                 "CPU",
                                                                                 "Memory",
                                                                                 "Thermal"}));
}

TEST(StatsText, DeveloperColumnForAFinishedAndALiveNote) {
    // Two lines with different speaker ids, which the column must report as two segments and as "2
    // voices".
    SessionDetailInputs in = statsInputs({voiceLine(0, 0), voiceLine(1, 900)});
    const StatsLines finished = StatsText::developerContent(in, kStatsNow, {}, QStringLiteral("dev"));
    // A note that is not live has no track or capture sections and no "End watch" or "Restarts"
    // rows, as those describe a running recording.
    EXPECT_EQ(labelsOf(finished),
              (QStringList{"#DEVELOPER", "App", "Session", "Source", "Meeting app", "Segments", "Diagnostics", "--",
                           "#TRANSCRIPTION", "Model", "Speakers", "--", "#RESOURCES", "CPU", "Memory", "Thermal"}));
    EXPECT_EQ(rowOf(finished, "Speakers").first, "2 voices");
    // Nothing was set for the source or the app, so these are the texts for a new session: the
    // default source type, and "unknown" in place of a missing app id.
    EXPECT_EQ(rowOf(finished, "Source").first, "external-meeting");
    EXPECT_EQ(rowOf(finished, "Meeting app").first, "unknown");
    EXPECT_EQ(rowOf(finished, "Segments").first, "2");

    // Works on a copy because the shared session is const. The finished column above was already
    // built, so it is not affected by the swap.
    sessions::Session call = *in.session;
    call.sourceType = sessions::Session::SourceType::quillmereCall;
    call.appBundleID = QStringLiteral("zoom");
    in.session = std::make_shared<const sessions::Session>(call);
    in.isLive = true;
    const StatsLines live = StatsText::developerContent(in, kStatsNow, {}, QStringLiteral("dev"));
    EXPECT_EQ(rowOf(live, "Source").first, "quillmere-call");
    EXPECT_EQ(rowOf(live, "Meeting app").first, "zoom");
    // During a live note a missing end watch is itself the warning. Once a label is set, as
    // further down, the row shows it and the warning goes.
    EXPECT_EQ(rowOf(live, "End watch"), std::make_pair(QStringLiteral("none"), true));
    EXPECT_EQ(rowOf(live, "Restarts"), std::make_pair(QStringLiteral("You 0 \u00B7 Them 0"), false));
    // Restarts on one track are enough to make the shared row warn, even though the other track
    // still counts 0. In the track's own Stream row a restart count alone does not warn.
    in.stats.them.restarts = 2;
    in.endWatchLabel = QStringLiteral("zoom sink input");
    const StatsLines restarted = StatsText::developerContent(in, kStatsNow, {}, QStringLiteral("dev"));
    EXPECT_EQ(rowOf(restarted, "Restarts"), std::make_pair(QStringLiteral("You 0 \u00B7 Them 2"), true));
    EXPECT_EQ(rowOf(restarted, "End watch"), std::make_pair(QStringLiteral("zoom sink input"), false));
    EXPECT_TRUE(labelsOf(restarted).contains("#CAPTURE"));
}

// Version and build are each optional: with both the build goes in brackets, with the build alone
// it gets the word "build", and with neither the label falls back to "dev".
TEST(StatsText, AppVersionLabel) {
    EXPECT_EQ(StatsText::appVersionLabel("1.4", "57"), "1.4 (57)");
    EXPECT_EQ(StatsText::appVersionLabel("1.4", ""), "1.4");
    EXPECT_EQ(StatsText::appVersionLabel("", "57"), "build 57");
    EXPECT_EQ(StatsText::appVersionLabel("", ""), "dev");
}

// ---- the diagnostics sheet's lines

TEST(DiagnosticsSheetText, DurationInWholeMinutesAtLeastOne) {
    // Minutes are cut, not rounded, and then raised to at least one: 119 s is 1 min, 150 s is 2
    // min, and both 30 s and an end before the start give 1 min. A live note gets "so far" added.
    const struct {
        double seconds;
        bool ended;
        bool live;
        const char* expected;
    } cases[] = {
        {119, true, false, "1 min"}, {150, true, false, "2 min"},       {-30, true, false, "1 min"},
        {30, true, false, "1 min"},  {20, false, true, "1 min so far"}, {600, false, true, "10 min so far"},
    };
    for (const auto& c : cases) {
        sessions::Session s = sessions::Session::makeNew(kStatsNow, QStringLiteral("D"));
        if (c.ended) s.endedAt = s.createdAt.addingSeconds(c.seconds);
        // For an ended session the clock is set 5000 s after the start, which would read 83 min if
        // it were used, so the case shows that the end time counts. A session without an end is
        // measured up to now.
        const core::Date now = c.ended ? kStatsNow.addingSeconds(5000) : kStatsNow.addingSeconds(c.seconds);
        EXPECT_EQ(DiagnosticsText::sessionDurationLabel(s, c.live, now), QString::fromUtf8(c.expected)) << c.seconds;
    }
}

TEST(DiagnosticsSheetText, SummaryLinesForAFinishedAndALiveNote) {
    SessionDetailInputs in = statsInputs({voiceLine(0, 0)});
    sessions::Session s = *in.session;
    // The session began 600 s before kStatsNow, so "2 min" below can come just from this end time;
    // measuring to the clock would give 10 min.
    s.endedAt = s.createdAt.addingSeconds(150);
    in.session = std::make_shared<const sessions::Session>(s);
    // The session holds a line by speaker 0, yet the summary must print the status text. The
    // sheet's speaker word follows the diarization status and not the number of voices.
    in.diarizationStatus = transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::unsupported);
    diagnostics::RuntimeStats sample;
    sample.cpuPercent = 3.4;
    sample.residentMB = 210.6;
    const QStringList finished = DiagnosticsText::summary(in, kStatsNow, sample, QStringLiteral("1.4 (57)"));
    // ASSERT and not EXPECT, because the lines are read by index next and a shorter list would be
    // read past its end.
    ASSERT_EQ(finished.size(), 6);
    EXPECT_EQ(finished[0], "App: Quillmere 1.4 (57)");
    EXPECT_EQ(finished[1], "Model: Not loaded");
    EXPECT_EQ(finished[2], "Session: S-1 \u00B7 external-meeting");
    // The formatted start time stands between these two parts and is not compared, so the test
    // does not depend on the machine's locale or time zone.
    EXPECT_TRUE(finished[3].startsWith("Started: ")) << finished[3].toStdString();
    EXPECT_TRUE(finished[3].endsWith(" \u00B7 2 min")) << finished[3].toStdString();
    EXPECT_EQ(finished[4], "Segments: 1 \u00B7 Speakers: Not supported on this computer");
    EXPECT_EQ(finished[5], "CPU: 3% \u00B7 Memory: 211 MB \u00B7 Thermal: Nominal");

    // Going live adds one line for the microphone and system audio in front of the resources line,
    // which moves from index 5 to 6. The end time set above stays in the session.
    in.isLive = true;
    in.micStatus = capture::CaptureStatus::capturing;
    in.micDeviceName = QStringLiteral("Test Mic");
    // Low power mode is joined to the resources line here, whereas the popover gives it a row of
    // its own.
    sample.lowPowerMode = true;
    const QStringList live = DiagnosticsText::summary(in, kStatsNow, sample, QStringLiteral("dev"));
    ASSERT_EQ(live.size(), 7);
    EXPECT_EQ(live[5], "Mic: Capturing \u00B7 Test Mic \u00B7 System audio: Not requested");
    EXPECT_EQ(live[6], "CPU: 3% \u00B7 Memory: 211 MB \u00B7 Thermal: Nominal \u00B7 Low Power Mode");
}

TEST(DiagnosticsSheetText, CopyAllKeepsAnEmptyLineAndEveryEntry) {
    // The summary, one empty line and the entries are joined with newlines. The empty line stays
    // when there are no entries, so "a" and "b" end in a newline. Equal entries are both kept,
    // since repeats in a log carry meaning.
    EXPECT_EQ(DiagnosticsText::copyAllText({"a", "b"}, {}), "a\nb\n");
    EXPECT_EQ(DiagnosticsText::copyAllText({"a"}, {"same", "same"}), "a\n\nsame\nsame");
    // As with the model label, the failure's message is left out and one word remains. A default
    // status reads "Not started".
    EXPECT_EQ(DiagnosticsText::speakerWord(transcription::DiarizationStatus::failed("x")), "Failed");
    EXPECT_EQ(DiagnosticsText::speakerWord({}), "Not started");
}

// ---- the meeting details

struct MetadataPillText : EnglishLocale {};

TEST_F(MetadataPillText, RelativeDayNamesTodayAndYesterdayElseMonthAndDayWithoutAYear) {
    // Local time, as the day names follow the user's calendar. Noon leaves room on both sides, so
    // an hour earlier is still the same day in the first check.
    const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0));
    const auto at = [](const QDateTime& dt) { return core::Date::fromUnix(double(dt.toSecsSinceEpoch())); };
    EXPECT_EQ(ui::sessiondetail::relativeDay(at(noon.addSecs(-3600)), at(noon)), "Today");
    EXPECT_EQ(ui::sessiondetail::relativeDay(at(noon.addDays(-1)), at(noon)), "Yesterday");
    EXPECT_EQ(ui::sessiondetail::relativeDay(at(QDateTime(QDate(2026, 3, 5), QTime(9, 0))), at(noon)), "Mar 5");
    // A date in another year still shows month and day alone, so the text does not tell 2024 from
    // 2026.
    EXPECT_EQ(ui::sessiondetail::relativeDay(at(QDateTime(QDate(2024, 11, 20), QTime(9, 0))), at(noon)), "Nov 20");
}

TEST_F(MetadataPillText, DateLineEndsWithWholeMinutesOnceEnded) {
    // Built from a local date and time, so the expected 3:05 PM holds in whatever time zone the
    // test runs.
    const core::Date start =
        core::Date::fromUnix(double(QDateTime(QDate(2026, 3, 3), QTime(15, 5)).toSecsSinceEpoch()));
    const QString headPlain = QStringLiteral("Tue, Mar 3 \u00B7 3:05 PM");
    // Takes the length in seconds instead of an end time; an empty optional stands for a recording
    // that has not ended.
    const auto line = [&](std::optional<double> seconds) {
        QString l = ui::sessiondetail::metadataDateLine(start, seconds ? std::optional(start.addingSeconds(*seconds))
                                                                       : std::nullopt);
        // ICU's time may put a narrow no-break space before "PM".
        return l.replace(QChar(0x202F), QLatin1Char(' '));
    };
    EXPECT_EQ(line(std::nullopt), headPlain) << "a recording has no duration";
    // The same minute rule as on the diagnostics sheet: at least one, then cut. An end 300 s
    // before the start gives 1 min, 119 s still 1, 120 s gives 2, and 42 min 59 s stays at 42.
    EXPECT_EQ(line(30), headPlain + " \u00B7 1 min");
    EXPECT_EQ(line(-300), headPlain + " \u00B7 1 min");
    EXPECT_EQ(line(119), headPlain + " \u00B7 1 min");
    EXPECT_EQ(line(120), headPlain + " \u00B7 2 min");
    EXPECT_EQ(line(42 * 60 + 59), headPlain + " \u00B7 42 min");
}

}  // namespace
