// The diarizer's building blocks on inputs whose answer is known: the
// front-end, voice activity, windowing, clustering and turns.
#include "speakers/AverageLinkage.h"
#include "speakers/LogMelFrontEnd.h"
#include "speakers/SameVoiceMerge.h"
#include "speakers/SpeakerEmbeddings.h"
#include "speakers/SpeakerTurns.h"
#include "speakers/VoiceActivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace speakers;

namespace {

std::vector<float> sine(double hz, double seconds, double amplitude = 0.5) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000));
    return out;
}

std::vector<bool> flags(const char* pattern) {
    std::vector<bool> out;
    for (const char* c = pattern; *c; ++c) out.push_back(*c == '#');
    return out;
}

std::string text(const std::vector<bool>& f) {
    std::string out;
    for (bool b : f) out += b ? '#' : '.';
    return out;
}

}  // namespace

TEST(LogMelFrontEnd, FramesBandsAndEnergy) {
    const LogMelFrontEnd frontEnd;
    EXPECT_EQ(frontEnd.frameCount(399), 0u);
    EXPECT_EQ(frontEnd.frameCount(400), 1u);
    EXPECT_EQ(frontEnd.frameCount(559), 1u);
    EXPECT_EQ(frontEnd.frameCount(560), 2u);
    EXPECT_DOUBLE_EQ(frontEnd.frameCentreSeconds(1), 0.0225);

    // A 1 kHz tone is loudest in the band around 1 kHz, in every frame; a
    // full-scale sine of amplitude 0.5 has a mean square of 1/8 (-9 dB).
    const auto features = frontEnd.compute(sine(1000, 1));
    ASSERT_EQ(features.frames, 98u);
    ASSERT_EQ(features.logMel.size(), 98u * 64);
    const float* row = features.frame(50);
    const auto peak = std::max_element(row, row + 64) - row;
    EXPECT_GE(peak, 20);  // centred at mel 1000 between bands 20 and 21
    EXPECT_LE(peak, 21);
    EXPECT_NEAR(features.energyDb[50], 10 * std::log10(0.125), 0.1);

    const auto silence = frontEnd.compute(std::vector<float>(16000, 0.0f));
    for (float e : silence.energyDb) EXPECT_EQ(e, LogMelFrontEnd::kSilenceDb);
    EXPECT_TRUE(frontEnd.compute({}).logMel.empty());
}

TEST(LogMelFrontEnd, OtherBandCountsAndBadSettings) {
    LogMelFrontEnd::Config wide;
    wide.bands = 128;
    const LogMelFrontEnd frontEnd(wide);
    EXPECT_EQ(frontEnd.compute(sine(440, 0.5)).bands, 128);

    LogMelFrontEnd::Config broken;
    broken.highHz = 9000;  // above half the sample rate
    EXPECT_THROW(LogMelFrontEnd{broken}, LogMelFrontEnd::Error);
    broken = {};
    broken.fftSize = 256;  // shorter than the window
    EXPECT_THROW(LogMelFrontEnd{broken}, LogMelFrontEnd::Error);
}

TEST(LogMelFrontEnd, ConcurrentComputationsAgree) {
    const LogMelFrontEnd frontEnd;
    const std::vector<float> input = sine(300, 3);
    LogMelFrontEnd::Features a, b;
    std::thread first([&] { a = frontEnd.compute(input); });
    std::thread second([&] { b = frontEnd.compute(input); });
    first.join();
    second.join();
    EXPECT_EQ(a.logMel, b.logMel);
    EXPECT_EQ(a.energyDb, b.energyDb);
}

