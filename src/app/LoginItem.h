#pragma once
// Open at login as the settings and onboarding show it: the entry's state,
// read again after every change, and the onboarding's one-time default.
// Main thread.
#include "app/LoginItemManager.h"

#include <QObject>

#include <memory>

namespace app {

class LoginItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(app::LoginItemState loginItemState READ loginItemState NOTIFY loginItemStateChanged)

public:
    // Over `manager`; none: one over this process, made on first use.
    explicit LoginItem(std::shared_ptr<LoginItemManager> manager, QObject* parent = nullptr);

    // `unavailable` until first refreshed.
    LoginItemState loginItemState() const { return loginItemState_; }
    // Flips open at login, then reads the state back.
    void toggleLoginItem();
    void refreshLoginItem();
    // The onboarding's open-at-login default, once a run: a `disabled` entry
    // is enabled; any other state is left alone and the default stays unapplied.
    void applyLoginItemDefault();
    bool appliedLoginItemDefault() const { return appliedLoginItemDefault_; }

Q_SIGNALS:
    void loginItemStateChanged();

private:
    LoginItemManager& manager();

    std::shared_ptr<LoginItemManager> manager_;
    LoginItemState loginItemState_ = LoginItemState::unavailable;
    bool appliedLoginItemDefault_ = false;
};

}  // namespace app
