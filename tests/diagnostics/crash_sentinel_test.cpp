/*
 * Checks how a launch notices that the previous run never shut down cleanly, reads the crash
 * report it left and uploads a summary. The first group feeds report text straight to the static
 * parsers of CrashSentinel; the second works on real files, whose modification times decide which
 * run a report belongs to. The last group runs the whole launch step through the Launch fixture,
 * which joins a temporary directory, a fake HTTP server and a virtual clock. State there lives on
 * disk: a marker armed by check(), report files, and a queue that a successful upload empties.
 * Uploads can outlast run(), so those tests wait for them before the fixture is destroyed.
 */
#include "diagnostics/CrashSentinel.h"
#include "diagnostics/UncleanExitCheck.h"

#include "core/BuildChannel.h"
#include "core/Json.h"
#include "core/Log.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using core::Date;
using core::Json;
using diagnostics::CrashSentinel;
using diagnostics::UncleanExitCheck;
using Ending = CrashSentinel::Ending;

namespace {

// The closing line feed is what separates this header document from the body that report()
// appends; the parsers read their values from the body.
const char* kHeader = "{\"app_name\":\"Quillmere\",\"timestamp\":\"2024-05-01T12:00:00Z\"}\n";

QString report(const Json& body) { return QString::fromUtf8(kHeader) + core::toQString(body.dump()); }

// imageIndex is a position in the usedImages array of the same report. The fixed imageOffset does
// not show in the expected lines, because a symbol takes precedence over an offset.
Json frame(int imageIndex, const char* symbol, int location) {
    return {{"imageIndex", imageIndex}, {"symbol", symbol}, {"symbolLocation", location}, {"imageOffset", 4096}};
}

// The order matters: index 0 prints as quillmere and index 1 as libc.so.6, and the expected frame
// lines rely on it.
Json images() { return Json::array({{{"name", "quillmere"}}, {{"name", "libc.so.6"}}}); }

// Backdating files is how the tests place a report or a marker before or after a run's start
// without sleeping.
void setModified(const QString& path, Date date) {
    const double unix = date.unixSeconds();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(unix);
    // The cast to time_t cuts off the fraction, which is then scaled to nanoseconds: 100.25 gives
    // 100 s and 250000000 ns. This needs a date from 1970 on, as a negative tv_nsec is not valid.
    times[0].tv_nsec = times[1].tv_nsec = long((unix - double(time_t(unix))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Creates the parent directories too, so a test can write into a reports directory that does not
// exist yet. Without a date the file keeps the real time of writing. A failed ASSERT leaves only
// this helper, not the calling test.
void writeText(const QString& path, const QString& text, std::optional<Date> modified = std::nullopt) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    // Closing comes before the date is set, because a buffered write flushed later would move the
    // modification time back to the present.
    f.close();
    if (modified) setModified(path, *modified);
}

// The baseline of a genuine crash: it reads as "SEGV_MAPERR (SIGSEGV)" with one frame,
// "quillmere", the symbol and "+ 16". byProc equals procName, so the run does not count as ended
// by another process.
QString segvReport(const char* symbol = "main") {
    return report({{"procName", "quillmere"},
                   {"exception", {{"type", "SEGV_MAPERR"}, {"signal", "SIGSEGV"}}},
                   {"termination", {{"byProc", "quillmere"}}},
                   {"threads", Json::array({{{"triggered", true}, {"frames", Json::array({frame(0, symbol, 16)})}}})},
                   {"usedImages", images()}});
}

}  // namespace

// ---- reading reports -----------------------------------------------------------

TEST(CrashSentinelReport, FramesComeFromTheTriggeredThreadAtMostTwenty) {
    // 35 frames exceed the limit of 20, and using i as the location lets a line prove which frame
    // it came from, so dropping frames from the wrong end would show.
    Json many = Json::array();
    for (int i = 0; i < 35; ++i) many.push_back(frame(1, "work", i));
    // The triggered thread stands last, behind one flagged false and one without the flag, so
    // neither taking the first thread nor testing for the mere presence of the key would pass.
    const Json threads = Json::array({
        {{"triggered", false}, {"frames", Json::array({frame(0, "idle", 1)})}},
        {{"frames", Json::array({frame(0, "other", 2)})}},
        {{"triggered", true}, {"frames", many}},
    });
    const QStringList lines = CrashSentinel::stackTrace(report({{"threads", threads}, {"usedImages", images()}}));
    ASSERT_EQ(lines.size(), 20);
    // The frame number is padded to two characters, which keeps the image names aligned: two
    // spaces follow #0 and #3, but one follows #19.
    EXPECT_EQ(lines[0], QStringLiteral("  #0  libc.so.6  work + 0"));
    EXPECT_EQ(lines[3], QStringLiteral("  #3  libc.so.6  work + 3"));
    EXPECT_EQ(lines[19], QStringLiteral("  #19 libc.so.6  work + 19"));

    // Without a triggered thread the first one is taken.
    const Json untriggered = Json::array(
        {{{"frames", Json::array({frame(0, "first", 8)})}}, {{"frames", Json::array({frame(0, "second", 8)})}}});
    EXPECT_EQ(CrashSentinel::stackTrace(report({{"threads", untriggered}, {"usedImages", images()}})),
              QStringList{QStringLiteral("  #0  quillmere  first + 8")});
}

// A frame prints its image name, then the symbol with its location, else the offset, else "<no
// symbol>". A value of the wrong type counts as absent and does not spoil the rest of the line:
// symbol 5 with offset 3 falls through to "+3".
TEST(CrashSentinelReport, FrameFormattingTable) {
    struct Case {
        const char* name;
        Json frame;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"image index beyond the used images, offset only", {{"imageIndex", 7}, {"imageOffset", 512}}, "  #0  ?  +512"},
        {"negative image index", {{"imageIndex", -1}, {"symbol", "f"}}, "  #0  ?  f"},
        {"image index of the wrong type", {{"imageIndex", "0"}, {"symbol", "f"}}, "  #0  ?  f"},
        {"symbol without location", {{"imageIndex", 0}, {"symbol", "bar"}}, "  #0  quillmere  bar"},
        {"symbol wins over the offset",
         {{"imageIndex", 0}, {"symbol", "bar"}, {"symbolLocation", 16}, {"imageOffset", 9}},
         "  #0  quillmere  bar + 16"},
        {"nothing to name", {{"imageIndex", 1}}, "  #0  libc.so.6  <no symbol>"},
        {"symbol of the wrong type", {{"imageIndex", 1}, {"symbol", 5}, {"imageOffset", 3}}, "  #0  libc.so.6  +3"},
    };
    for (const Case& c : cases) {
        const Json body = {{"threads", Json::array({{{"triggered", true}, {"frames", Json::array({c.frame})}}})},
                           {"usedImages", images()}};
        EXPECT_EQ(CrashSentinel::stackTrace(report(body)), QStringList{QString::fromUtf8(c.expected)}) << c.name;
    }
    // Used images missing altogether: every name is "?".
    const Json bare = {
        {"threads", Json::array({{{"frames", Json::array({{{"imageIndex", 0}, {"imageOffset", 1}}})}}})}};
    EXPECT_EQ(CrashSentinel::stackTrace(report(bare)), QStringList{QStringLiteral("  #0  ?  +1")});
}

// Both parsers run on the same body, so a row also shows that one finding does not leak into the
// other. Type and signal join as "type (signal)", and a non-string part is dropped: signal 11
// leaves just the type. A terminator is reported only if it is non-empty and is neither the
// report's own procName nor the product name.
TEST(CrashSentinelReport, ExceptionAndTerminatorTable) {
    struct Case {
        const char* name;
        Json body;
        std::optional<QString> exception;
        std::optional<QString> terminatedBy;
    };
    const std::vector<Case> cases = {
        {"type and signal",
         {{"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}}},
         "EXC_BAD_ACCESS (SIGSEGV)",
         std::nullopt},
        {"signal alone", {{"exception", {{"signal", "SIGABRT"}}}}, "SIGABRT", std::nullopt},
        {"type alone", {{"exception", {{"type", "SEGV_MAPERR"}, {"signal", 11}}}}, "SEGV_MAPERR", std::nullopt},
        {"exception of the wrong type", {{"exception", "SIGSEGV"}}, std::nullopt, std::nullopt},
        {"ended by its own process",
         {{"procName", "quillmere-x"}, {"termination", {{"byProc", "quillmere-x"}}}},
         std::nullopt,
         std::nullopt},
        {"ended by the product name", {{"termination", {{"byProc", "Quillmere"}}}}, std::nullopt, std::nullopt},
        {"ended by another process",
         {{"procName", "quillmere"}, {"termination", {{"byProc", "sh"}}}},
         std::nullopt,
         "sh"},
        {"empty terminator", {{"termination", {{"byProc", ""}}}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CrashSentinel::exception(report(c.body)), c.exception) << c.name;
        EXPECT_EQ(CrashSentinel::externalTerminator(report(c.body)), c.terminatedBy) << c.name;
    }
    // Not the two-document form: nothing at all.
    for (const QString& text : {QStringLiteral("{\"exception\":{\"signal\":\"SIGSEGV\"}}"),
                                QStringLiteral("header\n[1]"), QStringLiteral("header\nnot json"), QString()}) {
        // The four texts fail at different points: no line feed, a body that is an array, a body
        // that is not JSON, and no text at all. Parsing has to end in an empty result, not an
        // exception, since a report may be cut short.
        EXPECT_EQ(CrashSentinel::exception(text), std::nullopt) << text.toStdString();
        EXPECT_TRUE(CrashSentinel::stackTrace(text).isEmpty());
        EXPECT_EQ(CrashSentinel::externalTerminator(text), std::nullopt);
    }
}

// Parts that are absent are left out along with their dash, so an empty Ending still gives a
// complete sentence. Frames stay out of describe(); logText() adds them below it after a line
// feed.
TEST(CrashSentinelReport, Describe) {
    EXPECT_EQ(CrashSentinel::describe(Ending{}), QStringLiteral("previous run ended unexpectedly (no clean shutdown)"));
    const Ending full{QStringLiteral("SEGV_MAPERR (SIGSEGV)"),
                      QStringLiteral("Quillmere-1.ips"),
                      {QStringLiteral("  #0  quillmere  main")},
                      std::nullopt};
    EXPECT_EQ(CrashSentinel::describe(full),
              QStringLiteral("previous run ended unexpectedly (no clean shutdown) — SEGV_MAPERR (SIGSEGV) — report: "
                             "Quillmere-1.ips"));
    EXPECT_EQ(CrashSentinel::logText(full), CrashSentinel::describe(full) + QStringLiteral("\n  #0  quillmere  main"));
}

// ---- finding reports and the marker ------------------------------------------------

TEST(CrashSentinelLookup, NewestMatchingReportAfterTheDate) {
    testsupport::TempDir dir;
    // A fixed date works here because the file times are set relative to it and the lookup takes
    // the date as an argument.
    const Date marker(750000000);
    writeText(dir.file("Quillmere-old.ips"), segvReport("old"), marker.addingSeconds(-5));
    writeText(dir.file("Quillmere-a.ips"), segvReport("a"), marker.addingSeconds(10));
    writeText(dir.file("Quillmere-b.ips"), segvReport("b"), marker.addingSeconds(20));
    // These three files are newer than Quillmere-b.ips and differ from the accepted name in one
    // respect: the case of the prefix, a further .tmp suffix, or a different suffix. If the name
    // check were loosened, one of them would win.
    writeText(dir.file("quillmere-newest.ips"), segvReport("lower-case"), marker.addingSeconds(30));
    writeText(dir.file("Quillmere-newest.ips.tmp"), segvReport("temporary"), marker.addingSeconds(30));
    writeText(dir.file("Quillmere-newest.crash"), segvReport("other suffix"), marker.addingSeconds(30));

    const std::optional<Ending> found = CrashSentinel::latestReport(dir.path(), marker);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->reportName, QStringLiteral("Quillmere-b.ips"));
    EXPECT_EQ(found->exception, QStringLiteral("SEGV_MAPERR (SIGSEGV)"));
    EXPECT_EQ(found->frames, QStringList{QStringLiteral("  #0  quillmere  b + 16")});
    EXPECT_EQ(found->terminatedBy, std::nullopt);

    // The date now equals the modification time of Quillmere-b.ips, so a comparison that admits
    // equal times would return it.
    EXPECT_EQ(CrashSentinel::latestReport(dir.path(), marker.addingSeconds(20)), std::nullopt);  // strictly later
    // A reports directory that does not exist means no report, not an error.
    EXPECT_EQ(CrashSentinel::latestReport(dir.file("absent"), Date(0)), std::nullopt);

    // A report without a line feed still names itself.
    writeText(dir.file("Quillmere-flat.ips"), QStringLiteral("{\"exception\":{}}"), marker.addingSeconds(40));
    // At +40 s this file is the newest match. It has no second document, so exception and frames
    // stay empty, yet the name is kept to tell the maintainer of the log where to look.
    EXPECT_EQ(CrashSentinel::latestReport(dir.path(), marker),
              (Ending{std::nullopt, QStringLiteral("Quillmere-flat.ips"), {}, std::nullopt}));
}

// The marker's existence says that a run has not exited cleanly, and its modification time is when
// that run started. check() must therefore take the old date before it re-arms the file, and the
// steps below depend on being run in this order.
TEST(CrashSentinelMarker, LifeCycleAndLateReport) {
    testsupport::TempDir dir;
    const QString product = dir.file("Quillmere");
    const QString reports = dir.file("crash-reports");
    const QString marker = CrashSentinel::markerPath(product);

    // First launch ever: nothing to report, the marker is armed.
    EXPECT_EQ(CrashSentinel::check(product, reports, Date::now()), std::nullopt);
    ASSERT_TRUE(QFile::exists(marker));
    EXPECT_EQ(QFileInfo(marker).size(), 0);
    // The marker must not be readable by group or others.
    EXPECT_EQ(QFileInfo(marker).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // No earlier marker was found and the reports directory does not exist yet, so even a blank
    // Ending has nothing to be completed with.
    EXPECT_EQ(CrashSentinel::recheckForLateReport(reports, Ending{}), std::nullopt);

    // A clean exit removes it, so the next launch reports nothing either.
    CrashSentinel::noteCleanExit(product);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(CrashSentinel::check(product, reports, Date::now()), std::nullopt);

    // The run died: its marker is still there, dated at its start.
    const Date previousStart = Date::now().addingSeconds(-100);
    setModified(marker, previousStart);
    // Dated one second before the dead run began, this report belongs to some earlier run and must
    // not be blamed on this one.
    writeText(reports + "/Quillmere-before.ips", segvReport("before"), previousStart.addingSeconds(-1));
    const std::optional<Ending> blank = CrashSentinel::check(product, reports, Date::now());
    ASSERT_TRUE(blank);
    // The two empty results differ: nullopt means the previous run ended cleanly or there was
    // none, while a blank Ending means it died and no report was found.
    EXPECT_EQ(*blank, Ending{});
    EXPECT_GT(*CrashSentinel::modificationDate(marker), previousStart);  // re-armed for this run
    EXPECT_EQ(CrashSentinel::recheckForLateReport(reports, *blank), std::nullopt);

    // The report arrives a few seconds later.
    writeText(reports + "/Quillmere-late.ips", segvReport("late"), previousStart.addingSeconds(3));
    // The report is dated about 97 seconds before the present launch, while the marker has already
    // been re-armed. It can only be found against the previous start that the last check()
    // remembered, so check() has to come before the recheck.
    const std::optional<Ending> late = CrashSentinel::recheckForLateReport(reports, *blank);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->reportName, QStringLiteral("Quillmere-late.ips"));
    // Nothing to complete when the first finding already had details.
    EXPECT_EQ(CrashSentinel::recheckForLateReport(reports, *late), std::nullopt);
    // A late report without exception or frames does not count.
    writeText(reports + "/Quillmere-later.ips", QStringLiteral("h\n{}"), previousStart.addingSeconds(4));
    // The newest file is picked first and judged afterwards: the empty report at +4 s hides the
    // detailed one at +3 s, and there is no fallback to the older file.
    EXPECT_EQ(CrashSentinel::recheckForLateReport(reports, *blank), std::nullopt);
}

// ---- the launch steps ------------------------------------------------------------

namespace {

using diagnostics::CrashReporter;
using fakes::FakeResponse;

// The surroundings of one launch. options() hands out pointers to http and clock and a callback
// that captures this, so a Launch must be declared before the UncleanExitCheck that uses it and
// outlive it. The virtual clock starts at the real time because it is compared with file times
// that come from the file system.
struct Launch {
    testsupport::TempDir dir;
    core::VirtualClock clock{Date::now()};
    fakes::FakeHttpServer server;
    core::HttpClient http;
    // Read through a callback, so a test can clear it before run() to act as a signed-out user.
    std::optional<QString> token = QStringLiteral("session-token");

    // A 204 reply counts as accepted, after which the report leaves the queue.
    Launch() { server.route("POST", "/v1/diagnostics/crash", FakeResponse::empty(204)); }

    QString base() const { return dir.path(); }
    QString product() const { return dir.file("Quillmere"); }
    QString reports() const { return dir.file("Quillmere/crash-reports"); }

    UncleanExitCheck::Options options() {
        UncleanExitCheck::Options o;
        o.productDirectory = product();
        o.reportsDirectory = reports();
        o.reporterBase = base();
        o.server = {server.url("/v1"), QStringLiteral("0.1.0")};
        o.currentToken = [this] { return token; };
        o.http = &http;
        o.clock = &clock;
        o.processStart = clock.now();
        o.readHistory = [](Date now, Date) {
            std::vector<core::LogStore::Entry> history;
            for (int i = 0; i < 130; ++i)
                history.push_back({core::LogStore::kHistoryFirstId + std::uint64_t(i), now.addingSeconds(i - 200),
                                   QStringLiteral("Store"), QStringLiteral("line %1").arg(i), core::LogLevel::normal});
            return history;
        };
        return o;
    }
    // The previous run started a minute ago and left its marker.
    void previousRunDied() {
        // With no marker present, check() reports nothing and simply creates one. Moving its date
        // back 60 seconds then makes a report dated 30 seconds ago fall within that run.
        CrashSentinel::check(product(), reports(), clock.now());
        setModified(CrashSentinel::markerPath(product()), Date::now().addingSeconds(-60));
    }
    // The reports the server received, in order.
    std::vector<CrashReporter::Payload> uploaded() const {
        std::vector<CrashReporter::Payload> out;
        for (const fakes::RecordedRequest& r : server.requests("POST", "/v1/diagnostics/crash"))
            out.push_back(CrashReporter::Payload::fromJson(core::json::parse(r.body)));
        return out;
    }
    std::optional<CrashReporter::Payload> pending() const { return CrashReporter::pending(base(), Date::now()); }
};

// The log store is shared by the whole test process and still holds lines from earlier tests, so
// callers compare against a count taken beforehand or look only at the last line.
std::vector<core::LogStore::Entry> sentinelCrashLines() {
    std::vector<core::LogStore::Entry> out;
    for (const auto& e : core::LogStore::shared().entries())
        if (e.area == QLatin1String("Crash")) out.push_back(e);
    return out;
}

// Fixed values let a test compare the uploaded payload for equality after its trip through the
// queue and JSON, and the exception text cannot be confused with a finding of the current check.
CrashReporter::Payload earlierReport() {
    CrashReporter::Payload p;
    p.channel = QStringLiteral("local");
    p.os = QStringLiteral("Linux 6.1.0");
    p.exception = QStringLiteral("queued by an earlier launch");
    p.crashedAt = QStringLiteral("2024-05-01T12:00:00Z");
    return p;
}

}  // namespace

TEST(UncleanExitCheck, CleanPreviousRunOnlyFlushesWhatWasQueued) {
    Launch launch;
    CrashReporter::enqueue(earlierReport(), launch.base());
    UncleanExitCheck check(launch.options());
    check.run();
    // Declared after launch and check, the guard is destroyed before them and so waits for uploads
    // while both are still alive. It also runs when an ASSERT leaves the test early.
    const auto settle = qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
    // With no marker there is no finding to follow up, so the check is finished as soon as run()
    // returns, even if the flush is still uploading.
    EXPECT_TRUE(check.isFinished());
    EXPECT_TRUE(QFile::exists(CrashSentinel::markerPath(launch.product())));
    ASSERT_TRUE(launch.server.waitForRequests(1));
    // The request reaching the server is not enough: the entry leaves the queue only once the
    // reply has been handled, hence a second wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !launch.pending(); }));
    EXPECT_EQ(launch.uploaded(), std::vector<CrashReporter::Payload>{earlierReport()});
}

TEST(UncleanExitCheck, CrashWithReportIsLoggedQueuedAndUploaded) {
    Launch launch;
    launch.previousRunDied();
    writeText(launch.reports() + "/Quillmere-2024.ips", segvReport("main"), Date::now().addingSeconds(-30));
    // Taken before run(), this count is the index at which the new finding will appear.
    const auto sentinelLinesBefore = sentinelCrashLines().size();

    UncleanExitCheck check(launch.options());
    check.run();
    const auto settle = qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return check.isFinished(); }));

