// The microphone-usage detector and its end watch over the in-memory sound
// server, run on the test's thread with a virtual clock: detections, idle
// reports, own and unknown processes, vanishing processes and a lost
// connection, and the end watch's verdicts, with the exact log lines.
#include "core/Clock.h"
#include "meetings/PulseMicUsageMonitor.h"
#include "support/FakeSoundServer.h"
#include "support/LogLines.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <utility>

using namespace meetings;
using namespace platform::audio;

namespace {

// Passed to the monitor in place of the test process's real id. Clients meant to be foreign must
// use other numbers, or they would be taken for our own recording.
constexpr qint64 kOwnPid = 4242;

struct Rig {
    FakeSoundServer server;
    core::VirtualClock clock;
    // Declared after the server and the clock, and so destroyed before them, because its options
    // carry pointers to both.
    std::unique_ptr<PulseMicUsageMonitor> monitor;
    std::vector<DetectedMeeting> detections;
    QStringList idle;
    QStringList events;  // end watch: diagnostics, "ended", "resumed"
    // Member initialisation comes before the constructor's body, so the capture is already in
    // place when the monitor is created.
    testsupport::LogLines log;

    Rig() {
        server.addSink("meet", "Speaker");
        server.addSource("testmic", "Microphone");
        PulseMicUsageMonitor::Options options;
        options.server = &server;
        options.clock = &clock;
        options.ownPid = kOwnPid;
        // Keeps the monitor's work on the test's thread, where settle() and advance() decide when
        // it runs. With a thread of its own, the checks right after a step would race with it.
        options.onCallerThread = true;
        monitor = std::make_unique<PulseMicUsageMonitor>(options);
        monitor->watchSourceIdle([this](const QString& bundleID) { idle << bundleID; });
    }

    void start() {
        monitor->start([this](const DetectedMeeting& d) { detections.push_back(d); });
        settle();
    }
    // Diagnostics and verdicts go into one list, so tests can check their order, such as "mic
    // active" coming before "resumed". The watch does not need start().
    void armEndWatch() {
        monitor->watchEnd([this](const QString& s) { events << s; }, [this] { events << "ended"; },
                          [this] { events << "resumed"; });
        settle();
    }

    // What a client records: the microphone, the speaker's monitor, or one
    // application's playback (a stream on no source).
    enum class From { microphone, sinkMonitor, noSource };

    std::uint32_t record(const QString& binary, std::optional<qint64> pid, const QString& appId = {},
                         From from = From::microphone, bool corked = false) {
        ClientStreamInfo info;
        // Dereferencing the lookup relies on the devices added in the constructor; a name the
        // server does not know would give an empty optional.
        info.deviceIndex = from == From::noSource
                               ? ClientStreamInfo::kNoDevice
                               : *sourceIndex(from == From::sinkMonitor ? "meet.monitor" : "testmic");
        info.corked = corked;
        info.processBinary = binary;
        info.applicationId = appId;
        info.processId = pid;
        const auto index = server.addSourceOutput(info);
        // Lets the monitor take in the new stream before the caller checks anything. Tests that
        // change the server directly have to call settle() themselves.
        settle();
        return index;
    }
    void stopRecording(std::uint32_t index) {
        server.removeSourceOutput(index);
        settle();
    }
    std::optional<std::uint32_t> sourceIndex(const QString& name) {
        auto s = server.sourceByName(name);
        return s ? std::optional(s->index) : std::nullopt;
    }

    // Runs what was posted on this thread, and what that posted in turn.
    void settle() {
        // No event loop runs in these tests, so callbacks posted to this thread stay queued until
        // this call.
        for (int i = 0; i < 10; ++i) QCoreApplication::sendPostedEvents();
    }
    // Timers that fall due run inside clock.advance() and may post callbacks, which settle() then
    // delivers. Calling clock.advance() alone leaves those callbacks pending, which the last test
    // uses.
    void advance(std::int64_t ms) {
        clock.advance(ms);
        settle();
    }
    QStringList detectLines() const { return log.messages("Detect"); }
};

MeetingApp app(const char* id, const char* name, DetectionKind kind = DetectionKind::meeting) {
    return MeetingApp{QString::fromUtf8(id), QString::fromUtf8(name), kind};
}

}  // namespace

