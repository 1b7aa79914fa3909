// The detector on the private sound server of the test services, with real
// clients: copies of pacat named like meeting applications (libpulse names a
// client's binary from /proc/self/exe, so a symlink would still read "pacat").
//
// One test, in steps: the monitor sees every client of the shared server, and
// the end watch asks whether any meeting application holds the microphone, so
// steps running side by side in other processes would see each other.
#include "core/Clock.h"
#include "meetings/MicUsageEngine.h"
#include "meetings/PulseMicUsageMonitor.h"
#include "platform/PulseTestTools.h"
#include "platform/audio/SoundServer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace meetings;
using testsupport::waitUntil;

namespace {

// pacat under another name, recording the test microphone until killed.
class FakeClient {
public:
    FakeClient(const testsupport::TempDir& dir, const QString& name, const QStringList& extra = {}) {
        const QString path = dir.file(name);
        if (!QFile::exists(path)) {
            QFile::copy(QStringLiteral("/usr/bin/pacat"), path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        process_.start(path, QStringList{"--record", "-d", "testmic"} + extra + QStringList{"/dev/null"});
        process_.waitForStarted();
    }
    ~FakeClient() { kill(); }
    // Returns once the server has dropped the client's stream too, so that a
    // monitor started next (in this run or the next) does not find it recording.
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        const qint64 pid = process_.processId();
        process_.kill();
        process_.waitForFinished();
        waitUntil(
            [pid] {
                for (const auto& o : platform::audio::SoundServer::shared().sourceOutputs())
                    if (o.processId == pid) return false;
                return true;
            },
            10000);
    }

private:
    QProcess process_;
};

struct Seen {
    std::vector<DetectedMeeting> detections;
    QStringList idle;
    bool allOnMainThread = true;

    MeetingDetector::DetectHandler detect() {
        return [this](const DetectedMeeting& d) {
            allOnMainThread &= QThread::currentThread() == qApp->thread();
            detections.push_back(d);
        };
    }
    MeetingDetector::IdleHandler idleHandler() {
        return [this](const QString& b) {
            allOnMainThread &= QThread::currentThread() == qApp->thread();
            idle << b;
        };
    }
};

std::unique_ptr<PulseMicUsageMonitor> threadedMonitor() { return std::make_unique<PulseMicUsageMonitor>(); }

// Generous: a loaded machine may be slow to start a client or to schedule us.
constexpr int kPatienceMs = 10000;

// Starts the monitor and returns once it has taken its first look at the
// server, so a client started afterwards is a new start, not one in progress.
void startAndWaitForFirstLook(MeetingDetector& monitor, Seen& seen) {
    testsupport::LogLines log;
    monitor.watchSourceIdle(seen.idleHandler());
    monitor.start(seen.detect());
    ASSERT_TRUE(waitUntil([&] { return log.countContaining("Detect", "monitor started:") == 1; }, kPatienceMs));
}

// Detections of the real clients on the threaded monitor, on the main thread.
void detectsMeetingClients(const testsupport::TempDir& dir) {
    Seen seen;
    auto monitor = threadedMonitor();
    startAndWaitForFirstLook(*monitor, seen);

    {
        FakeClient zoom(dir, "zoom");
        ASSERT_TRUE(waitUntil([&] { return !seen.detections.empty(); }, kPatienceMs));
        EXPECT_EQ(seen.detections[0].app, (MeetingApp{"us.zoom.xos", "Zoom", DetectionKind::meeting}));
        EXPECT_FALSE(seen.detections[0].wasAlreadyCapturing);
    }
    {
        FakeClient firefox(dir, "firefox-esr");
        ASSERT_TRUE(waitUntil([&] { return seen.detections.size() == 2; }, kPatienceMs));
        EXPECT_EQ(seen.detections[1].app,
                  (MeetingApp{"org.mozilla.firefox", "Firefox meeting", DetectionKind::meeting}));
    }
    {
        FakeClient slack(dir, "pacat", {"--property=application.id=com.slack.Slack"});
        ASSERT_TRUE(waitUntil([&] { return seen.detections.size() == 3; }, kPatienceMs));
        EXPECT_EQ(seen.detections[2].app, (MeetingApp{"com.tinyspeck.slackmacgap", "Slack", DetectionKind::huddle}));
    }
    {
        // Our own recording never fires.
        platform::audio::RecordStreamOptions options;
        options.sourceName = "testmic";
        options.format = {16000, 1};
        auto own =
            platform::audio::SoundServer::shared().openRecordStream(options, [](const float*, std::size_t) {}, {});
        waitUntil([] { return false; }, 1500);
        own->close();
    }
    EXPECT_EQ(seen.detections.size(), 3u);
    EXPECT_TRUE(seen.allOnMainThread);
    // Each client's exit leads to its idle report.
    EXPECT_TRUE(waitUntil([&] { return seen.idle.size() == 3; }, MicUsageEngine::kIdleDebounceMs + kPatienceMs));
}

// The idle report of the real server's change, timed on the virtual clock.
void idleReportOnTheVirtualClock(const testsupport::TempDir& dir) {
    core::VirtualClock clock;
    PulseMicUsageMonitor::Options options;
    options.clock = &clock;
    options.onCallerThread = true;
    PulseMicUsageMonitor monitor(options);
    Seen seen;
    testsupport::LogLines log;
    startAndWaitForFirstLook(monitor, seen);
    FakeClient zoom(dir, "zoom");
    ASSERT_TRUE(waitUntil([&] { return seen.detections.size() == 1; }, kPatienceMs));
    zoom.kill();
    // The exit is seen when the idle check is scheduled.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }, kPatienceMs));
    clock.advance(3999);
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(seen.idle.isEmpty());
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return !seen.idle.isEmpty(); }, 1000));
    EXPECT_EQ(seen.idle, QStringList{"zoom"});
    EXPECT_EQ(log.count("Detect", "zoom isRunningInput=true → FIRE"), 1);
    EXPECT_EQ(log.count("Detect", "zoom stopped capturing → prompt may be withdrawn"), 1);
}

