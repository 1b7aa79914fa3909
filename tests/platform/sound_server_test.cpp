// The PulseAudio layer against the private daemon of the test services.
#include "platform/PulseTestTools.h"
#include "support/TestSupport.h"

#include "platform/audio/PulseSoundServer.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using namespace platform::audio;
using testsupport::waitUntil;

namespace {

// The pointer leads into the caller's vector, so it holds only while that vector lives unchanged;
// an unknown name gives null, which the caller has to check before use.
const SourceInfo* findSource(const std::vector<SourceInfo>& list, const QString& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const SourceInfo& s) { return s.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// Collects what a record stream delivers, from its audio thread.
struct Received {
    // Guards the block list, the sums and the thread handle, which the data callback writes while
    // the test body reads them. The failure counter stays outside and is atomic, because the event
    // callback takes no lock.
    std::mutex mutex;
    std::vector<std::size_t> blockFrames;
    double sumSquares = 0;
    std::size_t samples = 0;
    std::atomic<int> failures{0};
    // Overwritten with every block, so it names the thread of the latest one, and null until the
    // first has come.
    Qt::HANDLE thread = nullptr;

    // The callback keeps a pointer to this object, so declare the collector before the stream:
    // locals go in reverse order and the stream is then destroyed first. The channel count must
    // match the format asked for, since 1024 frames of 2 channels are read as 2048 floats.
    RecordStream::DataCallback onData(int channels) {
        return [this, channels](const float* data, std::size_t frames) {
            std::lock_guard lock(mutex);
            thread = QThread::currentThreadId();
            blockFrames.push_back(frames);
            for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels); ++i)
                sumSquares += data[i] * data[i];
            samples += frames * static_cast<std::size_t>(channels);
        };
    }
    // Counts failures instead of setting a flag, so that a test can ask for exactly one, or for
    // none after an orderly close.
    RecordStream::EventCallback onEvent() {
        return [this](StreamEvent e) {
            if (e == StreamEvent::failed) ++failures;
        };
    }
    std::size_t blocks() {
        std::lock_guard lock(mutex);
        return blockFrames.size();
    }
    // Mean over the samples of all channels together: 0.5 and -0.5 sum to 0.5 in squares, and the
    // root of 0.5 / 2 is 0.5. Without samples it gives 0 instead of dividing by zero.
    double rms() {
        std::lock_guard lock(mutex);
        return samples ? std::sqrt(sumSquares / static_cast<double>(samples)) : 0.0;
    }
};

}  // namespace

TEST(PulseSoundServer, ListsDevicesOfTheTestServer) {
    PulseSoundServer server;
    ASSERT_TRUE(server.isReachable());
    EXPECT_EQ(server.microphoneAuthorization(), MicrophoneAuthorization::authorized);

    const auto sources = server.sources();
    const SourceInfo* mic = findSource(sources, QStringLiteral("testmic"));
    ASSERT_NE(mic, nullptr);
    EXPECT_FALSE(mic->isMonitor());
    EXPECT_GT(mic->format.sampleRate, 0);
    EXPECT_GT(mic->format.channels, 0);
    const SourceInfo* monitor = findSource(sources, QStringLiteral("micfeed.monitor"));
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isMonitor());

    const auto sink = server.sinkByName(QStringLiteral("meet"));
    ASSERT_TRUE(sink.has_value());
    // Sink and monitor refer to each other in different ways: the sink gives its monitor's name,
    // the monitor gives its sink's index. The two checks here cover one direction each.
    EXPECT_EQ(sink->monitorSourceName, QStringLiteral("meet.monitor"));
    EXPECT_EQ(monitor->monitorOfSink, server.sinkByName(QStringLiteral("micfeed"))->index);

    const auto defaults = server.defaults();
    ASSERT_TRUE(defaults.has_value());
    EXPECT_FALSE(defaults->sinkName.isEmpty());
}