    const auto lines = sentinelCrashLines();
    // More lines of the same area may follow the finding, so the size is only a lower bound.
    ASSERT_GE(lines.size(), sentinelLinesBefore + 1);
    const core::LogStore::Entry& finding = lines[sentinelLinesBefore];
    EXPECT_EQ(finding.level, core::LogLevel::error);
    EXPECT_EQ(finding.message,
              QStringLiteral("previous run ended unexpectedly (no clean shutdown) — SEGV_MAPERR (SIGSEGV) — report: "
                             "Quillmere-2024.ips\n  #0  quillmere  main + 16"));

    ASSERT_TRUE(launch.server.waitForRequests(1));
    const fakes::RecordedRequest request = launch.server.requests().front();
    EXPECT_EQ(request.header("authorization"), "Bearer session-token");
    const CrashReporter::Payload c = launch.uploaded().front();
    EXPECT_EQ(c.exception, QStringLiteral("SEGV_MAPERR (SIGSEGV)"));
    EXPECT_EQ(c.reportName, QStringLiteral("Quillmere-2024.ips"));
    EXPECT_EQ(c.frames, QStringList{QStringLiteral("  #0  quillmere  main + 16")});
    // crashedAt is the clock's time at the check, not the report file's modification time 30
    // seconds earlier.
    EXPECT_EQ(c.crashedAt, launch.clock.now().iso8601(false));
    ASSERT_EQ(c.breadcrumbs.size(), 120);  // the last 120 lines, oldest first
    EXPECT_EQ(c.breadcrumbs.front(), QStringLiteral("[Store] line 10"));
    EXPECT_EQ(c.breadcrumbs.back(), QStringLiteral("[Store] line 129"));
    EXPECT_EQ(c.channel, core::buildChannelName(core::currentBuildChannel()));
    EXPECT_EQ(c.appVersion, QStringLiteral(QUILLMERE_VERSION));
    EXPECT_EQ(c.terminatedBy, std::nullopt);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !launch.pending(); }));
    EXPECT_EQ(launch.uploaded().size(), 1u);
}

