// The diarizer of this computer: one shared load, failures, the bounds of
// what it diarizes, concurrent runs, the span conversion and the status label.
#include "SpeechFixtures.h"
#include "speakers/DiarizationSummary.h"
#include "speakers/DspDiarizationPipeline.h"
#include "speakers/OnDeviceDiarizer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

using namespace speakers;
using transcription::DiarizationStatus;
using Kind = DiarizationStatus::Kind;

namespace {

// Statuses as the worker threads report them.
class StatusLog {
public:
    // The callback keeps a pointer to this log, so the log has to exist for as long as the
    // callback can be called.
    OnDeviceDiarizer::StatusCallback callback() {
        return [this](const DiarizationStatus& s) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(s);
        };
    }
    // Returns a copy made under the lock, so a test can compare it while a worker thread is still
    // adding statuses.
    std::vector<DiarizationStatus> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    // Mutable so that the const statuses() can lock it.
    mutable std::mutex mutex_;
    std::vector<DiarizationStatus> statuses_;
};

DiarizationStatus status(Kind kind) { return DiarizationStatus::of(kind); }

// A pipeline that finds one speaker over the whole input, or fails.
class ScriptedPipeline : public DiarizationPipeline {
public:
    // With `fail` set, construction still succeeds and only run() throws, which separates a failed
    // run from a failed load.
    explicit ScriptedPipeline(bool fail = false) : fail_(fail) {}
    // The span's length is the sample count over 16000: the 64000 zero bytes used below are 32000
    // samples, so one span of speaker A from 0 to 2 s.
    DiarizationResult run(std::span<const float> samples) const override {
        if (fail_) throw Failure("the pipeline broke");
        return {1, {RttmLine{0, static_cast<float>(samples.size()) / 16000.0f, QStringLiteral("A")}}};
    }

private:
    bool fail_;
};

// Gives every awaited call here the same limit and hands back its result, which the tests compare
// directly with std::nullopt or a list of spans.
template <class Task>
auto run(Task&& task) {
    return testsupport::runTask(std::forward<Task>(task), 120000);
}

}  // namespace

