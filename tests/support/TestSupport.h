#pragma once
// Small helpers shared by tests.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testsupport {

// Runs the event loop until `done` is true or `timeoutMs` passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs a QCoro task to completion on the event loop and returns its value.
template <class Task>
auto runTask(Task&& task, int timeoutMs = 10000);

// A loopback port nobody listens on (connections to it are refused).
quint16 closedLoopbackPort();

// A fresh temporary folder that is removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace testsupport

#include "support/TestSupport.inl"
