/*
 * Runs a program with the address as its one argument and reports a failed start, a crash or a
 * nonzero exit through `failed`. An exit status of 0 ends silently. The process object deletes
 * itself in whichever handler ends the run, so the caller keeps nothing.
 */
#include "platform/BrowserOpener.h"

#include <QProcess>

namespace platform {

QString browserOpenFailure(int exitStatus) {
    switch (exitStatus) {
    case 3: return QStringLiteral("no web browser was found on this computer");
    case 4: return QStringLiteral("the web browser did not open the page");
    default: return QStringLiteral("xdg-open ended with status %1").arg(exitStatus);
    }
}

void openInBrowser(const QUrl& address, std::function<void(const QString& reason)> failed, const QString& program) {
    // Never parented and never deleted while it runs: deleting a QProcess ends
    // the process, and xdg-open may be running the browser in its foreground.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments({QString::fromUtf8(address.toEncoded())});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        // A crash also arrives here, but `finished` follows and reports it. After a failed start
        // no `finished` comes, so the report and the deletion have to happen here.
        if (error != QProcess::FailedToStart) return;
        if (failed) failed(QStringLiteral("%1 could not be started").arg(process->program()));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if (failed && status != QProcess::NormalExit)
                             failed(QStringLiteral("%1 stopped unexpectedly").arg(process->program()));
                         else if (failed && exitCode != 0)
                             failed(browserOpenFailure(exitCode));
                         // Deferred, because the process is still emitting this signal.
                         process->deleteLater();
                     });
    // Comes after both connections, since a failed start can be signalled before start() returns.
    process->start();
}

}  // namespace platform
