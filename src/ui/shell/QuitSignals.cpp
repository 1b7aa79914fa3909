/*
 * Carries a quit signal out of its handler into the Qt event loop through a pipe. The handler
 * restores the default actions and writes one byte; the notifier then wakes onReadable(), which
 * empties the pipe, emits received and ends the loop. The pipe's ends are file-level state because
 * a signal handler is given no object.
 */
#include "ui/shell/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace ui::shell {

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Atomic because the handler can interrupt any thread; -1 means there is no pipe to write to.
std::atomic<int> writeEnd{-1};
int readEnd = -1;

// sigemptyset and sigaction are safe in a signal handler.
void setAction(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);
}

void onQuitSignal(int signal) {
    // The interrupted code may be about to read errno, which the calls below can change.
    const int savedErrno = errno;
    // Whichever comes next, of any of the three kinds, is not caught.
    setAction(SIG_DFL, 0);
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    int fds[2];
    // Non-blocking, so the handler cannot stall on a full pipe and the read loop ends on an empty
    // one. On failure notifier_ stays null and the default actions remain.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd = fds[0];
    writeEnd.store(fds[1]);
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::onReadable);
    setAction(&onQuitSignal, SA_RESTART);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    setAction(SIG_DFL, 0);
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(readEnd);
    readEnd = -1;
}

const char* QuitSignals::name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    }
    return "a signal";
}

void QuitSignals::onReadable() {
    unsigned char byte = 0;
    bool any = false;
    int last = 0;
    // With several bytes waiting the last one wins: 2 then 15 reports 15, SIGTERM.
    while (::read(readEnd, &byte, 1) == 1) {
        any = true;
        last = byte;
    }
    if (!any) return;
    Q_EMIT received(last);
    QCoreApplication::quit();
}

}  // namespace ui::shell

#include "moc_QuitSignals.cpp"  // meta-object code, compiled with this file