TEST(PulseSoundServer, DeliversChangesOnTheSubscribersThread) {
    PulseSoundServer server;
    QObject context;
    // Filled without a lock, which works because the callback is expected on the thread of the
    // context object, the same one that reads the list. The flag below records any call that
    // breaks this.
    std::vector<ServerChange> changes;
    bool offThread = false;
    Subscription sub = server.subscribe(Facility::sink | Facility::source, &context, [&](const ServerChange& c) {
        if (QThread::currentThread() != context.thread()) offThread = true;
        changes.push_back(c);
    });
    ASSERT_TRUE(server.isReachable());
    waitUntil([] { return false; }, 200);  // let the subscription settle

    const QString name = pulsetest::uniqueName(QStringLiteral("qm_sub"));
    // Held by pointer so that the module can be unloaded in the middle of the test, which is what
    // brings about the removal event.
    auto module =
        std::make_unique<pulsetest::Module>(QStringLiteral("module-null-sink"), pulsetest::nullSinkArgs(name));
    ASSERT_TRUE(module->loaded());
    // The index has to be read while the sink exists. After unloading, the name leads nowhere, yet
    // the removal event is still matched by this number.
    const auto sink = server.sinkByName(name);
    ASSERT_TRUE(sink.has_value());
    // Compares facility, kind and index together, so changes to other devices on the shared server
    // are not taken for this sink's.
    auto has = [&](Facility f, ChangeKind k, std::uint32_t index) {
        return std::find(changes.begin(), changes.end(), ServerChange{f, k, index}) != changes.end();
    };
    EXPECT_TRUE(waitUntil([&] { return has(Facility::sink, ChangeKind::added, sink->index); }));

    module.reset();
    EXPECT_TRUE(waitUntil([&] { return has(Facility::sink, ChangeKind::removed, sink->index); }));
    EXPECT_FALSE(offThread);

    // Once the subscription is dropped nothing more arrives, even if already posted.
    sub.reset();
    // Counted after the drop and before a new sink is loaded. That sink would add at least one
    // entry if the subscription were still alive.
    const auto seen = changes.size();
    pulsetest::Module another(QStringLiteral("module-null-sink"),
                              pulsetest::nullSinkArgs(pulsetest::uniqueName(QStringLiteral("qm_sub"))));
    // The condition is never true, so this is a plain wait that gives a late change its chance to
    // arrive before the counts are compared.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(changes.size(), seen);
}

TEST(PulseSoundServer, RecordStreamDeliversWholeBlocksAndShowsAsOurSourceOutput) {
    PulseSoundServer server;
    const auto mic = server.sourceByName(QStringLiteral("testmic"));
    ASSERT_TRUE(mic.has_value());

    Received received;
    RecordStreamOptions options;
    options.sourceName = mic->name;
    options.format = SampleFormat{48000, 2};
    options.framesPerBuffer = 1024;
    options.mediaName = QStringLiteral("platform test");
    auto stream = server.openRecordStream(options, received.onData(2), received.onEvent());
    // The stream must report the format asked for, whatever the source's own format is.
    EXPECT_EQ(stream->format(), (SampleFormat{48000, 2}));
    EXPECT_EQ(stream->sourceName(), QStringLiteral("testmic"));

    ASSERT_TRUE(waitUntil([&] { return received.blocks() >= 5; }));
    {
        // The stream is still running, and a push from its callback could move the vector's
        // storage during the loop. The inner scope releases the lock again, so the callback is not
        // held up during the server queries below.
        std::lock_guard lock(received.mutex);
        for (auto frames : received.blockFrames) EXPECT_EQ(frames, 1024u);
        EXPECT_NE(received.thread, QThread::currentThreadId());
    }
    EXPECT_TRUE(stream->health().running());

    // Other clients may be recording on the same server, so the entry is found by the stream's
    // index and only then are its fields compared.
    const auto outputs = server.sourceOutputs();
    auto ours = std::find_if(outputs.begin(), outputs.end(),
                             [&](const ClientStreamInfo& o) { return o.index == stream->index(); });
    ASSERT_NE(ours, outputs.end());
    EXPECT_EQ(ours->deviceIndex, mic->index);
    EXPECT_EQ(ours->mediaName, QStringLiteral("platform test"));
    EXPECT_EQ(ours->applicationId, QStringLiteral("ai.quillmere"));
    // The stream is opened from within the test process, so the server must name this very process
    // as its owner.
    EXPECT_EQ(ours->processId, QCoreApplication::applicationPid());
    EXPECT_FALSE(ours->processBinary.isEmpty());

    // Kept aside before closing, since it is needed afterwards to see that the entry has gone from
    // the server.
    const std::uint32_t index = stream->index();
    stream->close();
    // Taken after the close, so a block that lands while closing is still included. At 1024 frames
    // and 48000 Hz a block lasts about 21 ms, so the 200 ms below would hold some nine more if the
    // callback were still being called.
    const auto blocks = received.blocks();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(received.blocks(), blocks);
    EXPECT_EQ(received.failures.load(), 0);
    // Asks for a fresh list on each pass, because the entry may linger on the server for a moment
    // after the close.
    EXPECT_TRUE(waitUntil([&] {
        const auto now = server.sourceOutputs();
        return std::none_of(now.begin(), now.end(), [&](const ClientStreamInfo& o) { return o.index == index; });
    }));
}