// Checks one line at a time: rounding to milliseconds, letters to numbers, and which lines are
// dropped.
TEST(OnDeviceDiarizer, SpanConversion) {
    struct Case {
        RttmLine line;
        std::optional<Span> span;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A line holds start and duration, a span start and end. 0.0625 s is 62.5 ms and rounds up to
    // 63; the end, 1062.5 ms, becomes 1063. A single capital letter gives its place in the
    // alphabet from 0 (Z is 25); any other label here gives -1 but keeps its times. A time that is
    // not finite, or too large for 64-bit milliseconds, drops the whole line.
    const std::vector<Case> cases{
        {{0.0625f, 1.0f, QStringLiteral("A")}, Span{63, 1063, 0}},
        {{2.0f, 0.5f, QStringLiteral("Z")}, Span{2000, 2500, 25}},
        {{1.0f, 0.0f, QStringLiteral("B")}, Span{1000, 1000, 1}},
        {{1.0f, 1.0f, QStringLiteral("AA")}, Span{1000, 2000, -1}},
        {{1.0f, 1.0f, QStringLiteral("a")}, Span{1000, 2000, -1}},
        {{1.0f, 1.0f, QStringLiteral("1")}, Span{1000, 2000, -1}},
        {{1.0f, 1.0f, QStringLiteral("SPEAKER_00")}, Span{1000, 2000, -1}},
        {{1.0f, 1.0f, QString()}, Span{1000, 2000, -1}},
        {{std::nanf(""), 1.0f, QStringLiteral("A")}, std::nullopt},
        {{1.0f, inf, QStringLiteral("A")}, std::nullopt},
        {{1e30f, 1.0f, QStringLiteral("A")}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<Span> spans = OnDeviceDiarizer::spans({1, {c.line}});
        // An empty list is turned into nullopt, so dropped and kept lines go through the same
        // comparison.
        EXPECT_EQ(spans.empty() ? std::nullopt : std::optional<Span>(spans.front()), c.span)
            << c.line.startSeconds << " " << c.line.speaker.toStdString();
    }
    // Order is kept; nothing is merged or sorted.
    const DiarizationResult result{2, {{3, 1, "B"}, {0, 4, "A"}, {0, 4, "A"}}};
    // The second number is a duration: 3 s plus 1 s ends at 4000. The repeated A line must come
    // out twice.
    EXPECT_EQ(OnDeviceDiarizer::spans(result), (std::vector<Span>{{3000, 4000, 1}, {0, 4000, 0}, {0, 4000, 0}}));
}

TEST(DiarizationSummary, Labels) {
    struct Case {
        DiarizationStatus status;
        int speakers;
        std::optional<QString> label;
    };
    // Only idle and ready use the speaker count. With a positive count both show the number of
    // voices, singular for 1; without one, idle has no label and ready says "On", and -1 counts as
    // none. The other kinds ignore the count, and a failure's reason does not appear in its label.
    const std::vector<Case> cases{
        {status(Kind::idle), 0, std::nullopt},
        {status(Kind::idle), 1, QStringLiteral("1 voice")},
        {status(Kind::idle), 3, QStringLiteral("3 voices")},
        {status(Kind::ready), -1, QStringLiteral("On")},
        {status(Kind::ready), 0, QStringLiteral("On")},
        {status(Kind::ready), 2, QStringLiteral("2 voices")},
        {status(Kind::loading), 4, QStringLiteral("Preparing\u2026")},
        {status(Kind::afterMeeting), 0, QStringLiteral("When this meeting ends")},
        {status(Kind::readyNextSession), 2, QStringLiteral("On from your next meeting")},
        {status(Kind::unsupported), 1, QStringLiteral("Not supported on this computer")},
        {DiarizationStatus::failed(QStringLiteral("x")), 5, QStringLiteral("Failed")},
        {DiarizationStatus::failed(QString()), 0, QStringLiteral("Failed")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiarizationSummary::label(c.status, c.speakers), c.label) << int(c.status.kind) << " " << c.speakers;
}

TEST(OnDeviceDiarizer, LoadsOnceForConcurrentCallers) {
    std::atomic<int> builds{0};
    // Starts with no permits, so the factory blocks until the test releases it.
    QSemaphore release;
    OnDeviceDiarizer diarizer([&] {
        ++builds;
        release.acquire();  // hold the load until both callers wait for it
        return std::make_shared<const ScriptedPipeline>();
    });
    StatusLog statuses;
    diarizer.setOnStatus(statuses.callback());
    testsupport::LogLines log;
    const QByteArray pcm(64000, '\0');
    // Two levels of optional: the outer one is set when the coroutine finishes, the inner one is
    // the diarizer's own answer, which may be nullopt. Waiting on the outer level ends the wait
    // even if diarizing fails.
    std::optional<PostHocDiarizer::Spans> first, second;
    // The lambdas are named locals because a coroutine lambda reaches its captures through the
    // lambda object, which must outlive the suspended coroutine.
    auto a = [&]() -> QCoro::Task<> { first = co_await diarizer.diarize(pcm); };
    auto b = [&]() -> QCoro::Task<> { second = co_await diarizer.diarize(pcm); };
    // A QCoro task starts running when called, so both calls are under way before the load is
    // released. Were the factory run inside a(), its acquire() would block here for good.
    a();
    b();
    release.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return first && second; }, 60000));
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(*first, (std::vector<Span>{{0, 2000, 0}}));
    EXPECT_EQ(*second, *first);
    // Both callers share one load, so its statuses are reported once, not once per caller.
    EXPECT_EQ(statuses.statuses(), (std::vector{status(Kind::loading), status(Kind::afterMeeting)}));
    EXPECT_EQ(log.count(QStringLiteral("Diarize"), QStringLiteral("loading diarizer (built in)")), 1);
    EXPECT_EQ(log.countContaining(QStringLiteral("Diarize"), QStringLiteral("diarizer loaded in ")), 1);
    EXPECT_EQ(log.countContaining(QStringLiteral("Diarize"), QStringLiteral("2s of audio → 1 speaker(s), 1 spans, ")),
              2);
    // Later calls use the kept pipeline.
    EXPECT_TRUE(run(diarizer.diarize(pcm)).has_value());
    EXPECT_EQ(builds.load(), 1);
}

TEST(OnDeviceDiarizer, FailedLoadIsRetriedOnNextUse) {
    std::atomic<int> builds{0};
    // The return type is spelled out because the two returns, nullptr and a shared_ptr to
    // ScriptedPipeline, would deduce different types.
    OnDeviceDiarizer diarizer([&]() -> std::shared_ptr<const DiarizationPipeline> {
        if (++builds == 1) return nullptr;  // a null plan
        return std::make_shared<const ScriptedPipeline>();
    });
    StatusLog statuses;
    diarizer.setOnStatus(statuses.callback());
    testsupport::LogLines log;
    const QByteArray pcm(64000, '\0');

    // A null pipeline counts as a failed load: the caller gets nullopt, and the failure is not
    // kept, so the next call runs the factory again.
    EXPECT_EQ(run(diarizer.diarize(pcm)), std::nullopt);
    EXPECT_TRUE(diarizer.lastLoadFailed());
    EXPECT_EQ(log.count(QStringLiteral("Diarize"), QStringLiteral("diarizer load failed: no pipeline was built")), 1);
    EXPECT_TRUE(run(diarizer.diarize(pcm)).has_value());
    EXPECT_FALSE(diarizer.lastLoadFailed());
    EXPECT_EQ(builds.load(), 2);
    // The retry reports loading again, and its success replaces the failed status.
    EXPECT_EQ(statuses.statuses(),
              (std::vector{status(Kind::loading), DiarizationStatus::failed(QStringLiteral("no pipeline was built")),
                           status(Kind::loading), status(Kind::afterMeeting)}));
}

