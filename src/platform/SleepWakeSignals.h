#pragma once
// Tells when the computer is about to sleep and when it has woken. The Linux
// source is logind's PrepareForSleep signal on the system bus (true before
// sleeping, false after waking); tests use ManualSleepWakeSignals.
#include <QDBusConnection>
#include <QObject>

namespace platform {

class LogindSleepWakeSignals;

class SleepWakeSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // logind on the system bus, for the life of the process; made on the main thread.
    static LogindSleepWakeSignals& shared();

Q_SIGNALS:
    void willSleep();
    void didWake();
};

class LogindSleepWakeSignals final : public SleepWakeSignals {
    Q_OBJECT
public:
    // Listens to logind on `bus` (normally the system bus).
    explicit LogindSleepWakeSignals(QDBusConnection bus, QObject* parent = nullptr);

    // False when the bus could not be reached; sleep and wake then go unnoticed.
    bool isWatching() const { return watching_; }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    QDBusConnection bus_;
    bool watching_ = false;
};

class ManualSleepWakeSignals final : public SleepWakeSignals {
    Q_OBJECT
public:
    using SleepWakeSignals::SleepWakeSignals;
    void simulateSleep() { Q_EMIT willSleep(); }
    void simulateWake() { Q_EMIT didWake(); }
};

}  // namespace platform