// Both errors must come out of the opening call itself as an exception, not later as an event. The
// failure line inside each try block is reached only if the call returned.
TEST(PulseSoundServer, OpeningFailsClearly) {
    PulseSoundServer server;
    Received received;
    RecordStreamOptions options;
    options.sourceName = pulsetest::uniqueName(QStringLiteral("qm_missing"));
    options.format = SampleFormat{48000, 1};
    try {
        server.openRecordStream(options, received.onData(1), received.onEvent());
        ADD_FAILURE() << "opened a missing source";
    } catch (const AudioException& e) {
        EXPECT_EQ(e.error(), AudioError::noSuchDevice);
    }
    // Now a source that exists, so that the sample rate of 0 is the only thing left to refuse.
    options.sourceName = QStringLiteral("testmic");
    options.format = SampleFormat{0, 2};
    try {
        server.openRecordStream(options, received.onData(2), received.onEvent());
        ADD_FAILURE() << "opened at 0 Hz";
    } catch (const AudioException& e) {
        EXPECT_EQ(e.error(), AudioError::invalidFormat);
    }
}

TEST(PulseSoundServer, UnloadingTheSourceFailsItsStream) {
    PulseSoundServer server;
    const QString sink = pulsetest::uniqueName(QStringLiteral("qm_gone"));
    // The recorded source is built on this null sink but can be unloaded by itself. Declared
    // first, the sink's module is also the last to go, after the source that depends on it.
    pulsetest::Module sinkModule(QStringLiteral("module-null-sink"), pulsetest::nullSinkArgs(sink));
    auto source = std::make_unique<pulsetest::Module>(
        QStringLiteral("module-remap-source"), pulsetest::remapSourceArgs(sink, sink + QStringLiteral("_mic"), sink));
    ASSERT_TRUE(source->loaded());

    Received received;
    RecordStreamOptions options;
    options.sourceName = sink + QStringLiteral("_mic");
    options.format = SampleFormat{16000, 1};
    auto stream = server.openRecordStream(options, received.onData(1), received.onEvent());
    // One block must have arrived before the source is taken away; otherwise the test might see a
    // stream that never ran instead of one that broke.
    ASSERT_TRUE(waitUntil([&] { return received.blocks() >= 1; }));
    source.reset();
    EXPECT_TRUE(waitUntil([&] { return received.failures.load() == 1; }));
    EXPECT_NE(stream->health().state, StreamState::ready);
}

TEST(PulseSoundServer, MonitorStreamRecordsOneApplicationsPlayback) {
    PulseSoundServer server;
    testsupport::TempDir dir;
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(pulsetest::makeTone(440, 20, tone));
    const QString sink = pulsetest::uniqueName(QStringLiteral("qm_app"));
    pulsetest::Module sinkModule(QStringLiteral("module-null-sink"), pulsetest::nullSinkArgs(sink));
    ASSERT_TRUE(sinkModule.loaded());
    const auto sinkInfo = server.sinkByName(sink);
    ASSERT_TRUE(sinkInfo.has_value());

    pulsetest::Player player(tone, sink);
    std::optional<ClientStreamInfo> input;
    // The player needs time to connect, so the list is polled. The sink has a unique name of its
    // own, which makes the device index enough to pick out the player's input.
    ASSERT_TRUE(waitUntil([&] {
        for (auto& i : server.sinkInputs())
            if (i.deviceIndex == sinkInfo->index) input = i;
        return input.has_value();
    }));
    EXPECT_EQ(input->processId, player.pid());
    EXPECT_FALSE(input->processBinary.isEmpty());
    EXPECT_FALSE(input->applicationIdentifier().isEmpty());

    Received received;
    RecordStreamOptions options;
    // The monitor source carries the whole mix of the sink; the input index set below narrows the
    // recording to what the player contributes.
    options.sourceName = sinkInfo->monitorSourceName;
    options.format = SampleFormat{16000, 1};
    options.monitorSinkInput = input->index;
    // At 16000 Hz this makes blocks of 100 ms, so the five awaited below give the RMS about half a
    // second of sound.
    options.framesPerBuffer = 1600;
    auto stream = server.openRecordStream(options, received.onData(1), received.onEvent());
    ASSERT_TRUE(waitUntil([&] { return received.blocks() >= 5; }));
    // A sine at half scale has an RMS of about 0.35.
    EXPECT_GT(received.rms(), 0.2);
}

