// The whole-recording pass: windows of a long retained file, retries,
// failures, and a 42-minute recording of three voices whose speaker numbers
// must hold across the windows.
#include "DiarizationScoring.h"
#include "SpeechFixtures.h"
#include "capture/ThemAudioStore.h"
#include "speakers/DiarizationWindowRunner.h"
#include "speakers/OnDeviceDiarizer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <deque>

using namespace speakers;

namespace {

// Answers each call from a script; records what it was asked.
class ScriptedDiarizer : public PostHocDiarizer {
public:
    struct Call {
        bool file = false;
        qsizetype bytes = 0;
        QByteArray head;  // the first bytes, to tell windows apart
    };
    std::deque<Spans> answers;
    std::vector<Call> calls;

    QCoro::Task<Spans> diarizeFile(QString path) override {
        calls.push_back(Call{true, QFileInfo(path).size(), {}});
        co_return next();
    }
    QCoro::Task<Spans> diarize(QByteArray pcm) override {
        calls.push_back(Call{false, pcm.size(), pcm.left(4)});
        co_return next();
    }

private:
    Spans next() {
        if (answers.empty()) return std::nullopt;
        Spans s = answers.front();
        answers.pop_front();
        return s;
    }
};

// A file whose every second starts with its own number, so windows can be told apart.
QString writeRecording(const testsupport::TempDir& dir, int seconds) {
    QByteArray pcm(seconds * 32000, '\0');
    for (int s = 0; s < seconds; ++s) qToLittleEndian<qint32>(s, pcm.data() + s * 32000);
    const QString path = dir.file(QStringLiteral("them.pcm"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pcm);
    return path;
}

qint32 secondOf(const ScriptedDiarizer::Call& call) { return qFromLittleEndian<qint32>(call.head.constData()); }

const QString kFailedTwice =
    QStringLiteral("window at %1s failed twice — continuing; speaker numbering may restart after this point");

}  // namespace

TEST(DiarizationWindowRunner, ShortRecordingIsDiarizedWhole) {
    testsupport::TempDir dir;
    const QString path = writeRecording(dir, 1200);
    ScriptedDiarizer diarizer;
    diarizer.answers = {std::vector<Span>{{0, 1000, 0}}};
    const auto result = testsupport::runTask(DiarizationWindowRunner::diarizeRecording(path, diarizer));
    EXPECT_EQ(result, (std::vector<Span>{{0, 1000, 0}}));
    ASSERT_EQ(diarizer.calls.size(), 1u);
    EXPECT_TRUE(diarizer.calls[0].file);
}

TEST(DiarizationWindowRunner, UnreadableLengthGivesNothing) {
    testsupport::LogLines log;
    ScriptedDiarizer diarizer;
    diarizer.answers = {std::vector<Span>{{0, 1000, 0}}};
    const auto result = testsupport::runTask(
        DiarizationWindowRunner::diarizeRecording(QStringLiteral("/nonexistent/them.pcm"), diarizer));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(diarizer.calls.empty());
    EXPECT_EQ(log.count(QStringLiteral("Diarize"), QStringLiteral("could not read the retained audio")), 1);
}

TEST(DiarizationWindowRunner, WindowsAreRetriedOnceThenSkipped) {
    testsupport::TempDir dir;
    const QString path = writeRecording(dir, 2221);  // windows at 0, 1020 and 1021
    struct Case {
        const char* what;
        std::deque<PostHocDiarizer::Spans> answers;
        std::vector<qint32> windowsAsked;
        std::vector<int> failedTwice;
        std::optional<std::vector<Span>> result;
    };
    const std::vector<Span> first{{0, 600000, 0}, {600000, 1200000, 1}};
    const std::vector<Span> second{{0, 5000, 0}};  // at 1020 s: shares 5 s with speaker 1
    const std::vector<Span> third{{0, 4000, 0}};   // at 1021 s: shares 4 s with speaker 1
    const std::vector<Span> stitched{
        {0, 600000, 0}, {600000, 1020000, 1}, {1020000, 1021000, 1}, {1021000, 1025000, 1}};
    const std::vector<Case> cases{
        {"every window works first time", {first, second, third}, {0, 1020, 1021}, {}, stitched},
        {"a window failing once then working",
         {first, std::nullopt, second, third},
         {0, 1020, 1020, 1021},
         {},
         stitched},
        {"an empty list counts as a failure",
         {std::vector<Span>{}, first, second, third},
         {0, 0, 1020, 1021},
         {},
         stitched},
        // Window 1020 is lost; window 1021 is stitched onto window 0's spans,
        // which it overlaps by 179 s.
        {"a window failing twice is skipped",
         {first, std::nullopt, std::vector<Span>{}, std::vector<Span>{{0, 300000, 0}}},
         {0, 1020, 1020, 1021},
         {1020},
         std::vector<Span>{{0, 600000, 0}, {600000, 1021000, 1}, {1021000, 1321000, 1}}},
        {"every window failing gives nothing", {}, {0, 0, 1020, 1020, 1021, 1021}, {0, 1020, 1021}, std::nullopt},
    };
    for (const Case& c : cases) {
        testsupport::LogLines log;
        ScriptedDiarizer diarizer;
        diarizer.answers = c.answers;
        const auto result = testsupport::runTask(DiarizationWindowRunner::diarizeRecording(path, diarizer));
        EXPECT_EQ(result, c.result) << c.what;
        std::vector<qint32> asked;
        for (const auto& call : diarizer.calls) {
            EXPECT_FALSE(call.file) << c.what;
            EXPECT_EQ(call.bytes, 1200 * 32000) << c.what;
            asked.push_back(secondOf(call));
        }
        EXPECT_EQ(asked, c.windowsAsked) << c.what;
        QStringList expectedLines;
        for (int s : c.failedTwice) expectedLines << kFailedTwice.arg(s);
        QStringList lines;
        for (const auto& e : log.entries(QStringLiteral("Diarize")))
            if (e.message.startsWith(QStringLiteral("window at"))) {
                lines << e.message;
                EXPECT_EQ(e.level, core::LogLevel::error);
            }
        EXPECT_EQ(lines, expectedLines) << c.what;
    }
}

// 42 minutes of the three voices in varied order, through the real diarizer:
// windows at 0, 1020 and 1320 s, and each voice keeps one number throughout.
TEST(DiarizationWindowRunner, VoicesKeepTheirNumbersAcrossWindows) {
    using namespace speakerfixtures;
    const Recording recording = shuffled(42 * 60);
    ASSERT_DOUBLE_EQ(*capture::ThemAudioStore::seconds(recording.path), 2520.0);
    testsupport::LogLines log;
    OnDeviceDiarizer diarizer;
    const auto spans =
        testsupport::runTask(DiarizationWindowRunner::diarizeRecording(recording.path, diarizer), 600000);
    ASSERT_TRUE(spans.has_value());
    const int runs = log.countContaining(QStringLiteral("Diarize"), QStringLiteral("s of audio → "));
    EXPECT_EQ(runs, 3);

    const Score s = score(recording.turns, *spans, recording.seconds);
    std::printf("42 minutes, windowed: DER %.1f%% (missed %.1f%%, false alarm %.1f%%, confusion %.1f%%), %d speakers\n",
                100 * s.der, 100 * s.missed, 100 * s.falseAlarm, 100 * s.confusion, s.speakers);
    EXPECT_LE(s.der, 0.20);
    ASSERT_EQ(s.mapping.size(), 3u);
    // Any further number (windows straddling two voices can form a small
    // cluster of their own) holds next to nothing.
    std::int64_t voiced = 0, other = 0;
    for (const Span& span : *spans) {
        const bool mapped =
            std::any_of(s.mapping.begin(), s.mapping.end(), [&](const auto& m) { return m.second == span.speakerId; });
        (mapped ? voiced : other) += span.endMs - span.startMs;
    }
    EXPECT_LT(static_cast<double>(other), 0.01 * static_cast<double>(voiced));

    // In the stretch each window's run left in the result, every voice has
    // the number the whole recording gives it.
    for (const auto& [from, to] : {std::pair{0.0, 1020.0}, std::pair{1020.0, 1320.0}, std::pair{1320.0, 2520.0}}) {
        std::vector<Turn> inStretch;
        for (const Turn& t : recording.turns)
            if (t.start >= from && t.end <= to) inStretch.push_back(t);
        std::vector<Span> found;
        for (const Span& span : *spans)
            if (span.startMs >= from * 1000 && span.endMs <= to * 1000) found.push_back(span);
        const Score w = score(inStretch, found, recording.seconds);
        EXPECT_EQ(w.mapping, s.mapping) << "stretch from " << from;
    }
}
