// The program itself, started as a child process the way a user starts it:
// quitting on signals, one instance per user, launches that cannot start, and
// a meeting cut short coming back at the next launch.
#include "core/Clock.h"
#include "fakes/FakeNotificationServer.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The build passes in the path of the program under test.
const QString kProgram = QStringLiteral(QUILLMERE_PROGRAM);
// Neighbouring string literals are joined, so this is one text with the build's version inside. A
// program built with another version would never match it.
const QByteArray kStarted = "Quillmere " QUILLMERE_VERSION " started";
constexpr int kStartMs = 60000;  // a loaded machine starts a GUI program slowly

// One launch of the program, with its stderr collected.
struct Launch {
    QProcess process;
    QByteArray errors;

    // The output handler captures this, so a Launch has to stay at one address. QProcess cannot be
    // copied, and running() therefore hands launches out by pointer.
    explicit Launch(const QProcessEnvironment& environment, const QString& workingDirectory = {}) {
        process.setProgram(kProgram);
        process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
    }
    // Ends a child that a failed check left running. It has to happen in this body: errors is
    // destroyed before process, and QProcess would end the child only in its own destructor, when
    // the handler has no buffer left to write to.
    ~Launch() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    void start() {
        process.start();
        // A failed ASSERT leaves start() but not the test that called it. The waits that follow
        // then return quickly, because the process is not running.
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Stops as soon as the text is there or the child has ended, so a launch that dies early does
    // not use up the whole minute. The second look at the text tells the two apart. Text that came
    // before the call counts as well.
    bool waitFor(const QByteArray& text, int timeoutMs = kStartMs) {
        return testsupport::waitUntil([&] { return errors.contains(text) || process.state() == QProcess::NotRunning; },
                                      timeoutMs) &&
               errors.contains(text);
    }
    bool waitForEnd(int timeoutMs = kStartMs) {
        const bool ended = testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        // Picks up output that arrived together with the exit and was not yet delivered through
        // the signal.
        errors += process.readAllStandardError();
        return ended;
    }
    // Call it only while the child runs: QProcess reports id 0 otherwise, and kill() takes 0 to
    // mean the caller's own process group.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // The exit code means something only after a normal exit, so the status is asked first; death
    // by a signal counts as a crash.
    bool endedCleanly() const { return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0; }
    std::string log() const { return errors.toStdString(); }
};

// Gives each test its own folder, from which the data, settings and marker paths are derived.
// Launches within one test share it, and so meet each other's lock, marker and journal.
struct AppEntry : ::testing::Test {
    testsupport::TempDir dir;
    // Only named here, not created: one test relies on the folder being absent until the program
    // makes it.
    QString data() const { return dir.file(QStringLiteral("data")); }
    QString product() const { return data() + QStringLiteral("/Quillmere"); }
    // There while the program runs and removed by a clean end, so one that is left over tells the
    // next launch that the last run was cut off.
    QString marker() const { return product() + QStringLiteral("/running.marker"); }