TEST(VoiceActivity, ThresholdsBridgesAndDrops) {
    VoiceActivity::Settings settings;
    settings.bridgeFrames = 2;
    settings.shortestFrames = 3;
    // Floor -100 (more than a tenth of the frames), peak -10: speech above -45.
    std::vector<float> energies(40, -100.0f);
    for (int i = 5; i < 12; ++i) energies[static_cast<std::size_t>(i)] = -20;
    energies[8] = -50;                                                          // a dip below the threshold, bridged
    for (int i = 15; i < 17; ++i) energies[static_cast<std::size_t>(i)] = -10;  // 2 frames: dropped
    for (int i = 20; i < 30; ++i) energies[static_cast<std::size_t>(i)] = -30;
    EXPECT_EQ(text(VoiceActivity::speechFrames(energies, settings)), ".....#######........##########..........");
    EXPECT_EQ(text(VoiceActivity::speechFrames(std::vector<float>(50, -100.0f), settings)), std::string(50, '.'));
    EXPECT_TRUE(VoiceActivity::speechFrames({}, settings).empty());

    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"#..#...#", "####...."}, Case{"..#..##", "..#####"}, Case{"##.#", "####"},
                          Case{"..##", "...."}, Case{"###", "###"}}) {
        std::vector<bool> f = flags(c.in);
        VoiceActivity::bridgeAndDrop(f, 2, 3);
        EXPECT_EQ(text(f), std::string(c.out).substr(0, f.size())) << c.in;
    }
}

TEST(SpeakerEmbeddings, WindowStarts) {
    SpeakerEmbeddings::Settings s;  // 200 frames every 100
    std::size_t hop = 0;
    EXPECT_TRUE(SpeakerEmbeddings::starts(0, s).empty());
    EXPECT_EQ(SpeakerEmbeddings::starts(150, s), (std::vector<std::size_t>{0}));
    EXPECT_EQ(SpeakerEmbeddings::starts(400, s), (std::vector<std::size_t>{0, 100, 200}));
    EXPECT_EQ(SpeakerEmbeddings::starts(450, s), (std::vector<std::size_t>{0, 100, 200, 250}));
    // Long inputs: the hop grows so that at most the maximum of windows remain.
    s.maximumWindows = 2400;
    const auto many = SpeakerEmbeddings::starts(8 * 3600 * 100, s, &hop);
    EXPECT_LE(many.size(), 2400u);
    EXPECT_GT(many.size(), 2300u);
    EXPECT_EQ(many.back(), 8 * 3600 * 100 - 200u);
    EXPECT_GT(hop, 100u);
}

TEST(AverageLinkage, ClustersByAverageSimilarity) {
    // Two tight groups and one loner; rows of unit length.
    Eigen::MatrixXf v(7, 3);
    v << 1, 0, 0,        //
        0.99f, 0.1f, 0,  //
        0, 1, 0,         //
        0.98f, 0, 0.2f,  //
        0.1f, 0.99f, 0,  //
        0, 0, 1,         //
        0, 0.97f, 0.2f;
    v.rowwise().normalize();
    EXPECT_EQ(AverageLinkage::cluster(v, 0.9), (std::vector<int>{0, 0, 1, 0, 1, -1, 1}));
    // A threshold above every pair leaves every row alone; a low one merges all.
    EXPECT_EQ(AverageLinkage::cluster(v, 0.999), std::vector<int>(7, -1));
    EXPECT_EQ(AverageLinkage::cluster(v, -1.0), std::vector<int>(7, 0));
    EXPECT_TRUE(AverageLinkage::cluster(Eigen::MatrixXf(0, 3), 0.5).empty());
    EXPECT_EQ(AverageLinkage::cluster(Eigen::MatrixXf::Ones(1, 3), 0.5), std::vector<int>{-1});
}

TEST(AverageLinkage, MergesTheAverageNotTheBestPair) {
    // a~b very similar; c is close to a but far from b: average linkage keeps
    // c apart at a threshold its single best link would pass.
    Eigen::MatrixXf v(3, 2);
    const auto at = [](double degrees) {
        return Eigen::RowVector2f(static_cast<float>(std::cos(degrees * std::numbers::pi / 180)),
                                  static_cast<float>(std::sin(degrees * std::numbers::pi / 180)));
    };
    v.row(0) = at(0);
    v.row(1) = at(30);
    v.row(2) = at(-35);
    // cos 30 = 0.866, cos 35 = 0.819, cos 65 = 0.423: {a,b} then c averages 0.62.
    EXPECT_EQ(AverageLinkage::cluster(v, 0.8), (std::vector<int>{0, 0, -1}));
    EXPECT_EQ(AverageLinkage::cluster(v, 0.6), (std::vector<int>{0, 0, 0}));
}

