#pragma once
// Runs the event loop until a condition holds, sleeping between events as the
// application's own loop does: the timed processEvents() returns at once when
// nothing is queued, so a loop around it spins and takes a core from the work
// it waits for.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace benchsupport {

// Whether `done` held before `timeoutMs` passed. It is asked after each batch
// of events; work on another thread wakes the loop by posting its result.
template <class Done>
bool waitUntil(Done done, int timeoutMs = 60000) {
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(timeoutMs);
    while (!done() && !late) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace benchsupport
