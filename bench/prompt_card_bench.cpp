// How quickly a prompt card is up, offscreen, with the router over the real
// card panel (nothing on D-Bus: the desktop-notification side is a stand-in).
// Each is the median of five runs:
// - post: from the router's post to the new card laid out and painted;
// - postOverTwo: the same with two cards already shown;
// - countdownTick: a second of the countdown to its line repainted;
// - answer: a click on the card's button to the card taken off the column
//   and the router's callback run (the card's leaving motion runs on after).
//   QT_QPA_PLATFORM=offscreen build/bench/prompt_card_bench
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "app/notifications/NativeNotifying.h"
#include "app/notifications/NotificationRouter.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "ui/shell/NotificationPanel.h"
#include "ui/shell/PromptCard.h"
#include "ui/shell/PromptCardColumn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QPointer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using app::PanelNotification;
using benchsupport::msSince;
using benchsupport::SteadyClock;

class SilentNative final : public app::NativeNotifying {
public:
    bool promptsPersistOnScreen() const override { return false; }
    void post(const PanelNotification&) override {}
    void withdraw(const QString&) override {}
    QCoro::Task<app::NotificationDelivery> deliveryStatus() override { co_return app::NotificationDelivery::ok; }
    QCoro::Task<bool> requestAuthorizationAwaitingAnswer() override { co_return true; }
    QCoro::Task<bool> hasBeenAsked() override { co_return true; }
};

// Counts the paint events a widget of interest receives.
class PaintWatch final : public QObject {
public:
    QPointer<QObject> target;
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == target) painted = true;
        return false;
    }
};

struct Bench {
    core::VirtualClock clock;
    std::unique_ptr<ui::shell::NotificationPanel> panel;
    std::unique_ptr<app::NotificationRouter> router;
    int activated = 0;

    Bench() {
        ui::shell::NotificationPanel::Options options;
        options.systemBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-quiet"));
        options.sessionBus = options.systemBus;
        options.clock = &clock;
        options.chime = [] {};
        options.translucent = false;
        options.offscreenCounts = true;
        panel = std::make_unique<ui::shell::NotificationPanel>(std::move(options));
        router = std::make_unique<app::NotificationRouter>(std::make_unique<SilentNative>(), panel.get());
        router->onActivate = [this](const QString&) { ++activated; };
    }
};

PanelNotification promptFor(int n, bool countdown, core::Date now) {
    PanelNotification p = PanelNotification::detection(
        {{QStringLiteral("bench.app.%1").arg(n), QStringLiteral("Zoom"), meetings::DetectionKind::meeting},
         core::Date(0),
         std::nullopt,
         false});
    if (countdown) p.countdownTo = now.addingSeconds(600);
    return p;
}

// Spins the event loop until `done`, without sleeping; false after 5 s.
bool spin(const std::function<bool()>& done) {
    const SteadyClock::time_point start = SteadyClock::now();
    while (!done()) {
        if (msSince(start) > 5000) return false;
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// From post to the new card's first paint.
double postToPainted(Bench& b, int n) {
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    const SteadyClock::time_point start = SteadyClock::now();
    b.router->post(promptFor(n, false, b.clock.now()));
    const bool ok = spin([&] {
        if (!watch.target && b.panel->column())
            if (ui::shell::PromptCard* card = b.panel->column()->card(QStringLiteral("bench.app.%1").arg(n)))
                watch.target = card;
        return watch.painted;
    });
    const double ms = msSince(start);
    qApp->removeEventFilter(&watch);
    return ok ? ms : -1;
}

void BM_Post(benchmark::State& state, int alreadyShown) {
    for (auto _ : state) {
        Bench b;
        for (int i = 0; i < alreadyShown; ++i) postToPainted(b, 100 + i);
        const double ms = postToPainted(b, 1);
        if (ms < 0) {
            state.SkipWithError("the card was never painted");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK_CAPTURE(BM_Post, post, 0)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Post, postOverTwo, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_CountdownTick(benchmark::State& state) {
    Bench b;
    b.router->post(promptFor(1, true, b.clock.now()));
    spin([&] { return b.panel->column() && !b.panel->column()->cards().isEmpty(); });
    QWidget* line = b.panel->column()->cards().front()->countdownLine();
    // Let the card finish coming in, so only the tick paints.
    spin([&] { return b.panel->column()->cards().front()->graphicsEffect() == nullptr; });
    for (auto _ : state) {
        PaintWatch watch;
        watch.target = line;
        line->installEventFilter(&watch);
        const SteadyClock::time_point start = SteadyClock::now();
        b.clock.advance(1000);
        const bool ok = spin([&] { return watch.painted; });
        state.SetIterationTime(msSince(start) / 1000.0);
        line->removeEventFilter(&watch);
        if (!ok) {
            state.SkipWithError("the countdown was never repainted");
            break;
        }
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_CountdownTick)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_Answer(benchmark::State& state) {
    for (auto _ : state) {
        Bench b;
        if (postToPainted(b, 1) < 0) {
            state.SkipWithError("the card was never painted");
            break;
        }
        QPointer<ui::shell::PromptCard> card = b.panel->column()->card(QStringLiteral("bench.app.1"));
        QAbstractButton* take = card->actionButtons().front();
        const SteadyClock::time_point start = SteadyClock::now();
        take->click();
        // Gone: off the column's cards (its leaving motion runs on afterwards).
        const bool ok =
            spin([&] { return b.activated == 1 && !b.panel->column()->card(QStringLiteral("bench.app.1")); });
        state.SetIterationTime(msSince(start) / 1000.0);
        if (!ok) {
            state.SkipWithError("the card did not go");
            break;
        }
    }
    state.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_Answer)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    core::Log::setStderrEnabled(false);
    return runBenchmarksOffscreen<QApplication>(argc, argv);
}
