// Window starts of long recordings and the stitching of each new numbering
// onto the established one.
#include "speakers/DiarizationWindow.h"
#include "speakers/SpeakerStitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace speakers;
using Mapping = std::map<std::int64_t, std::int64_t>;

TEST(DiarizationWindow, Starts) {
    struct Case {
        double total;
        std::vector<double> starts;
    };
    // Each window is 1200 s long and starts 1020 s after the one before. When the last regular
    // window stops short of the end, one more starts at the total minus 1200: for 5000 s the
    // window at 3060 ends at 4260, so 3800 is added. For 2220 s the window at 1020 ends exactly at
    // the end and nothing is added. Negative, NaN and infinite totals give the single start 0.
    const std::vector<Case> cases{
        {0, {0}},
        {1200, {0}},
        {1200.5, {0, 0.5}},
        {2220, {0, 1020}},
        {2221, {0, 1020, 1021}},
        {2520, {0, 1020, 1320}},
        {5000, {0, 1020, 2040, 3060, 3800}},
        {-5, {0}},
        {std::nan(""), {0}},
        {std::numeric_limits<double>::infinity(), {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(DiarizationWindow::starts(c.total), c.starts) << c.total;
}

TEST(SpeakerStitch, RemapWithoutEstablishedSpeakers) {
    const std::vector<Span> window{{0, 1000, 3}, {1000, 2000, 1}, {2000, 3000, -1}};
    // Without an established speaker other than -1 the numbers stay as they are, gaps included: 3
    // stays 3 and is not packed down to 0.
    const Mapping identity{{-1, -1}, {1, 1}, {3, 3}};
    EXPECT_EQ(SpeakerStitch::remap(window, {}), identity);
    EXPECT_EQ(SpeakerStitch::remap(window, {{0, 5000, -1}}), identity);
    EXPECT_EQ(SpeakerStitch::remap({}, {{0, 5000, 0}}), Mapping{});
    EXPECT_EQ(SpeakerStitch::remap({{0, 1000, -1}}, {{0, 5000, 0}}), (Mapping{{-1, -1}}));
}

TEST(SpeakerStitch, RemapPairsBySharedSpeech) {
    struct Case {
        const char* what;
        std::vector<Span> window, established;
        Mapping expected;
    };
    // Pairs are taken by falling total of shared time, and each number is used once. In the row
    // with a second free speaker the totals are 4000 ms (1 with 5), 3000 ms (0 with 5) and 2500 ms
    // (0 with 2): 1 takes 5, which blocks the next pair, so 0 falls through to 2.
    const std::vector<Case> cases{
        {"1999 ms is not enough", {{0, 1999, 0}}, {{0, 5000, 4}}, {{0, 0}}},
        {"2000 ms pairs", {{0, 2000, 0}}, {{0, 5000, 4}}, {{0, 4}}},
        {"shared speech adds up over spans", {{0, 1000, 0}, {3000, 4000, 0}}, {{0, 5000, 4}}, {{0, 4}}},
        {"the larger total takes the established speaker",
         {{0, 3000, 0}, {3000, 7000, 1}},
         {{0, 8000, 5}},
         {{1, 5}, {0, 0}}},
        {"the loser takes another established speaker that is free",
         {{0, 3000, 0}, {3000, 7000, 1}, {10000, 12500, 0}},
         {{0, 8000, 5}, {10000, 13000, 2}},
         {{1, 5}, {0, 2}}},
        {"equal totals: smaller new first", {{0, 3000, 1}, {3000, 6000, 0}}, {{0, 6000, 7}}, {{0, 7}, {1, 0}}},
        {"equal totals: then smaller old", {{0, 6000, 0}}, {{0, 3000, 8}, {3000, 6000, 6}}, {{0, 6}}},
        {"fresh numbers fill gaps",
         {{0, 1000, 5}, {1000, 2000, 7}},
         {{50000, 60000, 0}, {60000, 70000, 2}},
         {{5, 1}, {7, 3}}},
        {"-1 keeps -1 and never pairs",
         {{0, 5000, -1}, {5000, 9000, 0}},
         {{0, 5000, 3}, {5000, 9000, -1}},
         {{-1, -1}, {0, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeakerStitch::remap(c.window, c.established), c.expected) << c.what;
}

TEST(SpeakerStitch, MergeCutsAtTheWindowStart) {
    const std::vector<Span> established{
        {50000, 300000, 0}, {100000, 500000, 1}, {300000, 900000, 0}, {10000, 20000, 2}};
    // The window's speaker 9 shares 200 s with established speakers 1 and 0
    // alike (the tie goes to 0); its speaker 4 then finds 0 taken and gets 3.
    // The remap sees the whole established list, dropped spans included.
    const std::vector<Span> window{{300000, 500000, 9}, {600000, 700000, 4}};
    // The span from 100000 to 500000 is trimmed to end at the cut, the one starting at 300000 is
    // dropped, and the result is ordered by start.
    const std::vector<Span> merged = SpeakerStitch::merged(established, window, 300000);
    EXPECT_EQ(
        merged,
        (std::vector<Span>{
            {10000, 20000, 2}, {50000, 300000, 0}, {100000, 300000, 1}, {300000, 500000, 0}, {600000, 700000, 3}}));
}

TEST(SpeakerStitch, MergeAtZeroTakesTheWindowAlone) {
    // The spans are listed out of time order and must come back that way, so this path does not
    // sort.
    const std::vector<Span> window{{5000, 6000, 1}, {0, 1000, 0}};
    EXPECT_EQ(SpeakerStitch::merged({{0, 90000, 4}}, window, 0), window);
    EXPECT_EQ(SpeakerStitch::merged({{0, 90000, 4}}, window, -10), window);
}

TEST(SpeakerStitch, MergeOrderIsStableWithEstablishedFirst) {
    // Same start and end: the established span comes first.
    const std::vector<Span> merged =
        SpeakerStitch::merged({{1000, 2000, 0}, {0, 1500, 1}}, {{1000, 2000, -1}, {1500, 1600, -1}}, 2000);
    // Ordering by speaker number as well would put -1 ahead of 0. Window spans that begin before
    // the cut at 2000 are kept whole; only established spans are trimmed.
    EXPECT_EQ(merged, (std::vector<Span>{{0, 1500, 1}, {1000, 2000, 0}, {1000, 2000, -1}, {1500, 1600, -1}}));
}