    QProcessEnvironment environment() const {
        // Starts from the real environment, so the program still finds its libraries and the sound
        // server, and then overrides what would reach the user's own data or need a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUILLMERE_LOG_STDERR"), QStringLiteral("1"));
        // An address set in the shell that runs the tests must not be passed on to the child.
        env.remove(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"));
        return env;
    }

    // Starts the program and waits until it runs (its running marker is armed).
    std::unique_ptr<Launch> running(const QProcessEnvironment& env) {
        auto launch = std::make_unique<Launch>(env);
        launch->start();
        // EXPECT instead of ASSERT, because a function that returns a value cannot use ASSERT. A
        // launch that failed is still returned, with its log in the message.
        EXPECT_TRUE(launch->waitFor(kStarted)) << launch->log();
        return launch;
    }
    std::unique_ptr<Launch> running() { return running(environment()); }

    // Asks for a clean end and checks that it got one. A failed ASSERT leaves only this helper,
    // not the test.
    void quit(Launch& launch) {
        launch.signal(SIGTERM);
        ASSERT_TRUE(launch.waitForEnd());
        EXPECT_TRUE(launch.endedCleanly()) << launch.log();
    }
};

// A meeting the journal holds, as a run that was killed while recording leaves it.
sessions::Session interruptedMeeting() {
    sessions::Session s;
    // A fresh id each time, so a test can tell this meeting from anything else in the store.
    s.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    s.title = QStringLiteral("Cut short");
    s.createdAt = core::Date(780000000);
    s.editedAt = s.createdAt;
    sessions::Session::Segment line;
    line.text = QStringLiteral("we were just getting started");
    // One spoken line, two seconds long, so the meeting has content worth bringing back.
    line.endMs = 2000;
    s.segments.push_back(line);
    return s;
}

// Reads the store directly from the test process, also while a launch of the program is still
// running on the same folder.
QStringList storedIDs(const QString& dataFolder) {
    core::VirtualClock clock;
    QStringList ids;
    for (const sessions::Session& s : sessions::SQLiteSessionStore(dataFolder, clock).loadAll()) ids.append(s.id);
    return ids;
}

TEST_F(AppEntry, QuitSignalsEndTheRunCleanly) {
    // All three rounds use one data folder, so rounds two and three also show that the quit before
    // them left nothing that looks like a crash.
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        auto launch = running();
        EXPECT_TRUE(QFileInfo::exists(marker()));
        launch->signal(number);
        ASSERT_TRUE(launch->waitForEnd());
        EXPECT_TRUE(launch->endedCleanly()) << launch->log();
        EXPECT_TRUE(launch->errors.contains("quitting on SIG")) << launch->log();
        EXPECT_FALSE(QFileInfo::exists(marker()));
        EXPECT_FALSE(launch->errors.contains("previous run ended unexpectedly")) << launch->log();
    }
}

TEST_F(AppEntry, ASecondLaunchHandsOverToTheFirstAndEnds) {
    auto first = running();
    // The same environment means the same data folder, which is what makes the two launches meet.
    Launch second(environment());
    second.start();
    // No signal is sent: the second launch has to end by itself, and with status 0.
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_TRUE(second.endedCleanly()) << second.log();
    EXPECT_FALSE(second.errors.contains("previous run ended unexpectedly")) << second.log();
    // The first run may log the request only after the second has ended, hence a wait and not a
    // plain look at the log.
    EXPECT_TRUE(first->waitFor("another launch asked for the window")) << first->log();

    // The second launch left the first one's marker alone.
    EXPECT_TRUE(QFileInfo::exists(marker()));
    quit(*first);
    EXPECT_FALSE(QFileInfo::exists(marker()));

    // A third launch shows that the hand-over left the first run able to quit cleanly and free the
    // folder.
    auto third = running();
    EXPECT_FALSE(third->errors.contains("previous run ended unexpectedly")) << third->log();
    quit(*third);
}

TEST_F(AppEntry, TheLockOfAKilledRunIsTakenOver) {
    auto first = running();
    // SIGKILL cannot be caught, so the program has no chance to remove its lock or marker.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForEnd());
    EXPECT_TRUE(QFileInfo::exists(product() + QStringLiteral("/instance.lock")));

    auto next = running();
    // Checked without a wait, so the program has to log this before its start line, which
    // running() waited for.
    EXPECT_TRUE(next->errors.contains("previous run ended unexpectedly")) << next->log();
    quit(*next);
    EXPECT_FALSE(QFileInfo::exists(product() + QStringLiteral("/instance.lock")));
}

// Every file a launch leaves in the data folder is the user's alone: the
// listing of modes after a launch holds nothing but 0600 files and 0700 folders.
TEST_F(AppEntry, EveryFileInTheDataFolderIsPrivate) {
    auto launch = running();
    QStringList listing;
    QStringList wrong;
    // Hidden and System bring in dot files and special files such as sockets, which a plain
    // listing would pass over.
    QDirIterator it(product(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        // lstat() describes a link itself, where stat() would report the mode of whatever it
        // points to.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        // Drops the file type but keeps the setuid, setgid and sticky bits, so a folder with mode
        // 02700 is reported as wrong too.
        const mode_t mode = info.st_mode & 07777;
        // The mode is written in octal, padded to four digits, followed by the path without the
        // product folder and its slash, as in "0600 instance.lock".
        const QString line =
            QStringLiteral("%1 %2").arg(mode, 4, 8, QLatin1Char('0')).arg(path.mid(product().size() + 1));
        listing << line;
        // Folders and regular files must match exactly. Anything else only needs to give group and
        // others nothing: a socket with 0700 passes, while a symbolic link, which Linux reports as
        // 0777, does not.
        const bool ok = S_ISDIR(info.st_mode) ? mode == 0700 : S_ISREG(info.st_mode) ? mode == 0600 : (mode & 077) == 0;
        if (!ok) wrong << line;
    }
    // An empty listing would satisfy the check below, so a file known to exist proves that the
    // walk saw the right folder.
    EXPECT_TRUE(listing.contains(QStringLiteral("0600 instance.lock")))
        << listing.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString() << "\nof\n"
                                 << listing.join(QLatin1Char('\n')).toStdString();
    quit(*launch);
}

TEST_F(AppEntry, ARelativeXdgDataHomeIsIgnored) {
    QDir(dir.path()).mkpath(QStringLiteral("home"));
    QDir(dir.path()).mkpath(QStringLiteral("cwd"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("relative/data"));
    // The fallback lies under HOME, so HOME moves into the test's folder as well, away from the
    // user's own data.
    env.insert(QStringLiteral("HOME"), dir.file(QStringLiteral("home")));
    // A working directory of its own shows where a relative path would have landed: at
    // cwd/relative, which must not exist.
    Launch launch(env, dir.file(QStringLiteral("cwd")));
    launch.start();
    ASSERT_TRUE(launch.waitFor(kStarted)) << launch.log();
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("home/.local/share/Quillmere/running.marker"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("cwd/relative"))));
    quit(launch);
}

// Each failure is one line on stderr and a non-zero status, with no crash report.
TEST_F(AppEntry, StartUpFailuresSayWhyInOneLine) {
    const QString file = dir.file(QStringLiteral("a-file"));
    // Opening for writing creates both files empty. "a-file" serves as a parent folder that is
    // none, and "Quillmere" sits exactly where the product folder would go when XDG_DATA_HOME is
    // the test's folder.
    for (const QString& path : {file, dir.file(QStringLiteral("Quillmere"))})
        ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    struct Case {
        const char* name;
        std::function<void(QProcessEnvironment&)> arrange;
        QString line;
        bool readOnlyFolder = false;  // the test's folder is not writable
    };
    const QString unreachable = QStringLiteral(":4711");
    const Case cases[] = {
        {"a file in place of the folder",
         [&](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path()); },
         QStringLiteral("Quillmere cannot use its data folder %1/Quillmere: it is a file.").arg(dir.path())},
        {"a file in place of a parent folder",
         [&](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_DATA_HOME"), file + QStringLiteral("/data")); },
         QStringLiteral("Quillmere cannot use its data folder %1/data/Quillmere: %1 is a file, not a folder.")
             .arg(file)},
        {"no permission", [](QProcessEnvironment&) {},
         QStringLiteral("Quillmere cannot use its data folder %1/Quillmere: %2 cannot be written to (Permission "
                        "denied).")
             .arg(data(), dir.path()),
         true},
        {"no display named",
         [](QProcessEnvironment& env) {
             // environment() selects the offscreen platform, which needs no display, so that
             // choice has to go along with the two display names.
             for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                 env.remove(QString::fromLatin1(name));
         },
         QStringLiteral("Quillmere needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set.")},
        {"a display that cannot be reached",
         [&](QProcessEnvironment& env) {
             // With Wayland out of the way and xcb forced, the only display left to try is the one
             // set below.
             env.remove(QStringLiteral("WAYLAND_DISPLAY"));
             env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
             env.insert(QStringLiteral("DISPLAY"), unreachable);
         },
         QStringLiteral("Quillmere could not open a window on the display (QT_QPA_PLATFORM=xcb, DISPLAY=%1).")
             .arg(unreachable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy, so nothing from one case carries over to the next.
        QProcessEnvironment env = environment();
        c.arrange(env);
        Launch launch(env);
        if (c.readOnlyFolder) {
            // The owner may enter and list the folder but create nothing in it. The data folder
            // does not exist yet, so the message names this folder, the one that refuses the
            // write.
            ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            // Root passes over folder modes. Its launch stays root's, so it can
            // run the program wherever the checkout lives, but without the
            // capabilities that pass over modes: it meets this one as any user would.
            if (::geteuid() == 0) {
                // Runs in the child between fork and exec, where only simple system calls are
                // sound. Capabilities dropped from the bounding set are not given back to root by
                // the exec that follows. Status 99 sets a failure here apart from the 1 that the
                // program itself returns.
                launch.process.setChildProcessModifier([] {
                    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(99);
                });
            }
        }
        launch.start();
        ASSERT_TRUE(launch.waitForEnd());
        // Write access comes back right after the run, so the folder can be changed and removed
        // again.
        if (c.readOnlyFolder) QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(launch.process.exitStatus(), QProcess::NormalExit) << launch.log();
        EXPECT_EQ(launch.process.exitCode(), 1) << launch.log();
        // Compares the whole of stderr, so a single additional log line or a missing line feed
        // fails the case.
        EXPECT_EQ(QString::fromLocal8Bit(launch.errors), c.line + QLatin1Char('\n'));
        // A folder that was never made lists as empty, which is the expected outcome as well.
        const QDir reports(product() + QStringLiteral("/crash-reports"));
        EXPECT_TRUE(reports.entryList(QDir::Files).isEmpty()) << reports.entryList(QDir::Files).join(' ').toStdString();
    }
}

TEST_F(AppEntry, ASecondLaunchLeavesTheFirstOnesJournalAlone) {
    auto first = running();
    // The test process writes the journal itself, in the place where the first run would keep its
    // own.
    const sessions::ActiveSessionJournal journal(data());
    const sessions::Session live = interruptedMeeting();
    ASSERT_TRUE(journal.record(live));  // the first run is recording
    QFile file(journal.fileURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // The time is kept beside the bytes, because rewriting the same content would leave the bytes
    // equal.
    const QDateTime modified = QFileInfo(journal.fileURL()).lastModified();

    Launch second(environment());
    second.start();
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_TRUE(second.endedCleanly()) << second.log();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(QFileInfo(journal.fileURL()).lastModified(), modified);
    // A journal that belongs to a live run is no interrupted meeting, so the second launch must
    // not store it.
    EXPECT_FALSE(storedIDs(data()).contains(live.id));
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForEnd());
}

TEST_F(AppEntry, AJournalLeftBehindIsStoredAtTheNextLaunch) {
    const sessions::ActiveSessionJournal journal(data());
    // No launch has made the folder yet, so the test does it before writing the journal.
    ASSERT_TRUE(QDir().mkpath(product()));
    const sessions::Session live = interruptedMeeting();
    ASSERT_TRUE(journal.record(live));

    auto launch = running();
    // The store is read only after the program has ended, when it has finished writing.
    quit(*launch);
    // The journal goes once its meeting is stored; if it stayed, the next launch would find it
    // again.
    EXPECT_FALSE(QFileInfo::exists(journal.fileURL()));
    EXPECT_TRUE(storedIDs(data()).contains(live.id)) << launch->log();
}

TEST_F(AppEntry, DetectionStartsWithTheSoundServersDetector) {
    auto launch = running();  // the state object is built before the run counts as started
    // The detector's name is part of the text, so a start with a different detector fails here.
    EXPECT_TRUE(launch->errors.contains("detection started — PulseMicUsageMonitor")) << launch->log();
    quit(*launch);
}

TEST_F(AppEntry, AMeetingApplicationOnTheMicrophoneIsPromptedOnTheDesktop) {
    fakes::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.start());
    // The program's session bus is the server's own (it needs no keyring here).
    QProcessEnvironment env = environment();
    // The server must be started first, since its bus address is needed before the program is
    // launched.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), notifications.busAddress());
    auto launch = running(env);
    // A recorder named like the meeting application, on the test microphone.
    const QString zoom = dir.file(QStringLiteral("zoom"));
    // PulseAudio clients report the name of their executable, so a copy of pacat called "zoom"
    // shows up as that application.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/pacat"), zoom));
    QProcess recorder;
    // pacat writes the recorded sound to its standard output, which would otherwise pile up in
    // QProcess's buffer.
    recorder.setStandardOutputFile(QProcess::nullDevice());
    recorder.start(zoom, {QStringLiteral("--record"), QStringLiteral("--device=testmic")});
    ASSERT_TRUE(recorder.waitForStarted(10000));
    // The result is kept and checked only after the recorder has been stopped, so the recorder is
    // ended whichever way the wait turns out.
    const bool prompted = notifications.waitForNotifies(1, kStartMs);
    recorder.kill();
    recorder.waitForFinished(10000);
    ASSERT_TRUE(prompted) << launch->log();
    EXPECT_EQ(notifications.notifies()[0].summary, QStringLiteral("Meeting detected"));
    EXPECT_TRUE(notifications.notifies()[0].body.contains(QStringLiteral("Zoom")));
    quit(*launch);
}

// A launch that cannot show a window makes nothing in the data folder.
TEST_F(AppEntry, ALaunchWithoutADisplayLeavesNothingBehind) {
    QProcessEnvironment env = environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    Launch launch(env);
    launch.start();
    ASSERT_TRUE(launch.waitForEnd());
    EXPECT_EQ(launch.process.exitCode(), 1) << launch.log();
    // The fixture only names this folder, so its existence would mean that the program made it
    // before finding out that it has no display.
    EXPECT_FALSE(QFileInfo::exists(data())) << launch.log();
}

}  // namespace
