#pragma once
// Tells when the computer wakes from sleep. The Linux watcher listens to
// logind's PrepareForSleep(false) on the system bus; tests use ManualWakeWatcher.
#include <QDBusConnection>
#include <QObject>

namespace platform {

class WakeWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void didWake();
};

class LogindWakeWatcher final : public WakeWatcher {
    Q_OBJECT
public:
    // Watches logind on `bus` (normally the system bus).
    explicit LogindWakeWatcher(QDBusConnection bus, QObject* parent = nullptr);

    // One watcher on the system bus for the life of the process.
    static LogindWakeWatcher& shared();

    // False when the bus or logind's signal could not be reached; wakes then go unnoticed.
    bool isWatching() const { return watching_; }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    QDBusConnection bus_;
    bool watching_ = false;
};

class ManualWakeWatcher final : public WakeWatcher {
    Q_OBJECT
public:
    using WakeWatcher::WakeWatcher;
    void simulateWake() { Q_EMIT didWake(); }
};

}  // namespace platform
