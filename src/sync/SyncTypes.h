#pragma once
// The values sync shares with the rest of the app: where the coordinator
// stands, and one device of the account as the sync engine lists it. They are
// defined ahead of the coordinator and the engine, which own them.
#include "core/Date.h"

#include <QString>

#include <optional>

namespace syncing {

struct SyncStatus {
    enum class Kind { upToDate, retrying, off, pendingEnrollment, awaitingApproval, syncing, revoked };
    Kind kind = Kind::off;
    core::Date at;  // upToDate: when
    QString text;   // retrying: why

    static SyncStatus upToDate(core::Date when) { return {Kind::upToDate, when, {}}; }
    static SyncStatus retrying(QString why) { return {Kind::retrying, {}, std::move(why)}; }
    static SyncStatus of(Kind kind) { return {kind, {}, {}}; }
    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

struct DeviceInfo {
    QString deviceId;
    std::optional<QString> platform;  // "ios", "macos", "linux" among others
    std::optional<core::Date> lastSeen;
    bool enrolled = false;
    bool pending = false;
    bool previouslyRevoked = false;
    bool wantsSync = false;
    std::optional<core::Date> revokedAt;
    std::optional<QString> x25519Pub;
    bool isCaller = false;  // this computer's own record
    // Of x25519Pub, for the user to compare across two screens before approving.
    std::optional<QString> fingerprint;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace syncing