// The threaded monitor on the wall clock: the idle report 4 s after the
// client exits, and the end watch's "ended" and "resumed".
void idleAndEndWatchOnTheWallClock(const testsupport::TempDir& dir) {
    Seen seen;
    QElapsedTimer sinceKill;
    qint64 idleAt = -1, endedAt = -1;
    bool resumed = false;
    QStringList diagnostics;
    auto monitor = threadedMonitor();
    startAndWaitForFirstLook(*monitor, seen);
    monitor->watchSourceIdle([&](const QString&) { idleAt = sinceKill.elapsed(); });
    auto zoom = std::make_unique<FakeClient>(dir, "zoom");
    ASSERT_TRUE(waitUntil([&] { return seen.detections.size() == 1; }, kPatienceMs));
    monitor->watchEnd([&](const QString& sentence) { diagnostics << sentence; }, [&] { endedAt = sinceKill.elapsed(); },
                      [&] { resumed = true; });
    // The watch has seen the meeting before it goes.
    ASSERT_TRUE(waitUntil([&] { return diagnostics.contains("end-watch: mic active: zoom"); },
                          MicUsageEngine::kEndPollMs + kPatienceMs));

    sinceKill.start();
    zoom->kill();
    ASSERT_TRUE(waitUntil([&] { return endedAt >= 0; }, 15500 + kPatienceMs));
    EXPECT_GE(idleAt, 4000);
    EXPECT_LE(idleAt, 5000);
    EXPECT_GE(endedAt, 10000);
    EXPECT_LE(endedAt, 15500);
    EXPECT_EQ(diagnostics.last(), "end-watch: mic idle (no meeting app holds the mic)");

    zoom = std::make_unique<FakeClient>(dir, "zoom");
    EXPECT_TRUE(
        waitUntil([&] { return resumed && seen.detections.size() == 2; }, MicUsageEngine::kEndPollMs + kPatienceMs));
    EXPECT_EQ(seen.detections.size(), 2u);
    monitor->stopWatchingEnd();
}

}  // namespace

TEST(MicUsagePulse, RealClients) {
    ASSERT_TRUE(platform::audio::SoundServer::shared().isReachable());
    testsupport::TempDir dir;
    {
        SCOPED_TRACE("detections");
        detectsMeetingClients(dir);
    }
    {
        SCOPED_TRACE("idle report on the virtual clock");
        idleReportOnTheVirtualClock(dir);
    }
    {
        SCOPED_TRACE("idle report and end watch on the wall clock");
        idleAndEndWatchOnTheWallClock(dir);
    }
}
