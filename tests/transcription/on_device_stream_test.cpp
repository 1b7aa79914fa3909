// The stream's utterance logic over a scripted decoder: what it hears as
// speech is decided by the sample values the test feeds.
#include "transcription/OnDeviceSpeechStream.h"

#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace transcription;

namespace {

// Samples at or above kSpeech count as speech; a sample of kFail makes the
// decoder fail. Each utterance returns one word per second of speech fed.
constexpr float kSpeech = 0.5f;
// Both levels scale to whole 16-bit values, 0.5 to 16384 and -0.75 to -24576. The decoder tests
// for failure by equality, so a value that needed rounding could be missed.
constexpr float kFail = -0.75f;

// Shared between the test and the decoder, since the stream takes ownership of the decoder and the
// test could not reach it afterwards. The mutex guards the plain fields; delayMs is atomic because
// process() reads it before locking.
struct DecoderLog {
    std::mutex mutex;
    std::size_t samples = 0;
    std::vector<std::size_t> pieces;  // the size of every process() call
    int utterancesStarted = 0;
    std::atomic<int> delayMs{0};
};

// Stands in for the speech engine: speech is judged sample by sample, and words are made up from
// the amount of speech when the utterance ends. Its output carries the markers the stream has to
// strip, such as <s>, </s> and the "(2)" suffix.
class ScriptedDecoder final : public UtteranceDecoder {
public:
    explicit ScriptedDecoder(std::shared_ptr<DecoderLog> log) : log_(std::move(log)) {}
    bool start() override { return startUtterance(); }
    int process(const std::int16_t* samples, std::size_t count) override {
        // The delay comes before the lock, so the test can read the log while a slow piece is
        // pending.
        if (int ms = log_->delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::lock_guard g(log_->mutex);
        log_->pieces.push_back(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The piece is already in pieces at this point, but the failing sample and those after
            // it are not added to samples.
            if (samples[i] == static_cast<std::int16_t>(kFail * 32768)) return -1;
            const bool speech = samples[i] >= static_cast<std::int16_t>(kSpeech * 32768);
            if (speech) {
                // frame() is read before this sample is counted, so it gives the frame the sample
                // lies in: after 1 s of silence, 16000 / 160 = 100.
                if (!speechStart_) speechStart_ = frame();
                ++speechSamples_;
            }
            // The last sample of a piece decides, so the stream sees a change between speech and
            // silence only at the end of a piece.
            inSpeech_ = speech;
            ++log_->samples;
        }
        return static_cast<int>(count / 160);
    }
    bool inSpeech() override { return inSpeech_; }
    QString partialHypothesis() override { return QStringLiteral("<s> partial(2) [NOISE]"); }
    // Only whole seconds of speech yield words: 2.5 s is 40000 samples, and 40000 / 16000 gives 2.
    // speechStart_ is dereferenced only when n is above 0, which requires counted speech and
    // therefore a start that was set.
    std::optional<std::vector<DecodedWord>> endUtterance() override {
        std::vector<DecodedWord> words{{"<s>", 0, 0}};
        const int n = static_cast<int>(speechSamples_ / 16000);
        for (int i = 0; i < n; ++i)
            words.push_back(
                {QStringLiteral("word%1(2)").arg(i), *speechStart_ + i * 100, *speechStart_ + i * 100 + 99});
        words.push_back({"</s>", 0, 0});
        // Start and speech count begin anew with each utterance, but the sample count in the log
        // runs on, so frame numbers stay relative to the whole stream.
        speechStart_.reset();
        speechSamples_ = 0;
        return words;
    }
    bool startUtterance() override {
        std::lock_guard g(log_->mutex);
        ++log_->utterancesStarted;
        return true;
    }

private:
    int frame() const { return static_cast<int>(log_->samples / 160); }
    std::shared_ptr<DecoderLog> log_;
    bool inSpeech_ = false;
    std::optional<int> speechStart_;
    std::size_t speechSamples_ = 0;
};

// Collects what the stream reports. Callbacks may run while the test thread reads, so both sides
// take the mutex and snapshot() returns a copy.
struct Received {
    std::mutex mutex;
    std::vector<SpeechStreamResult> results;
    std::vector<std::optional<SpeechStreamError>> ends;

