#pragma once
// A D-Bus daemon of a test's own, set up like the test session's bus (no
// service is ever started by a call): what a test owns or sends there meets
// no other test running beside it.
#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace testsupport {

class PrivateBus {
public:
    PrivateBus();  // starts the daemon; address() is empty when it did not start
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    // A connection of its own to this bus. Its name in the process is `name`
    // with the bus's address, so a name used again with another bus of a later
    // test never finds the connection to one gone.
    QDBusConnection connect(const QString& name) const;

private:
    QProcess daemon_;
    QString address_;
};

}  // namespace testsupport
