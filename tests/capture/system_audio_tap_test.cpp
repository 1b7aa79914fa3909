// The system-audio tap over the in-memory sound server: what it records, how
// it fails, its conversion queue, breakdown and stream-failure reports, health
// and clean-up.
#include "capture/SystemAudioTap.h"
#include "support/FakeSoundServer.h"
#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <thread>

using namespace capture;
using namespace platform::audio;
using testsupport::waitUntil;
using Kind = SystemAudioTap::FailureKind;

namespace {

// These tests run a SystemAudioTap against an in-memory server, push float buffers by hand into
// the stream it opened, and check the converted chunks, callbacks, failures and health text that
// come out. Fixture supplies the server, a virtual clock and a default output, while Chunks
// gathers the tap's output under a mutex, because chunks arrive on another thread. The usual order
// is start, then lastStream, then deliver, since the stream exists once start has opened it.
// Conversion is asynchronous, so a test either waits for a chunk count or calls cleanup, which
// drains the queue, before it reads results.
struct Chunks {
    std::mutex mutex;
    std::vector<AudioChunk> list;
    // Filled in step with list, so threads[i] is the thread that delivered list[i].
    std::vector<Qt::HANDLE> threads;
    SystemAudioTap::ChunkSink sink() {
        // The sink captures this, so the Chunks must stay alive for as long as the tap can still
        // deliver.
        return [this](const AudioChunk& chunk) {
            std::lock_guard lock(mutex);
            list.push_back(chunk);
            threads.push_back(QThread::currentThreadId());
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

struct Fixture {
    FakeSoundServer server;
    core::VirtualClock clock;
    std::uint32_t meet = 0;
    // The output becomes the default here, so a system-wide tap resolves to meet.monitor without
    // further setup. A test passes another format to change the rate the tap has to convert from.
    Fixture(SampleFormat format = {48000, 2}) {
        meet = server.addSink(QStringLiteral("meet"), QStringLiteral("Meeting speaker"), format);
        server.setDefaultSink(QStringLiteral("meet"));
    }
    SystemAudioTap::Services services(SystemAudioTap::ConverterFactory converter = {}) {
        SystemAudioTap::Services s;
        // The tap gets plain pointers into the fixture, so tests declare the Fixture first and it
        // is destroyed after the tap.
        s.server = &server;
        s.clock = &clock;
        // With no argument the factory stays empty and the tap falls back on its own conversion,
        // which is what the recording test exercises.
        s.makeConverter = std::move(converter);
        return s;
    }
    // Gives nullopt when start succeeds, so callers assert on the result before dereferencing it.
    // An exception of another type is not caught here and fails the test.
    std::optional<SystemAudioTap::Failure> failureOf(SystemAudioTap& tap) {
        Chunks chunks;
        try {
            tap.start(chunks.sink());
        } catch (const SystemAudioTap::Failure& f) {
            return f;
        }
        return std::nullopt;
    }
};

std::vector<float> sine(std::size_t frames, float amplitude = 0.5f) {
    std::vector<float> out(frames);
    // The phase moves 0.05 radians per frame, so one cycle takes about 126 frames, which at 48000
    // Hz is a tone near 382 Hz.
    for (std::size_t i = 0; i < frames; ++i) out[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
    return out;
}

// A conversion that answers from a script: true = a good buffer, false = a failure.
SystemAudioTap::ConverterFactory scripted(std::vector<bool> script) {
    // Script and position sit behind shared pointers because std::function copies its target. With
    // plain captures each copy would count from its own position, and the script would restart
    // whenever a copy was called.
    auto shared = std::make_shared<std::vector<bool>>(std::move(script));
    auto next = std::make_shared<std::size_t>(0);
    return [shared, next](SampleFormat) -> SystemAudioTap::Conversion {
        return [shared, next](const float*, std::size_t frames) -> std::optional<QByteArray> {
            // Once the script has run out, every further buffer converts well, so a test needs to
            // list entries only as far as its last failure.
            const bool good = *next < shared->size() ? (*shared)[*next] : true;
            ++*next;
            if (!good) return std::nullopt;
            // Imitates 48000 Hz to 16000 Hz in 16-bit samples: 480 frames give 160 output frames,
            // or 320 bytes. Dividing before multiplying keeps the byte count even.
            return QByteArray(static_cast<qsizetype>(frames / 3 * 2), '\x01');
        };
    };
}

}  // namespace

TEST(SystemAudioTap, RecordsTheDefaultOutputsMonitorAsOneChannelAndConvertsOnItsQueue) {
    Fixture f;
    // The clock stands at 5 seconds and the tap is given 2.0 as its offset, so the chunk below
    // must be stamped 5.0 - 2.0 = 3.0. The clock does not move during delivery, which makes the
    // exact value testable.
    f.clock.advance(5000);
    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 2.0, f.services());
    Chunks chunks;
    tap.start(chunks.sink());

    const auto stream = f.server.lastStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->options().sourceName, QStringLiteral("meet.monitor"));
    // The output is stereo, but the tap asks for one channel at the output's own rate, leaving the
    // rate change to its conversion.
    EXPECT_EQ(stream->format(), (SampleFormat{48000, 1}));
    EXPECT_FALSE(stream->options().monitorSinkInput.has_value());
    EXPECT_EQ(tap.monitorSourceName(), QStringLiteral("meet.monitor"));
    EXPECT_NE(tap.tapID(), 0u);
    EXPECT_NE(tap.aggregateID(), 0u);

    stream->deliver(sine(4800));
    ASSERT_TRUE(waitUntil([&] { return chunks.count() == 1; }));
    {
        std::lock_guard lock(chunks.mutex);
        const AudioChunk& chunk = chunks.list[0];
        EXPECT_EQ(chunk.track, sessions::Session::Track::them);
        // The size is in bytes: 4800 frames at 48000 Hz are 0.1 s, so 1600 frames or 3200 bytes at
        // 16000 Hz. The bound is loose because the resampling filter holds back part of the first
        // buffer.
        EXPECT_GT(chunk.pcm.size(), 1000);  // about 1600 frames once the filter has filled
        // An odd size would mean a 16-bit sample cut in half.
        EXPECT_EQ(chunk.pcm.size() % 2, 0);
        EXPECT_DOUBLE_EQ(chunk.timestamp, 3.0);
        EXPECT_NE(chunks.threads[0], QThread::currentThreadId());
    }
    EXPECT_EQ(tap.health().summary(),
              QStringLiteral("tap=valid aggregate=alive/running subtap=present 48000 Hz — no fault detected"));

    tap.cleanup();
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(tap.tapID(), 0u);
    EXPECT_EQ(
        tap.health().summary(),
        QStringLiteral("tap=INVALID aggregate=DEAD/STOPPED subtap=MISSING rate unreadable — tap object invalidated"));
}

TEST(SystemAudioTap, OneApplicationIsItsPlaybackStreamOnItsSinksMonitor) {
    Fixture f;
    // A different rate from the default output's, so the format check below also proves which
    // output was chosen.
    const auto other = f.server.addSink(QStringLiteral("headset"), QStringLiteral("Headset"), {44100, 2});
    ClientStreamInfo browser;
    browser.deviceIndex = f.meet;
    browser.applicationId = QStringLiteral("org.example.Browser");
    f.server.addSinkInput(browser);
    // Has the same binary as the playing stream, sits on the default output and is added first. A
    // tap that took the first match, or preferred the default output, would pick this one and
    // fail.
    ClientStreamInfo paused;
    paused.deviceIndex = f.meet;
    paused.processBinary = QStringLiteral("meetapp");
    paused.corked = true;
    f.server.addSinkInput(paused);
    ClientStreamInfo playing;
    playing.deviceIndex = other;
    playing.processBinary = QStringLiteral("meetapp");
    const auto playingIndex = f.server.addSinkInput(playing);

    // Matched by process binary as well as by application id; a playing stream wins.
    SystemAudioTap tap(SystemAudioTapTarget::process(QStringLiteral("meetapp")), 0, f.services());
    Chunks chunks;
    tap.start(chunks.sink());
    auto stream = f.server.lastStream();
    EXPECT_EQ(stream->options().sourceName, QStringLiteral("headset.monitor"));
    // Naming the sink input narrows the recording to that one stream instead of everything mixed
    // into the headset.
    EXPECT_EQ(stream->options().monitorSinkInput, playingIndex);
    EXPECT_EQ(stream->format(), (SampleFormat{44100, 1}));
    tap.cleanup();

    SystemAudioTap byId(SystemAudioTapTarget::process(QStringLiteral("org.example.Browser")), 0, f.services());
    byId.start(chunks.sink());
    EXPECT_EQ(f.server.lastStream()->options().sourceName, QStringLiteral("meet.monitor"));
    byId.cleanup();

    // Exact, case-sensitive match; nothing opened when there is none.
    const int attempts = f.server.openAttempts();
    SystemAudioTap missing(SystemAudioTapTarget::process(QStringLiteral("MeetApp")), 0, f.services());
    const auto failure = f.failureOf(missing);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::processNotFound);
    EXPECT_EQ(failure->description(), QStringLiteral("processNotFound"));
    EXPECT_EQ(f.server.openAttempts(), attempts);
}

// A server that lists the given sink inputs on no sink and corked for their
// first `unlinkedQueries` listings, as PipeWire's pulse server does until its
// session manager links a new stream.
class LinksLater final : public SoundServer {
public:
    // The set holds sink-input indices. The wrapped server is kept by reference, so it must
    // outlive this object.
    LinksLater(FakeSoundServer& server, std::set<std::uint32_t> pending, int unlinkedQueries)
        : server_(server),
          pending_(std::move(pending)),
          unlinkedQueries_(unlinkedQueries) {}
    int sinkInputQueries() const { return queries_; }

