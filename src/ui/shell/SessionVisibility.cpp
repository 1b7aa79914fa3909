/*
 * Keeps the last known lock and console state from two D-Bus services and combines it with the
 * current screens when current() is called. The constructor subscribes to changes and asks for the
 * starting values without blocking; replies and signals then update the flags and emit
 * mayHaveChanged. That signal carries no value and may come without a real change, so a listener
 * has to call current() again. Until the first replies arrive, the flags hold their defaults:
 * unlocked and on console.
 */
#include "ui/shell/SessionVisibility.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>

#include <functional>
#include <optional>

namespace ui::shell {

namespace {

const QString kLogindManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// The services answer at once or are absent; a stuck one must not hold anything up.
constexpr int kCallTimeoutMs = 2000;

// Calls without blocking; `done` gets the reply, or nothing when the call failed.
void ask(QDBusConnection& bus, QDBusMessage call, QObject* context,
         std::function<void(const std::optional<QDBusMessage>&)> done) {
    // The watcher is a child of the context, so destroying the context drops the pending call and
    // `done` is not run on a dead object.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)](QDBusPendingCallWatcher*) {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         // A reply without arguments counts as failed, which is why the callbacks
                         // can take arguments().first() unchecked once they have a reply.
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                             done(reply);
                         else
                             done(std::nullopt);
                     });
}

}  // namespace

SessionVisibility::SessionVisibility(const QDBusConnection& system, const QDBusConnection& session, QObject* parent)
    : QObject(parent),
      system_(system),
      session_(session) {
    // Without a system bus connection nothing is asked, and the login flags keep their defaults.
    if (system_.isConnected()) {
        QDBusMessage find = QDBusMessage::createMethodCall(kLogindService, kLogindManagerPath, kLogindManager,
                                                           QStringLiteral("GetSessionByPID"));
        find << quint32(QCoreApplication::applicationPid());
        ask(system_, find, this, [this](const std::optional<QDBusMessage>& reply) {
            if (!reply) return;  // no login manager: unlocked and on console
            sessionPath_ = qvariant_cast<QDBusObjectPath>(reply->arguments().first()).path();
            if (sessionPath_.isEmpty()) return;
            // The subscriptions come before the first read, so a change that happens between the
            // two is still delivered. They have to wait for the session's path, since the signals
            // are sent from that object.
            system_.connect(kLogindService, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                            SLOT(logindPropertiesChanged(QDBusMessage)));
            system_.connect(kLogindService, sessionPath_, kLogindSession, QStringLiteral("Lock"), this,
                            SLOT(logindLockSignal(QDBusMessage)));
            system_.connect(kLogindService, sessionPath_, kLogindSession, QStringLiteral("Unlock"), this,
                            SLOT(logindLockSignal(QDBusMessage)));
            readLogind();
        });
    }
    if (session_.isConnected()) {
        session_.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("ActiveChanged"),
                         this, SLOT(screenSaverActiveChanged(bool)));
        const QDBusMessage get = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                                kScreenSaverService, QStringLiteral("GetActive"));
        // A failed call counts as not active. The ActiveChanged signal may have set the flag
        // before this reply arrives, so only a difference is announced.
        ask(session_, get, this, [this](const std::optional<QDBusMessage>& reply) {
            const bool active = reply && reply->arguments().first().toBool();
            if (active == screenSaverActive_) return;
            screenSaverActive_ = active;
            Q_EMIT mayHaveChanged();
        });
    }
    const auto screensChanged = [this] { Q_EMIT mayHaveChanged(); };
    // A plain QCoreApplication has no screens to follow, so the cast fails and these connections
    // are left out.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::screenAdded, this, screensChanged);
        connect(gui, &QGuiApplication::screenRemoved, this, screensChanged);
        connect(gui, &QGuiApplication::primaryScreenChanged, this, screensChanged);
    }
}

app::PanelVisibility SessionVisibility::current() const {
    app::PanelVisibility v;
    // Either source is enough to count as locked: with LockedHint false and the screen saver
    // active, the result is locked.
    v.screenLocked = logindLocked_ || screenSaverActive_;
    v.onConsole = logindActive_;
    const QString platform = QGuiApplication::platformName();
    const bool seenByNobody = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    v.hasScreen = !QGuiApplication::screens().isEmpty() && (!seenByNobody || offscreenCounts_);
    // A Wayland client cannot place its own window in a corner or keep it above others.
    v.displaySupportsPanel = !platform.startsWith(QLatin1String("wayland"));
    return v;
}

// Replaces both login flags with a fresh reading of the session's properties. The reply comes
// later, so callers still see the old flags when this returns.
void SessionVisibility::readLogind() {
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(kLogindService, sessionPath_, kProperties, QStringLiteral("GetAll"));
    getAll << kLogindSession;
    ask(system_, getAll, this, [this](const std::optional<QDBusMessage>& reply) {
        const QVariantMap values = reply ? qdbus_cast<QVariantMap>(reply->arguments().first()) : QVariantMap();
        const QVariant locked = values.value(QStringLiteral("LockedHint"));
        const QVariant active = values.value(QStringLiteral("Active"));
        // A missing or non-boolean value falls back to the harmless side, which differs for the
        // two: unlocked, but active. A failed call gives an empty map and so false and true; a
        // reply holding only Active = false gives unlocked and not on console.
        logindLocked_ = locked.typeId() == QMetaType::Bool && locked.toBool();
        logindActive_ = active.typeId() != QMetaType::Bool || active.toBool();
        Q_EMIT mayHaveChanged();
    });
}

void SessionVisibility::logindPropertiesChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // The arguments are the interface's name, the changed values and the names of invalidated
    // properties. The same object also reports changes of other interfaces, which are passed over
    // here.
    if (args.size() < 2 || args.at(0).toString() != kLogindSession) return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    const QStringList invalidated = args.size() > 2 ? args.at(2).toStringList() : QStringList();
    bool relevant = false;
    bool reread = false;
    // Each property is paired with the flag it sets, so both go through the same steps.
    for (const auto& [key, flag] : {std::pair{QStringLiteral("LockedHint"), &logindLocked_},
                                    std::pair{QStringLiteral("Active"), &logindActive_}}) {
        if (changed.contains(key)) {
            *flag = changed.value(key).toBool();
            relevant = true;
        } else if (invalidated.contains(key)) {
            // An invalidated property has changed but its value was not sent, so it must be
            // fetched. If Active arrives as false while LockedHint is only invalidated, the
            // console flag is announced at once and the lock follows with the reply to
            // readLogind().
            reread = true;
        }
    }
    if (reread) readLogind();
    if (relevant) Q_EMIT mayHaveChanged();
}

// Lock and Unlock ask for a change rather than prove it, so neither sets the flag; LockedHint is
// read instead. Should the hint follow later, PropertiesChanged brings it.
void SessionVisibility::logindLockSignal(const QDBusMessage&) { readLogind(); }

void SessionVisibility::screenSaverActiveChanged(bool active) {
    screenSaverActive_ = active;
    Q_EMIT mayHaveChanged();
}

}  // namespace ui::shell

#include "moc_SessionVisibility.cpp"  // meta-object code, compiled with this file
