// How quickly a prompt card is up, offscreen, with the router over the real
// card panel (nothing on D-Bus: the desktop-notification side is a stand-in).
// Each is the median of five runs:
// - post: from the router's post to the new card laid out and painted;
// - postOverTwo: the same with two cards already shown;
// - countdownTick: a second of the countdown to its line repainted;
// - answer: a click on the card's button to the card taken off the column
//   and the router's callback run (the card's leaving motion runs on after);
// - chimeAfterCard: from the new card's first paint to its chime heard on the
//   test speaker's monitor ("meet.monitor", in 10 ms buffers), with the real
//   chime; the chime must follow the card within 300 ms, else the run fails.
//   Needs the test sound server (skipped without one):
//   scripts/with-test-services.sh env QT_QPA_PLATFORM=offscreen build/bench/prompt_card_bench
#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"
#include "app/notifications/NativeNotifying.h"
#include "app/notifications/NotificationRouter.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "platform/audio/SoundServer.h"
#include "support/TestSpeaker.h"
#include "ui/shell/NotificationPanel.h"
#include "ui/shell/PromptCard.h"
#include "ui/shell/PromptCardColumn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QPointer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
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

    explicit Bench(bool realChime = false) {
        ui::shell::NotificationPanel::Options options;
        options.systemBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-quiet"));
        options.sessionBus = options.systemBus;
        options.clock = &clock;
        if (!realChime) options.chime = [] {};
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

// From post to the new card's first paint; `paintedAt` gets the moment.
double postToPainted(Bench& b, int n, SteadyClock::time_point* paintedAt = nullptr) {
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
    const SteadyClock::time_point now = SteadyClock::now();
    if (paintedAt) *paintedAt = now;
    qApp->removeEventFilter(&watch);
    return ok ? msSince(start, now) : -1;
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

constexpr double kChimeBoundMs = 300;

void BM_ChimeAfterCard(benchmark::State& state) {
    platform::audio::SoundServer& sound = platform::audio::SoundServer::shared();
    if (!sound.isReachable()) {
        state.SkipWithError("no sound server: run inside scripts/with-test-services.sh");
        return;
    }
    // The first buffer in which the speaker plays something, as a steady-clock count.
    std::atomic<SteadyClock::rep> heardAt{0};
    std::atomic<bool> listening{false};
    std::unique_ptr<platform::audio::RecordStream> listen;
    try {
        listen = testsupport::listenToTestSpeaker(sound, [&](const float* samples, std::size_t frames) {
            if (!listening.load() || heardAt.load() != 0) return;
            for (std::size_t i = 0; i < frames; ++i)
                if (std::fabs(samples[i]) > 0.05f) {
                    heardAt.store(SteadyClock::now().time_since_epoch().count());
                    return;
                }
        });
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("no speaker to listen to: ") + e.what()).c_str());
        return;
    }
    // One panel for every card, as in the application, where it is made at
    // start-up long before a card comes; the test speaker, a null sink, renders
    // up to two seconds ahead while nothing plays on it, and a stream that
    // appears then is heard only after that.
    Bench b(true);
    const SteadyClock::time_point started = SteadyClock::now();
    spin([&] { return msSince(started) > 2500; });
    double worst = 0;
    int n = 0;
    for (auto _ : state) {
        // Whatever played before is over.
        const SteadyClock::time_point quiet = SteadyClock::now();
        spin([&] { return msSince(quiet) > 400; });
        heardAt.store(0);
        listening.store(true);
        SteadyClock::time_point painted;
        if (postToPainted(b, ++n, &painted) < 0) {
            state.SkipWithError("the card was never painted");
            break;
        }
        const bool heard = spin([&] { return heardAt.load() != 0; });
        listening.store(false);
        if (!heard) {
            state.SkipWithError("the chime was never heard");
            break;
        }
        const SteadyClock::time_point at{SteadyClock::duration(heardAt.load())};
        const double ms = std::max(0.0, msSince(painted, at));
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
        // Let the chime end before the next card.
        const SteadyClock::time_point after = SteadyClock::now();
        spin([&] { return msSince(after) > 300; });
        b.router->withdraw(QStringLiteral("bench.app.%1").arg(n));
    }
    listen->close();
    state.counters["worstMs"] = worst;
    state.counters["load"] = benchsupport::loadAverage();
    if (worst > kChimeBoundMs)
        state.SkipWithError(
            ("the chime came " + std::to_string(int(worst)) + " ms after its card, over 300 ms").c_str());
}
BENCHMARK(BM_ChimeAfterCard)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    core::Log::setStderrEnabled(false);
    return runBenchmarksOffscreen<QApplication>(argc, argv);
}
