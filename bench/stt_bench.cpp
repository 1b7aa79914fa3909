// On-device speech-to-text with the shipped PocketSphinx model, on a fixture
// of espeak-ng sentences (80 s, made at start with espeak-ng and sox):
//  - rtf: CPU seconds of one stream's decoding per second of audio, the
//    fixture fed at full speed (the process is pinned to one core); target <= 0.3;
//  - drain: both tracks caught up with 60 s of the fixture, then the time from
//    finish() to waitUntilDrained() returning; target <= 2 s;
//  - decoder: building one stream's decoder (what every stream opening costs).
#include "capture/AudioChunk.h"
#include "core/Log.h"
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"
#include "transcription/PocketSphinxDecoder.h"
#include "transcription/SpeechText.h"

#include "QtBenchmarkMain.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <set>
#include <thread>

using namespace transcription;

namespace {

const QStringList kSentences{"Let us start with the first item on the agenda.", "Please send me the report by Friday.",
                             "The budget for next year is ready."};

// True only when the program started, ended within 60 s, did not crash and returned 0. The fixture
// depends on this, since it goes on to read the files these programs write.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An empty pcm means that a sentence could not be made; rtf and drain test for it before they use
// anything else.
struct Fixture {
    QByteArray pcm;                    // 16 kHz mono, 80 s
    // Taken before the final cut to 80 s, so the last entry may lie beyond the end of pcm.
    std::vector<double> sentenceEnds;  // seconds
};

// The sentences in turn, 0.8 s apart, after 1 s of silence, until 80 s are filled.
const Fixture& fixture() {
    // Built by the first caller and shared by the later ones, so the speech is synthesised once
    // per process. A failed build is kept too and is not tried again.
    static const Fixture f = [] {
        Fixture out;
        QTemporaryDir dir;
        std::vector<QByteArray> spoken;
        for (int i = 0; i < kSentences.size(); ++i) {
            const QString wav = dir.filePath(QString("s%1.wav").arg(i));
            const QString wide = dir.filePath(QString("s%1-48k.wav").arg(i));
            const QString raw = dir.filePath(QString("s%1.raw").arg(i));
            // Each sentence goes up to 48 kHz stereo and back down to 16 kHz mono. -D turns off
            // sox's dither, which would add random noise to the samples.
            if (!run("espeak-ng", {"-v", "en-us+klatt", "-s", "140", "-w", wav, kSentences[i]}) ||
                !run("sox", {wav, "-r", "48000", "-c", "2", wide}) ||
                !run("sox",
                     {"-D", wide, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
                return out;
            QFile file(raw);
            file.open(QIODevice::ReadOnly);
            spoken.push_back(file.readAll());
        }
        out.pcm = QByteArray(16000 * 2, '\0');
        // The cast comes before the doubling, so the gap is a whole number of 16-bit samples:
        // 12,800 samples, 25,600 bytes.
        const QByteArray gap(static_cast<qsizetype>(0.8 * 16000) * 2, '\0');
        for (std::size_t i = 0; out.pcm.size() < 80 * 32000; ++i) {
            out.pcm += spoken[i % spoken.size()];
            // One second is 32,000 bytes (16,000 samples of 2 bytes). The end is noted before the
            // gap is added, so it marks the end of the sentence's own audio.
            out.sentenceEnds.push_back(static_cast<double>(out.pcm.size()) / 32000.0);
            out.pcm += gap;
        }
        out.pcm.truncate(80 * 32000);
        return out;
    }();
    return f;
}

// Counts the CPU time of all the process's threads, so decoding on a worker thread is included.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits until the process has been nearly idle for a second.
void waitUntilIdle() {
    for (;;) {
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Less than 0.05 CPU seconds in about one second of wall time, which is some 5% of one
        // core. There is no time limit: the loop goes on while any thread stays busy.
        if (processCpuSeconds() - before < 0.05) return;
    }
}

std::vector<capture::AudioChunk> chunks(const QByteArray& pcm, sessions::Session::Track track) {
    std::vector<capture::AudioChunk> out;
    // 4096 / 3 is 1365 in integers, so a chunk is 1365 samples or 2730 bytes, about 85 ms.
    // Doubling last keeps the size even, so no sample is split between chunks.
    const qsizetype bytes = 4096 / 3 * 2;  // about what the capture hands over
    for (qsizetype at = 0; at < pcm.size(); at += bytes)
        out.push_back({track, pcm.mid(at, bytes), static_cast<double>(at) / 32000.0});
    return out;
}

void rtf(benchmark::State& state) {
    const QByteArray& pcm = fixture().pcm;
    if (pcm.isEmpty()) return state.SkipWithError("espeak-ng or sox failed");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Has to come before the model and the stream are made: the call affects the calling thread,
    // and threads that already exist keep their own mask.
    sched_setaffinity(0, sizeof one, &one);  // threads made from here on inherit it
    auto model = std::make_shared<OnDeviceSpeechModel>(SttEngineRequest{SttEngine::pocketSphinxEnUS, {}});
    model->prewarm();
    const std::vector<float> samples = floatSamples(pcm);
    double worst = 0, sum = 0;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        auto stream = model->openStream({}, [&](const std::optional<SpeechStreamError>&) {
            std::lock_guard g(m);
            ended = true;
            cv.notify_all();
        });
        const double cpu0 = processCpuSeconds();
        for (std::size_t at = 0; at < samples.size(); at += 1365)
            stream->append(
                std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 1365))));
        stream->finish();
        // The fixture is 1,280,000 samples, so the divisor is 80 s; 16 CPU seconds would give 0.2.
        const double ratio = (processCpuSeconds() - cpu0) / (static_cast<double>(samples.size()) / 16000.0);
        worst = std::max(worst, ratio);
        sum += ratio;
        // The library takes this as seconds, so a ratio of 0.2 is shown as 200 ms.
        state.SetIterationTime(ratio);
    }
    state.counters["rtf_mean"] = sum / static_cast<double>(state.iterations());
    state.counters["rtf_worst"] = worst;
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &all);
    // Lifts the pin from this thread, so that benchmarks run after this one, and the threads they
    // start, are not held to one core. The kernel ignores CPUs in the mask that the machine lacks.
    sched_setaffinity(0, sizeof all, &all);
}
BENCHMARK(rtf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void drain(benchmark::State& state) {
    const Fixture& f = fixture();
    if (f.pcm.isEmpty()) return state.SkipWithError("espeak-ng or sox failed");
    const QByteArray sixty = f.pcm.left(60 * 32000);
    double lastEnd = 0;  // of the last sentence that ends inside the 60 s
    for (double e : f.sentenceEnds)
        if (e < 59.5) lastEnd = e;
    auto model = std::make_shared<OnDeviceSpeechModel>(SttEngineRequest{SttEngine::pocketSphinxEnUS, {}});
    model->prewarm();
    // Both tracks get the same audio, so the two lists have equal length and one index serves both
    // below.
    const auto you = chunks(sixty, sessions::Session::Track::you);
    const auto them = chunks(sixty, sessions::Session::Track::them);
    double worst = 0, sum = 0;
    for (auto _ : state) {
        auto transcriber = OnDeviceTranscriber::create(model);
        std::mutex m;
        std::condition_variable cv;
        std::set<sessions::Session::Track> reached;
        auto onSegment = [&](const sessions::Session::Segment& s) {
            // Half a second of tolerance for where the decoder puts the end: with lastEnd at 57.2,
            // a segment counts from 56,700 ms on.
            if (s.endMs < (lastEnd - 0.5) * 1000) return;
            std::lock_guard g(m);
            // A set, so several late segments from one track still count as one.
            reached.insert(s.track);
            cv.notify_all();
        };
        for (std::size_t i = 0; i < you.size(); ++i) {
            transcriber->accept(you[i], onSegment);
            transcriber->accept(them[i], onSegment);
        }
        {
            // Both decoders have reached the last sentence; then the rest is a few seconds.
            std::unique_lock lock(m);
            // The predicate is tested under the lock before sleeping, so a track that got there
            // during the feeding loop is not missed.
            cv.wait(lock, [&] { return reached.size() == 2; });
        }
        // Lets work still queued from the feeding settle first, so that it is not counted in the
        // drain time.
        waitUntilIdle();
        const auto t0 = std::chrono::steady_clock::now();
        transcriber->finish();
        transcriber->waitUntilDrained();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, seconds);
        sum += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["drain_mean_s"] = sum / static_cast<double>(state.iterations());
    state.counters["drain_worst_s"] = worst;
}
BENCHMARK(drain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void decoder(benchmark::State& state) {
    const auto files = SpeechModelFolder::validate(OnDeviceSpeechModel::packageModelFolder()).files;
    if (!files) return state.SkipWithError("no shipped model");
    // The result is a temporary, so its destruction falls inside the timed loop as well.
    for (auto _ : state) benchmark::DoNotOptimize(PocketSphinxDecoder::create(*files));
}
BENCHMARK(decoder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Unset and empty count the same here: the log reaches stderr only if the variable has a
    // value.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_LOG_STDERR")) core::Log::setStderrEnabled(false);
    return runBenchmarksWithQt(argc, argv);
}
