/*
 * Turns the sync status and the account's device list into the values an offer or a banner shows.
 * bannerSituation picks the situation first; syncPeers then filters the devices for it with
 * eligiblePeers and words the result through possessiveLabel. Nothing here keeps state. The text
 * of rawValue also goes into a banner's dismissal key, so the four strings must stay distinct.
 */
#include "app/SyncOffer.h"

#include <algorithm>

namespace app {

using syncing::DeviceInfo;
using StatusKind = syncing::SyncStatus::Kind;

QString rawValue(SyncSituation situation) {
    switch (situation) {
    case SyncSituation::noVault: return QStringLiteral("noVault");
    case SyncSituation::needsRequest: return QStringLiteral("needsRequest");
    case SyncSituation::waiting: return QStringLiteral("waiting");
    case SyncSituation::removed: return QStringLiteral("removed");
    }
    return {};
}

std::optional<SyncSituation> syncSituationFromRaw(const QString& raw) {
    // Compares with rawValue's own output, so the two directions cannot drift apart; a new
    // situation must join this list as well.
    for (SyncSituation s :
         {SyncSituation::noVault, SyncSituation::needsRequest, SyncSituation::waiting, SyncSituation::removed})
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

std::optional<SyncSituation> bannerSituation(const syncing::SyncStatus& status,
                                             const std::vector<DeviceInfo>& devices) {
    switch (status.kind) {
    case StatusKind::upToDate:
    case StatusKind::retrying:
    case StatusKind::off:
    case StatusKind::syncing: return std::nullopt;
    // A missing vault matters only when there is another device to sync with: an empty list, or
    // one with just the caller's row, gives none.
    case StatusKind::pendingEnrollment:
        if (std::any_of(devices.cbegin(), devices.cend(), [](const DeviceInfo& d) { return !d.isCaller; }))
            return SyncSituation::noVault;
        return std::nullopt;
    case StatusKind::awaitingApproval:
        if (std::any_of(devices.cbegin(), devices.cend(), [](const DeviceInfo& d) { return d.isCaller && d.pending; }))
            return SyncSituation::waiting;
        return SyncSituation::needsRequest;
    case StatusKind::revoked: return SyncSituation::removed;
    }
    return std::nullopt;
}

std::vector<DeviceInfo> eligiblePeers(const std::vector<DeviceInfo>& devices, bool vaultExists) {
    std::vector<DeviceInfo> peers;
    for (const DeviceInfo& d : devices)
        if (!d.isCaller && (!vaultExists || d.enrolled)) peers.push_back(d);
    return peers;
}

QString possessiveLabel(const std::optional<DeviceInfo>& device) {
    const QString platform = device && device->platform ? *device->platform : QString();
    if (platform == QLatin1String("ios")) return QStringLiteral("your iPhone");
    // This computer is never a Mac, so a Mac is not "your other Mac".
    if (platform == QLatin1String("macos")) return QStringLiteral("your Mac");
    if (platform == QLatin1String("linux")) return QStringLiteral("your other computer");
    return QStringLiteral("your other device");
}

SyncPeers syncPeers(const std::vector<DeviceInfo>& devices, SyncSituation situation) {
    // For noVault every other device counts, otherwise only enrolled ones: with an enrolled "ios"
    // and an unenrolled "linux", needsRequest gives "your iPhone" and noVault "your other
    // devices".
    const std::vector<DeviceInfo> peers = eligiblePeers(devices, situation != SyncSituation::noVault);
    if (peers.empty()) return {QStringLiteral("your other device"), false};
    if (peers.size() == 1) return {possessiveLabel(peers.front()), false};
    return {QStringLiteral("your other devices"), true};
}

}  // namespace app
