// Cutting audio back into chunks for a reconnect or the fallback engine, and
// the far-end speech the cloud transcriber keeps for matching speakers.
#include "transcription/MuseAudioSlices.h"
#include "transcription/SpeakerSpan.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace transcription;
using Track = sessions::Session::Track;

namespace {

// The pattern repeats every 251 bytes, which shares no factor with the 2-byte samples or the
// 32,000 bytes of a second. A slice cut at a wrong offset therefore compares unequal unless the
// error is a multiple of 251.
QByteArray numbered(qsizetype bytes) {
    QByteArray out(bytes, '\0');
    for (qsizetype i = 0; i < bytes; ++i) out[i] = char(i % 251);
    return out;
}

// A half-open byte range, so `to - from` is its length and neighbouring pieces share a boundary.
// The timestamp belongs to the byte at `from`.
struct Piece {
    qsizetype from;
    qsizetype to;
    double timestamp;
};

}  // namespace

TEST(MuseAudioSlices, UnsentAudioIsCutWhereTheTimelineJumps) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> noted;  // timestamp, seconds
        qsizetype bytes;
        std::vector<Piece> expected;
    };
    // The unsent bytes are the newest ones, so times are counted back from the end of the timeline
    // at 32,000 bytes a second. In the first case 24,000 bytes are 0.75 s: the last 0.5 s (16,000
    // bytes) belongs to the stretch at 50.0, and the 0.25 s before it ends at 11.0 and so starts
    // at 10.75.
    const std::vector<Case> cases{
        {"across a jump: two chunks, each with its capture time",
         {{10.0, 1.0}, {50.0, 0.5}},
         24000,
         {{0, 8000, 10.75}, {8000, 24000, 50.0}}},
        {"starting right at the jump: one chunk", {{10.0, 1.0}, {50.0, 0.5}}, 16000, {{0, 16000, 50.0}}},
        {"within one stretch", {{3.0, 2.0}}, 6400, {{0, 6400, 4.8}}},
        {"a cut between samples goes to the nearest one",
         {{0.0, 0.3}, {5.0, 0.2}},
         10000,
         {{0, 3600, 0.1875}, {3600, 10000, 5.0}}},
        {"nothing unsent", {{0.0, 1.0}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture::TrackTimeline timeline;
        for (const auto& [timestamp, seconds] : c.noted) timeline.note(timestamp, seconds);
        const QByteArray bytes = numbered(c.bytes);
        const auto chunks = museaudio::unsent(Track::them, bytes, timeline);
        // Fatal on a mismatch, because the loop below indexes `expected` by the position in
        // `chunks`.
        ASSERT_EQ(chunks.size(), c.expected.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].track, Track::them);
            EXPECT_EQ(chunks[i].pcm, bytes.mid(c.expected[i].from, c.expected[i].to - c.expected[i].from)) << i;
            EXPECT_NEAR(chunks[i].timestamp, c.expected[i].timestamp, 1e-9) << i;
        }
    }
}

TEST(MuseAudioSlices, RecentAudioKeepsTheLatestSeventySecondsAndNeverLess) {
    struct Case {
        double chunkSeconds;
        int chunks;
        double kept;
    };
    // Whole chunks are dropped only while at least 70 s remain. With 0.8 s chunks, 88 make 70.4 s
    // and 87 would make 69.6 s, so 88 stay; with 30 s chunks, three stay because two hold only 60
    // s. Forty chunks of 1 s never reach the limit, and nothing is dropped.
    for (const Case& c : std::vector<Case>{{1.0, 100, 70.0}, {0.8, 100, 70.4}, {30.0, 5, 90.0}, {1.0, 40, 40.0}}) {
        SCOPED_TRACE(c.chunkSeconds);
        museaudio::RecentAudio recent;
        // Rounded in samples and then doubled, so a chunk never ends inside a 16-bit sample: 0.8 s
        // is 12,800 samples, or 25,600 bytes.
        const auto bytes = qsizetype(std::llround(c.chunkSeconds * 16000)) * 2;
        for (int i = 0; i < c.chunks; ++i)
            recent.remember(capture::AudioChunk{Track::them, numbered(bytes), i * c.chunkSeconds}, 70.0);
        EXPECT_NEAR(recent.seconds, c.kept, 1e-9);
        // `seconds` is kept beside the chunks, so it is compared with a fresh sum over the audio
        // that is really there.
        const double total =
            std::accumulate(recent.chunks.begin(), recent.chunks.end(), 0.0,
                            [](double sum, const auto& chunk) { return sum + museaudio::seconds(chunk.pcm); });
        EXPECT_NEAR(total, recent.seconds, 1e-9);
        EXPECT_NEAR(recent.chunks.back().timestamp, (c.chunks - 1) * c.chunkSeconds, 1e-9);
    }
}