    bool isReachable() override { return server_.isReachable(); }
    MicrophoneAuthorization microphoneAuthorization() override { return server_.microphoneAuthorization(); }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override {
        server_.requestMicrophoneAccess(std::move(answer));
    }
    std::vector<SourceInfo> sources() override { return server_.sources(); }
    std::vector<SinkInfo> sinks() override { return server_.sinks(); }
    std::optional<ServerDefaults> defaults() override { return server_.defaults(); }
    std::vector<ClientStreamInfo> sourceOutputs() override { return server_.sourceOutputs(); }
    std::vector<ClientStreamInfo> sinkInputs() override {
        // The masking below edits this local list, so the wrapped server still holds the real sink
        // and corked state, and later listings show it unchanged.
        auto inputs = server_.sinkInputs();
        // The counter is compared before it is raised: with a limit of 2 the first and second
        // listings are masked and the third is real. It goes on counting afterwards, so
        // sinkInputQueries gives the total.
        if (queries_++ < unlinkedQueries_) {
            for (auto& input : inputs) {
                if (!pending_.count(input.index)) continue;
                input.deviceIndex = ClientStreamInfo::kNoDevice;
                input.corked = true;
            }
        }
        return inputs;
    }
    Subscription subscribe(FacilityMask mask, QObject* context, ChangeHub::Listener listener) override {
        return server_.subscribe(mask, context, std::move(listener));
    }
    std::unique_ptr<RecordStream> openRecordStream(const RecordStreamOptions& options,
                                                   RecordStream::DataCallback onData,
                                                   RecordStream::EventCallback onEvent) override {
        return server_.openRecordStream(options, std::move(onData), std::move(onEvent));
    }

private:
    FakeSoundServer& server_;
    std::set<std::uint32_t> pending_;
    int unlinkedQueries_;
    int queries_ = 0;
};

TEST(SystemAudioTap, AnApplicationsStreamNotYetOnASinkIsWaitedFor) {
    Fixture f;
    ClientStreamInfo opening;
    opening.deviceIndex = f.meet;
    opening.applicationId = QStringLiteral("org.example.Meeting");
    const auto openingIndex = f.server.addSinkInput(opening);
    ClientStreamInfo old;
    old.deviceIndex = f.meet;
    old.applicationId = QStringLiteral("org.example.Meeting");
    old.corked = true;
    f.server.addSinkInput(old);
    Chunks chunks;

    // Linked on the third listing: the tap records that stream, not the paused one.
    {
        // The old stream is on a sink throughout but corked. Settling for it at the first listing
        // would give one query and the wrong index, so the checks on 3 queries and openingIndex
        // show that the tap waited.
        LinksLater server(f.server, {openingIndex}, 2);
        auto services = f.services();
        services.server = &server;
        SystemAudioTap tap(SystemAudioTapTarget::process(QStringLiteral("org.example.Meeting")), 0, services);
        tap.start(chunks.sink());
        EXPECT_EQ(server.sinkInputQueries(), 3);
        EXPECT_EQ(f.server.lastStream()->options().sourceName, QStringLiteral("meet.monitor"));
        EXPECT_EQ(f.server.lastStream()->options().monitorSinkInput, openingIndex);
        tap.cleanup();
    }
    // Never linked, and nothing else of the application: it has no monitor, after a bounded wait.
    {
        FakeSoundServer alone;
        alone.addSink(QStringLiteral("meet"), QStringLiteral("Meeting speaker"));
        const auto index = alone.addSinkInput(opening);
        // The limit is far above the number of listings the tap makes before giving up. If the tap
        // polled past it, the stream would appear linked and start would succeed.
        LinksLater server(alone, {index}, 1000);
        SystemAudioTap::Services services;
        services.server = &server;
        SystemAudioTap tap(SystemAudioTapTarget::process(QStringLiteral("org.example.Meeting")), 0, services);
        try {
            tap.start(chunks.sink());
            ADD_FAILURE() << "started on a stream without a sink";
        } catch (const SystemAudioTap::Failure& failure) {
            EXPECT_EQ(failure.kind(), Kind::aggregateCreationFailed);
            EXPECT_TRUE(failure.description().endsWith(QStringLiteral("the application's output has no monitor")))
                << failure.description().toStdString();
        }
        // More than one listing proves that the tap retried before failing.
        EXPECT_GT(server.sinkInputQueries(), 1);
        EXPECT_EQ(alone.openAttempts(), 0);
    }
    // A stream already playing on a sink is taken at once.
    {
        // Three streams of the application now exist: one pending, one corked and this one
        // playing. The pending stream would stay unlinked for 1000 listings, so a single query
        // shows that a playing match ends the search without waiting for it.
        ClientStreamInfo playing = opening;
        const auto playingIndex = f.server.addSinkInput(playing);
        LinksLater server(f.server, {openingIndex}, 1000);
        auto services = f.services();
        services.server = &server;
        SystemAudioTap tap(SystemAudioTapTarget::process(QStringLiteral("org.example.Meeting")), 0, services);
        tap.start(chunks.sink());
        EXPECT_EQ(server.sinkInputQueries(), 1);
        EXPECT_EQ(f.server.lastStream()->options().monitorSinkInput, playingIndex);
        tap.cleanup();
    }
}

TEST(SystemAudioTap, FailuresNameTheirCase) {
    {
        FakeSoundServer server;  // no output at all
        SystemAudioTap::Services s;
        s.server = &server;
        SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 0, s);
        Chunks chunks;
        try {
            tap.start(chunks.sink());
            ADD_FAILURE() << "started without an output";
        } catch (const SystemAudioTap::Failure& e) {
            EXPECT_EQ(e.kind(), Kind::aggregateCreationFailed);
            EXPECT_EQ(e.description(), QStringLiteral("aggregateCreationFailed(1) — no default output with a monitor"));
        }
        // The same tap is started again after its failed start. There is still no output, so the
        // different kind shows that reachability is checked before the output is looked up.
        server.setReachable(false);
        try {
            tap.start(chunks.sink());
            ADD_FAILURE() << "started without a server";
        } catch (const SystemAudioTap::Failure& e) {
            EXPECT_EQ(e.kind(), Kind::tapCreationFailed);
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("tapCreationFailed(0) — ")));
        }
        // Neither start succeeded, so this checks that cleanup is harmless on a tap that never
        // ran, and again when repeated.
        tap.cleanup();
        tap.cleanup();
    }
    Fixture f;
    f.server.failOpens(1, AudioError::streamFailed);
    SystemAudioTap refused(SystemAudioTapTarget::systemWide(), 0, f.services());
    auto failure = f.failureOf(refused);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), QStringLiteral("tapCreationFailed(3) — The sound server refused the recording."));
    refused.cleanup();

    SystemAudioTap unconvertible(SystemAudioTapTarget::systemWide(), 0,
                                 f.services([](SampleFormat) { return SystemAudioTap::Conversion(); }));
    failure = f.failureOf(unconvertible);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), QStringLiteral("formatUnavailable"));
}

