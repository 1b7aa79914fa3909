// The logind watcher, with a stand-in logind on the test session bus.
#include "platform/WakeWatcher.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(LogindWakeWatcher, WakesOnPrepareForSleepFalseOnly) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    // Two names give two separate connections, so the signal really travels over the bus from one
    // client to another, as it would from logind.
    QDBusConnection watcherBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher"));
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    ASSERT_TRUE(logind.isConnected());
    // The name is claimed before the watcher is made, so that its owner is the one sending the
    // signals. If somebody else holds it the test cannot play logind and is skipped.
    if (!logind.registerService(QStringLiteral("org.freedesktop.login1")))
        GTEST_SKIP() << "the logind name is taken on this bus";

    platform::LogindWakeWatcher watcher(watcherBus);
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy woke(&watcher, &platform::WakeWatcher::didWake);

    // The argument is true before the machine sleeps and false once it is awake again. A failed
    // assertion in here leaves only the lambda, not the test.
    auto send = [&](bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(logind.send(signal));
    };
    send(true);
    send(false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return woke.count() >= 1; }));
    // The "going to sleep" signal, sent first, did not count as a wake.
    send(false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return woke.count() >= 2; }));
    // The bus keeps the order of one sender's messages. When the last signal has been counted the
    // first has been handled too, so a count of exactly 2 shows that it was ignored.
    EXPECT_EQ(woke.count(), 2);

    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
}

TEST(LogindWakeWatcher, WithoutABusItDoesNotWatch) {
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
    platform::LogindWakeWatcher watcher(none);
    // A connection that never opened must be accepted by the constructor and reported as not
    // watching.
    EXPECT_FALSE(watcher.isWatching());
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}
