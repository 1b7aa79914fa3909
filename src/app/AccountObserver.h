#pragma once
// Following the account's state from the state object and its parts.
#include "account/AccountManager.h"

#include <QObject>

#include <functional>

namespace app {

// Calls `observer` with the account's state now and with every new state while
// `context` lives. No account service means signed out for good.
inline void observeAccountState(QObject* context, account::AccountManager* account,
                                const std::function<void(const account::AccountManager::State&)>& observer) {
    if (!account) {
        observer(account::AccountManager::State::signedOut());
        return;
    }
    QObject::connect(account, &account::AccountManager::stateChanged, context,
                     [account, observer] { observer(account->state()); });
    observer(account->state());
}

}  // namespace app
