// Word recall of live transcription beside a whole-file decode of the same
// captured audio with the same model, per track.
//
// A conversation of espeak-ng sentences (the meeting script of the speech
// fixtures, every sentence once on each track, the tracks taking turns) is
// made at 48 kHz stereo, as the sound server delivers it, and converted by the
// capture's converter in the capture's buffers. The chunks reach a live
// transcriber at the pace they would be recorded; the live transcript is what
// the views show (echo lines removed). The whole-file decode is the library's
// own continuous loop over everything the capture handed over for the track,
// with a decoder of its own.
//  - signed_out: the on-device transcriber;
//  - signed_in: the cloud transcriber against the loopback relay, whose
//    connections take 2 s of audio and fail, three times in a row, so each
//    track falls back to the on-device transcriber.
// Counters: recall in % per track (live and whole_file), the stream restarts
// in the log and how many of them it gives no cause for, and the machine's
// load (1-minute average) at the end of the run. The transcripts go to stderr.
// QUILLMERE_RECALL_VOICE names another espeak-ng voice (the fixtures' is
// "en-us+klatt"; "en-us" is recognised about half as well).
#include "capture/CaptureConverter.h"
#include "capture/MeetingCapture.h"
#include "core/Log.h"
#include "sessions/EchoFilter.h"
#include "transcription/MuseTranscriber.h"
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"
#include "transcription/PocketSphinxDecoder.h"
#include "transcription/SpeechModelFolder.h"
#include "transcription/SpeechText.h"

#include "QtBenchmarkMain.h"
#include "SpeechFixtures.h"
#include "fakes/FakeMuseRelay.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <pocketsphinx.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace transcription;
using Track = sessions::Session::Track;
using Segment = sessions::Session::Segment;