    std::vector<SpeechStreamResult> snapshot() {
        std::lock_guard g(mutex);
        return results;
    }
    std::size_t endCount() {
        std::lock_guard g(mutex);
        return ends.size();
    }
};

std::vector<float> samples(double seconds, float value) {
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000), value);
}

// The callbacks capture this rig. stream is declared last and so destroyed first, while got and
// log still exist.
struct StreamRig {
    std::shared_ptr<DecoderLog> log = std::make_shared<DecoderLog>();
    Received got;
    std::unique_ptr<OnDeviceSpeechStream> stream;

    explicit StreamRig(OnDeviceSpeechStream::Limits limits = {}) {
        stream = std::make_unique<OnDeviceSpeechStream>(
            std::make_unique<ScriptedDecoder>(log), "en-US",
            [this](const SpeechStreamResult& r) {
                std::lock_guard g(got.mutex);
                got.results.push_back(r);
            },
            [this](const std::optional<SpeechStreamError>& e) {
                std::lock_guard g(got.mutex);
                got.ends.push_back(e);
            },
            limits);
    }
};

}  // namespace

// Speech runs from 1.0 s to 3.5 s. Its two words cover frames 100 to 199 and 200 to 299; the last
// frame counts in full, so the segment ends at 3.0 s and not where the speech does.
TEST(OnDeviceSpeechStream, UtterancesEndAtTheSilenceEdgeWithStreamTimes) {
    StreamRig rig;
    rig.stream->append(samples(1.0, 0.0f));
    rig.stream->append({});  // ignored
    rig.stream->append(samples(2.5, kSpeech));
    rig.stream->append(samples(1.0, 0.0f));
    rig.stream->finish();
    rig.stream->append(samples(5.0, kSpeech));  // after finish: no effect

    const auto results = rig.got.snapshot();
    std::vector<SpeechStreamResult::Segment> segments;
    QStringList hypotheses;
    // A result may carry segments, a hypothesis or both, so they are gathered separately.
    for (const auto& r : results) {
        segments.insert(segments.end(), r.segments.begin(), r.segments.end());
        if (!r.hypothesis.isEmpty()) hypotheses << r.hypothesis;
    }
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "word0 word1");
    EXPECT_DOUBLE_EQ(segments[0].start, 1.0);
    EXPECT_DOUBLE_EQ(segments[0].end, 3.0);
    EXPECT_EQ(segments[0].speakerId, std::nullopt);
    EXPECT_EQ(hypotheses, QStringList{"partial"});  // one partial after 2 s of speech, tokens stripped
    ASSERT_EQ(rig.got.endCount(), 1u);
    EXPECT_EQ(rig.got.ends[0], std::nullopt);
    // 1.0 + 2.5 + 1.0 s reached the decoder; the 5 s appended after finish() did not.
    EXPECT_EQ(rig.log->samples, static_cast<std::size_t>(4.5 * 16000));
}

// With the limit lowered to 3 s, 7 s of speech give utterances from 0, 3 and 6 s. The start of
// exactly 3.0 s matters: 48000 samples are not a multiple of the 2048-sample piece, so the cut may
// not wait for a piece to fill up.
TEST(OnDeviceSpeechStream, ContinuousSpeechIsCutEveryThirtySeconds) {
    OnDeviceSpeechStream::Limits limits;
    limits.maxUtteranceSeconds = 3;
    // Longer than the audio, so no partial result falls due.
    limits.partialEverySeconds = 100;
    StreamRig rig(limits);
    rig.stream->append(samples(7.0, kSpeech));
    rig.stream->finish();
    std::vector<SpeechStreamResult::Segment> segments;
    for (const auto& r : rig.got.snapshot()) segments.insert(segments.end(), r.segments.begin(), r.segments.end());
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_DOUBLE_EQ(segments[0].start, 0.0);
    EXPECT_DOUBLE_EQ(segments[1].start, 3.0);
    EXPECT_DOUBLE_EQ(segments[2].start, 6.0);
    EXPECT_EQ(segments[2].text, "word0");
}

