/*
 * Settles the device identifier on first use, from the settings or newly made, and then serves it
 * from memory.
 */
#include "core/DeviceIdentity.h"
#include "core/SettingKeys.h"

#include <QUuid>

namespace core {

const QString& DeviceIdentity::id() const {
    // Concurrent first callers wait here until id_ is set; afterwards it is only read.
    std::call_once(settled_, [this] {
        const QString stored = settings_.get(setting::deviceIdentifier);
        if (!stored.isEmpty()) {
            id_ = stored;
            return;
        }
        id_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        settings_.set(setting::deviceIdentifier, id_);
    });
    return id_;
}

DeviceIdentity& DeviceIdentity::shared() {
    static DeviceIdentity instance(Settings::shared());
    return instance;
}

}  // namespace core
