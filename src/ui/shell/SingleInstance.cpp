/*
 * Settles which launch runs by one lock file, and passes a show request over a local socket whose
 * path both sides derive from the same folder. acquire() tries the lock and, while another process
 * holds it, acts as the client through askToShow() until a deadline. The launch that got the lock
 * calls listen() once its event loop exists, and onNewConnection() and onRequest() then answer
 * such clients. The client half uses blocking system calls and the server half Qt's socket
 * classes, so they share just the path and two short messages.
 */
#include "ui/shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace ui::shell {

namespace {

// The newline ends a message on both sides: the server reads a line, the client reads until it
// sees one.
constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShowAnswer = "ok\n";
// One byte of sun_path is kept for the closing zero, so on Linux 107 of its 108 bytes are usable.
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Deadlines use the monotonic clock so that setting the system time cannot stretch or cut a wait.
std::int64_t monotonicMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// lock_ is built from lockPath_, which works because lockPath_ is declared before it. Nothing is
// locked until acquire().
SingleInstance::SingleInstance(const QString& productDirectory, QObject* parent)
    : QObject(parent),
      lockPath_(QDir(productDirectory).filePath(QString::fromLatin1(kLockName))),
      socketPath_(socketPathFor(productDirectory)),
      lock_(lockPath_) {
    // Held for the whole run: only a holder that no longer runs makes it stale.
    lock_.setStaleLockTime(0);
}

// The socket goes before the lock. Closing the server removes its socket file, and after an unlock
// that file could already belong to the next launch.
SingleInstance::~SingleInstance() {
    stopListening();
    if (lock_.isLocked()) lock_.unlock();
}

// Must give the same result in every launch for a folder, so it depends only on the absolute path
// and the environment. Symbolic links are not resolved: two spellings through a link give two
// hashes.
QString SingleInstance::socketPathFor(const QString& productDirectory) {
    const QByteArray folderHash =
        QCryptographicHash::hash(QFileInfo(productDirectory).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString name = QStringLiteral("quillmere-%1.socket").arg(QString::fromLatin1(folderHash));
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) candidates << QDir(runtime).filePath(name);
    candidates << QDir(productDirectory).filePath(QStringLiteral("instance.socket"));
    // Lengths are compared in encoded bytes, since one non-ASCII character can take several.
    for (const QString& path : candidates)
        if (QFile::encodeName(path).size() <= kMaxSocketPath) return path;
    return QDir(QDir::tempPath()).filePath(QStringLiteral("quillmere-%1-%2.socket").arg(::getuid()).arg(name));
}

SingleInstance::Outcome SingleInstance::acquire(int waitMs) {
    // A wait of 0 still makes one full round. The deadline is checked between rounds, so a round
    // begun at 9.9 s of 10 can add about kAnswerWaitMs more.
    const std::int64_t deadline = monotonicMs() + waitMs;
    for (;;) {
        // The lock file is born private like every other file in the folder.
        // QLockFile creates it 0666 less the umask; this runs before the
        // program starts any thread, so narrowing the umask here is safe.
        const mode_t umaskBefore = ::umask(077);
        // Returns at once; the waiting is done by this loop, so that each round can also ask the
        // holder. If the holder ends meanwhile, a later round gets the lock.
        const bool locked = lock_.tryLock(0);
        ::umask(umaskBefore);
        if (locked) return Outcome::first;
        // LockFailedError means that somebody else holds the lock. Other errors would not pass by
        // waiting, so they end the loop.
        if (lock_.error() != QLockFile::LockFailedError) {
            errorText_ = lock_.error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                     : QStringLiteral("the lock file cannot be made");
            return Outcome::lockFailed;
        }
        QString host, name;
        lock_.getLockInfo(&holderPid_, &host, &name);
        // The holder may still be starting and not listen yet.
        if (askToShow(socketPath_, kAnswerWaitMs)) return Outcome::handedOver;
        if (monotonicMs() >= deadline) return Outcome::noAnswer;
        QThread::msleep(100);
    }
}

bool SingleInstance::askToShow(const QString& socketPath, int timeoutMs) {
    // Plain sockets: this runs before any Qt application object exists.
    const QByteArray path = QFile::encodeName(socketPath);
    // The copy below goes into a fixed array. The zeroed address supplies the closing zero, even
    // for a path of the full allowed length.
    if (path.size() > kMaxSocketPath) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    bool answered = false;
    // MSG_NOSIGNAL turns a peer that has closed into a failed send; otherwise SIGPIPE would end
    // this process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, kShowRequest.data(), std::size_t(kShowRequest.size()), MSG_NOSIGNAL) == kShowRequest.size()) {
        QByteArray reply;
        const std::int64_t deadline = monotonicMs() + timeoutMs;
        while (!reply.contains('\n')) {
            // Worked out anew on each pass, so interrupted polls and partial replies do not extend
            // the timeout.
            const std::int64_t left = deadline - monotonicMs();
            if (left <= 0) break;
            pollfd readable{fd, POLLIN, 0};
            const int ready = ::poll(&readable, 1, int(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, n);
        }
        // Only the exact answer counts; a closed connection, a timeout or extra bytes all mean no.
        answered = reply == kShowAnswer;
    }
    ::close(fd);
    return answered;
}

// Needs the lock from acquire(), because it deletes whatever socket file is at the path. On
// failure errorText_ is set and no server remains.
bool SingleInstance::listen() {
    if (!lock_.isLocked()) return false;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file left there belongs to a launch that is gone.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        errorText_ = server_->errorString();
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

// May be called repeatedly or without a server. Sockets of open connections are children of the
// server and go with it.
void SingleInstance::stopListening() {
    if (server_) server_->close();
    server_.reset();
}

void SingleInstance::onNewConnection() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that says nothing is let go.
        QTimer::singleShot(kAnswerWaitMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SingleInstance::onRequest(QLocalSocket* socket) {
    // "show\n" has 5 bytes: 3 bytes without a newline wait for the next readyRead, while a shorter
    // complete line goes on and is refused.
    if (socket->bytesAvailable() < kShowRequest.size() && !socket->canReadLine()) return;
    const QByteArray request = socket->readLine(64);
    // Ends the readyRead connection, so further bytes from this client cannot raise a second
    // request.
    socket->disconnect(this);
    if (request == kShowRequest) {
        Q_EMIT showRequested();
        socket->write(kShowAnswer.data(), kShowAnswer.size());
    }
    // Qt still sends the written answer before it closes the connection.
    socket->disconnectFromServer();
}

}  // namespace ui::shell

#include "moc_SingleInstance.cpp"  // meta-object code, compiled with this file
