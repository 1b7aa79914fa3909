/*
 * Plays the desktop notification service as a D-Bus virtual object, on a private bus or the
 * session bus. start() connects, registers the object and takes the service name; handleMessage
 * then records and answers the calls. A Notify reply goes through answerNotify, at once or when
 * held replies are released, and that is where ids are given out and open_ grows. unregister()
 * drops the connection with the held replies and open ids, but the recorded calls stay for the
 * test to read.
 */
#include "fakes/FakeNotificationServer.h"

#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace fakes {

namespace {

const QString kNotificationsName = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

QStringList FakeNotificationServer::defaultCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
}

// A null ownBus_ stands for the session bus in the other methods. Nothing is on the bus until
// start().
FakeNotificationServer::FakeNotificationServer(QStringList capabilities, Bus bus)
    : ownBus_(bus == Bus::own ? std::make_unique<testsupport::PrivateBus>() : nullptr),
      capabilities_(std::move(capabilities)) {}

FakeNotificationServer::~FakeNotificationServer() { unregister(); }

bool FakeNotificationServer::start(int waitMs) { return connectAndRegister(waitMs); }

QString FakeNotificationServer::busAddress() const {
    return ownBus_ ? ownBus_->address() : qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
}

QDBusConnection FakeNotificationServer::clientConnection(const QString& name) const {
    return ownBus_ ? ownBus_->connect(name) : QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

bool FakeNotificationServer::connectAndRegister(int waitMs) {
    // The counter and the object's address make a new connection name for each attempt. QtDBus
    // hands back the existing connection for a name already in use, so restart() needs a fresh
    // one.
    ++generation_;
    QDBusConnection bus = clientConnection(
        QStringLiteral("fake-notification-server-%1-%2").arg(reinterpret_cast<quintptr>(this)).arg(generation_));
    // Stored before the checks, so that unregister() also cleans up after a failed attempt.
    connectionName_ = bus.name();
    if (!bus.isConnected()) return false;
    // The object goes first: once the name is owned, a caller must find something at the path.
    if (!bus.registerVirtualObject(kNotificationsPath, this)) return false;
    // On the session bus another test program may hold the name for a moment.
    registered_ = testsupport::waitUntil([&] { return bus.registerService(kNotificationsName); }, waitMs);
    return registered_;
}

void FakeNotificationServer::unregister() {
    // Makes a second call harmless, such as the destructor's after an explicit unregister().
    if (connectionName_.isEmpty()) return;
    QDBusConnection bus(connectionName_);
    if (registered_) bus.unregisterService(kNotificationsName);
    bus.unregisterObject(kNotificationsPath);
    QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
    registered_ = false;
    // Callers whose replies were held get no answer from this server any more.
    heldNotify_.clear();
    open_.clear();
}

bool FakeNotificationServer::restart() {
    unregister();
    // Capabilities, a set failure and the hold flag carry over to the new server.
    nextId_ = 1;
    return connectAndRegister(20000);
}

void FakeNotificationServer::failNotify(const QString& errorName, const QString& message) {
    failure_ = std::make_pair(errorName, message);
}

void FakeNotificationServer::releaseNotifyReplies() {
    // Emptied first, so the loop runs over a list of its own. The hold flag is untouched: later
    // calls are still held until it is cleared.
    auto held = std::exchange(heldNotify_, {});
    // Answered in order of arrival, with the failure setting of this moment rather than that of
    // the call.
    for (const auto& [call, index] : held) answerNotify(call, index);
}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kNotificationsPath, kNotificationsName, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    QDBusConnection(connectionName_).send(signal);
}