TEST(PulseSoundServer, UnreachableServerGivesEmptyAnswersAndDeniesTheMicrophone) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Has to be set before the server object is made. The inner scope destroys that object before
    // the variable is put back for the tests that follow.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillmere-no-server");
    {
        PulseSoundServer server;
        EXPECT_FALSE(server.isReachable());
        EXPECT_EQ(server.microphoneAuthorization(), MicrophoneAuthorization::denied);
        EXPECT_TRUE(server.sources().empty());
        EXPECT_FALSE(server.defaults().has_value());
        Received received;
        // The source name is left unset, and the error must still be the one for the missing
        // server.
        RecordStreamOptions options;
        options.format = SampleFormat{48000, 1};
        try {
            server.openRecordStream(options, received.onData(1), received.onEvent());
            ADD_FAILURE() << "opened without a server";
        } catch (const AudioException& e) {
            EXPECT_EQ(e.error(), AudioError::serverUnreachable);
        }
    }
    // A null array means the variable was not set at all. Writing it back as an empty value would
    // leave it set, so it is removed instead.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

namespace {

// A sound server of the test's own, which the test may stop and start again.
class PrivateDaemon {
public:
    explicit PrivateDaemon(const QString& folder) : folder_(folder) {}
    ~PrivateDaemon() { stop(); }
    QString address() const { return "unix:" + folder_ + "/native"; }
    // Returns true only once the daemon answers a client. It may be called again after stop(),
    // with the same folder and so the same address, which lets a waiting client find the new
    // daemon where the old one was.
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_RUNTIME_PATH", folder_);
        env.insert("PULSE_STATE_PATH", folder_);
        env.remove("DBUS_SESSION_BUS_ADDRESS");  // the shared test daemon owns the server's bus name
        env.insert("DISPLAY", "");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Without the default script only the two modules named here are loaded. Staying in the
        // foreground keeps the daemon a child that stop() can kill, and the idle time of -1 keeps
        // it from quitting while no client is connected.
        process_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--disable-shm=yes", "--log-target=stderr", "--log-level=0", "-L",
                                      "module-native-protocol-unix auth-anonymous=1 socket=" + folder_ + "/native",
                                      "-L", "module-null-sink sink_name=private_sink"});
        if (!process_.waitForStarted()) return false;
        // A started process does not yet mean an open socket, so pactl is run until it succeeds or
        // 10 seconds have passed. The exit code begins at -1, so a run that leaves it untouched
        // counts as a failure.
        return waitUntil(
            [&] {
                int rc = -1;
                pulsetest::run("pactl", {"--server=" + address(), "info"}, &rc, 2000);
                return rc == 0;
            },
            10000);
    }
    // Kills the daemon instead of asking it to quit, so clients lose it without warning. Waiting
    // for the end lets start() use the same process object again, and the early return makes a
    // second call, as from the destructor, do nothing.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished();
    }

private:
    // Holds the runtime files, the state and the socket. The folder belongs to the caller and must
    // outlive the daemon.
    QString folder_;
    QProcess process_;
};

}  // namespace

TEST(PulseSoundServer, FollowsTheServerGoingAwayAndComingBack) {
    testsupport::TempDir dir;
    PrivateDaemon daemon(dir.path());
    ASSERT_TRUE(daemon.start());
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", daemon.address().toUtf8());
    {
        PulseSoundServer server;
        QObject context;
        std::vector<ServerChange> changes;
        Subscription sub = server.subscribe(Facility::connection | Facility::sink, &context,
                                            [&](const ServerChange& c) { changes.push_back(c); });
        // Connection changes are expected with index 0, which this comparison relies on. Counting
        // them tells the first connection from the one after the restart.
        auto count = [&](ChangeKind kind) {
            return std::count(changes.begin(), changes.end(), ServerChange{Facility::connection, kind, 0});
        };
        // The connection may be reported some time after subscribing, so the test waits for it
        // before using the server.
        ASSERT_TRUE(waitUntil([&] { return count(ChangeKind::added) == 1; }));
        ASSERT_TRUE(server.sinkByName("private_sink").has_value());

        Received received;
        RecordStreamOptions options;
        options.sourceName = "private_sink.monitor";
        options.format = SampleFormat{16000, 1};
        auto stream = server.openRecordStream(options, received.onData(1), received.onEvent());

        // The loss must show in several places: as a connection change to the subscriber, as one
        // failure on the open stream, and in queries that answer with nothing.
        daemon.stop();
        EXPECT_TRUE(waitUntil([&] { return count(ChangeKind::removed) == 1; }));
        EXPECT_TRUE(waitUntil([&] { return received.failures.load() == 1; }));
        EXPECT_TRUE(server.sinks().empty());
        EXPECT_EQ(server.microphoneAuthorization(), MicrophoneAuthorization::denied);

        ASSERT_TRUE(daemon.start());
        // The same server object must reconnect unaided and the old subscription must still report
        // it. The longer wait allows for the time until the next attempt.
        EXPECT_TRUE(waitUntil([&] { return count(ChangeKind::added) == 2; }, 10000));
        EXPECT_TRUE(server.sinkByName("private_sink").has_value());
        EXPECT_EQ(server.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    }
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}
