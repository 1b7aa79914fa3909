// How quickly a prompt is up: from the router's post to the notification
// server receiving Notify, over the test session bus. Needs the test services:
//   scripts/with-test-services.sh build/bench/prompt_post_bench
// The counter "median_ms" is the median over the iterations.
#include "app/notifications/NotificationRouter.h"
#include "core/Log.h"
#include "fakes/FakeNotificationServer.h"

#include "QtBenchmarkMain.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

app::PanelNotification promptFor(int n) {
    return app::PanelNotification::detection(
        {{QStringLiteral("bench.app.%1").arg(n), QStringLiteral("Zoom"), meetings::DetectionKind::meeting},
         core::Date(0),
         std::nullopt,
         false});
}

void routerPostToNotify(benchmark::State& state) {
    core::Log::setStderrEnabled(false);
    fakes::FakeNotificationServer server;
    if (!server.start()) {
        state.SkipWithError("the notification name is taken or there is no session bus");
        return;
    }
    const QString clientName = QStringLiteral("prompt-post-bench");
    {
        app::NotificationRouter router(QDBusConnection::connectToBus(QDBusConnection::SessionBus, clientName));
        // The first post reads the server's capabilities; measure the steady state.
        router.post(promptFor(-1));
        {
            QEventLoop loop;
            QObject::connect(&server, &fakes::FakeNotificationServer::notifyReceived, &loop, &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        std::vector<double> latenciesMs;
        int n = 0;
        for (auto _ : state) {
            QEventLoop loop;
            QElapsedTimer timer;
            double ms = -1;
            QObject::connect(&server, &fakes::FakeNotificationServer::notifyReceived, &loop, [&] {
                ms = double(timer.nsecsElapsed()) / 1e6;
                loop.quit();
            });
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            timer.start();
            router.post(promptFor(n));
            loop.exec();
            if (ms < 0) {
                state.SkipWithError("Notify never arrived");
                break;
            }
            state.SetIterationTime(ms / 1000.0);
            latenciesMs.push_back(ms);
            router.withdraw(promptFor(n).id);
            ++n;
        }
        if (!latenciesMs.empty()) {
            std::sort(latenciesMs.begin(), latenciesMs.end());
            state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
            state.counters["max_ms"] = latenciesMs.back();
        }
    }
    QDBusConnection::disconnectFromBus(clientName);
}

}  // namespace

BENCHMARK(routerPostToNotify)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
