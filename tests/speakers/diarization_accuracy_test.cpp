// The diarizer's pipeline on synthetic voices: the right number of speakers
// and a low error rate on recordings with known turns.
#include "DiarizationScoring.h"
#include "SpeechFixtures.h"
#include "speakers/DspDiarizationPipeline.h"
#include "speakers/OnDeviceDiarizer.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace speakers;
using namespace speakerfixtures;

namespace {

// Reads two little-endian bytes per sample; the integer division drops an odd last byte. Dividing
// by 32768 maps the 16-bit range onto [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
std::vector<float> floats(const QByteArray& pcm) {
    std::vector<float> out(static_cast<std::size_t>(pcm.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(qFromLittleEndian<std::int16_t>(pcm.constData() + 2 * i)) / 32768.0f;
    return out;
}

// Builds a new pipeline on each call, so a sweep's parameters take effect. The result passes
// through OnDeviceDiarizer::spans before scoring, so the score is that of the rounded millisecond
// spans, not of the pipeline's raw float times.
Score diarizeAndScore(const Recording& recording, const DiarizerParameters& parameters = {}) {
    const DspDiarizationPipeline pipeline(parameters);
    const DiarizationResult result = pipeline.run(floats(readAll(recording.path)));
    return score(recording.turns, OnDeviceDiarizer::spans(result), recording.seconds);
}

struct Case {
    const char* name;
    std::vector<int> voices;
    double seconds;
    // Highest accepted error rate as a fraction: 0.15 is 15 %.
    double bound;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name when a
    // test fails.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class DiarizationAccuracy : public ::testing::TestWithParam<Case> {};

// The expected speaker count is the length of the voice list, so a case must not list the same
// voice twice.
TEST_P(DiarizationAccuracy, FindsEachVoiceWithinTheErrorBound) {
    const Case& c = GetParam();
    const Recording recording = alternating(c.voices, c.seconds);
    const Score s = diarizeAndScore(recording);
    EXPECT_EQ(s.speakers, static_cast<int>(c.voices.size()));
    EXPECT_LE(s.der, c.bound) << "missed " << s.missed << ", false alarm " << s.falseAlarm << ", confusion "
                              << s.confusion;
    std::printf("%s: DER %.1f%% (missed %.1f%%, false alarm %.1f%%, confusion %.1f%%)\n", c.name, 100 * s.der,
                100 * s.missed, 100 * s.falseAlarm, 100 * s.confusion);
}

// The female voice alone was once split in two in short notes: on its own its
// windows differ only by what is said.
INSTANTIATE_TEST_SUITE_P(Voices, DiarizationAccuracy,
                         ::testing::Values(Case{"ThreeVoices", {0, 1, 2}, 120, 0.15},
                                           Case{"TwoVoices", {0, 1}, 120, 0.15}, Case{"OneVoice", {0}, 120, 0.15},
                                           Case{"OneFemaleVoice", {1}, 120, 0.15},
                                           Case{"OneFemaleVoiceHalfAMinute", {1}, 30, 0.15},
                                           Case{"OneFemaleVoiceAMinute", {1}, 60, 0.15}),
                         [](const auto& info) { return std::string(info.param.name); });

// Regenerates the tables of docs/diarization.md:
//   tests_speakers --gtest_also_run_disabled_tests --gtest_filter='*DiarizationTuning*'
const std::vector<Recording>& tuningRecordings() {
    // Built on the first call and kept, so each later row and sweep reuses the same recordings.
    // Their order must match the column headings printed by sweep().
    static const std::vector<Recording> recordings{alternating({0, 1, 2}), alternating({0, 1}),  alternating({0}),
                                                   alternating({1}, 30),   alternating({1}, 60), shuffled(1200)};
    return recordings;
}

// Prints one table row per value of the chosen field; the other parameters keep their defaults.
// `steps` counts intervals, so there is one row more: from 0.30 in 20 steps of 0.02 gives 21 rows,
// ending at 0.70.
void sweep(const char* name, double from, double step, int steps, double DiarizerParameters::*parameter) {
    std::printf("| %s | three voices | two voices | one voice | one female voice, 30 s | one female voice, 60 s "
                "| three voices, 1200 s shuffled |\n",
                name);
    for (int i = 0; i <= steps; ++i) {
        DiarizerParameters parameters;
        // Computed from the index, not added up row by row, so rounding errors do not pile up.
        parameters.*parameter = from + step * i;
        std::printf("| %.2f |", parameters.*parameter);
        for (const Recording& recording : tuningRecordings()) {
            const Score s = diarizeAndScore(recording, parameters);
            std::printf(" %d, %.1f %% |", s.speakers, 100 * s.der);
        }
        std::printf("\n");
    }
}

TEST(DiarizationTuning, DISABLED_ThresholdSweep) {
    // The DISABLED_ prefix keeps this out of normal runs; it prints a table and checks nothing.
    sweep("threshold", 0.30, 0.02, 20, &DiarizerParameters::clusterThreshold);
}

// 0 merges nothing: the clustering's own result.
TEST(DiarizationTuning, DISABLED_SameVoiceDistanceSweep) {
    sweep("same voice", 0.0, 0.1, 16, &DiarizerParameters::sameVoiceDistance);
}

}  // namespace
