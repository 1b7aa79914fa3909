// Voice vectors and their stored form, the mask and window rules, and the
// per-speaker averaging over windows, with a scripted model.
#include "speakers/PCMFileVoiceAudio.h"
#include "speakers/VoiceEmbedder.h"
#include "speakers/VoiceEmbedding.h"
#include "speakers/VoiceMath.h"
#include "speakers/VoiceVector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <functional>
#include <limits>

using namespace speakers;

namespace {

// Counts frames set to exactly 1.0f. A partial weight such as 0.5 would not count, so the expected
// numbers also hold the masks to full marks.
int activeFrames(const VoiceEmbedding::Mask& mask) {
    int n = 0;
    for (float f : mask.frames) n += f == 1.0f ? 1 : 0;
    return n;
}

// Frames [first, last] set, as the masks mark them.
std::vector<int> setFrames(const VoiceEmbedding::Mask& mask) {
    // Indices come out in ascending order, so front() and back() are the first and last covered
    // frame.
    std::vector<int> out;
    for (std::size_t i = 0; i < mask.frames.size(); ++i)
        if (mask.frames[i] == 1.0f) out.push_back(static_cast<int>(i));
    return out;
}

// Audio of a given length whose windows are counted; reads give `seconds` of
// a constant, or nothing.
class ScriptedAudio : public VoiceAudioSource {
public:
    // Drives the list of windows and is independent of what samples() hands out, so a test can
    // claim 95 s yet deliver 10 s per read.
    double total = 0;
    double readableSeconds = 30;  // of each read
    bool answers = true;
    // Start times in call order. It is mutable because samples() is const in the interface.
    mutable std::vector<double> reads;

    double totalSeconds() const override { return total; }
    std::optional<std::vector<float>> samples(double start, double) const override {
        // Recorded before the refusal below, so a read that yields nothing still shows up here.
        reads.push_back(start);
        if (!answers) return std::nullopt;
        // The requested duration is ignored. The default of 30 s gives 480000 samples at 16000 per
        // second, and a smaller readableSeconds imitates a short read.
        return std::vector<float>(static_cast<std::size_t>(readableSeconds * 16000), 0.25f);
    }
};

// Gives each mask the vector the script names for (window, speaker); records what it was given.
class ScriptedModel : public VoiceEmbeddingModel {
public:
    // The default is already a unit vector, so tests that care about seconds or call counts need
    // not script it.
    std::function<std::vector<float>(int window, std::size_t mask)> answer = [](int, std::size_t) {
        return std::vector<float>{1, 0};
    };
    // Runs inside embed(), which lets a test throw or request a stop in the middle of a run.
    std::function<void(int window)> onWindow;
    std::vector<std::size_t> windowSizes;
    std::vector<std::size_t> maskCounts;
    std::vector<float> lastSample;

    std::vector<std::vector<float>> embed(std::span<const float> window,
                                          const std::vector<std::vector<float>>& masks) override {
        // Taken before the push, so the first call is window 0. This counts model calls, not
        // positions in the audio: a skipped window does not advance it.
        const int index = static_cast<int>(windowSizes.size());
        windowSizes.push_back(window.size());
        maskCounts.push_back(masks.size());
        // Keeps the final two samples, enough to tell padding (0) from ScriptedAudio's constant
        // 0.25. It copies them because the span only borrows the caller's buffer, and it needs a
        // window of at least two samples.
        lastSample.assign(window.end() - 2, window.end());
        // Called after the sizes are recorded, so a call that throws here still counts in
        // windowSizes.
        if (onWindow) onWindow(index);
        std::vector<std::vector<float>> out;
        // One vector per mask, in mask order, which is how the caller can match results to
        // speakers.
        for (std::size_t i = 0; i < masks.size(); ++i) out.push_back(answer(index, i));
        return out;
    }
};

}  // namespace

// ---- VoiceMath --------------------------------------------------------------------

