// The crash handler in a real crash: the test program runs itself as a child
// that installs the handler and dies, and the next "launch" reads the report.
#include "diagnostics/CrashHandler.h"
#include "diagnostics/CrashSentinel.h"
#include "diagnostics/UncleanExitCheck.h"

#include "core/Json.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "fakes/FakeHttpServer.h"
#include "platform/audio/PulseConnection.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using core::Date;
using diagnostics::CrashHandler;
using diagnostics::CrashReporter;
using diagnostics::CrashSentinel;
using diagnostics::LogHistory;
using diagnostics::UncleanExitCheck;

namespace {

// Child::start sets both variables for the process it launches. An unset or empty mode means an
// ordinary test run.
constexpr const char* kModeVariable = "QUILLMERE_TEST_CRASH_CHILD";
constexpr const char* kFolderVariable = "QUILLMERE_TEST_CRASH_FOLDER";

// The pointer itself is volatile, so the compiler cannot assume it is null and drop or replace the
// store. The fault address is then 0, which the segfault test looks for in the report.
[[gnu::noinline]] void writeThroughNull() {
    volatile int* volatile pointer = nullptr;
    *pointer = 42;
}

// Volatile, so the compiler has to allow for the recursion ending and cannot treat it as endless.
volatile bool goDeeper = true;

// Recurses until the thread's stack runs out.
[[gnu::noinline]] int overflowStack(volatile char* previous) {
    // Two kilobytes a call use up the stack in few steps; volatile keeps the array from being
    // optimised away.
    volatile char frame[2048];
    frame[0] = previous ? char(previous[0] + 1) : 0;
    if (!goDeeper) return frame[0];
    // The addition after the call keeps this from being a tail call, which could become a loop
    // that uses no stack.
    return overflowStack(frame) + frame[1];
}

// Makes the report files of the next seconds FIFOs nobody reads, so writing
// the report blocks until the handler's alarm goes off.
void blockReportFiles(const QString& reports) {
    // The second in which the handler will name its file is not known yet, so twelve names are
    // taken, from one second ago to ten ahead. They have to match the handler's own pattern, with
    // UTC time and process id; otherwise it would write an ordinary file and nothing would hang.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int s = -1; s <= 10; ++s) {
        const QString name = QStringLiteral("%1/Quillmere-%2-%3.ips.tmp")
                                 .arg(reports, now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd-HHmmss")))
                                 .arg(::getpid());
        ::mkfifo(QFile::encodeName(name).constData(), 0600);
    }
}

// In the child, before main: a launch that arms the marker and installs the
// handler, one log line, then the requested end.
int runAsCrashingChild() {
    // In the parent the variable is unset, and returning 0 lets the test program go on to main.
    // With a mode set, this function does not return.
    const QByteArray mode = qgetenv(kModeVariable);
    if (mode.isEmpty()) return 0;
    const QString folder = qEnvironmentVariable(kFolderVariable);
    // A zero limit keeps the deliberate crashes from leaving core files.
    struct rlimit noCore {
        0, 0
    };
    ::setrlimit(RLIMIT_CORE, &noCore);
    core::Log::setStderrEnabled(false);
    core::Log::setFilePath(folder + QStringLiteral("/quillmere.log"));
    // None of the endings below shuts down cleanly, so the marker armed here is still there for
    // the next check of the same folder.
    CrashSentinel::check(folder, folder + QStringLiteral("/crash-reports"), Date::now());
    // Exit code 2 means the handler could not be installed; 3, at the end, means that no branch
    // ended the process. Both are normal exits, so waitForCrash fails on them.
    if (!CrashHandler::install(folder + QStringLiteral("/crash-reports"))) std::_Exit(2);
    // The segfault test expects this line back as the only breadcrumb of the uploaded report.
    core::Log::store().emit(QStringLiteral("child about to end: ") + QString::fromLatin1(mode));
    if (mode == "segv") writeThroughNull();
    if (mode == "abort") std::abort();
    if (mode == "hang") {
        blockReportFiles(folder + QStringLiteral("/crash-reports"));
        writeThroughNull();
    }
    if (mode == "overflow-queue") {
        // The overflow has to happen on the queue's thread, so the main thread just waits. The
        // loop is needed because pause returns whenever a signal handler has run.
        static core::SerialQueue queue(QStringLiteral("test.overflow"));
        queue.async([] { overflowStack(nullptr); });
        for (;;) ::pause();
    }
    if (mode == "overflow-sound-loop") {
        static platform::audio::PulseConnection loop("test");
        {
            // The inner braces end the lock before this thread pauses for good, so it is not still
            // held when the timer falls due.
            platform::audio::PulseConnection::Lock lock(loop);
            loop.after(100, [] { overflowStack(nullptr); });
        }
        for (;;) ::pause();
    }
    if (mode == "wait") {
        // Output to a pipe is buffered, so without the flush the parent would never see the word.
        // It is printed after the install, which tells the parent that a signal will now meet the
        // handler.
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    std::_Exit(3);
}

// Runs during static initialisation, so a child ends before main and before any test. What it
// reads from above, the two names and goDeeper, is constant-initialised and therefore already set.
const int crashingChild = runAsCrashingChild();

// One run of the test program as a crashing child, with a folder of its own. The folder is
// declared before the process, so on destruction the process is killed and waited for first, and
// the folder is removed after that.
struct Child {
    testsupport::TempDir folder;
    QProcess process;
    qint64 pid = 0;

    // An ASSERT here leaves only this helper; the calling test goes on after a failed start.
    void start(const char* mode) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kModeVariable), QString::fromLatin1(mode));
        env.insert(QString::fromLatin1(kFolderVariable), folder.path());
        process.setProcessEnvironment(env);
        // The filter excludes every test, so a child that did reach main would run none and could
        // not start children of its own.
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=-*")});
        ASSERT_TRUE(process.waitForStarted());
        // Kept now because QProcess reports 0 once the process has ended.
        pid = process.processId();
    }
    void waitForCrash() {
        ASSERT_TRUE(process.waitForFinished(30000));
        // CrashExit means that a signal ended the child, so the handler must let the signal kill
        // the process after writing its report instead of exiting normally.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << process.readAllStandardError().toStdString();
    }
    QString reports() const { return folder.file(QStringLiteral("crash-reports")); }
    QStringList reportNames() const { return QDir(reports()).entryList({QStringLiteral("*")}, QDir::Files); }
};