TEST(SystemAudioTap, OnlyTheFifthFailedConversionInARowIsReportedOnce) {
    Fixture f;
    // Four failures, a good buffer, four failures: nothing. Then five in a row: one report.
    std::vector<bool> script = {false, false, false, false, true,  false, false, false, false,
                                true,  false, false, false, false, false, false, false};
    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 0, f.services(scripted(script)));
    std::mutex mutex;
    QStringList reports;
    tap.onConversionBreakdown = [&](const QString& detail) {
        std::lock_guard lock(mutex);
        reports << detail;
    };
    Chunks chunks;
    tap.start(chunks.sink());
    const auto stream = f.server.lastStream();
    const auto monitor = f.server.sourceByName(QStringLiteral("meet.monitor"));
    for (std::size_t i = 0; i < 10; ++i) stream->deliver(sine(480));
    // The fifth and tenth buffers are the good ones. Buffers convert in order, so a second chunk
    // means all ten have been handled and an empty report list is final, not merely early.
    ASSERT_TRUE(waitUntil([&] { return chunks.count() == 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(reports.isEmpty());
    }
    // The monitor's format changed meanwhile: the report names both.
    f.server.setSourceFormat(monitor->index, {44100, 2});
    // Seven failures rather than five: the fifth triggers the report, and the sixth and seventh
    // prove that the same run does not report again.
    for (std::size_t i = 0; i < 7; ++i) stream->deliver(sine(480));
    tap.cleanup();
    // Read without the lock because cleanup has drained the queue, so no callback can still be
    // writing.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0],
              QStringLiteral("resample failed — tap format was 48000 Hz/2ch at start, is now 44100 Hz/2ch"));
}

