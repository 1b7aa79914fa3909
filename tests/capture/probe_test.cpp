// The system-audio probe over the in-memory sound server: its four outcomes,
// the threshold, the time limit and independence of two probes.
#include "capture/SystemAudioProbe.h"
#include "support/FakeSoundServer.h"
#include "support/StallingSoundServer.h"
#include "support/TestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace capture;
using namespace platform::audio;
using testsupport::waitUntil;
using Outcome = SystemAudioProbe::Outcome;

namespace {

// The server is held by shared_ptr because a probe takes its own share of its services. The
// reference is bound from that pointer, so shared has to stay declared before it.
struct Speaker {
    std::shared_ptr<FakeSoundServer> shared = std::make_shared<FakeSoundServer>();
    FakeSoundServer& server = *shared;
    Speaker() {
        server.addSink(QStringLiteral("meet"), QStringLiteral("Meeting speaker"), {16000, 1});
        server.setDefaultSink(QStringLiteral("meet"));
    }
};

void launch(SystemAudioProbe::Services services, std::optional<Outcome>& out) {
    // The lambda captures nothing on purpose: the closure dies at the end of this statement, while
    // the services are copied into the coroutine's frame and live as long as it runs. The result
    // is held by reference, so the caller's optional must outlive the probe. The returned task is
    // dropped and QCoro lets the coroutine carry on by itself.
    [](SystemAudioProbe::Services s, std::optional<Outcome>& result) -> QCoro::Task<> {
        result = co_await SystemAudioProbe::run(s);
    }(services, out);
}

// Probes a speaker that plays `samples` (raw 16-bit values) once the tap is open.
Outcome probeWhilePlaying(const std::vector<float>& samples) {
    Speaker speaker;
    auto clock = std::make_shared<core::VirtualClock>();
    std::optional<Outcome> outcome;
    launch({speaker.shared, clock}, outcome);
    EXPECT_TRUE(waitUntil([&] { return speaker.server.lastStream() != nullptr; }));
    if (auto stream = speaker.server.lastStream()) stream->deliver(samples);
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    // Without an outcome the wait above has already failed the test; the fallback only avoids
    // reading an empty optional.
    return outcome.value_or(Outcome::timedOut());
}

// Dividing by a power of two keeps the level exact as a float: 64 becomes 0.001953125. The default
// count is 100 ms at the speaker's 16000 Hz.
std::vector<float> level(float sample, std::size_t count = 1600) {
    return std::vector<float>(count, sample / 32768.0f);
}

}  // namespace

TEST(ProbeThreshold, OnlySamplesBeyondSixtyFourAreAudible) {
    auto pcm = [](std::vector<qint16> values) {
        QByteArray bytes(static_cast<qsizetype>(values.size() * 2), 0);
        for (std::size_t i = 0; i < values.size(); ++i) qToLittleEndian(values[i], bytes.data() + 2 * i);
        return bytes;
    };
    EXPECT_FALSE(SystemAudioProbe::audible(pcm({64, -64, 0, 64})));
    EXPECT_TRUE(SystemAudioProbe::audible(pcm({0, 65})));
    EXPECT_TRUE(SystemAudioProbe::audible(pcm({-65})));
    // The lowest 16-bit value has no positive counterpart, so a magnitude taken in 16 bits would
    // overflow and could pass for quiet.
    EXPECT_TRUE(SystemAudioProbe::audible(pcm({-32768})));
    QByteArray odd = pcm({3});
    // Counted as a sample of its own, 0x7f would be 127 and audible.
    odd.append('\x7f');  // a trailing byte is no sample
    EXPECT_FALSE(SystemAudioProbe::audible(odd));
}

TEST(Probe, AudioThatStaysAtTheThresholdOnlyOpens) {
    EXPECT_EQ(probeWhilePlaying(level(64)), Outcome::opened());
    EXPECT_EQ(probeWhilePlaying(level(-64)), Outcome::opened());
}

TEST(Probe, OneLouderSampleConfirms) {
    std::vector<float> samples = level(0);
    // One sample of 1600, at magnitude 65, is enough; an average over the buffer would miss it.
    samples[1234] = -65 / 32768.0f;
    EXPECT_EQ(probeWhilePlaying(samples), Outcome::confirmed());
}

TEST(Probe, ATapThatCannotOpenIsBlockedAtOnceAndTheTimeLimitChangesNothing) {
    Speaker speaker;
    speaker.server.failOpens(1);
    auto clock = std::make_shared<core::VirtualClock>();
    std::optional<Outcome> outcome;
    launch({speaker.shared, clock}, outcome);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome,
              Outcome::blocked(QStringLiteral("tapCreationFailed(3) — The sound server refused the recording.")));
    clock->advance(SystemAudioProbe::kTimeLimitMs);
    // The condition never holds, so this just runs the event loop for 20 ms, giving a late timeout
    // the chance to overwrite the outcome.
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(outcome->kind, Outcome::Kind::blocked);
}

TEST(Probe, AnAttemptThatHangsTimesOutAndItsLateAnswerIsDropped) {
    Speaker speaker;
    auto stalling = std::make_shared<StallingServer>(speaker.server);
    auto clock = std::make_shared<core::VirtualClock>();
    std::optional<Outcome> outcome;
    launch({stalling, clock}, outcome);
    clock->advance(SystemAudioProbe::kTimeLimitMs - 1);
    waitUntil([] { return false; }, 20);
    EXPECT_FALSE(outcome.has_value());
    clock->advance(1);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::timedOut());

    // The caller lets go of the server and the clock; the attempt still holds them.
    std::weak_ptr<StallingServer> server = stalling;
    std::weak_ptr<core::VirtualClock> timeSource = clock;
    // A raw pointer adds no share, so the expiry checks still count only the attempt's. It is
    // valid only while the attempt keeps the server alive.
    StallingServer* stalled = stalling.get();
    stalling.reset();
    clock.reset();
    EXPECT_FALSE(server.expired());
    EXPECT_FALSE(timeSource.expired());

    // The attempt goes on, listens and closes its tap; its answer is ignored.
    stalled->release();
    ASSERT_TRUE(waitUntil([&] { return speaker.server.lastStream() != nullptr; }));
    // At level 1000 this attempt would be confirmed if its answer still counted, which makes the
    // final timedOut check meaningful.
    speaker.server.lastStream()->deliver(level(1000));
    // Once it is over, the last share of the server and the clock goes with it.
    ASSERT_TRUE(waitUntil([&] { return server.expired() && timeSource.expired(); }));
    EXPECT_TRUE(speaker.server.lastStream()->isClosed());
    EXPECT_TRUE(speaker.server.sourceOutputs().empty());
    EXPECT_EQ(*outcome, Outcome::timedOut());
}

TEST(Probe, TwoProbesAreIndependent) {
    Speaker quiet, failing;
    failing.server.setReachable(false);
    // Both probes share one clock but have separate servers, so a failure on one server must not
    // affect the other's result.
    auto clock = std::make_shared<core::VirtualClock>();
    std::optional<Outcome> first, second;
    launch({quiet.shared, clock}, first);
    launch({failing.shared, clock}, second);
    ASSERT_TRUE(waitUntil([&] { return quiet.server.lastStream() != nullptr; }));
    quiet.server.lastStream()->deliver(level(0));
    ASSERT_TRUE(waitUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_EQ(*first, Outcome::opened());
    EXPECT_EQ(second->kind, Outcome::Kind::blocked);
    EXPECT_TRUE(second->message.startsWith(QStringLiteral("tapCreationFailed(0)")));
}
