/*
 * Passes open-at-login changes to the manager, then reads the state back, so what is shown is what
 * the manager reports, not what was asked for.
 */
#include "app/LoginItem.h"

#include "app/AppStateCallbacks.h"

namespace app {

LoginItem::LoginItem(std::shared_ptr<LoginItemManager> manager, QObject* parent)
    : QObject(parent),
      manager_(std::move(manager)) {}

LoginItemManager& LoginItem::manager() {
    if (!manager_) manager_ = std::make_shared<LoginItemManager>();
    return *manager_;
}

void LoginItem::refreshLoginItem() {
    assignProperty(this, loginItemState_, manager().refresh(), &LoginItem::loginItemStateChanged);
}

void LoginItem::toggleLoginItem() {
    if (loginItemState_ == LoginItemState::enabled) {
        manager().disable();
    } else {
        manager().enable();
    }
    refreshLoginItem();
}

void LoginItem::applyLoginItemDefault() {
    if (appliedLoginItemDefault_) return;
    // Returns before the flag is set, so a later call can still apply the default, for instance
    // once a refresh has replaced the initial `unavailable`.
    if (loginItemState_ != LoginItemState::disabled) return;
    appliedLoginItemDefault_ = true;
    manager().enable();
    refreshLoginItem();
}

}  // namespace app

#include "moc_LoginItem.cpp"
