#pragma once
// Runs the event loop until something holds, asleep between events as the
// application's own loop is: the timed processEvents() returns at once when
// nothing is queued, so a loop around it spins and takes a core from the work
// it waits for. Every wait has a deadline, so work that never ends fails its
// benchmark instead of hanging it.
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace benchsupport {

inline constexpr int kWaitMs = 60000;

// Whether `done` held before `timeoutMs` passed. It is asked after each batch
// of events, and at least every 5 ms so that a flag set on another thread
// without posting anything is seen too.
template <class Done>
[[nodiscard]] bool waitUntil(Done done, int timeoutMs = kWaitMs) {
    QElapsedTimer waited;
    waited.start();
    QTimer look;
    look.start(5);
    while (!done()) {
        if (waited.hasExpired(timeoutMs)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for `ms`, so that queued work ends before a measure.
inline void runEventsFor(int ms) {
    static_cast<void>(waitUntil([] { return false; }, ms));
}

// Shows `window` and runs the event loop until `painted` has painted once;
// false, with the benchmark marked failed, when it never does.
[[nodiscard]] inline bool showAndPaint(benchmark::State& state, QWidget& window, QWidget& painted) {
    struct PaintSpy final : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) seen = true;
            return false;
        }
    } spy;
    painted.installEventFilter(&spy);
    window.show();
    const bool shown = waitUntil([&] { return spy.seen; });
    painted.removeEventFilter(&spy);
    if (!shown) state.SkipWithError("the window never painted");
    return shown;
}

// The same, until the list's viewport has painted.
[[nodiscard]] inline bool showAndPaint(benchmark::State& state, QWidget& window, QAbstractScrollArea& list) {
    return showAndPaint(state, window, *list.viewport());
}

}  // namespace benchsupport
