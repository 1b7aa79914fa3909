#pragma once
// Whether the card panel can be seen: the screen's lock (the login session's
// LockedHint, or the desktop's screen saver), whether this session is the one
// in front (the login session's Active), and whether there is a screen the
// panel can place itself on (none under Wayland). A missing service counts as
// unlocked and on console. The two buses are injectable so tests can stand in
// for the login manager and the screen saver.
#include "app/notifications/PanelPresenting.h"

#include <QDBusConnection>
#include <QObject>

namespace ui::shell {

class SessionVisibility final : public QObject {
    Q_OBJECT
public:
    static inline const QString kLogindService = QStringLiteral("org.freedesktop.login1");
    static inline const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

    // `system` carries the login manager, `session` the screen saver.
    SessionVisibility(const QDBusConnection& system, const QDBusConnection& session, QObject* parent = nullptr);

    // The last known lock and console state with the screens as they are now.
    // The offscreen platform's screen is seen by nobody and counts as none,
    // unless `offscreenCounts` (tests of the panel itself).
    app::PanelVisibility current() const;
    void setOffscreenCounts(bool counts) { offscreenCounts_ = counts; }
    // The login session's object, empty when there is no login manager (or
    // before it answered: every question is asked without blocking).
    const QString& sessionPath() const { return sessionPath_; }

Q_SIGNALS:
    void mayHaveChanged();

private Q_SLOTS:
    void logindPropertiesChanged(const QDBusMessage& message);
    void logindLockSignal(const QDBusMessage& message);
    void screenSaverActiveChanged(bool active);

private:
    void readLogind();

    QDBusConnection system_;
    QDBusConnection session_;
    QString sessionPath_;
    bool logindLocked_ = false;
    bool logindActive_ = true;
    bool screenSaverActive_ = false;
    bool offscreenCounts_ = false;
};

}  // namespace ui::shell