void FakeNotificationServer::closeNotification(uint id, uint reason) {
    // An id that is not open changes nothing here, but its signal is still sent.
    open_.removeAll(id);
    QDBusMessage signal =
        QDBusMessage::createSignal(kNotificationsPath, kNotificationsName, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    QDBusConnection(connectionName_).send(signal);
}

bool FakeNotificationServer::waitForNotifies(int count, int timeoutMs) const {
    return testsupport::waitUntil([&] { return int(notifies_.size()) >= count; }, timeoutMs);
}

bool FakeNotificationServer::waitForCloses(int count, int timeoutMs) const {
    return testsupport::waitUntil([&] { return int(closes_.size()) >= count; }, timeoutMs);
}

// Keep the argument types in step with the signatures handleMessage compares: the eight inputs of
// Notify joined together are "susssasa{sv}i".
QString FakeNotificationServer::introspect(const QString&) const {
    return QStringLiteral(R"(<interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg direction="out" type="as"/></method>
  <method name="Notify">
    <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
    <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
    <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
  </method>
  <method name="CloseNotification"><arg direction="in" type="u"/></method>
  <method name="GetServerInformation">
    <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
    <arg direction="out" type="s"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface>
)");
}

bool FakeNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // False leaves the message to QtDBus; true means it has been dealt with, even if no reply was
    // sent.
    if (message.interface() != kNotificationsName) return false;
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("GetCapabilities")) {
        ++capabilityQueries_;
        // Wrapped in one QVariant, the list travels as a single string array argument.
        // GetServerInformation passes a list of variants instead, which become four separate
        // strings.
        if (!capabilitiesSilent_) connection.send(message.createReply(QVariant(capabilities_)));
        return true;
    }
    if (member == QLatin1String("GetServerInformation")) {
        connection.send(message.createReply(
            {QStringLiteral("fake"), QStringLiteral("quillmere tests"), QStringLiteral("1"), QStringLiteral("1.2")}));
        return true;
    }
    // A call with other argument types falls through to the unknown method error and is not
    // recorded.
    if (member == QLatin1String("Notify") && message.signature() == QLatin1String("susssasa{sv}i")) {
        NotifyCall call;
        call.appName = args.value(0).toString();
        call.replacesId = args.value(1).toUInt();
        call.appIcon = args.value(2).toString();
        call.summary = args.value(3).toString();
        call.body = args.value(4).toString();
        call.actions = args.value(5).toStringList();
        // A nested map arrives as a QDBusArgument, which has to be unpacked by a cast.
        call.hints = qdbus_cast<QVariantMap>(args.value(6));
        call.expireTimeout = args.value(7).toInt();
        notifies_.push_back(call);
        // Emitted before the hold flag and the failure are read, so a directly connected slot can
        // still decide how this call is answered. Its id is 0 at this point.
        Q_EMIT notifyReceived();
        // A held call is kept with its index, because a pointer into notifies_ could dangle once
        // the vector grows.
        if (holdNotify_)
            heldNotify_.emplace_back(message, notifies_.size() - 1);
        else
            answerNotify(message, notifies_.size() - 1);
        return true;
    }
    if (member == QLatin1String("CloseNotification") && message.signature() == QLatin1String("u")) {
        const uint id = args.value(0).toUInt();
        closes_.append(id);
        // The reply is sent before the signal. Closing an id that is not open gets the same reply
        // but no signal.
        connection.send(message.createReply());
        // A server reports a closed notification it showed, as specified.
        if (open_.contains(id)) closeNotification(id, 3);
        return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
    return true;
}

void FakeNotificationServer::answerNotify(const QDBusMessage& call, std::size_t index) {
    QDBusConnection bus(connectionName_);
    // A refused call uses up no id and keeps 0 in its record.
    if (failure_) {
        bus.send(call.createErrorReply(failure_->first, failure_->second));
        return;
    }
    NotifyCall& recorded = notifies_[index];
    uint id = recorded.replacesId;
    // A replaced id is kept only while it is open. With 2 open and nextId_ at 3, replacing 2 gives
    // 2 again, while replacing 9 gives 3 and moves nextId_ to 4.
    if (id == 0 || !open_.contains(id)) id = nextId_++;
    // A replacement is already listed, and each id should appear once in openIds().
    if (!open_.contains(id)) open_.append(id);
    recorded.id = id;
    bus.send(call.createReply(QVariant(id)));
}

}  // namespace fakes

#include "moc_FakeNotificationServer.cpp"  // meta-object code, compiled with this file