TEST(VoiceMath, Normalized) {
    // An empty `out` means the input has no usable direction and normalized() must refuse it.
    struct Case {
        std::vector<float> in;
        std::optional<std::vector<float>> out;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Zero, nearly zero (1e-7) and non-finite inputs are refused. {3e30, 4e30} has finite parts,
    // but their squares, around 1e61, are far beyond the float maximum of about 3.4e38. {3, 4} has
    // length 5 and gives {0.6, 0.8}.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{0, 0}, std::nullopt},
        {{1e-7f, 0}, std::nullopt},
        {{inf, 1}, std::nullopt},
        {{nan, 1}, std::nullopt},
        {{3e30f, 4e30f}, std::nullopt},  // the length overflows
        {{3, 4}, std::vector<float>{0.6f, 0.8f}},
        {{-2}, std::vector<float>{-1}},
    };
    for (const Case& c : cases) {
        const auto got = VoiceMath::normalized(c.in);
        // Must be an ASSERT: it leaves the test on a mismatch, so c.out is not dereferenced below
        // while empty.
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in.size();
        if (got) {
            for (std::size_t i = 0; i < got->size(); ++i) EXPECT_FLOAT_EQ((*got)[i], (*c.out)[i]);
        }
    }
}

TEST(VoiceMath, Cosine) {
    // Unequal lengths, empty vectors and a zero vector have no defined angle. They give exactly 0
    // instead of a NaN or an error, hence EXPECT_EQ here and a tolerance below.
    EXPECT_EQ(VoiceMath::cosine(std::vector<float>{1, 2}, std::vector<float>{1, 2, 3}), 0);
    EXPECT_EQ(VoiceMath::cosine(std::vector<float>{}, std::vector<float>{}), 0);
    EXPECT_EQ(VoiceMath::cosine(std::vector<float>{0, 0}, std::vector<float>{1, 2}), 0);
    EXPECT_NEAR(VoiceMath::cosine(std::vector<float>{0.3f, -1.7f, 2}, std::vector<float>{0.3f, -1.7f, 2}), 1, 1e-6);
    EXPECT_NEAR(VoiceMath::cosine(std::vector<float>{1, 0}, std::vector<float>{0, 5}), 0, 1e-12);
    // Length does not matter, only direction: -4 / (√2 · √8) = -1.
    EXPECT_NEAR(VoiceMath::cosine(std::vector<float>{1, 1}, std::vector<float>{-2, -2}), -1, 1e-6);
}

// ---- VoiceVector's stored form --------------------------------------------------------

TEST(VoiceVector, WritesSecondsAndBase64OfLittleEndianFloats) {
    const VoiceVector voice{{1.0f, 2.0f}, 2.5};
    // 1.0f is 0x3F800000, stored low byte first as 00 00 80 3F, and 2.0f is 00 00 00 40. Those
    // eight bytes encode to twelve characters with one pad. This pins the stored text itself,
    // since a round trip alone would also pass if both directions changed together.
    EXPECT_EQ(core::json::dumpCompact(voice.toJson()), R"({"seconds":2.5,"vector":"AACAPwAAAEA="})");
    EXPECT_EQ(VoiceVector::fromJson(voice.toJson()), voice);
    const VoiceVector odd{{-0.0f, 1e-30f, 3.4e38f, 0.123456789f}, 20};
    // Goes through text as well as the Json object, with values that a decimal form could easily
    // round: a tiny one, one near the float maximum and one with many digits.
    EXPECT_EQ(VoiceVector::fromJson(core::json::parse(core::json::dumpCompact(odd.toJson()))), odd);
}

TEST(VoiceVector, TextThatIsNotStrictBase64OfFloatsReadsAsAnEmptyVector) {
    // Unpadded, a line break, 6 bytes, the URL alphabet, white space, a stray pad.
    for (const char* text : {"abc", "AACA\nPwAA", "AACAPwAAAEA", "AAAAAAAA", "AACAPwAAAE-_", " AACAPw==", "AACAPw=A"}) {
        const core::Json json = {{"seconds", 7.5}, {"vector", text}};
        const VoiceVector voice = VoiceVector::fromJson(json);
        EXPECT_TRUE(voice.vector.empty()) << text;
        // A bad vector does not discard the rest of the record: the seconds are still read.
        EXPECT_EQ(voice.seconds, 7.5) << text;
    }
    EXPECT_EQ(VoiceVector::fromJson(core::Json{{"seconds", 1}, {"vector", ""}}).vector.size(), 0u);
    EXPECT_EQ(VoiceVector::fromJson(core::Json{{"seconds", 1}, {"vector", "AACAPw=="}}).vector,
              std::vector<float>{1.0f});
}