TEST(MicUsageMonitor, AlreadyCapturingAtStartIsReportedOnce) {
    Rig rig;
    rig.record("zoom", 10);
    rig.record("zoom", 11);  // a second process of the same bundle id: announced once
    // Counted in the "monitor started" line as an audio process, yet it neither fires nor gets a
    // line of its own at start.
    rig.record("pacat", 12);
    rig.start();
    ASSERT_EQ(rig.detections.size(), 1u);
    EXPECT_EQ(rig.detections[0].app, app("us.zoom.xos", "Zoom"));
    EXPECT_TRUE(rig.detections[0].wasAlreadyCapturing);
    // Exact equality works because the virtual clock has not moved since the detection.
    EXPECT_EQ(rig.detections[0].detectedAt, rig.clock.now());
    EXPECT_EQ(rig.detections[0].calendarEvent, std::nullopt);
    EXPECT_EQ(rig.detectLines(),
              (QStringList{
                  R"(monitor started: 3 audio processes, 3 already capturing: ["zoom", "zoom", "pacat"])",
                  "zoom was already capturing at monitor start → FIRE (in-progress meeting)",
              }));

    // The next change re-samples them without a new detection.
    rig.record("slack", 13);
    EXPECT_EQ(rig.detections.size(), 2u);
    EXPECT_EQ(rig.detections[1].app, app("com.tinyspeck.slackmacgap", "Slack", DetectionKind::huddle));
    EXPECT_FALSE(rig.detections[1].wasAlreadyCapturing);
    EXPECT_EQ(rig.detectLines().last(), "slack isRunningInput=true → FIRE");
}

TEST(MicUsageMonitor, TwoProcessesOfOneAppGiveOneIdleReportAfterTheLastStops) {
    Rig rig;
    rig.start();
    const auto a = rig.record("zoom", 10);
    const auto b = rig.record("us.zoom.Zoom", 11);  // a second identity of the same application
    // Detections go by the process's identity, so this second name fires although it belongs to
    // the same application. Idle reports go by application, as the next steps show.
    ASSERT_EQ(rig.detections.size(), 2u);
    rig.stopRecording(a);
    // Well beyond the 4000 ms debounce, but the other identity still records, so the application
    // is not idle.
    rig.advance(10000);
    EXPECT_TRUE(rig.idle.isEmpty());
    rig.stopRecording(b);
    // One millisecond short of the debounce, counted from the last stop. The next step completes
    // it, and the report carries the identity that stopped last.
    rig.advance(3999);
    EXPECT_TRUE(rig.idle.isEmpty());
    rig.advance(1);
    EXPECT_EQ(rig.idle, QStringList{"us.zoom.Zoom"});
    EXPECT_EQ(rig.detectLines().last(), "us.zoom.Zoom stopped capturing → prompt may be withdrawn");
    rig.advance(60000);
    EXPECT_EQ(rig.idle.size(), 1);
}

TEST(MicUsageMonitor, StopAndRestartWithinTheDebounceIsANewDetectionWithoutIdle) {
    Rig rig;
    rig.start();
    const auto first = rig.record("zoom", 10);
    rig.stopRecording(first);
    // Half of the debounce: the restart comes while the idle check is pending and must cancel it,
    // so the 10 seconds that follow bring no report. The restart still counts as a new detection.
    rig.advance(2000);
    rig.record("zoom", 10);
    rig.advance(10000);
    EXPECT_EQ(rig.detections.size(), 2u);
    EXPECT_TRUE(rig.idle.isEmpty());
    EXPECT_EQ(rig.log.count("Detect", "zoom isRunningInput=true → FIRE"), 2);
    EXPECT_EQ(rig.log.count("Detect", "zoom isRunningInput=false → no-op (own/stopped)"), 0);  // it vanished
}

