// How quickly a prompt is up, over the test session bus. Needs the test services:
//   scripts/with-test-services.sh build/bench/prompt_post_bench
// - detectionToNotify: from the state object's handleDetection to the
//   notification server receiving Notify (the whole path a detection takes);
// - routerPostToNotify: from the router's post alone.
// The counter "median_ms" is the median over the iterations.
#include "app/notifications/NotificationRouter.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "fakes/FakeNotificationServer.h"
#include "support/AppStateTestSupport.h"

#include "QtBenchmarkMain.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

meetings::DetectedMeeting detectionOf(int n) {
    return {{QStringLiteral("bench.app.%1").arg(n), QStringLiteral("Zoom"), meetings::DetectionKind::meeting},
            core::Date(0),
            std::nullopt,
            false};
}

// Runs the event loop until the server's next Notify; the time from `start`
// to its arrival in milliseconds, or a negative number after 5 s.
double timeToNotify(fakes::FakeNotificationServer& server, const std::function<void()>& start) {
    QEventLoop loop;
    QElapsedTimer timer;
    double ms = -1;
    QObject::connect(&server, &fakes::FakeNotificationServer::notifyReceived, &loop, [&] {
        ms = double(timer.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    timer.start();
    start();
    if (ms < 0) loop.exec();
    return ms;
}

// Times `post(n)` for every iteration, after one warm-up post that reads the
// server's capabilities; `takeBack(n)` clears the prompt again, untimed.
void measure(benchmark::State& state, fakes::FakeNotificationServer& server, const std::function<void(int)>& post,
             const std::function<void(int)>& takeBack) {
    if (timeToNotify(server, [&] { post(-1); }) < 0) {
        state.SkipWithError("Notify never arrived");
        return;
    }
    takeBack(-1);
    std::vector<double> latenciesMs;
    int n = 0;
    for (auto _ : state) {
        const double ms = timeToNotify(server, [&] { post(n); });
        if (ms < 0) {
            state.SkipWithError("Notify never arrived");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        latenciesMs.push_back(ms);
        takeBack(n);
        ++n;
    }
    if (!latenciesMs.empty()) {
        std::sort(latenciesMs.begin(), latenciesMs.end());
        state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["max_ms"] = latenciesMs.back();
    }
}

void detectionToNotify(benchmark::State& state) {
    core::Log::setStderrEnabled(false);
    fakes::FakeNotificationServer server;
    if (!server.start()) {
        state.SkipWithError("the notification name is taken or there is no session bus");
        return;
    }
    const QString clientName = QStringLiteral("prompt-post-bench-state");
    {
        apptest::AppStateTestBed bed;
        app::AppState::Dependencies d = bed.dependencies();
        d.notificationBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, clientName);
        const auto appState = bed.build(std::move(d));
        measure(
            state, server, [&](int n) { appState->prompts().handleDetection(detectionOf(n)); },
            [&](int n) { appState->prompts().detectionSourceWentIdle(detectionOf(n).app.bundleID); });
    }
    QDBusConnection::disconnectFromBus(clientName);
}

void routerPostToNotify(benchmark::State& state) {
    core::Log::setStderrEnabled(false);
    fakes::FakeNotificationServer server;
    if (!server.start()) {
        state.SkipWithError("the notification name is taken or there is no session bus");
        return;
    }
    const QString clientName = QStringLiteral("prompt-post-bench-router");
    {
        app::NotificationRouter router(QDBusConnection::connectToBus(QDBusConnection::SessionBus, clientName));
        auto prompt = [](int n) { return app::PanelNotification::detection(detectionOf(n)); };
        measure(
            state, server, [&](int n) { router.post(prompt(n)); }, [&](int n) { router.withdraw(prompt(n).id); });
    }
    QDBusConnection::disconnectFromBus(clientName);
}

}  // namespace

BENCHMARK(detectionToNotify)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(routerPostToNotify)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
