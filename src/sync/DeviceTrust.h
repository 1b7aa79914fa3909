#pragma once
// Which device keys this computer trusts, and the signed statements that move
// that trust from one device to another. The server stores and relays; it is
// never a source of trust: a key counts only when this computer's user
// confirmed it by comparing fingerprints, approved it here, or a trusted
// device signed for it (an endorsement), and a removal counts only when a
// trusted device signed it (a rotation note). Pure values and libsodium
// signatures: any thread.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace syncing {

// A device's two public keys: what a fingerprint is made of.
struct DeviceKeys {
    QString x25519Pub;
    QString ed25519Pub;
    friend bool operator==(const DeviceKeys&, const DeviceKeys&) = default;
};

// Five groups of four upper-case hexadecimal digits from the first 10 bytes of
// SHA-256 over both keys' bytes (key agreement, then signing), for the user to
// compare across two screens; nothing when a key is no base64 text.
std::optional<QString> keyFingerprint(const DeviceKeys& keys);

// The approval of `device`'s keys by the device `by`, signed with its signing
// key. Published with the signer's registration so that every device that
// trusts the signer learns the new one.
struct Endorsement {
    QString device;
    QString x25519Pub;
    QString ed25519Pub;
    QString by;
    QString at;  // sync time stamp of the approval
    QString sig;

    DeviceKeys keys() const { return {x25519Pub, ed25519Pub}; }
    // The signed bytes: a JSON array text of a label, the account and every member but `sig`.
    QByteArray message(const QString& uid) const;

    friend bool operator==(const Endorsement&, const Endorsement&) = default;
    static Endorsement read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

// What a wrap made by a rotation carries besides the key: its epoch, when and
// by whom, and the devices it removed; signed by the rotating device.
struct RotationNote {
    std::int64_t epoch = 0;
    QString at;  // sync time stamp of the rotation
    QString by;
    std::vector<QString> removed;
    QString sig;

    QByteArray message(const QString& uid) const;

    friend bool operator==(const RotationNote&, const RotationNote&) = default;
    static RotationNote read(core::json::Reader& r);
    void write(core::json::Writer& w) const;
};

// Ed25519 over `message` with a signing seed (base64); empty when the seed is no 32-byte key.
QString signStatement(const QByteArray& message, const QString& ed25519Seed);
bool statementSigned(const QByteArray& message, const QString& sig, const QString& ed25519Pub);

// A vault key's digest (hex SHA-256 of its text): how a retired key is remembered without keeping it.
QString vaultKeyDigest(const QString& vaultKey);

// What this computer keeps about other devices' keys ("trust" in sync-state.json).
struct DeviceTrust {
    struct Trusted {
        DeviceKeys keys;
        QString how;    // "confirmed", "approved", "endorsed" or "enrolled" (kept from before trust was recorded)
        QString since;  // time stamp of the approval that brought it in
        friend bool operator==(const Trusted&, const Trusted&) = default;
    };
    std::map<QString, Trusted> devices;  // device → its trusted keys; never this computer
    // Devices a trusted device removed, with when: an approval older than
    // that is not taken again.
    std::map<QString, QString> removed;  // device → time stamp
    // Signing keys whose fingerprint the user said did not match.
    QStringList refused;
    // Every verified statement this computer knows, its own included; they
    // are published with its registration.
    std::vector<Endorsement> endorsements;
    std::vector<RotationNote> rotations;

    friend bool operator==(const DeviceTrust&, const DeviceTrust&) = default;

    // The trusted keys of `device`; this computer's own are not here.
    const Trusted* find(const QString& device) const;
    // Takes every statement whose signer is trusted (`self` with `selfKeys`,
    // or a device trusted so far), until nothing more comes in: endorsements
    // add devices, rotation notes remove them, the later of the two counting.
    // The devices newly trusted, in order.
    QStringList absorb(const QString& uid, const QString& self, const DeviceKeys& selfKeys,
                       const std::vector<Endorsement>& endorsementsOffered,
                       const std::vector<RotationNote>& rotationsOffered);
    // Drops `device`, remembering it as removed at `at`, unless it was approved after that.
    void remove(const QString& device, const QString& at);
    // Trusts `device` with `keys` from `since` on, forgetting an earlier removal or refusal.
    void trust(const QString& device, const DeviceKeys& keys, const QString& how, const QString& since);
    // Remembers a statement to publish; the endorsements of a removed device go.
    void keep(const Endorsement& e);
    void keep(const RotationNote& note);
};

}  // namespace syncing
