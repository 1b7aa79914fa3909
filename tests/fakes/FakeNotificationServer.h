#pragma once
// A stand-in for the desktop's notification server: owns
// org.freedesktop.Notifications on a connection of its own, records every
// call, hands out ids and sends the server's signals. It lives on a bus of its
// own, which the code under test reaches through clientConnection() or
// busAddress(), so tests that use it run beside each other; on the test
// session's bus only for a program that needs that bus's keyring too (a test
// that runs alone).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace testsupport {
class PrivateBus;
}

namespace fakes {

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint id = 0;  // the id handed out (0 while the reply is held or when refused)
};

class FakeNotificationServer : public QDBusVirtualObject {
    Q_OBJECT
public:
    static QStringList defaultCapabilities();  // "actions", "body", "body-markup"

    enum class Bus { own, session };

    explicit FakeNotificationServer(QStringList capabilities = defaultCapabilities(), Bus bus = Bus::own);
    ~FakeNotificationServer() override;

    // Owns the name (on the session bus, waiting while another test holds it);
    // false when the bus did not start or the name stays taken.
    bool start(int waitMs = 20000);
    // Where the code under test reaches the server: its bus's address, and a
    // connection of its own there named `name`.
    QString busAddress() const;
    QDBusConnection clientConnection(const QString& name) const;
    void unregister();  // the server goes away
    bool restart();     // a new server on a new connection; ids start at 1 again
    bool isRegistered() const { return registered_; }

    void setCapabilities(const QStringList& capabilities) { capabilities_ = capabilities; }
    // Notify answers with this D-Bus error until cleared.
    void failNotify(const QString& errorName, const QString& message);
    void clearNotifyFailure() { failure_.reset(); }
    // Notify replies are kept back until released.
    void holdNotifyReplies(bool hold) { holdNotify_ = hold; }
    void releaseNotifyReplies();
    // GetCapabilities is never answered (the caller times out).
    void setCapabilitiesSilent(bool silent) { capabilitiesSilent_ = silent; }

    // The server's signals, as if the user acted.
    void invokeAction(uint id, const QString& actionKey);
    void closeNotification(uint id, uint reason);

    const std::vector<NotifyCall>& notifies() const { return notifies_; }
    const QList<uint>& closes() const { return closes_; }  // CloseNotification ids, in order
    int capabilityQueries() const { return capabilityQueries_; }
    QList<uint> openIds() const { return open_; }

    bool waitForNotifies(int count, int timeoutMs = 5000) const;
    bool waitForCloses(int count, int timeoutMs = 5000) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

Q_SIGNALS:
    void notifyReceived();  // as soon as a Notify call is recorded

private:
    bool connectAndRegister(int waitMs);
    void answerNotify(const QDBusMessage& call, std::size_t index);

    std::unique_ptr<testsupport::PrivateBus> ownBus_;  // none on the session bus
    QString connectionName_;
    int generation_ = 0;
    bool registered_ = false;
    QStringList capabilities_;
    std::optional<std::pair<QString, QString>> failure_;
    bool holdNotify_ = false;
    bool capabilitiesSilent_ = false;
    std::vector<std::pair<QDBusMessage, std::size_t>> heldNotify_;
    std::vector<NotifyCall> notifies_;
    QList<uint> closes_;
    QList<uint> open_;
    uint nextId_ = 1;
    int capabilityQueries_ = 0;
};

}  // namespace fakes
