/*
 * Runs a dbus-daemon as a child process, reads the address it prints and opens named connections
 * to that address, until the destructor ends the process.
 */
#include "support/PrivateBus.h"

#include <csignal>

#include <sys/prctl.h>

namespace testsupport {

PrivateBus::PrivateBus() {
    // The daemon goes with the test, even one that crashes.
    daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.setStandardErrorFile(QProcess::nullDevice());
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=" QUILLMERE_TEST_BUS_CONFIG),
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000)) return;
    // The address comes as one line on standard output, perhaps in pieces, so this waits for a
    // whole line or for ten seconds without data.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {}
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    // A daemon that ignores the polite request for five seconds is killed; the last wait lets
    // QProcess see it end before being destroyed.
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(1000);
}

QDBusConnection PrivateBus::connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name + QLatin1Char('@') + address_);
}

}  // namespace testsupport