TEST(OnDeviceSpeechStream, ADecoderFailureEndsTheStreamWithAnError) {
    testsupport::LogLines log;
    StreamRig rig;
    auto bad = samples(0.5, 0.0f);
    bad[100] = kFail;
    rig.stream->append(bad);
    // The failure is reported from the worker, some time after append() has returned.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.got.endCount() == 1; }, 20000));
    ASSERT_TRUE(rig.got.ends[0].has_value());
    EXPECT_EQ(rig.got.ends[0]->description, "the decoder failed (-1)");
    EXPECT_EQ(log.count("STT", "stream results ended with error: the decoder failed (-1)"), 1);
    rig.stream->finish();  // already ended: returns at once
    EXPECT_EQ(rig.got.endCount(), 1u);
}

TEST(OnDeviceSpeechStream, FinishGivesUpAfterItsWaitAndCancelsAtTheNextPiece) {
    OnDeviceSpeechStream::Limits limits;
    limits.finishWaitSeconds = 0.2;
    StreamRig rig(limits);
    rig.log->delayMs = 50;  // 128 ms pieces take 50 ms: 10 s of audio would take 4 s
    rig.stream->append(samples(10.0, 0.0f));
    rig.stream->finish();
    // finish() returns after 0.2 s while a piece may still be decoding; the end report follows
    // once the worker notices the cancellation.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.got.endCount() == 1; }, 20000));
    EXPECT_EQ(rig.got.ends[0]->description, "cancelled");
    EXPECT_LT(rig.log->samples, static_cast<std::size_t>(10 * 16000));
}

TEST(OnDeviceSpeechStream, ABacklogOverTenSecondsIsLoggedOnce) {
    testsupport::LogLines log;
    StreamRig rig;
    rig.log->delayMs = 20;
    // 18 s of audio arrive much faster than they are decoded: 6 s take about 47 pieces of 20 ms,
    // nearly a second. The backlog is over 10 s at the second append and still is at the third,
    // which must not log again.
    for (int i = 0; i < 3; ++i) rig.stream->append(samples(6.0, 0.0f));
    EXPECT_EQ(log.countContaining("STT", "stream backlog:"), 1);
    rig.stream.reset();  // releasing stops the worker without an end report
    EXPECT_EQ(rig.got.endCount(), 0u);
}

// Where an utterance ends depends on the pieces the decoder is asked about, so
// live audio in whatever buffers must reach it as the same pieces as a whole file.
TEST(OnDeviceSpeechStream, TheDecoderGetsTheSamePiecesHoweverTheAudioArrives) {
    struct Case {
        const char* name;
        std::size_t chunk;  // samples per append
        int pauseMs;        // between appends, so the worker catches up
    };
    const std::size_t total = 3 * 16000 + 100;
    // 48100 samples make 23 pieces of 2048 and a last one of 996. The short piece may only appear
    // once finish() says that no more audio follows.
    std::vector<std::size_t> expected(total / 2048, 2048);
    expected.push_back(total % 2048);
    for (const Case& c : std::vector<Case>{{"one append", total, 0},
                                           {"capture buffers at 48 kHz", 1365, 2},
                                           {"10 ms buffers", 160, 0},
                                           {"large buffers", 5000, 1}}) {
        SCOPED_TRACE(c.name);
        StreamRig rig;
        const std::vector<float> audio = samples(double(total) / 16000, 0.0f);
        for (std::size_t at = 0; at < total; at += c.chunk) {
            rig.stream->append(
                {audio.begin() + std::ptrdiff_t(at), audio.begin() + std::ptrdiff_t(std::min(total, at + c.chunk))});
            if (c.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        }
        // finish() waits for the queued audio, so the list of pieces is complete when it is read.
        rig.stream->finish();
        std::lock_guard g(rig.log->mutex);
        EXPECT_EQ(rig.log->pieces, expected);
    }
}
