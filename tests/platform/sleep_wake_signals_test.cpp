// logind's sleep and wake signal, with a stand-in logind on the test session bus.
#include "platform/SleepWakeSignals.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(LogindSleepWakeSignals, PrepareForSleepTrueIsSleepFalseIsWake) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    const QString listenerName = QStringLiteral("sleep-listener");
    const QString logindName = QStringLiteral("sleep-fake-logind");
    // Two separate connections, so the signal crosses the bus from another peer, as it would from
    // logind. The names are needed again to close them at the end.
    QDBusConnection listenerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, listenerName);
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, logindName);
    ASSERT_TRUE(logind.isConnected());
    // Another test may hold the name for a moment; wait for it.
    if (!testsupport::waitUntil([&] { return logind.registerService(QStringLiteral("org.freedesktop.login1")); },
                                20000))
        GTEST_SKIP() << "the logind name stays taken on this bus";

    {
        // The inner scope destroys the spies and the watcher before the connections are closed
        // below.
        platform::LogindSleepWakeSignals watcher(listenerBus);
        ASSERT_TRUE(watcher.isWatching());
        QSignalSpy slept(&watcher, &platform::SleepWakeSignals::willSleep);
        QSignalSpy woke(&watcher, &platform::SleepWakeSignals::didWake);

        auto send = [&](bool sleeping) {
            // Path, interface and member are those logind uses; the one boolean argument tells
            // sleep (true) from wake (false).
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("PrepareForSleep"));
            signal << sleeping;
            ASSERT_TRUE(logind.send(signal));
        };
        send(true);
        EXPECT_TRUE(testsupport::waitUntil([&] { return slept.count() == 1; }));
        // Each step also checks the other spy, so a watcher that emitted both signals for one
        // message would fail.
        EXPECT_EQ(woke.count(), 0);
        send(false);
        EXPECT_TRUE(testsupport::waitUntil([&] { return woke.count() == 1; }));
        EXPECT_EQ(slept.count(), 1);
    }

    // Frees the name for another test that may be waiting to register it on the same bus.
    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(logindName);
    QDBusConnection::disconnectFromBus(listenerName);
}

TEST(LogindSleepWakeSignals, WithoutABusNothingIsWatched) {
    const QString name = QStringLiteral("sleep-nobus");
    {
        // No socket exists at this path, so the connection is made but never connected. The
        // watcher must accept it and report that it is not watching.
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
        platform::LogindSleepWakeSignals watcher(none);
        EXPECT_FALSE(watcher.isWatching());
    }
    QDBusConnection::disconnectFromBus(name);
}