QString executableName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

}  // namespace

TEST(CrashHandler, SegfaultLeavesAReportTheNextLaunchFindsLogsAndQueues) {
    // Zero shows that this process went through the initialiser as the parent.
    ASSERT_EQ(crashingChild, 0);
    Child child;
    child.start("segv");
    child.waitForCrash();

    // One complete report, named for the lookup, readable only by us.
    const QStringList names = child.reportNames();
    ASSERT_EQ(names.size(), 1) << names.join(',').toStdString();
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("Quillmere-")) && names[0].endsWith(QStringLiteral(".ips")));
    QFile file(child.reports() + QLatin1Char('/') + names[0]);
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The report is two JSON documents: a header on the first line and the body after it. They
    // have to be split, as the whole is not one valid document.
    const qsizetype lineFeed = text.indexOf('\n');
    ASSERT_GT(lineFeed, 0);
    EXPECT_EQ(core::json::parse(text.left(lineFeed)).value("app_name", ""), "Quillmere");
    const core::Json body = core::json::parse(text.mid(lineFeed + 1));
    EXPECT_EQ(body["exception"]["address"], "0x0");
    // For a fault, the process counts as its own terminator. That is why terminatedBy is expected
    // to be empty further down.
    EXPECT_EQ(body["termination"]["byPid"], child.pid);
    bool listsExecutable = false;
    for (const core::Json& image : body["usedImages"])
        listsExecutable |= image.value("path", "") == QCoreApplication::applicationFilePath().toStdString();
    EXPECT_TRUE(listsExecutable);

    // The next launch, uploading to a loopback token server.
    fakes::FakeHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.route("POST", "/diagnostics/crash", fakes::FakeResponse::empty(204));
    core::HttpClient http;
    core::VirtualClock clock{Date::now()};
    // The upload queue gets a folder of its own, apart from the one the child left its marker and
    // reports in.
    testsupport::TempDir reporterBase;
    UncleanExitCheck::Options options;
    options.productDirectory = child.folder.path();
    options.reportsDirectory = child.reports();
    options.reporterBase = reporterBase.path();
    options.server = {server.baseUrl(), QStringLiteral("0.1.0")};
    options.currentToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
    options.http = &http;
    options.clock = &clock;
    options.processStart = Date::now();
    const QString childLog = child.folder.file(QStringLiteral("quillmere.log"));
    options.readHistory = [childLog](Date now, Date start) {
        return LogHistory::entriesBefore({{childLog}, LogHistory::thisProcessName()}, now, start);
    };
    // The log store is shared by the whole program, so the old count marks where this check's own
    // lines begin.
    const auto linesBefore = core::LogStore::shared().entries().size();
    UncleanExitCheck check(options);
    check.run();
    // The check can finish while its upload is still running, so both have to be over before the
    // results are read.
    ASSERT_TRUE(testsupport::waitUntil([&] { return check.isFinished() && !check.isUploading(); }));

    ASSERT_TRUE(check.ending());
    const CrashSentinel::Ending& ending = *check.ending();
    EXPECT_EQ(ending.exception, QStringLiteral("SEGV_MAPERR (SIGSEGV)"));
    EXPECT_EQ(ending.reportName, names[0]);
    EXPECT_EQ(ending.terminatedBy, std::nullopt);
    ASSERT_FALSE(ending.frames.isEmpty());
    // The first frame is the faulting instruction in the test program itself.
    EXPECT_TRUE(ending.frames[0].startsWith(QStringLiteral("  #0  ") + executableName() + QStringLiteral("  ")))
        << ending.frames.join('\n').toStdString();
    EXPECT_LE(ending.frames.size(), 20);

    const auto lines = core::LogStore::shared().entries();
    ASSERT_GT(lines.size(), linesBefore);
    EXPECT_TRUE(lines[linesBefore].message.startsWith(
        QStringLiteral("previous run ended unexpectedly (no clean shutdown) — SEGV_MAPERR (SIGSEGV) — report: ") +
        names[0]));

    // The same frames have to arrive at the server as were found locally, along with the log line
    // the child wrote before it died.
    ASSERT_TRUE(server.waitForRequests(1));
    const auto uploaded = CrashReporter::Payload::fromJson(core::json::parse(server.requests().front().body));
    EXPECT_EQ(uploaded.frames, ending.frames);
    EXPECT_EQ(uploaded.breadcrumbs, QStringList{QStringLiteral("[Store] child about to end: segv")});
}