TEST(MicUsageMonitor, ProcessesThatNeverFire) {
    struct Case {
        const char* name;
        QString binary;
        std::optional<qint64> pid;
        QString appId;
        Rig::From from;
        bool corked;
        QString logLine;  // empty: no line at all
    };
    constexpr auto Mic = Rig::From::microphone;
    // The first two rows show that either our process id or our application id is enough to mark a
    // recording as ours, even when the binary is "zoom". The next three do not capture the
    // microphone at all and leave no log line. In the last two no name is known, so the label
    // falls back to the process id, or to "pid-?" without one.
    const Case cases[] = {
        {"own pid", "zoom", kOwnPid, {}, Mic, false, "ai.quillmere isRunningInput=true → no-op (own/stopped)"},
        {"own app id", "quillmere", 77, "ai.quillmere", Mic, false,
         "ai.quillmere isRunningInput=true → no-op (own/stopped)"},
        {"monitor recorder", "zoom", 10, {}, Rig::From::sinkMonitor, false, ""},
        {"recorder of one application's playback", "zoom", 10, {}, Rig::From::noSource, false, ""},
        {"corked stream", "zoom", 10, {}, Mic, true, ""},
        {"unknown binary", "pacat", 10, {}, Mic, false, "pacat isRunningInput=true → suppressed (not a meeting app)"},
        {"no identifier", "", 10, {}, Mic, false, "pid-10 isRunningInput=true → suppressed (not a meeting app)"},
        {"no pid", "", std::nullopt, {}, Mic, false, "pid-? isRunningInput=true → suppressed (not a meeting app)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per row, since detections, log lines and pending idle checks would otherwise
        // carry over.
        Rig rig;
        rig.start();
        const auto stream = rig.record(c.binary, c.pid, c.appId, c.from, c.corked);
        EXPECT_TRUE(rig.detections.empty());
        // Skips the "monitor started" line that start() has logged.
        const QStringList lines = rig.detectLines().mid(1);
        EXPECT_EQ(lines, c.logLine.isEmpty() ? QStringList{} : QStringList{c.logLine});
        rig.stopRecording(stream);
        // Longer than the debounce: a process that never fired must not be reported idle either.
        rig.advance(5000);
        EXPECT_TRUE(rig.idle.isEmpty());
    }
}

TEST(MicUsageMonitor, UncorkingAStreamStartsTheMeeting) {
    Rig rig;
    rig.start();
    // The stream begins corked, that is paused, so the process is present without capturing.
    const auto stream = rig.record("firefox-esr", 20, {}, Rig::From::microphone, true);
    EXPECT_TRUE(rig.detections.empty());
    rig.server.setSourceOutputCorked(stream, false);
    rig.settle();
    ASSERT_EQ(rig.detections.size(), 1u);
    EXPECT_EQ(rig.detections[0].app, app("org.mozilla.firefox", "Firefox meeting"));
    rig.server.setSourceOutputCorked(stream, true);
    rig.settle();
    // Corking leaves the process in the server's list, so its change to false is logged. Removing
    // its only stream takes the process away, and then no such line appears.
    EXPECT_EQ(rig.detectLines().last(), "firefox-esr isRunningInput=false → no-op (own/stopped)");
    rig.advance(4000);
    EXPECT_EQ(rig.idle, QStringList{"firefox-esr"});
}

TEST(MicUsageMonitor, AnApplicationIdNamesTheProcess) {
    Rig rig;
    rig.start();
    // The application id outranks the binary: "pacat" by itself is suppressed as no meeting
    // application.
    rig.record("pacat", 30, "com.slack.Slack");
    ASSERT_EQ(rig.detections.size(), 1u);
    EXPECT_EQ(rig.detections[0].app, app("com.tinyspeck.slackmacgap", "Slack", DetectionKind::huddle));
}

TEST(MicUsageMonitor, VanishingProcessAndLostConnection) {
    Rig rig;
    rig.start();
    rig.record("zoom", 10);
    // A process with only a playback stream is in the list but does not record.
    ClientStreamInfo player;
    player.processBinary = "zoom";
    // The same process id as the recorder, so both streams belong to one process, which stays
    // listed when the recording stream goes.
    player.processId = 10;
    rig.server.addSinkInput(player);
    rig.settle();
    ASSERT_EQ(rig.detections.size(), 1u);

    // Losing the server counts as the processes vanishing, so the idle report follows after the
    // usual 4000 ms.
    rig.server.setReachable(false);
    rig.settle();
    rig.advance(4000);
    EXPECT_EQ(rig.idle, QStringList{"zoom"});

    rig.server.setReachable(true);
    rig.settle();
    ASSERT_EQ(rig.detections.size(), 2u);
    // Streams found again after a reconnect are new detections. Only a start() marks them as
    // already capturing.
    EXPECT_FALSE(rig.detections[1].wasAlreadyCapturing);

    // The recording stream goes while the playback stays: the process stopped.
    const auto outputs = rig.server.sourceOutputs();
    // The front entry is zoom's, the only recording stream; its playback stream is not in this
    // list.
    rig.stopRecording(outputs.front().index);
    EXPECT_EQ(rig.detectLines().last(), "zoom isRunningInput=false → no-op (own/stopped)");
    rig.advance(4000);
    EXPECT_EQ(rig.idle, (QStringList{"zoom", "zoom"}));
}

TEST(MicUsageMonitor, StartWhileRunningKeepsTheFirstCallbackAndStopForgets) {
    Rig rig;
    rig.record("zoom", 10);
    rig.start();
    int second = 0;
    // Ignored because the monitor is already running: Discord's detection goes to the first
    // callback, and the counter stays 0.
    rig.monitor->start([&](const DetectedMeeting&) { ++second; });
    rig.settle();
    rig.record("Discord", 11);
    EXPECT_EQ(rig.detections.size(), 2u);
    EXPECT_EQ(rig.detections[1].app, app("com.hnc.Discord", "Discord", DetectionKind::call));
    EXPECT_EQ(second, 0);

    rig.monitor->stop();
    rig.settle();
    rig.record("slack", 12);
    rig.advance(5000);
    EXPECT_EQ(rig.detections.size(), 2u);

    rig.start();  // announces meetings in progress afresh
    // The two earlier detections plus zoom, Discord and slack, which are all recording at the
    // restart. Slack began while the monitor was stopped, so it is announced only now.
    EXPECT_EQ(rig.detections.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) EXPECT_TRUE(rig.detections[i].wasAlreadyCapturing);
}

TEST(MicUsageMonitor, StopDropsAPendingIdleReport) {
    Rig rig;
    rig.start();
    const auto s = rig.record("zoom", 10);
    rig.stopRecording(s);
    // The idle check is pending at this moment. No virtual time passes before the restart, so a
    // check that survived stop() would fall due within the 5000 ms below.
    rig.monitor->stop();
    rig.settle();
    rig.start();
    rig.advance(5000);
    EXPECT_TRUE(rig.idle.isEmpty());
}

// ---- end watch ------------------------------------------------------------------

TEST(MeetingEndWatch, EndsAfterASustainedIdleAndResumes) {
    Rig rig;
    const auto zoom = rig.record("zoom", 10);
    // Armed at 0 s, with a poll every 2.5 s from then on. The times in the steps below count from
    // here.
    rig.armEndWatch();
    rig.advance(2500);
    EXPECT_EQ(rig.events, QStringList{"end-watch: mic active: zoom"});
    rig.stopRecording(zoom);
    rig.advance(2500);  // first idle poll at 5.0 s
    EXPECT_EQ(rig.events.last(), "end-watch: mic idle (no meeting app holds the mic)");
    rig.advance(7500);  // 12.5 s: 7.5 s idle
    EXPECT_FALSE(rig.events.contains("ended"));
    rig.advance(2500);  // 15.0 s: 10 s idle
    EXPECT_EQ(rig.events.last(), "ended");
    // Ten more polls find the microphone idle, and none may announce the end again.
    rig.advance(25000);
    EXPECT_EQ(rig.events.count("ended"), 1);

    rig.record("firefox", 11);  // a browser counts as a meeting application
    rig.advance(2500);
    EXPECT_EQ(rig.events.mid(rig.events.size() - 2), (QStringList{"end-watch: mic active: firefox", "resumed"}));
    EXPECT_EQ(rig.log.count("Detect", "end-watch: every meeting app mic-idle, sustained → meeting ended"), 1);
    EXPECT_EQ(rig.log.count("Detect", "end-watch: a meeting app holds the mic again → resumed"), 1);
}

TEST(MeetingEndWatch, ASlowAnswerDoesNotPutOffTheEnd) {
    Rig rig;
    const auto zoom = rig.record("zoom", 10);
    rig.armEndWatch();
    rig.advance(2500);
    rig.stopRecording(zoom);
    // The poll at 5.0 s, the first to find the microphone idle, gets its
    // answer 80 ms late; every later one at once.
    std::int64_t lagMs = 80;
    // The exchange hands out 80 once and 0 afterwards, so only the first query after this line
    // moves the clock while it is being answered.
    rig.server.setQueryHook([&] { rig.clock.advance(std::exchange(lagMs, 0)); });
    rig.advance(2600);
    EXPECT_EQ(rig.events.last(), "end-watch: mic idle (no meeting app holds the mic)");
    // The clock stands at 5.1 s, so this reaches 14.999 s. If idleness were timed from the late
    // answer at 5.08 s, the poll at 15.0 s would see only 9.92 s of it and the end would slip to
    // 17.5 s.
    rig.advance(9899);
    EXPECT_FALSE(rig.events.contains("ended"));
    rig.advance(1);  // 15.0 s: four polls after the first idle one
    EXPECT_EQ(rig.events.last(), "ended");
}

TEST(MeetingEndWatch, NoActivityNeverEndsAndTwoAppsMustBothStop) {
    Rig rig;
    rig.record("pacat", 9);  // not a meeting application
    rig.armEndWatch();
    // An end needs a meeting application seen on the microphone first. These 24 polls find none,
    // so there is one idle diagnostic and no verdict.
    rig.advance(60000);
    EXPECT_EQ(rig.events, QStringList{"end-watch: mic idle (no meeting app holds the mic)"});

    const auto zoom = rig.record("zoom", 10);
    rig.record("teams", 11);
    rig.advance(2500);
    // Zoom started first but is listed second, so the sentence does not follow the order of
    // starting.
    EXPECT_EQ(rig.events.last(), "end-watch: mic active: teams, zoom");
    rig.stopRecording(zoom);
    rig.advance(30000);
    // A change in who holds the microphone without a flip sends nothing.
    EXPECT_EQ(rig.events.size(), 2);
}

TEST(MeetingEndWatch, ArmingAndCancellingLogLines) {
    Rig rig;
    // Cancelling with no watch armed must leave no log line.
    rig.monitor->stopWatchingEnd();
    rig.settle();
    EXPECT_TRUE(rig.detectLines().isEmpty());
    rig.armEndWatch();
    // Arming over an armed watch cancels the old one first, which accounts for two "armed" and two
    // "cancelled" lines.
    rig.armEndWatch();
    rig.monitor->stopWatchingEnd();
    rig.settle();
    EXPECT_EQ(rig.detectLines(), (QStringList{"end-watch armed (any meeting app)", "end-watch cancelled",
                                              "end-watch armed (any meeting app)", "end-watch cancelled"}));
    rig.record("zoom", 10);
    // Time for four polls, with a meeting application recording: a watch still alive would have
    // sent "mic active".
    rig.advance(10000);
    EXPECT_TRUE(rig.events.isEmpty());
}

TEST(MeetingEndWatch, CallbacksOfACancelledOrReplacedWatchAreDropped) {
    Rig rig;
    const auto zoom = rig.record("zoom", 10);
    rig.armEndWatch();
    rig.advance(2500);
    rig.stopRecording(zoom);
    // Reaches 12.5 s, with the microphone idle since the poll at 5.0 s: one poll short of the end.
    rig.advance(10000);
    // The poll that ends the meeting posts "ended"; the watch is re-armed before it arrives.
    rig.clock.advance(2500);
    // The log line is written during the poll itself, which shows that the verdict has been
    // reached while its callback still waits in the queue.
    EXPECT_EQ(rig.log.count("Detect", "end-watch: every meeting app mic-idle, sustained → meeting ended"), 1);
    rig.monitor->stopWatchingEnd();
    // The settle() in here delivers the old watch's queued "ended". It has to be dropped although
    // a watch is armed again, so checking merely that some watch is active would not do.
    rig.armEndWatch();
    EXPECT_FALSE(rig.events.contains("ended"));

    // The same for a watch that was only cancelled.
    rig.events.clear();
    const auto again = rig.record("zoom", 11);
    rig.advance(2500);
    rig.stopRecording(again);
    rig.advance(10000);
    rig.clock.advance(2500);
    rig.monitor->stopWatchingEnd();
    // Delivers the queued callback after the cancellation, with no new watch in place.
    rig.settle();
    EXPECT_FALSE(rig.events.contains("ended"));
}
