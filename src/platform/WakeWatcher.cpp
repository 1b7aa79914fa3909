/*
 * Passes on only the waking half of logind's sleep signal, as didWake.
 */
#include "platform/WakeWatcher.h"

namespace platform {

LogindWakeWatcher::LogindWakeWatcher(QDBusConnection bus, QObject* parent) : WakeWatcher(parent), bus_(std::move(bus)) {
    // True only when the bus is connected and the subscription succeeded; the slot is found by its
    // text signature, so renaming it must change both.
    watching_ = bus_.isConnected() &&
                bus_.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
}

LogindWakeWatcher& LogindWakeWatcher::shared() {
    // Never deleted, so the returned reference holds during shutdown too.
    static auto* watcher = new LogindWakeWatcher(QDBusConnection::systemBus());
    return *watcher;
}

void LogindWakeWatcher::onPrepareForSleep(bool sleeping) {
    // logind sends true before sleeping and false once the system is back.
    if (!sleeping) Q_EMIT didWake();
}

}  // namespace platform
