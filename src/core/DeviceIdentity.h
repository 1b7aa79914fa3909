#pragma once
// This installation's device identifier, kept under "deviceIdentifier" in the
// per-user settings (core::setting::deviceIdentifier). Sessions stamp it as their editing device, and the
// maker's server knows the device by it. Made once, never changed or removed.
#include "core/Settings.h"

#include <QString>

#include <mutex>

namespace core {

class DeviceIdentity {
public:
    // Reads nothing yet: the identifier is settled on first use.
    explicit DeviceIdentity(Settings& settings) : settings_(settings) {}
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // A stored non-empty text, unchanged whatever its form; otherwise a new
    // upper-case UUID, stored once. Safe from any thread.
    const QString& id() const;

    // The one instance over Settings::shared().
    static DeviceIdentity& shared();

private:
    Settings& settings_;
    mutable std::once_flag settled_;
    mutable QString id_;
};

}  // namespace core
