#pragma once
// The invitation to join the account's encrypted sync, as a one-time offer or
// a dismissible banner: which of four situations this computer is in, and the
// other devices named in the second person ("your iPhone", "your other
// devices"). Pure values and rules; the state object's sync actions use them.
#include "sync/SyncTypes.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace app {

enum class SyncSituation { noVault, needsRequest, waiting, removed };

QString rawValue(SyncSituation situation);
// Exactly the four raw values, in their letter case; none for anything else.
std::optional<SyncSituation> syncSituationFromRaw(const QString& raw);

struct SyncPeers {
    QString label;
    bool plural = false;
    friend bool operator==(const SyncPeers&, const SyncPeers&) = default;
};

struct SyncOffer {
    QUuid id = QUuid::createUuid();
    QString peerLabel;
    bool peersArePlural = false;
    SyncSituation situation = SyncSituation::noVault;
    friend bool operator==(const SyncOffer&, const SyncOffer&) = default;
};

struct SyncBanner {
    QString peerLabel;
    bool peersArePlural = false;
    SyncSituation situation = SyncSituation::noVault;
    friend bool operator==(const SyncBanner&, const SyncBanner&) = default;
    // The key a dismissed banner is remembered under.
    QString dismissalKey() const { return peerLabel + QLatin1Char('|') + rawValue(situation); }
};

// Which situation the coordinator's status and the account's devices put this computer in.
std::optional<SyncSituation> bannerSituation(const syncing::SyncStatus& status,
                                             const std::vector<syncing::DeviceInfo>& devices);
// The other devices, in order; with a vault, only the enrolled ones.
std::vector<syncing::DeviceInfo> eligiblePeers(const std::vector<syncing::DeviceInfo>& devices, bool vaultExists);
// "your iPhone", "your Mac", "your other computer", else "your other device".
QString possessiveLabel(const std::optional<syncing::DeviceInfo>& device);
// How the peers are named: none or one by its label, two or more together.
SyncPeers syncPeers(const std::vector<syncing::DeviceInfo>& devices, SyncSituation situation);

}  // namespace app