TEST(UncleanExitCheck, ReportQueuedWhileTheLaunchFlushUploadsGoesOutRightAfter) {
    Launch launch;
    // Replaces the fixture's immediate reply with a delayed one, so that the new report is queued
    // while the earlier one is still in flight. Without a second pass after the first upload, it
    // would stay in the queue.
    launch.server.route("POST", "/v1/diagnostics/crash", FakeResponse::empty(204).withDelay(200));
    CrashReporter::enqueue(earlierReport(), launch.base());
    launch.previousRunDied();
    writeText(launch.reports() + "/Quillmere-new.ips", segvReport("new"), Date::now().addingSeconds(-30));

    UncleanExitCheck check(launch.options());
    check.run();
    const auto settle = qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
    ASSERT_TRUE(launch.server.waitForRequests(2));
    const auto sent = launch.uploaded();
    EXPECT_EQ(sent[0], earlierReport());
    EXPECT_EQ(sent[1].reportName, QStringLiteral("Quillmere-new.ips"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !launch.pending(); }));
}

TEST(UncleanExitCheck, WithoutTokenTheReportWaitsQueued) {
    Launch launch;
    launch.token.reset();
    launch.previousRunDied();
    writeText(launch.reports() + "/Quillmere-2024.ips", segvReport("main"), Date::now().addingSeconds(-30));
    UncleanExitCheck check(launch.options());
    check.run();
    const auto settle = qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return check.isFinished(); }));
    ASSERT_TRUE(launch.pending());
    EXPECT_EQ(launch.pending()->reportName, QStringLiteral("Quillmere-2024.ips"));
    // The absence of a request can only be watched for a while; this real wait gives a wrongly
    // sent one time to arrive.
    QTest::qWait(50);
    EXPECT_TRUE(launch.server.requests().isEmpty());
}

