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
    std::optional<QString> ed25519Pub;  // from the directory
    bool isCaller = false;              // this computer's own record
    // Of both keys as the directory publishes them, for the user to compare
    // across two screens before approving; none without them.
    std::optional<QString> fingerprint;
    bool trusted = false;  // this computer trusts the device's keys (always for its own)
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// Why a computer that is not syncing waits, and what the user may do about it.
struct SyncWait {
    enum class Reason {
        none,
        approval,         // for one of the user's devices to let it in
        confirmApprover,  // a key came from a device it does not trust yet: compare fingerprints
        untrustedKey,     // a key came from a device the user did not confirm
        resetElsewhere,   // the vault is gone: "Set up again" starts afresh
        olderKey,         // the server offered an older vault key than the one in force
    };
    Reason reason = Reason::none;
    QString sentence;  // why, in the user's words; empty for none and approval
    // confirmApprover: the device that sent the key, as the directory names it.
    QString deviceId;
    std::optional<QString> platform;
    QString fingerprint;
    friend bool operator==(const SyncWait&, const SyncWait&) = default;
};

}  // namespace syncing
