#pragma once
// The sync engine's own bookkeeping, kept in "sync-state.json" in the product
// folder: the pull position, the key epoch in force, what was pushed, the
// fields of synced records the program does not model, deletions not yet
// pushed, records skipped for want of a key, the enrolment flags, the device
// keys it trusts, the deletions it keeps, and when each key epoch began. The
// file is compact JSON with sorted keys at every level; one that does not
// decode gives the initial state.
#include "sync/DeviceTrust.h"
#include "sync/JSONValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace syncing {

struct SyncState {
    std::optional<QString> cursor;
    std::int64_t keyEpoch = 0;
    std::map<QString, QString> pushed;              // session → edit stamp pushed
    std::map<QString, JSONValue::Object> extras;    // session → unmodelled fields
    std::map<QString, QString> pendingTombstones;   // session → deletion stamp
    std::map<QString, std::int64_t> undecryptable;  // session → key epoch
    std::optional<std::int64_t> recoveredEpoch;     // key obtained with the passphrase
    std::optional<bool> rerequestedAccess;          // asked again after removal
    // Devices removed on the server whose rotation of the vault key has not
    // gone through yet; empty is written as absent.
    QStringList pendingRotation;
    // Notes too large to seal, by the edit stamp that was too large: not tried
    // again until the note changes. Empty is written as absent.
    std::map<QString, QString> tooLarge;
    // Deletions pushed or applied, kept for as long as the vault lasts: a
    // replayed older record of the note loses against them. Empty is written
    // as absent.
    struct Tombstone {
        QString at;  // edit stamp of the deletion
        QString device;
        friend bool operator==(const Tombstone&, const Tombstone&) = default;
    };
    std::map<QString, Tombstone> tombstones;
    // When each key epoch after the first began (the rotation's time stamp):
    // a record sealed under an older epoch counts only when edited before the
    // next one began. Empty is written as absent.
    std::map<std::int64_t, QString> epochStarts;
    // Digests of the vault keys this computer let go of with "Set up again":
    // a wrap that brings one back is not taken. Empty is written as absent.
    QStringList retiredKeys;
    // The device keys this computer trusts; none in a file written before
    // trust was recorded (the engine then takes what it can prove).
    std::optional<DeviceTrust> trust = DeviceTrust{};

    friend bool operator==(const SyncState&, const SyncState&) = default;

    // The file's bytes. Required keys: keyEpoch, pushed, extras,
    // pendingTombstones, undecryptable.
    // What a reset of the vault keeps: the trusted device keys and the retired keys.
    SyncState afterVaultReset() const;
    QByteArray toJson() const;
    // Nothing when the bytes do not decode.
    static std::optional<SyncState> fromJson(const QByteArray& bytes);
};

class SyncStateStore {
public:
    virtual ~SyncStateStore() = default;
    // The saved state, or the initial state when there is none readable.
    virtual SyncState load() = 0;
    // Stores the state whole; failures are logged, never reported.
    virtual void save(const SyncState& state) = 0;
};

class FileSyncStateStore final : public SyncStateStore {
public:
    static constexpr const char* kFileName = "sync-state.json";

    // `productFolder`: the application's folder (created on the first save).
    explicit FileSyncStateStore(const QString& productFolder);
    const QString& filePath() const { return filePath_; }

    SyncState load() override;
    // Written atomically with mode 0600; a failure logs "state write failed: "
    // and the reason in the sync area.
    void save(const SyncState& state) override;

private:
    QString filePath_;
};

class InMemorySyncStateStore final : public SyncStateStore {
public:
    explicit InMemorySyncStateStore(SyncState initial = {}) : state_(std::move(initial)) {}
    SyncState load() override { return state_; }
    void save(const SyncState& state) override { state_ = state; }

private:
    SyncState state_;
};

}  // namespace syncing