TEST(VoiceVector, BothKeysAreRequiredAndTyped) {
    // A missing key or a wrong JSON type throws, unlike a string with bad content, which reads as
    // an empty vector. A number in quotes is not converted.
    for (const char* json : {R"({"seconds":1})", R"({"vector":"AACAPw=="})", R"({"seconds":"1","vector":"AACAPw=="})",
                             R"({"seconds":1,"vector":[1.0]})", R"({"seconds":null,"vector":"AACAPw=="})"})
        EXPECT_THROW(VoiceVector::fromJson(core::json::parse(std::string_view(json))), core::JsonDecodeError) << json;
}

// ---- windows and masks ------------------------------------------------------------------

TEST(VoiceEmbedding, WindowStarts) {
    const double inf = std::numeric_limits<double>::infinity();
    // Starts are the multiples of 30 strictly below the total: 90 s gives no window at 90, while
    // 30.5 s gives a second window for the last half second. Zero, negative, infinite and NaN
    // totals give none, so an endless or undefined length cannot produce a runaway list.
    const std::vector<std::pair<double, std::vector<double>>> cases{
        {30.0, {0}}, {30.5, {0, 30}}, {61, {0, 30, 60}}, {90, {0, 30, 60}},  {0.1, {0}},
        {0, {}},     {-5, {}},        {inf, {}},         {std::nan(""), {}},
    };
    for (const auto& [total, starts] : cases) EXPECT_EQ(VoiceEmbedding::windowStarts(total), starts) << total;
}

TEST(VoiceEmbedding, FrameBoundariesRoundToTheNearestFrameAndHalvesDown) {
    // offset ms → the first frame not covered by a span ending there
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {0, 0},        {8, 0},        {9, 1},  {-8, 0},     {-9, -1},    {15000, 883},
        {25000, 1472}, {30000, 1767}, {17, 1}, {1994, 117}, {2003, 118}, {-1000000000, -58900},
    };
    for (const auto& [offset, frame] : cases) EXPECT_EQ(VoiceEmbedding::frameBoundary(offset), frame) << offset;
}

TEST(VoiceEmbedding, MaskFramesFollowTheSpans) {
    struct Case {
        const char* name;
        std::vector<Span> spans;
        // Start of the window in seconds, whereas the spans are in milliseconds from the start of
        // the audio.
        double window;
        std::vector<std::pair<std::int64_t, int>> speakersAndFrames;  // in mask order
    };
    // A span covers the frames from the boundary of its start up to, not including, the boundary
    // of its end, so touching spans share no frame. In the overlap case speaker 0 covers 0–588 and
    // speaker 1 covers 294–882. The shared 294–588 drop out, leaving 294 each. The smallest mask
    // lies between 117 frames (1.986 s) and 118 (2.003 s).
    const std::vector<Case> cases{
        {"8 ms covers no frame, 9 ms covers frame 0", {{0, 8, 1}, {0, 9, 2}, {9, 2100, 2}}, 0, {{2, 124}}},
        {"117 clean frames are too few", {{0, 1994, 0}}, 0, {}},
        {"118 clean frames make a mask", {{0, 2003, 0}}, 0, {{0, 118}}},
        {"halves at 15 s and 25 s split exactly",
         {{0, 15000, 0}, {15000, 25000, 1}, {25000, 30000, 2}},
         0,
         {{0, 883}, {1, 589}, {2, 295}}},
        {"overlapping frames count for neither", {{0, 10000, 0}, {5000, 15000, 1}}, 0, {{0, 294}, {1, 294}}},
        {"frames of speaker -1 count for nobody", {{0, 10000, 0}, {0, 5000, -1}}, 0, {{0, 295}}},
        {"only speaker -1", {{0, 10000, -1}}, 0, {}},
        {"spans outside the window are ignored", {{0, 30000, 0}, {60000, 61000, 1}}, 30, {}},
        {"a span reaching into the window", {{25000, 35000, 0}}, 30, {{0, 294}}},
        {"a span over the whole window", {{-100000, 100000, 3}}, 30, {{3, 1767}}},
        {"more speech first, ties by the smaller number",
         {{0, 3000, 5}, {4000, 7000, 2}, {8000, 15000, 9}, {20000, 23000, 1}},
         0,
         {{9, 412}, {1, 177}, {5, 177}, {2, 176}}},
    };
    for (const Case& c : cases) {
        const auto masks = VoiceEmbedding::masks(c.spans, c.window);
        ASSERT_EQ(masks.size(), c.speakersAndFrames.size()) << c.name;
        for (std::size_t i = 0; i < masks.size(); ++i) {
            EXPECT_EQ(masks[i].speakerId, c.speakersAndFrames[i].first) << c.name;
            EXPECT_EQ(activeFrames(masks[i]), c.speakersAndFrames[i].second) << c.name;
            EXPECT_EQ(masks[i].frames.size(), 1767u);
            // Seconds are derived from the frames kept, not from the span lengths: 118 frames give
            // 118 · 30 / 1767 ≈ 2.003 s.
            EXPECT_DOUBLE_EQ(masks[i].activeSeconds, c.speakersAndFrames[i].second * 30.0 / 1767.0) << c.name;
        }
    }
    // Where the split at 15 s falls.
    const auto halves = VoiceEmbedding::masks({{0, 15000, 0}, {15000, 30000, 1}}, 0);
    ASSERT_EQ(halves.size(), 2u);
    // The half at 15 s goes down, so the later speaker gets the extra frame and is sorted first,
    // although speaker 0 talks first.
    EXPECT_EQ(halves[0].speakerId, 1);  // 884 frames against 883
    EXPECT_EQ(setFrames(halves[1]).back(), 882);
    EXPECT_EQ(setFrames(halves[0]).front(), 883);
}