TEST(SameVoiceMerge, FoldsClustersWhoseSpectraDifferOnlyInLoudness) {
    // Band shapes, one row per window: cluster 1 is cluster 0 louder, with a
    // slight tilt; cluster 2 is another shape; the loner stays a loner.
    Eigen::MatrixXf spectra(5, 4);
    spectra << 0, 0, 0, 0,  //
        5.1f, 4.9f, 5, 5,   //
        3, -3, 3, -3,       //
        9, 9, 9, 9,         //
        5, 5, 5, 5;
    const std::vector<int> clusters{0, 1, 2, -1, 1};
    const std::vector<double> weights(5, 100.0);
    EXPECT_DOUBLE_EQ(SameVoiceMerge::distance(Eigen::Vector4d(1, 2, 3, 4), Eigen::Vector4d(11, 12, 13, 14)), 0.0);
    EXPECT_EQ(SameVoiceMerge::merged(clusters, spectra, weights, 1.0), (std::vector<int>{0, 0, 1, -1, 0}))
        << "merged, then numbered again by first window";
    EXPECT_EQ(SameVoiceMerge::merged(clusters, spectra, weights, 0.01), clusters) << "a tight bound merges nothing";
    EXPECT_EQ(SameVoiceMerge::merged(clusters, spectra, weights, 0.0), clusters);
    EXPECT_TRUE(SameVoiceMerge::merged({}, Eigen::MatrixXf(0, 4), {}, 1.0).empty());
}

TEST(SameVoiceMerge, TakesTheMergedMeanAgainBeforeTheNextMerge) {
    // Along one shape: a at 0, b at 0.8, c at 1.8 (distances x/√2). a and b
    // (0.57) merge first; their mean at 0.4 is then 0.99 from c, past the
    // bound that b alone (0.71) would have passed.
    const auto at = [](float x) { return Eigen::RowVector4f(x, -x, 0, 0); };
    Eigen::MatrixXf spectra(3, 4);
    spectra.row(0) = at(0);
    spectra.row(1) = at(0.8f);
    spectra.row(2) = at(1.8f);
    EXPECT_EQ(SameVoiceMerge::merged({0, 1, 2}, spectra, {1, 1, 1}, 0.72), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(SameVoiceMerge::merged({0, 1, 2}, spectra, {1, 1, 1}, 1.0), (std::vector<int>{0, 0, 0}));
}

TEST(SpeakerTurns, BridgesDropsAndLetters) {
    SpeakerTurns::Settings s;
    s.bridgeFrames = 2;
    s.shortestFrames = 3;
    s.frameSeconds = 0.01;
    s.firstFrameSeconds = 0.0075;
    constexpr int _ = SpeakerTurns::kNoSpeech;
    // Cluster 5 first, then 2; bridged pauses within one speaker, a pause
    // between different speakers kept, a short run dropped, and unidentified speech.
    const DiarizationResult result = SpeakerTurns::turns(
        {5, 5, 5, _, _, 5, 5, 2, 2, 2, 2, _, 2, 2, _, _, _, 5, 5, 5, _, _, _, 2, 2, _, _, _, -1, -1, -1}, s);
    EXPECT_EQ(result.speakerCount, 2);
    ASSERT_EQ(result.lines.size(), 4u);
    EXPECT_EQ(result.lines[0], (RttmLine{0.0f, 0.0775f, QStringLiteral("A")}));
    EXPECT_EQ(result.lines[1].speaker, QStringLiteral("B"));
    EXPECT_FLOAT_EQ(result.lines[1].startSeconds, 0.0775f);
    EXPECT_FLOAT_EQ(result.lines[1].durationSeconds, 0.07f);
    EXPECT_EQ(result.lines[2].speaker, QStringLiteral("A"));
    EXPECT_FLOAT_EQ(result.lines[2].startSeconds, 0.1775f);
    EXPECT_EQ(result.lines[3].speaker, SpeakerTurns::unidentified());
    EXPECT_FLOAT_EQ(result.lines[3].startSeconds, 0.2875f);

    EXPECT_EQ(SpeakerTurns::letters(0), QStringLiteral("A"));
    EXPECT_EQ(SpeakerTurns::letters(25), QStringLiteral("Z"));
    EXPECT_EQ(SpeakerTurns::letters(26), QStringLiteral("AA"));
    EXPECT_EQ(SpeakerTurns::letters(27), QStringLiteral("AB"));
    EXPECT_TRUE(SpeakerTurns::turns({}, s).lines.empty());
}