TEST(MuseAudioSlices, RecentAudioFromATimeCutsTheFirstChunkAtASample) {
    museaudio::RecentAudio recent;
    // Ten chunks of 1 s stay below the 70 s limit, so all are kept. Each carries the same bytes,
    // which lets the expected offsets count from the start of whichever chunk is cut.
    for (int i = 0; i < 10; ++i) recent.remember(capture::AudioChunk{Track::them, numbered(32000), double(i)}, 70.0);
    struct Case {
        const char* name;
        double from;
        std::vector<capture::AudioChunk> covering;
        // No value means the kept audio starts too late for the request; an empty list means it
        // reaches back far enough but nothing lies after the requested time.
        std::optional<std::vector<Piece>> expected;  // offsets into the chunk's audio; the first chunk's start
    };
    // An offset is the time into the chunk at 32,000 bytes a second: 3.25 lies 0.25 s into chunk
    // 3, at byte 8,000. Unsent audio that starts at 4.5 pulls a request for 5.0 back to 4.5, byte
    // 16,000 of chunk 4. At 0.0005 s the cut falls after 8 samples, or 16 bytes.
    const std::vector<Case> cases{
        {"tail of the chunk across the start", 3.25, {}, std::vector<Piece>{{8000, 32000, 3.25}}},
        {"from a chunk boundary", 7.0, {}, std::vector<Piece>{{0, 32000, 7.0}}},
        {"the unsent audio starts earlier",
         5.0,
         {{Track::them, numbered(640), 4.5}},
         std::vector<Piece>{{16000, 32000, 4.5}}},
        {"just after the oldest chunk's start", 0.0005, {}, std::vector<Piece>{{16, 32000, 0.0005}}},
        {"kept audio does not reach back", -5.0, {}, std::nullopt},
        {"past the newest audio", 20.0, {}, std::vector<Piece>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = recent.since(c.from, c.covering);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        if (c.expected->empty()) {
            EXPECT_TRUE(got->empty());
            continue;
        }
        const Piece& first = c.expected->front();
        ASSERT_FALSE(got->empty());
        EXPECT_EQ(got->front().pcm, numbered(32000).mid(first.from, first.to - first.from));
        EXPECT_NEAR(got->front().timestamp, first.timestamp, 1e-9);
        // Every later chunk whole, up to the newest.
        EXPECT_EQ(got->back().pcm.size(), 32000);
        EXPECT_NEAR(got->back().timestamp, 9.0, 1e-9);
        for (const auto& chunk : *got) EXPECT_EQ(chunk.pcm.size() % 2, 0);
    }
}

// A span with a start already stored replaces the stored one, in place. Age is judged by a span's
// end against the newest end minus the limit, and a span that ends exactly there stays.
TEST(SpeakerSpanMemory, TheLatestVersionWinsAndOldSpeechIsForgotten) {
    std::vector<SpeakerSpan> spans;
    rememberSpan(spans, {1000, 2000, 0}, 240000);
    rememberSpan(spans, {5000, 6000, 1}, 240000);
    rememberSpan(spans, {1000, 2500, 2}, 240000);  // the same segment again, now final
    EXPECT_EQ(spans, (std::vector<SpeakerSpan>{{1000, 2500, 2}, {5000, 6000, 1}}));

    rememberSpan(spans, {240000, 242499, 0}, 240000);  // 2,500 ms is not older than 242,499 − 240,000
    EXPECT_EQ(spans.size(), 3u);
    rememberSpan(spans, {243000, 246000, 0}, 240000);  // now it is; 6,000 is not
    EXPECT_EQ(spans, (std::vector<SpeakerSpan>{{5000, 6000, 1}, {240000, 242499, 0}, {243000, 246000, 0}}));
}