TEST(SystemAudioTap, ABreakdownAfterTheMonitorIsGoneSaysSo) {
    Fixture f;
    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 0, f.services(scripted(std::vector<bool>(5, false))));
    QString report;
    tap.onConversionBreakdown = [&](const QString& detail) { report = detail; };
    Chunks chunks;
    tap.start(chunks.sink());
    const auto stream = f.server.lastStream();
    for (int i = 0; i < 4; ++i) stream->deliver(sine(480));
    // Removed after four failures, so the fifth is the one that makes the tap read the format
    // again and find the monitor gone. Earlier buffers may still be queued at this point, which
    // does no harm as they do not reach the threshold.
    f.server.removeSource(f.server.sourceByName(QStringLiteral("meet.monitor"))->index);
    stream->deliver(sine(480));
    tap.cleanup();
    EXPECT_EQ(report,
              QStringLiteral("resample failed — tap format was 48000 Hz/2ch at start; re-reading it now failed"));
}

TEST(SystemAudioTap, AStreamTheServerEndsIsReportedOnce) {
    Fixture f;
    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 0, f.services());
    std::atomic<int> failures{0};
    QString detail;
    tap.onStreamFailed = [&](const QString& d) {
        // The text is stored before the atomic counter is raised, so a thread that sees the new
        // count also sees the complete text.
        detail = d;
        ++failures;
    };
    Chunks chunks;
    tap.start(chunks.sink());
    const auto stream = f.server.lastStream();
    stream->raise(StreamEvent::failed);
    stream->raise(StreamEvent::failed);
    ASSERT_TRUE(waitUntil([&] { return failures.load() >= 1; }));
    tap.cleanup();
    // Checked after cleanup rather than straight after the wait, which stops at the first report
    // and could miss a second one still on its way.
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(detail, QStringLiteral("the sound server ended the recording of meet.monitor"));
}

TEST(SystemAudioTap, CleanupWaitsForQueuedConversionsAndNothingRunsAfterIt) {
    Fixture f({16000, 1});
    auto slow = [](SampleFormat) -> SystemAudioTap::Conversion {
        return [](const float*, std::size_t frames) -> std::optional<QByteArray> {
            // Ten buffers at 20 ms each need about 200 ms, far longer than delivering them takes,
            // so cleanup starts with most of the work still queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return QByteArray(static_cast<qsizetype>(frames * 2), '\x02');
        };
    };
    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), 0, f.services(slow));
    Chunks chunks;
    tap.start(chunks.sink());
    const auto stream = f.server.lastStream();
    for (int i = 0; i < 10; ++i) stream->deliver(std::vector<float>(160, 0.1f));
    tap.cleanup();
    // There is no wait before this check: all ten chunks must have reached the sink by the time
    // cleanup returns.
    EXPECT_EQ(chunks.count(), 10u);
    stream->deliver(std::vector<float>(160, 0.1f));
    // The condition is never true, so this simply lets the full 50 ms pass, giving a wrongly
    // queued conversion, which needs 20 ms, time to show up as an eleventh chunk.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(chunks.count(), 10u);
    tap.cleanup();
}