namespace {

constexpr double kServerRate = 48000;
constexpr double kLeadSeconds = 2.0;
constexpr double kTurnGapSeconds = 0.8;
constexpr double kTailSeconds = 3.0;

// One buffer as the capture hands it over: converted audio and when it is due.
struct Buffer {
    Track track = Track::you;
    QByteArray pcm;
    double dueSeconds = 0;  // from the start of the recording
};

struct Conversation {
    std::vector<Buffer> buffers;  // in the order they are due
    std::map<Track, QByteArray> captured;
    std::map<Track, QStringList> expected;
};

// The sentence at 48 kHz stereo, as floats; resampled without dither, so every run has the same audio.
std::vector<float> serverAudio(const QString& text, const QTemporaryDir& dir, int index) {
    const QString wav = dir.filePath(QStringLiteral("s%1.wav").arg(index));
    const QString raw = dir.filePath(QStringLiteral("s%1.f32").arg(index));
    const QString voice = qEnvironmentVariable("QUILLMERE_RECALL_VOICE", sttfixtures::kVoice);
    int rc = 0;
    pulsetest::run(QStringLiteral("espeak-ng"),
                   {QStringLiteral("-w"), wav, QStringLiteral("-v"), voice, QStringLiteral("-s"),
                    QString::number(sttfixtures::kWordsPerMinute), text},
                   &rc);
    if (rc != 0) return {};
    pulsetest::run(QStringLiteral("sox"),
                   {QStringLiteral("-D"), wav, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                    QStringLiteral("2"), QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                    QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"), raw},
                   &rc);
    QFile f(raw);
    if (rc != 0 || !f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> out(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// "you" says sentence i, then "them" says sentence i + 3 (of eight), and so on.
const Conversation& conversation() {
    static const Conversation c = [] {
        Conversation out;
        QTemporaryDir dir;
        const QStringList& sentences = sttfixtures::meetingSentences();
        std::vector<std::vector<float>> spoken;
        for (int i = 0; i < sentences.size(); ++i) {
            spoken.push_back(serverAudio(sentences[i], dir, i));
            if (spoken.back().empty()) return Conversation{};
        }
        std::map<Track, std::vector<float>> stereo;
        const auto silence = [](double seconds) { return std::size_t(std::llround(seconds * kServerRate)) * 2; };
        stereo[Track::you].assign(silence(kLeadSeconds), 0.0f);
        stereo[Track::them].assign(silence(kLeadSeconds), 0.0f);
        const auto n = std::size_t(sentences.size());
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto& [track, index] : {std::pair{Track::you, i}, std::pair{Track::them, (i + 3) % n}}) {
                const std::vector<float>& s = spoken[index];
                const Track other = track == Track::you ? Track::them : Track::you;
                stereo[track].insert(stereo[track].end(), s.begin(), s.end());
                stereo[other].insert(stereo[other].end(), s.size(), 0.0f);
                for (Track t : {Track::you, Track::them})
                    stereo[t].insert(stereo[t].end(), silence(kTurnGapSeconds), 0.0f);
                out.expected[track] += sttfixtures::words(sentences[int(index)]);
            }
        }
        for (Track t : {Track::you, Track::them}) stereo[t].insert(stereo[t].end(), silence(kTailSeconds), 0.0f);

        // The capture's conversion, buffer by buffer, both tracks in step.
        const std::size_t frames = capture::MeetingCapture::kFramesPerBuffer;
        std::map<Track, std::unique_ptr<capture::CaptureConverter>> converters;
        for (Track t : {Track::you, Track::them}) converters[t] = capture::CaptureConverter::make({kServerRate, 2});
        const std::size_t total = stereo[Track::you].size() / 2;
        for (std::size_t at = 0; at < total; at += frames) {
            const std::size_t count = std::min(frames, total - at);
            for (Track t : {Track::you, Track::them}) {
                const std::optional<QByteArray> pcm = converters[t]->convert(stereo[t].data() + at * 2, count);
                if (!pcm) return Conversation{};
                out.buffers.push_back({t, *pcm, double(at + count) / kServerRate});
                out.captured[t] += *pcm;
            }
        }
        return out;
    }();
    return c;
}

double recall(const QStringList& expected, const QStringList& heard) {
    return expected.isEmpty() ? 0 : 100.0 * sttfixtures::matchedWords(expected, heard) / double(expected.size());
}

// What the library's own continuous loop makes of the whole file: blocks of
// 2048 samples, an utterance ended wherever its voice detector hears speech stop.
QStringList wholeFileWords(const QByteArray& pcm) {
    constexpr std::size_t block = 2048;
    PocketSphinxDecoder::installLogHandler();  // the library's log stays out of the output
    const std::optional<SpeechModelFiles> files =
        SpeechModelFolder::validate(OnDeviceSpeechModel::packageModelFolder()).files;
    if (!files) return {};
    const QByteArray hmm = files->acousticModel.toUtf8(), lm = files->languageModel.toUtf8(),
                     dict = files->dictionary.toUtf8();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
    ps_decoder_t* ps = ps_init(config);
    cmd_ln_free_r(config);
    if (!ps) return {};
    QStringList words;
    const auto take = [&] {
        if (const char* hyp = ps_get_hyp(ps, nullptr)) words += sttfixtures::words(spokenWords(QString::fromUtf8(hyp)));
    };
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    const std::size_t total = std::size_t(pcm.size()) / 2;
    ps_start_utt(ps);
    bool inUtterance = false;
    for (std::size_t at = 0; at < total; at += block) {
        ps_process_raw(ps, samples + at, std::min<std::size_t>(block, total - at), FALSE, FALSE);
        const bool speech = ps_get_in_speech(ps) != 0;
        if (speech) inUtterance = true;
        if (!speech && inUtterance) {
            ps_end_utt(ps);
            take();
            ps_start_utt(ps);
            inUtterance = false;
        }
    }
    ps_end_utt(ps);
    if (inUtterance) take();
    ps_free(ps);
    return words;
}

// Passes everything to the shared on-device transcriber (the cloud one owns its fallback).
class Forwarding final : public Transcriber {
public:
    explicit Forwarding(std::shared_ptr<Transcriber> inner) : inner_(std::move(inner)) {}
    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override {
        inner_->accept(chunk, std::move(onSegment));
    }
    void finish() override { inner_->finish(); }
    void waitUntilDrained() override { inner_->waitUntilDrained(); }

private:
    std::shared_ptr<Transcriber> inner_;
};

struct LiveRun {
    std::map<Track, QStringList> words;
    std::int64_t restarts = 0;
    std::int64_t restartsWithoutCause = 0;
};

// A line of the log that says a stream starts again: the cloud's retries and
// reconnects, the on-device engine's reopening of a stream that died.
bool isRestart(const QString& line) {
    static const QRegularExpression restart(QStringLiteral("retrying|reconnecting|restarting|stream died"));
    return restart.match(line).hasMatch();
}

bool hasCause(const QString& line) {
    const qsizetype open = line.indexOf(QLatin1Char('('));
    const qsizetype close = line.indexOf(QLatin1Char(')'), open);
    return open >= 0 && close > open + 1 && !line.contains(QStringLiteral("(ended without error)"));
}

LiveRun live(bool signedIn, const std::shared_ptr<SpeechModel>& model) {
    const Conversation& c = conversation();
    std::mutex mutex;
    std::vector<Segment> segments;
    QStringList diagnostics;
    auto collect = [&](const Segment& s) {
        std::lock_guard g(mutex);
        segments.push_back(s);
    };
    auto note = [&](const QString& line) {
        std::lock_guard g(mutex);
        diagnostics.append(line);
    };

    std::shared_ptr<OnDeviceTranscriber> onDevice = OnDeviceTranscriber::create(model);
    onDevice->setOnDiagnostic(note);
    fakes::FakeMuseRelay relay;
    std::unique_ptr<Transcriber> transcriber;
    if (signedIn) {
        fakes::RelayScript script;
        script.on(fakes::RelayTrigger::afterHandshake(), fakes::RelayAction::send(fakes::RelayScript::ack()))
            .on(fakes::RelayTrigger::afterAudio(64000), fakes::RelayAction::close(1011, QStringLiteral("boom")));
        relay.setScript(script);
        MuseTranscriber::Options options;
        options.endpoint = *MuseEndpoint::relay(relay.tokenServerURL(), QStringLiteral("tok"));
        auto cloud = std::make_unique<MuseTranscriber>(options, std::make_unique<Forwarding>(onDevice));
        cloud->onDiagnostic = note;
        transcriber = std::move(cloud);
    } else {
        transcriber = std::make_unique<Forwarding>(onDevice);
    }

    // The capture's thread: each buffer when it is due, stamped when it arrives.
    auto capture = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        for (const Buffer& b : c.buffers) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(b.dueSeconds));
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            transcriber->accept({b.track, b.pcm, at}, collect);
        }
    });
    const auto ready = [](std::future<void>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    testsupport::waitUntil([&] { return ready(capture); }, 600000);
    transcriber->finish();
    auto drained = std::async(std::launch::async, [&] { transcriber->waitUntilDrained(); });
    testsupport::waitUntil([&] { return ready(drained); }, 600000);

    LiveRun out;
    std::lock_guard g(mutex);
    for (const Segment& s : sessions::EchoFilter::withoutEchoes(segments))
        out.words[s.track] += sttfixtures::words(s.text);
    for (const QString& line : diagnostics) {
        if (!isRestart(line)) continue;
        ++out.restarts;
        if (!hasCause(line)) ++out.restartsWithoutCause;
    }
    for (const QString& line : diagnostics) std::fprintf(stderr, "  log: %s\n", qPrintable(line));
    return out;
}

double loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

void recallOf(benchmark::State& state, bool signedIn) {
    const Conversation& c = conversation();
    if (c.buffers.empty()) return state.SkipWithError("espeak-ng or sox failed");
    auto model = std::make_shared<OnDeviceSpeechModel>(SttEngineRequest{SttEngine::pocketSphinxEnUS, {}});
    model->prewarm();
    std::map<Track, double> file;
    for (Track t : {Track::you, Track::them}) {
        const QStringList words = wholeFileWords(c.captured.at(t));
        file[t] = recall(c.expected.at(t), words);
        std::fprintf(stderr, "%s whole file: %s\n", qPrintable(OnDeviceTranscriber::trackName(t)),
                     qPrintable(words.join(QLatin1Char(' '))));
    }
    std::map<Track, double> liveSum;
    std::int64_t restarts = 0, uncaused = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const LiveRun run = live(signedIn, model);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        for (Track t : {Track::you, Track::them}) {
            const QStringList heard = run.words.count(t) ? run.words.at(t) : QStringList();
            liveSum[t] += recall(c.expected.at(t), heard);
            std::fprintf(stderr, "%s live: %s\n", qPrintable(OnDeviceTranscriber::trackName(t)),
                         qPrintable(heard.join(QLatin1Char(' '))));
        }
        restarts += run.restarts;
        uncaused += run.restartsWithoutCause;
    }
    const auto n = double(state.iterations());
    state.counters["you_live_pct"] = liveSum[Track::you] / n;
    state.counters["you_whole_file_pct"] = file[Track::you];
    state.counters["them_live_pct"] = liveSum[Track::them] / n;
    state.counters["them_whole_file_pct"] = file[Track::them];
    state.counters["restarts"] = double(restarts);
    state.counters["restarts_without_cause"] = double(uncaused);
    state.counters["words_per_track"] = double(c.expected.at(Track::you).size());
    state.counters["load1"] = loadAverage();
}

void signed_out(benchmark::State& state) { recallOf(state, false); }
void signed_in(benchmark::State& state) { recallOf(state, true); }
BENCHMARK(signed_out)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(signed_in)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QUILLMERE_LOG_STDERR")) core::Log::setStderrEnabled(false);
    return runBenchmarksWithQt(argc, argv);
}
