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

std::vector<float> floats(const QByteArray& pcm) {
    std::vector<float> out(static_cast<std::size_t>(pcm.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(qFromLittleEndian<std::int16_t>(pcm.constData() + 2 * i)) / 32768.0f;
    return out;
}

Score diarizeAndScore(const Recording& recording, const DiarizerParameters& parameters = {}) {
    const DspDiarizationPipeline pipeline(parameters);
    const DiarizationResult result = pipeline.run(floats(readAll(recording.path)));
    return score(recording.turns, OnDeviceDiarizer::spans(result), recording.seconds);
}

struct Case {
    const char* name;
    std::vector<int> voices;
    double bound;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class DiarizationAccuracy : public ::testing::TestWithParam<Case> {};

TEST_P(DiarizationAccuracy, FindsEachVoiceWithinTheErrorBound) {
    const Case& c = GetParam();
    const Recording recording = alternating(c.voices);
    const Score s = diarizeAndScore(recording);
    EXPECT_EQ(s.speakers, static_cast<int>(c.voices.size()));
    EXPECT_LE(s.der, c.bound) << "missed " << s.missed << ", false alarm " << s.falseAlarm << ", confusion "
                              << s.confusion;
    std::printf("%s: DER %.1f%% (missed %.1f%%, false alarm %.1f%%, confusion %.1f%%)\n", c.name, 100 * s.der,
                100 * s.missed, 100 * s.falseAlarm, 100 * s.confusion);
}

INSTANTIATE_TEST_SUITE_P(Voices, DiarizationAccuracy,
                         ::testing::Values(Case{"three voices", {0, 1, 2}, 0.15}, Case{"two voices", {0, 1}, 0.15},
                                           Case{"one voice", {0}, 0.15}),
                         [](const auto& info) { return std::to_string(info.param.voices.size()) + "Voices"; });

// Regenerates the threshold table of docs/diarization.md:
//   tests_speakers --gtest_also_run_disabled_tests --gtest_filter='*ThresholdSweep*'
TEST(DiarizationTuning, DISABLED_ThresholdSweep) {
    const std::vector<Recording> recordings{alternating({0, 1, 2}), alternating({0, 1}), alternating({0}),
                                            shuffled(1200)};
    std::printf("| threshold | three voices | two voices | one voice | three voices, 1200 s shuffled |\n");
    for (int step = 0; step <= 20; ++step) {
        const double threshold = 0.30 + 0.02 * step;
        DiarizerParameters parameters;
        parameters.clusterThreshold = threshold;
        std::printf("| %.2f |", threshold);
        for (const Recording& recording : recordings) {
            const Score s = diarizeAndScore(recording, parameters);
            std::printf(" %d, %.1f %% |", s.speakers, 100 * s.der);
        }
        std::printf("\n");
    }
}

}  // namespace
