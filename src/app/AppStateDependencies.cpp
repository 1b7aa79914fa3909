/*
 * Each accessor resolves its value when called and prefers what was handed in. A sessionToken
 * source wins even when it returns none: the account is asked only if no source is set.
 */
#include "app/AppStateDependencies.h"

#include "account/AccountManager.h"
#include "core/DeviceIdentity.h"

namespace app {

QProcessEnvironment AppStateDependencies::processEnvironment() const {
    return environment ? *environment : QProcessEnvironment::systemEnvironment();
}

std::optional<QString> AppStateDependencies::currentSessionToken() const {
    if (sessionToken) return sessionToken();
    if (account) return account->token();
    return std::nullopt;
}

QString AppStateDependencies::currentDeviceIdentifier() const {
    return deviceIdentifier ? deviceIdentifier() : core::DeviceIdentity::shared().id();
}

}  // namespace app