TEST(VoiceEmbedding, AtMost64MasksMostSpeechFirst) {
    // 70 speakers, each alone for 2–3 s of its own minute-long stretch, seen
    // through a window that holds all of them would need 140 s; give each a
    // window-wide span instead, so every frame is shared except each
    // speaker's private stretch beyond 30 s — so use many windows' worth of
    // speakers by letting the masks function see them one window at a time.
    std::vector<Span> spans;
    // Each span alone would cover 118 frames, enough for a mask, but all 70 claim the same ones,
    // so no frame is clean.
    for (int s = 0; s < 70; ++s) spans.push_back({0, 2003, s});  // all talk at once: nobody is alone
    EXPECT_TRUE(VoiceEmbedding::masks(spans, 0).empty());

    // 14 speakers alone for 118..131 frames each fill one window; ties by number.
    spans.clear();
    std::int64_t at = 0;
    // Seven spans of 2003 ms and seven of 2100 ms add up to 28721 ms, which fits in one window of
    // 30000 ms. Ids fall from 20 to 7 as time goes on, so tied speakers arrive in the opposite
    // order to the one expected, and keeping the input order would fail.
    for (int s = 0; s < 14; ++s) {
        const std::int64_t length = s % 2 ? 2100 : 2003;
        spans.push_back({at, at + length, 20 - s});
        at += length;
    }
    const auto masks = VoiceEmbedding::masks(spans, 0);
    ASSERT_EQ(masks.size(), 14u);
    for (std::size_t i = 1; i < masks.size(); ++i) {
        EXPECT_GE(masks[i - 1].activeSeconds, masks[i].activeSeconds);
        // Exact comparison of doubles works here because equal frame counts go through the same
        // arithmetic.
        if (masks[i - 1].activeSeconds == masks[i].activeSeconds) {
            EXPECT_LT(masks[i - 1].speakerId, masks[i].speakerId);
        }
    }
}

TEST(VoiceEmbedding, AccumulatorWeightsBySecondsAndIgnoresOtherLengths) {
    VoiceEmbedding::Accumulator acc;
    acc.add(std::vector<float>{1, 0}, 10);
    acc.add(std::vector<float>{0, 1}, 20);
    acc.add(std::vector<float>{1, 1, 1}, 50);  // another length: nothing changes
    // Each vector is scaled by its seconds before it is added: {1, 0} · 10 + {0, 1} · 20. The
    // rejected vector must not add its 50 s either, or the weights would no longer match the sum.
    EXPECT_EQ(acc.sum, (std::vector<float>{10, 20}));
    EXPECT_EQ(acc.seconds, 30);

    VoiceEmbedding::Accumulator empty;
    // The first add fixes the length, even when that length is 0, and its seconds count.
    empty.add(std::vector<float>{}, 5);
    EXPECT_TRUE(empty.sum.empty());
    EXPECT_EQ(empty.seconds, 5);
}

