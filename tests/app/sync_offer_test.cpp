// Which sync situation this computer is in, and how the other devices are named.
#include "app/SyncOffer.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using app::SyncSituation;
using syncing::DeviceInfo;
using syncing::SyncStatus;
using Kind = syncing::SyncStatus::Kind;

namespace {

// The defaults describe another device that is already enrolled. The flags are positional, in the
// order enrolled, caller, pending: (false, true, true) is this computer, not enrolled and waiting
// for approval.
DeviceInfo device(const char* id, std::optional<QString> platform = std::nullopt, bool enrolled = true,
                  bool caller = false, bool pending = false) {
    DeviceInfo d;
    d.deviceId = QString::fromLatin1(id);
    d.platform = std::move(platform);
    d.enrolled = enrolled;
    d.isCaller = caller;
    d.pending = pending;
    return d;
}

// The status decides first, and the device list matters only for two kinds. Under
// pendingEnrollment a device other than the caller is needed: {me} gives nothing, {me, phone}
// gives noVault. Under awaitingApproval the caller's own pending flag picks waiting over
// needsRequest, and having no record counts as not pending. Revoked gives removed whatever the
// list, and the remaining kinds give nothing even when the caller is pending.
TEST(SyncOffer, SituationFollowsTheStatusAndTheDevices) {
    const DeviceInfo me = device("me", QStringLiteral("linux"), false, true);
    const DeviceInfo mePending = device("me", QStringLiteral("linux"), false, true, true);
    const DeviceInfo phone = device("phone", QStringLiteral("ios"));
    struct Case {
        const char* name;
        SyncStatus status;
        std::vector<DeviceInfo> devices;
        std::optional<SyncSituation> expected;
    } cases[] = {
        {"enrolment, only me", SyncStatus::of(Kind::pendingEnrollment), {me}, std::nullopt},
        {"enrolment, nobody", SyncStatus::of(Kind::pendingEnrollment), {}, std::nullopt},
        {"enrolment, another", SyncStatus::of(Kind::pendingEnrollment), {me, phone}, SyncSituation::noVault},
        {"approval, not pending", SyncStatus::of(Kind::awaitingApproval), {me, phone}, SyncSituation::needsRequest},
        {"approval, no record", SyncStatus::of(Kind::awaitingApproval), {phone}, SyncSituation::needsRequest},
        {"approval, pending", SyncStatus::of(Kind::awaitingApproval), {mePending}, SyncSituation::waiting},
        {"revoked", SyncStatus::of(Kind::revoked), {}, SyncSituation::removed},
        {"revoked, others", SyncStatus::of(Kind::revoked), {me, phone}, SyncSituation::removed},
        {"syncing", SyncStatus::of(Kind::syncing), {mePending, phone}, std::nullopt},
        {"up to date", SyncStatus::upToDate(core::Date::fromUnix(1)), {me, phone}, std::nullopt},
        {"retrying", SyncStatus::retrying(QStringLiteral("offline")), {me}, std::nullopt},
        {"off", SyncStatus::of(Kind::off), {me, phone}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::bannerSituation(c.status, c.devices), c.expected) << c.name;
}

TEST(SyncOffer, PeersAndTheirLabels) {
    const DeviceInfo me = device("me", QStringLiteral("linux"), true, true);
    const DeviceInfo phone = device("phone", QStringLiteral("ios"));
    const DeviceInfo mac = device("mac", QStringLiteral("macos"));
    const DeviceInfo laptop = device("laptop", QStringLiteral("linux"));
    const DeviceInfo unenrolled = device("new", QStringLiteral("ios"), false);

    // The second argument keeps enrolled devices only. The caller is left out either way, although
    // it is enrolled here, and the list order is kept.
    EXPECT_EQ(app::eligiblePeers({me, unenrolled, phone}, true), std::vector<DeviceInfo>({phone}));
    EXPECT_EQ(app::eligiblePeers({me, unenrolled, phone}, false), std::vector<DeviceInfo>({unenrolled, phone}));

    EXPECT_EQ(app::possessiveLabel(phone), "your iPhone");
    EXPECT_EQ(app::possessiveLabel(mac), "your Mac");
    EXPECT_EQ(app::possessiveLabel(laptop), "your other computer");
    // The platform is matched exactly, so "IOS" is not "ios" and falls back to the general label,
    // as do a missing platform and a missing device.
    EXPECT_EQ(app::possessiveLabel(device("x", QStringLiteral("IOS"))), "your other device");
    EXPECT_EQ(app::possessiveLabel(device("x")), "your other device");
    EXPECT_EQ(app::possessiveLabel(std::nullopt), "your other device");

    using Peers = app::SyncPeers;
    // One peer is named by its platform. With two, the platforms are dropped for a shared label
    // and the plural flag is set.
    EXPECT_EQ(app::syncPeers({me, phone}, SyncSituation::needsRequest), Peers({"your iPhone", false}));
    EXPECT_EQ(app::syncPeers({me, phone, mac}, SyncSituation::waiting), Peers({"your other devices", true}));
    // With no peers left after the caller is taken out, the label is the singular fallback, not an
    // empty one.
    EXPECT_EQ(app::syncPeers({me}, SyncSituation::removed), Peers({"your other device", false}));
    // Without a vault, devices not enrolled count too.
    EXPECT_EQ(app::syncPeers({me, unenrolled}, SyncSituation::noVault), Peers({"your iPhone", false}));
    // The same list as above, but outside noVault only enrolled peers count, so nobody is left to
    // name.
    EXPECT_EQ(app::syncPeers({me, unenrolled}, SyncSituation::needsRequest), Peers({"your other device", false}));
}

TEST(SyncOffer, RawValuesRoundTripExactly) {
    for (SyncSituation s :
         {SyncSituation::noVault, SyncSituation::needsRequest, SyncSituation::waiting, SyncSituation::removed})
        EXPECT_EQ(app::syncSituationFromRaw(app::rawValue(s)), s);
    // Parsing accepts the exact raw text only: different case or a trailing space gives no value
    // instead of a near match.
    for (const char* raw : {"NoVault", "WAITING", "", "removed "})
        EXPECT_EQ(app::syncSituationFromRaw(QString::fromLatin1(raw)), std::nullopt) << raw;
    const app::SyncBanner banner{QStringLiteral("your iPhone"), false, SyncSituation::waiting};
    // The key holds the label and the situation's raw value but not the plural flag, so changing a
    // raw value would also bring back banners dismissed under the old one.
    EXPECT_EQ(banner.dismissalKey(), "your iPhone|waiting");
    // Each new offer gets its own id, so two offers with the same content can still be told apart.
    EXPECT_NE(app::SyncOffer().id, app::SyncOffer().id);
}

}  // namespace