TEST(CrashHandler, AbortIsReportedAsSuch) {
    Child child;
    child.start("abort");
    child.waitForCrash();
    const std::optional<CrashSentinel::Ending> ending = CrashSentinel::latestReport(child.reports(), Date(0));
    ASSERT_TRUE(ending);
    // The C library's abort sends the signal to its own thread, which the kernel marks SI_TKILL. A
    // kill from outside shows SI_USER, as in the next test.
    EXPECT_EQ(ending->exception, QStringLiteral("SI_TKILL (SIGABRT)"));
    EXPECT_EQ(ending->terminatedBy, std::nullopt);  // it ended itself
    EXPECT_FALSE(ending->frames.isEmpty());
    // abort() is called from the test program: some frame names it.
    EXPECT_TRUE(ending->frames.join('\n').contains(QStringLiteral("  ") + executableName() + QStringLiteral("  ")))
        << ending->frames.join('\n').toStdString();
}

TEST(CrashHandler, SignalFromAnotherProcessNamesThatProcess) {
    Child child;
    child.start("wait");
    // Waits for the child's "ready"; a signal sent earlier could arrive before the handler is
    // installed.
    ASSERT_TRUE(child.process.waitForReadyRead(30000));
    // The sender lingers a moment so its name can still be read when the signal lands.
    QProcess sender;
    // The shell's built-in kill makes the shell itself the sender, so the report should name "sh".
    // The sleep keeps that process alive while the handler looks it up.
    sender.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("kill -s ABRT %1; sleep 0.5").arg(child.pid)});
    ASSERT_TRUE(sender.waitForStarted());
    child.waitForCrash();
    const std::optional<CrashSentinel::Ending> ending = CrashSentinel::latestReport(child.reports(), Date(0));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->exception, QStringLiteral("SI_USER (SIGABRT)"));
    EXPECT_EQ(ending->terminatedBy, QStringLiteral("sh"));
    // Lets the shell finish its sleep, so that its QProcess is not destroyed while it still runs.
    EXPECT_TRUE(sender.waitForFinished(30000));
}