TEST(OnDeviceDiarizer, ThrowingFactoryAndFailingRun) {
    OnDeviceDiarizer throwing([]() -> std::shared_ptr<const DiarizationPipeline> {
        throw LogMelFrontEnd::Error("FFTW made no plan for the front-end's FFT");
    });
    StatusLog loadStatuses;
    throwing.setOnStatus(loadStatuses.callback());
    testsupport::LogLines log;
    EXPECT_EQ(run(throwing.diarize(QByteArray(64000, '\0'))), std::nullopt);
    // The text of the factory's exception becomes the failure's message unchanged.
    EXPECT_EQ(loadStatuses.statuses().back(),
              DiarizationStatus::failed(QStringLiteral("FFTW made no plan for the front-end's FFT")));

    OnDeviceDiarizer failing([] { return std::make_shared<const ScriptedPipeline>(true); });
    StatusLog runStatuses;
    failing.setOnStatus(runStatuses.callback());
    // Here the load succeeds and run() throws; the caller gets the same nullopt, with the
    // pipeline's message in the status.
    EXPECT_EQ(run(failing.diarize(QByteArray(64000, '\0'))), std::nullopt);
    EXPECT_EQ(runStatuses.statuses().back(), DiarizationStatus::failed(QStringLiteral("the pipeline broke")));
    EXPECT_EQ(log.count(QStringLiteral("Diarize"), QStringLiteral("failed: the pipeline broke")), 1);
    // The pipeline stays loaded after a failed run.
    EXPECT_EQ(run(failing.diarize(QByteArray(64000, '\0'))), std::nullopt);
    // One load by `throwing` and one by `failing`. A reload after the failed run would make it
    // three.
    EXPECT_EQ(log.count(QStringLiteral("Diarize"), QStringLiteral("loading diarizer (built in)")), 2);
}

TEST(OnDeviceDiarizer, OneSecondOrLessIsNotDiarized) {
    OnDeviceDiarizer diarizer;
    StatusLog statuses;
    diarizer.setOnStatus(statuses.callback());
    // 16 000 samples (and an odd byte) give nothing; 16 001 run, and digital
    // silence is an empty list.
    EXPECT_EQ(run(diarizer.diarize(QByteArray(32001, '\0'))), std::nullopt);
    // nullopt means that nothing was diarized, an empty list that it was and no one spoke. 32002
    // bytes are 16001 samples, one more than the limit.
    EXPECT_EQ(run(diarizer.diarize(QByteArray(32002, '\0'))), std::vector<Span>{});
    EXPECT_EQ(run(diarizer.diarize(QByteArray(32000 * 30, '\0'))), std::vector<Span>{});
    // Three calls lead to a single load, and neither the short input nor the silence reports a
    // failure.
    EXPECT_EQ(statuses.statuses(), (std::vector{status(Kind::loading), status(Kind::afterMeeting)}));
}

TEST(OnDeviceDiarizer, UnreadableFile) {
    OnDeviceDiarizer diarizer;
    StatusLog statuses;
    diarizer.setOnStatus(statuses.callback());
    testsupport::LogLines log;
    EXPECT_EQ(run(diarizer.diarizeFile(QStringLiteral("/nonexistent/them.pcm"))), std::nullopt);
    EXPECT_EQ(log.count(QStringLiteral("Diarize"), QStringLiteral("could not read the retained audio")), 1);
    // A file that cannot be read is logged but leaves the status alone: not even loading is
    // reported.
    EXPECT_TRUE(statuses.statuses().empty());
}

TEST(OnDeviceDiarizer, ConcurrentRunsGiveIdenticalResults) {
    const speakerfixtures::Recording recording = speakerfixtures::alternating({0, 1, 2});
    OnDeviceDiarizer diarizer;
    // Starts the load without waiting for it, so the two runs below may find it still going on or
    // already done.
    diarizer.prewarm();
    std::optional<PostHocDiarizer::Spans> fromFile, fromBytes;
    auto a = [&]() -> QCoro::Task<> { fromFile = co_await diarizer.diarizeFile(recording.path); };
    auto b = [&]() -> QCoro::Task<> {
        fromBytes = co_await diarizer.diarize(speakerfixtures::readAll(recording.path));
    };
    a();
    b();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fromFile && fromBytes; }, 120000));
    ASSERT_TRUE(fromFile->has_value());
    // Without this check two empty results would pass as identical.
    EXPECT_FALSE((*fromFile)->empty());
    EXPECT_EQ(*fromFile, *fromBytes);
}