TEST(UncleanExitCheck, RunEndedByAnotherProcessGetsNoReport) {
    Launch launch;
    launch.previousRunDied();
    // The report has an exception and a frame and would otherwise be uploaded. Only byProc "sh",
    // which differs from procName, holds it back.
    writeText(launch.reports() + "/Quillmere-killed.ips",
              report({{"procName", "quillmere"},
                      {"exception", {{"type", "SI_USER"}, {"signal", "SIGABRT"}}},
                      {"termination", {{"byProc", "sh"}}},
                      {"threads", Json::array({{{"frames", Json::array({frame(0, "wait", 1)})}}})}}),
              Date::now());
    UncleanExitCheck check(launch.options());
    check.run();
    const auto settle = qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return check.isFinished(); }));
    EXPECT_EQ(check.ending()->terminatedBy, QStringLiteral("sh"));
    EXPECT_FALSE(launch.pending());
    QTest::qWait(50);
    EXPECT_TRUE(launch.server.requests().isEmpty());
}

TEST(UncleanExitCheck, LateReportIsPickedUpAfterEightSeconds) {
    Launch launch;
    launch.previousRunDied();
    UncleanExitCheck check(launch.options());
    check.run();
    const auto settle = qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
    // One pending timer shows that the first lookup came back blank and the recheck is scheduled.
    // Advancing the clock earlier would pass over a timer that does not exist yet.
    ASSERT_TRUE(testsupport::waitUntil([&] { return launch.clock.pendingTimers() == 1; }));
    EXPECT_EQ(check.ending(), Ending{});
    EXPECT_FALSE(launch.pending());

    writeText(launch.reports() + "/Quillmere-late.ips", segvReport("late"), Date::now());
    // 7999 ms and then 1 ms pin the delay to exactly 8000 ms: the report is already on disk, but
    // it must not be picked up early.
    launch.clock.advance(7999);
    EXPECT_FALSE(launch.pending());
    launch.clock.advance(1);
    EXPECT_TRUE(check.isFinished());
    EXPECT_TRUE(sentinelCrashLines().back().message.startsWith(
        QStringLiteral("the crash report arrived late — previous run ended unexpectedly (no clean shutdown) — "
                       "SEGV_MAPERR (SIGSEGV) — report: Quillmere-late.ips\n  #0  ")));
    ASSERT_TRUE(launch.server.waitForRequests(1));
    const CrashReporter::Payload sent = launch.uploaded().front();
    EXPECT_EQ(sent.reportName, QStringLiteral("Quillmere-late.ips"));
    EXPECT_EQ(sent.crashedAt, launch.clock.now().iso8601(false));  // the time of the recheck
    EXPECT_EQ(sent.breadcrumbs.size(), 120);
}