// ---- averaging over windows ------------------------------------------------------------

TEST(VoiceEmbedder, AveragesEachSpeakersWindowsWeightedByCleanSpeech) {
    auto model = std::make_shared<ScriptedModel>();
    // Lengths 2 and 3 differ on purpose. Each vector is brought to unit length before weighting,
    // so the sum is {10, 20} and normalises to {1, 2} / √5. Weighting the raw vectors would give
    // {20, 60} and a different direction.
    model->answer = [](int window, std::size_t) {
        return window == 0 ? std::vector<float>{2, 0} : std::vector<float>{0, 3};
    };
    ScriptedAudio audio;
    audio.total = 60;
    // Speaker 4: 10 s in the first window, 20 s in the second (whole seconds of frames).
    const std::vector<Span> spans{{0, 10000, 4}, {30000, 50000, 4}};
    const auto voices = VoiceEmbedder(model).clusterEmbeddings(audio, spans);
    ASSERT_EQ(voices.size(), 1u);
    const VoiceVector& v = voices.at(4);
    // Exact because 10 s is 589 frames, a third of 1767, and 20 s is 1178.
    EXPECT_DOUBLE_EQ(v.seconds, 30.0);
    EXPECT_NEAR(v.vector[0], 1 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(v.vector[1], 2 / std::sqrt(5.0), 1e-6);
    EXPECT_EQ(model->windowSizes, (std::vector<std::size_t>{480000, 480000}));
}

TEST(VoiceEmbedder, TwentySecondsOfCleanSpeechMakeAVoice) {
    auto model = std::make_shared<ScriptedModel>();
    ScriptedAudio audio;
    audio.total = 60;
    // Speaker 0: 10.0 + 10.0 s. Speaker 1: 10.0 + 9.898 s.
    const std::vector<Span> spans{{0, 10000, 0}, {30000, 40000, 0}, {12000, 22000, 1}, {42000, 51900, 1}};
    // The limit applies to the sum over windows and includes 20.0 itself. Speaker 0 has 589 + 589
    // frames, exactly 20 s. Speaker 1 has 589 + 583, about 19.898 s, and is left out.
    const auto voices = VoiceEmbedder(model).clusterEmbeddings(audio, spans);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_DOUBLE_EQ(voices.at(0).seconds, 20.0);
}

TEST(VoiceEmbedder, SkipsWindowsWithoutMasksOrAudioAndPadsShortOnes) {
    auto model = std::make_shared<ScriptedModel>();
    ScriptedAudio audio;
    audio.total = 95;
    audio.readableSeconds = 10;
    // Window 30 has no mask, so it is never read.
    const std::vector<Span> spans{{0, 25000, 0}, {61000, 85000, 0}};
    const auto voices = VoiceEmbedder(model).clusterEmbeddings(audio, spans);
    // A total of 95 s gives starts 0, 30, 60 and 90. The spans leave both 30 and 90 without
    // speech, so neither is read.
    EXPECT_EQ(audio.reads, (std::vector<double>{0, 60}));
    // Each read returns 160000 samples, yet the model still gets full windows of 480000.
    EXPECT_EQ(model->windowSizes, (std::vector<std::size_t>{480000, 480000}));
    EXPECT_EQ(model->lastSample, (std::vector<float>{0, 0}));  // padded with zeros
    EXPECT_EQ(voices.size(), 1u);

    ScriptedAudio silent;
    silent.total = 95;
    silent.answers = false;
    auto unused = std::make_shared<ScriptedModel>();
    EXPECT_TRUE(VoiceEmbedder(unused).clusterEmbeddings(silent, spans).empty());
    // These spans do give masks, so it is the refused read that keeps the model from being called.
    EXPECT_TRUE(unused->windowSizes.empty());
}

TEST(VoiceEmbedder, EmbeddingsThatCannotBeNormalisedAreSkipped) {
    auto model = std::make_shared<ScriptedModel>();
    // A zero vector has no direction, so the first window must add neither a vector nor its 30 s.
    model->answer = [](int window, std::size_t) {
        return window == 0 ? std::vector<float>{0, 0} : std::vector<float>{0, 1};
    };
    ScriptedAudio audio;
    audio.total = 60;
    const auto voices = VoiceEmbedder(model).clusterEmbeddings(audio, {{0, 30000, 0}, {30000, 51000, 0}});
    ASSERT_EQ(voices.size(), 1u);
    // 21000 ms rounds to 1237 frames, about 21.002 s, hence the tolerance. Counting the first
    // window too would give about 51 s.
    EXPECT_NEAR(voices.at(0).seconds, 21.0, 0.01);  // only the second window counts
}

TEST(VoiceEmbedder, AModelFailureEndsTheRunWithThatFailure) {
    auto model = std::make_shared<ScriptedModel>();
    // The exception passes through unchanged, and the averages gathered from window 0 are not
    // returned as a partial result.
    model->onWindow = [](int window) {
        if (window == 1) throw std::runtime_error("model broke");
    };
    ScriptedAudio audio;
    audio.total = 90;
    const std::vector<Span> spans{{0, 30000, 0}, {30000, 60000, 0}, {60000, 90000, 0}};
    try {
        VoiceEmbedder(model).clusterEmbeddings(audio, spans);
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "model broke");
    }
    // The failing call is counted because the model records before it throws. The third window is
    // not tried.
    EXPECT_EQ(model->windowSizes.size(), 2u);
}

