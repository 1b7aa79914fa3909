#pragma once
// Helpers for the system-audio tests on the private sound server: a lock that
// keeps the default output put while a test relies on it, a player that can
// tag its stream with an application id, and a tone detector.
#include "platform/PulseTestTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace systemaudiotest {

// Tests that record "the default output" take it shared; the one test that
// switches the default takes it exclusively. One lock file per test run.
class DefaultSinkLock {
public:
    enum class Mode { shared, exclusive };
    explicit DefaultSinkLock(Mode mode) {
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
        fd_ = ::open(QFile::encodeName(folder + QStringLiteral("/quillmere-default-sink.lock")).constData(),
                     O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, mode == Mode::exclusive ? LOCK_EX : LOCK_SH);
    }
    ~DefaultSinkLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    DefaultSinkLock(const DefaultSinkLock&) = delete;
    DefaultSinkLock& operator=(const DefaultSinkLock&) = delete;

private:
    int fd_ = -1;
};

// paplay into a sink, optionally as application `appId`; stops when destroyed.
class Player {
public:
    Player(const QString& file, const QString& sinkName, const QString& appId = {}) {
        QStringList args{QStringLiteral("--device=") + sinkName};
        if (!appId.isEmpty()) args << QStringLiteral("--property=application.id=") + appId;
        args << file;
        process_.start(QStringLiteral("paplay"), args);
        process_.waitForStarted();
    }
    ~Player() { stop(); }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished();
    }
    bool waitForFinished(int ms = 30000) { return process_.waitForFinished(ms); }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
};

// Power of one frequency in 16 kHz capture-format PCM (Goertzel), per sample.
inline double tonePower(const QByteArray& pcm, double hz) {
    const qsizetype n = pcm.size() / 2;
    if (n == 0) return 0;
    const double w = 2 * M_PI * hz / 16000.0;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double x = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(n * n);
}

}  // namespace systemaudiotest