TEST(UncleanExitCheck, NoLateReportOrCancelledRecheckQueuesNothing) {
    {
        Launch launch;
        launch.previousRunDied();
        UncleanExitCheck check(launch.options());
        check.run();
        const auto settle =
            qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return launch.clock.pendingTimers() == 1; }));
        // The recheck fires with no report on disk. The check still has to finish, and a blank
        // finding alone is not worth queuing.
        launch.clock.advance(8000);
        EXPECT_TRUE(check.isFinished());
        EXPECT_FALSE(launch.pending());
    }
    {
        Launch launch;
        launch.previousRunDied();
        UncleanExitCheck check(launch.options());
        check.run();
        const auto settle =
            qScopeGuard([&] { EXPECT_TRUE(testsupport::waitUntil([&] { return !check.isUploading(); })); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return launch.clock.pendingTimers() == 1; }));
        check.cancel();  // the app quits within the 8 s
        writeText(launch.reports() + "/Quillmere-late.ips", segvReport("late"), Date::now());
        // 10000 ms is well past the 8000 ms delay and a usable report is waiting, so a recheck
        // that survived cancel() would queue it.
        launch.clock.advance(10000);
        EXPECT_FALSE(launch.pending());
    }
}

TEST(UncleanExitCheck, PayloadKeepsTheLast120BreadcrumbsAndLinuxVersion) {
    QStringList crumbs;
    // Three lines are below the limit of 120, so they must pass through whole and in order.
    for (int i = 0; i < 3; ++i) crumbs << QStringLiteral("[Store] %1").arg(i);
    const CrashReporter::Payload p = UncleanExitCheck::payload(
        Ending{std::nullopt, std::nullopt, {QStringLiteral("  #0  ?  +1")}, std::nullopt}, crumbs, Date(0));
    // Date counts seconds from the start of 2001 in UTC, so Date(0) gives this text.
    EXPECT_EQ(p.crashedAt, QStringLiteral("2001-01-01T00:00:00Z"));
    EXPECT_EQ(p.breadcrumbs, crumbs);
    EXPECT_EQ(p.exception, std::nullopt);
    // The anchors allow exactly three numbers: a kernel release such as 6.1.0-18-amd64 has to lose
    // its suffix before it goes into the payload.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Linux \\d+\\.\\d+\\.\\d+$")).match(p.os).hasMatch())
        << p.os.toStdString();
}