TEST(VoiceEmbedder, StopsBeforeTheNextWindowWhenCancelled) {
    ScriptedAudio audio;
    audio.total = 90;
    const std::vector<Span> spans{{0, 30000, 0}, {30000, 60000, 0}, {60000, 90000, 0}};

    std::stop_source before;
    // A stop requested in advance must prevent even the first model call.
    before.request_stop();
    auto idle = std::make_shared<ScriptedModel>();
    EXPECT_THROW(VoiceEmbedder(idle).clusterEmbeddings(audio, spans, before.get_token()), VoiceEmbeddingCancelled);
    EXPECT_TRUE(idle->windowSizes.empty());

    std::stop_source during;
    auto model = std::make_shared<ScriptedModel>();
    // The stop arrives while window 0 is in the model. That call runs to its end, and the token is
    // noticed before window 1, so cancelling can take as long as one model call.
    model->onWindow = [&](int window) {
        if (window == 0) during.request_stop();
    };
    EXPECT_THROW(VoiceEmbedder(model).clusterEmbeddings(audio, spans, during.get_token()), VoiceEmbeddingCancelled);
    EXPECT_EQ(model->windowSizes.size(), 1u);
}

// ---- the retained file as audio ------------------------------------------------------------

TEST(PCMFileVoiceAudio, ReadsWindowsOfTheFileAsFloats) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("them.pcm"));
    // 61 s at 32000 bytes per second: 16000 samples of two bytes each, with no header.
    QByteArray pcm(61 * 32000, '\0');
    pcm[0] = '\x00';
    // Samples are little-endian, so 00 40 is 0x4000. Dividing by 32768 maps the lowest value to
    // exactly -1.
    pcm[1] = '\x40';  // 16384 → 0.5
    pcm[2] = '\x00';
    pcm[3] = '\x80';  // -32768 → -1
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pcm);
    // Closing flushes the buffered bytes, so the reader below sees the whole file.
    file.close();

    const PCMFileVoiceAudio audio(path);
    EXPECT_DOUBLE_EQ(audio.totalSeconds(), 61.0);
    const auto first = audio.samples(0, 30);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 480000u);
    EXPECT_EQ((*first)[0], 0.5f);
    EXPECT_EQ((*first)[1], -1.0f);
    EXPECT_EQ(audio.samples(30, 30)->size(), 480000u);
    // The file still holds 1 s from here, but a remainder this short is reported as no audio
    // instead of a short vector.
    EXPECT_FALSE(audio.samples(60, 30).has_value());  // one second is not enough

    // A file that does not exist acts as audio of length 0. Since a total of 0 gives no windows,
    // it needs no special case there.
    const PCMFileVoiceAudio missing(dir.file(QStringLiteral("none.pcm")));
    EXPECT_EQ(missing.totalSeconds(), 0);
    EXPECT_FALSE(missing.samples(0, 30).has_value());
}
