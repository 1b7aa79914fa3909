// The chat answer pipeline over the chat benchmarks' library (bench/ChatLibrary.h,
// 10,000 one-hour meetings), with the model's requests answered at once by
// scripted closures:
//
// - BM_AnswerOutsideTheModel: one question from start to answer (retrieval
//   through the index, catalogue, six one-hour transcripts read and fitted,
//   prompts, citations); what is left when the model takes no time.
//   Target: at most 150 ms.
// - BM_DeltaLatency: streamed pieces decoded on a thread of their own (as on
//   the runtime's) until they reach the delta handler on the main thread.
//   Target: median at most 5 ms.
#include "ChatLibrary.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "chat/ChatIndexedTranscripts.h"
#include "chat/TranscriptChat.h"

#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using benchchat::chatLibrary;
using chat::TranscriptChat;
using Steady = std::chrono::steady_clock;

const QString kSelectSix = QStringLiteral("{\"sessions\": [1, 2, 3, 4, 5, 6], \"needs_transcripts\": true}");

TranscriptChat benchChat() {
    benchchat::ChatLibrary& lib = chatLibrary();
    TranscriptChat chat;
    chat.sessions = [&lib] {
        chat::ChatMeetings meetings;
        // Not owned: the library outlives every question.
        for (const sessions::Session& s : lib.sessions)
            meetings.sessions.push_back(std::shared_ptr<const sessions::Session>(std::shared_ptr<void>(), &s));
        sessions::SessionStore* store = lib.store.get();
        meetings.transcripts = [store](std::vector<const sessions::Session*> list) {
            return std::unique_ptr<chat::ChatSessionTranscripts>(
                std::make_unique<chat::ChatIndexedTranscripts>(std::move(list), *store));
        };
        return meetings;
    };
    chat.ask = [](llm::ChatCompletionRequest r) -> QCoro::Task<QString> {
        if (r.messages.front().content == chat::ChatPrompt::selectionSystemPrompt()) co_return kSelectSix;
        co_return QStringLiteral("You decided to ship.\n\n> [1] Priya: \"we should ship it\"");
    };
    chat.model = QStringLiteral("bench");
    chat.now = [] { return core::Date(800000000.0); };
    chat.timeZoneID = QStringLiteral("UTC");
    return chat;
}

void BM_AnswerOutsideTheModel(benchmark::State& state) {
    const TranscriptChat chat = benchChat();
    std::size_t consulted = 0;
    for (auto _ : state) {
        const auto answer = QCoro::waitFor(chat.answer(QStringLiteral("What did we say about Kubernetes?"), {}));
        consulted = answer.consulted.size();
        benchmark::DoNotOptimize(answer.text);
    }
    state.counters["sessions"] = double(chatLibrary().sessions.size());
    state.counters["consulted"] = double(consulted);
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_AnswerOutsideTheModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_DeltaLatency(benchmark::State& state) {
    TranscriptChat chat = benchChat();
    constexpr int kPieces = 400;
    std::vector<double> latenciesMs;
    chat.askStream = [](llm::ChatCompletionRequest, TranscriptChat::Delta onDelta) -> QCoro::Task<QString> {
        // Pieces from another thread, one every 0.5 ms; each carries when it was decoded.
        auto done = std::make_shared<QPromise<void>>();
        QFuture<void> finished = done->future();
        done->start();
        std::thread producer([onDelta, done] {
            for (int i = 0; i < kPieces; ++i) {
                const auto at = Steady::now().time_since_epoch().count();
                onDelta(QString::number(at) + u';');
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            done->finish();
        });
        co_await finished;
        producer.join();
        co_return QStringLiteral("You decided to ship.");
    };
    for (auto _ : state) {
        latenciesMs.clear();
        QCoro::waitFor(chat.answer(
            QStringLiteral("What did we say about Kubernetes?"), {}, {}, [&latenciesMs](const QString& piece) {
                const auto sent = Steady::time_point(Steady::duration(piece.chopped(1).toLongLong()));
                latenciesMs.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
            }));
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    state.counters["pieces"] = double(latenciesMs.size());
    state.counters["median_ms"] = latenciesMs.empty() ? -1 : latenciesMs[latenciesMs.size() / 2];
    state.counters["p99_ms"] = latenciesMs.empty() ? -1 : latenciesMs[latenciesMs.size() * 99 / 100];
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_DeltaLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
