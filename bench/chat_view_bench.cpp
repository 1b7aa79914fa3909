// The chat screen, offscreen, over conversations of 40 and 100 exchanges
// (answers of 2,000 characters with 5 quotes each, bench/ChatHistory.h):
//   - opening: from building the view over the conversation to its first
//     picture, 680 by 760;
//   - streaming: 50 pieces of 40 characters into the last answer, one piece
//     per iteration, each from arrival to the view's next picture (the
//     counter "worst_ms" is the slowest piece of the run);
//   - a keystroke in the composer to the view's next picture.
// Targets: opening ≤ 100 ms, no piece over 16 ms, a keystroke ≤ 8 ms.
#include "ChatHistory.h"
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "chat/ChatConversation.h"
#include "core/Clock.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatView.h"

#include <QApplication>
#include <QCoroTimer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::msSince;
using benchsupport::SteadyClock;

// Runs the event loop flat out until `done` (a timer-paced wait would add
// its own latency to the figures).
bool chatBenchSpin(const std::function<bool()>& done, int timeoutMs) {
    const SteadyClock::time_point start = SteadyClock::now();
    while (!done()) {
        if (msSince(start) > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// A conversation of `count` answered exchanges, and a pipeline whose answer
// waits while `hold` is set and hands its text sink to `stream`.
struct ChatViewBenchWorld {
    bool hold = true;
    chat::TranscriptChat::Delta stream;
    core::VirtualClock clock;
    std::shared_ptr<chat::InMemoryChatConversationStore> store =
        std::make_shared<chat::InMemoryChatConversationStore>();
    std::unique_ptr<chat::ChatConversation> conversation;

    explicit ChatViewBenchWorld(int count) {
        chat::StoredConversation c;
        c.id = QUuid::createUuid();
        c.updatedAt = core::Date(800000000.5);
        for (int n = 0; n < count; ++n) c.exchanges.push_back(chatbench::fullExchange(0, n));
        c.title = chat::StoredConversation::titleFrom(c.exchanges);
        store->save(c);
        conversation = std::make_unique<chat::ChatConversation>(
            [this] { return std::optional<chat::TranscriptChat>(pipeline()); }, store, clock);
    }
    ~ChatViewBenchWorld() {
        hold = false;
        chatBenchSpin([&] { return !conversation->isAnswering(); }, 10000);
    }

    chat::TranscriptChat pipeline() {
        chat::TranscriptChat t;
        t.sessions = [] {
            auto s = std::make_shared<sessions::Session>();
            s->id = QStringLiteral("m1");
            s->title = QStringLiteral("Pricing sync");
            sessions::Session::Segment seg;
            seg.speaker = QStringLiteral("Ada");
            seg.text = QStringLiteral("we ship it on Friday");
            seg.endMs = 4000;
            s->segments.push_back(seg);
            return chat::ChatMeetings{{s}, {}, {}};
        };
        t.ask = [](llm::ChatCompletionRequest) -> QCoro::Task<QString> {
            co_return QStringLiteral("{\"sessions\": [1], \"needs_transcripts\": true}");
        };
        t.askStream = [this](llm::ChatCompletionRequest, chat::TranscriptChat::Delta onDelta) -> QCoro::Task<QString> {
            stream = std::move(onDelta);
            while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return QStringLiteral("Done.");
        };
        t.model = QStringLiteral("bench");
        t.expandsKeywords = false;
        t.timeZoneID = QStringLiteral("UTC");
        return t;
    }
};

void paintChat(QWidget& view) {
    QImage image(680, 760, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    view.render(&painter);
}

void BM_ChatOpen(benchmark::State& state) {
    ChatViewBenchWorld world(int(state.range(0)));
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        ui::chat::ChatView view(world.conversation.get(), [](const QString&) {});
        view.resize(680, 760);
        view.show();
        paintChat(view);
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_ChatOpen)
    ->Arg(40)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_ChatStreamPiece(benchmark::State& state) {
    ChatViewBenchWorld world(int(state.range(0)));
    ui::chat::ChatView view(world.conversation.get(), [](const QString&) {});
    view.resize(680, 760);
    view.show();
    paintChat(view);
    // What opening left queued runs before the first piece, as it would
    // between opening the chat and asking.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    world.conversation->ask(QStringLiteral("And the docs?"));
    chatBenchSpin([&] { return bool(world.stream); }, 10000);
    const QString piece = QStringLiteral("The team agreed to ship it on Friday. ").leftJustified(40, u' ');
    double worst = 0;
    qsizetype expected = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        world.stream(piece);
        expected += piece.size();
        // The piece lands on the main thread's next turn, then the view paints.
        chatBenchSpin(
            [&] {
                const auto& answer = world.conversation->exchanges().back().answer;
                return answer && answer->size() >= expected - 1;
            },
            5000);
        paintChat(view);
        const double ms = msSince(start);
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_ChatStreamPiece)
    ->Arg(40)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_ChatComposerKeystroke(benchmark::State& state) {
    ChatViewBenchWorld world(int(state.range(0)));
    ui::chat::ChatView view(world.conversation.get(), [](const QString&) {});
    view.resize(680, 760);
    view.show();
    paintChat(view);
    QWidget* field = view.composer()->field();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        QTest::keyClick(field, Qt::Key_A);
        paintChat(view);
        state.SetIterationTime(msSince(start) / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_ChatComposerKeystroke)
    ->Arg(40)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksOffscreen<QApplication>(argc, argv); }
