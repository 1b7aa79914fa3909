#pragma once
// What the maker's server answers about the account's devices, read into the
// engine's values: the device list (GET "/sync/devices"), the directory of
// published keys (GET "/users/<uid>/devices"), a refused registration, and
// the message of an error answer. Pure functions: any thread.
#include "sync/DeviceTrust.h"
#include "sync/SyncTypes.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace syncing {

// The published public keys of one device; both are always there. With them,
// the statements the device published (readable ones only): they count only
// once verified against keys this computer trusts.
struct DirectoryEntry {
    QString x25519Pub;
    QString ed25519Pub;
    std::vector<Endorsement> endorsements;
    std::vector<RotationNote> rotations;
    DeviceKeys keys() const { return {x25519Pub, ed25519Pub}; }
    friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};
using DeviceDirectory = std::map<QString, DirectoryEntry>;

// The rows of a device list answer in the server's order, or nothing when the
// body is not that answer (a missing or mistyped member of any row fails it
// all). A time stamp without a fraction of a second gives no time. No row has
// a fingerprint yet: that takes both keys, from the directory.
std::optional<std::vector<DeviceInfo>> decodeDeviceList(const QString& body);
// This device first, then the latest lastSeen (none counts as the earliest);
// stable, so ties keep the server's order.
void sortDeviceList(std::vector<DeviceInfo>& devices);
// The entries with both keys; a later duplicate replaces an earlier one. An
// unreadable statement is left out, never the entry.
std::optional<DeviceDirectory> decodeDeviceDirectory(const QString& body);

// A refused registration's body (403): whether it reads as this device having
// been removed, which is so unless it is a JSON object naming another "code".
bool registrationRefusalIsRevocation(const QString& body);
// The non-empty "error" text of a JSON object body, or nothing.
std::optional<QString> serverMessage(const QString& body);

// A sync time stamp with its fraction of a second ("2025-03-01T10:20:30.123Z").
std::optional<core::Date> parseDeviceTime(const QString& text);

}  // namespace syncing
