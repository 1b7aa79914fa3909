// The conversation history at its bounds (20 conversations of 40 answered
// exchanges, about 3 MB): what one answer landing costs the main thread, and
// what reading the history costs at launch. Each figure is the median and the
// maximum of 20 runs; an answer landing should fit in a frame (16 ms), the
// launch read in 30 ms. The write itself runs on the store's queue; its time
// is reported beside the main thread's.
#include "ChatHistory.h"
#include "chat/ChatConversation.h"

#include "QtBenchmarkMain.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kRuns = 20;

void reportRuns(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    state.counters["max_ms"] = ms.back();
}

// One answer landing in the newest conversation: its exchanges grow by one
// (the oldest beyond 40 goes), the history is saved and listed again for the
// menu, as the conversation does. The queue's write is waited for outside the
// main thread's figure.
void BM_SaveIntoFullHistory(benchmark::State& state) {
    QTemporaryDir dir;
    chat::FileChatConversationStore store(dir.path());
    std::vector<chat::StoredConversation> all = chatbench::fillChatHistory(store);
    store.flush();
    state.counters["file_bytes"] = double(QFileInfo(store.fileURL()).size());
    chat::StoredConversation& newest = all.back();
    std::vector<double> mainThread;
    std::vector<double> queue;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            newest.exchanges.push_back(chatbench::fullExchange(99, run));
            newest.updatedAt = newest.updatedAt.addingSeconds(1);
            QElapsedTimer timer;
            timer.start();
            store.save(newest);
            benchmark::DoNotOptimize(store.load());
            mainThread.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            store.flush();
            queue.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    reportRuns(state, std::move(mainThread));
    std::sort(queue.begin(), queue.end());
    state.counters["queue_write_median_ms"] = (queue[queue.size() / 2 - 1] + queue[queue.size() / 2]) / 2;
}
BENCHMARK(BM_SaveIntoFullHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The read at launch: the conversation built over a store that has not read
// the file yet (one read, for the screen and the history menu).
void BM_LoadFullHistoryAtLaunch(benchmark::State& state) {
    QTemporaryDir dir;
    {
        chat::FileChatConversationStore store(dir.path());
        chatbench::fillChatHistory(store);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer timer;
            timer.start();
            chat::ChatConversation conversation({}, std::make_shared<chat::FileChatConversationStore>(dir.path()));
            benchmark::DoNotOptimize(conversation.exchanges().size());
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    reportRuns(state, std::move(ms));
}
BENCHMARK(BM_LoadFullHistoryAtLaunch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
