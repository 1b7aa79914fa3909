#include "support/TestSupport.h"

#include <QTcpServer>
#include <QThread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // A sanitizer build runs several times slower; its waits grow with its time limits.
    const qint64 limitMs = qint64(timeoutMs) * QUILLMERE_TEST_TIMEOUT_FACTOR;
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

quint16 closedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/quillmere-test-XXXXXX")) {}

}  // namespace testsupport
