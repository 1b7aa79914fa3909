/*
 * Turns logind's single sleep signal, which carries a boolean, into separate signals for going to
 * sleep and waking.
 */
#include "platform/SleepWakeSignals.h"

namespace platform {

LogindSleepWakeSignals& SleepWakeSignals::shared() {
    // Made on the first call and never deleted, so the reference stays valid until the process
    // ends.
    static auto* instance = new LogindSleepWakeSignals(QDBusConnection::systemBus());
    return *instance;
}

LogindSleepWakeSignals::LogindSleepWakeSignals(QDBusConnection bus, QObject* parent)
    : SleepWakeSignals(parent),
      bus_(std::move(bus)) {
    // Without a bus connection the subscription is not tried and watching_ is false.
    watching_ = bus_.isConnected() &&
                bus_.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
}

void LogindSleepWakeSignals::onPrepareForSleep(bool sleeping) {
    if (sleeping)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

}  // namespace platform

#include "moc_SleepWakeSignals.cpp"  // meta-object code, compiled with this file
