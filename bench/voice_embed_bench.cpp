// The voice embedder's cost: one hour of far-end speech (three synthetic
// voices) turned into one voice vector per speaker, on one core, read from
// the file window by window as after a meeting. The spans are the known turns,
// so only the embedding is measured.
// Target: a real-time factor of at most 0.006 (22 s per hour).
#include "../tests/speakers/SpeechFixtures.h"
#include "OneCore.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/PCMFileVoiceAudio.h"
#include "speakers/VoiceEmbedder.h"
#include "speakers/VoiceModelFiles.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace {

using namespace speakers;

const speakerfixtures::Recording& hour() {
    static const speakerfixtures::Recording recording = speakerfixtures::shuffled(3600);
    return recording;
}

QByteArray shippedFile(const QString& path) {
    QFile file(VoiceModelFiles::resourceFolder() + u'/' + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "rtf" is seconds of work per second of audio.
void BM_EmbedHour(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const speakerfixtures::Recording& recording = hour();
    std::vector<Span> spans;
    for (const speakerfixtures::Turn& t : recording.turns)
        spans.push_back(Span{static_cast<std::int64_t>(t.start * 1000), static_cast<std::int64_t>(t.end * 1000),
                             static_cast<std::int64_t>(t.speaker)});
    const VoiceEmbedder embedder(DspVoiceEmbeddingModel::fromFiles(shippedFile(VoiceModelFiles::metadataPath()),
                                                                   shippedFile(VoiceModelFiles::projectionPath())));
    const PCMFileVoiceAudio audio(recording.path);
    std::size_t voices = 0;
    for (auto _ : state) {
        const VoiceEmbedder::Voices result = embedder.clusterEmbeddings(audio, spans);
        voices = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["voices"] = static_cast<double>(voices);
    state.counters["rtf"] = benchmark::Counter(recording.seconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmbedHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