// The alarm that guards a hanging report ends the process with the signal it
// was dying of, not with SIGALRM.
TEST(CrashHandler, AReportThatHangsStillEndsWithTheOriginalSignal) {
    Child child;
    child.start("hang");
    child.waitForCrash();
    // After a crash, Qt on Unix returns the number of the ending signal as the exit code. SIGALRM
    // would show up here if the alarm itself had ended the child.
    EXPECT_EQ(child.process.exitCode(), SIGSEGV) << "ended by signal " << child.process.exitCode();
}

// Threads we start have a stack of their own for the handler, so a stack
// overflow there is reported too.
TEST(CrashHandler, StackOverflowOnOurThreadsIsReported) {
    // Each mode gets a new child and folder, so a report from the first cannot pass for one from
    // the second.
    for (const char* mode : {"overflow-queue", "overflow-sound-loop"}) {
        SCOPED_TRACE(mode);
        Child child;
        child.start(mode);
        child.waitForCrash();
        EXPECT_EQ(child.process.exitCode(), SIGSEGV);
        const std::optional<CrashSentinel::Ending> ending = CrashSentinel::latestReport(child.reports(), Date(0));
        ASSERT_TRUE(ending) << child.reportNames().join(',').toStdString();
        ASSERT_TRUE(ending->exception);
        // Only the signal is compared: whether the kernel gives SEGV_MAPERR or SEGV_ACCERR depends
        // on what lies below the exhausted stack.
        EXPECT_TRUE(ending->exception->endsWith(QStringLiteral("(SIGSEGV)"))) << ending->exception->toStdString();
        EXPECT_FALSE(ending->frames.isEmpty());
    }
}

TEST(CrashHandler, InstallKeepsOnlyTheNewestReports) {
    testsupport::TempDir dir;
    // File i is dated 100 - i seconds ago, so number 0 is the oldest, at 100 seconds, and number
    // 11 the newest, at 89.
    for (int i = 0; i < 12; ++i) {
        QFile f(dir.file(QStringLiteral("Quillmere-%1.ips").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(i - 100);
        // Setting a file's time needs an open file, so the empty report is opened again.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    QFile leftover(dir.file(QStringLiteral("Quillmere-x.ips.tmp")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    QFile other(dir.file(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    // Installing in the test process itself: the handler stays, harmlessly.
    ASSERT_TRUE(CrashHandler::install(dir.path()));
    EXPECT_TRUE(CrashHandler::isInstalled());
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // Ten of the twelve reports and notes.txt make 11. The two oldest reports and the unfinished
    // .tmp file go, while a file with a foreign name stays.
    EXPECT_EQ(left.size(), 11);
    EXPECT_FALSE(left.contains(QStringLiteral("Quillmere-0.ips")));
    EXPECT_FALSE(left.contains(QStringLiteral("Quillmere-1.ips")));
    EXPECT_TRUE(left.contains(QStringLiteral("Quillmere-11.ips")));
    EXPECT_TRUE(left.contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(left.contains(QStringLiteral("Quillmere-x.ips.tmp")));
}
