// The Sync and AI Connections cards in each of their states, drawn from
// models on the page's background at the page's column width.
#include "Screens.h"
#include "core/Clock.h"
#include "core/Theme.h"
#include "ui/common/Look.h"
#include "ui/settings/AiConnectionsCard.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SyncCard.h"

#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace screens {

namespace {

using ui::settings::AiConnectionsCard;
using ui::settings::AiConnectionsCardModel;
using ui::settings::SettingsSection;
using ui::settings::SyncCard;
using ui::settings::SyncCardModel;
using SyncStatus = SyncCardModel::Status;

// Every date in the models below is counted back from this instant, and the cards' clocks stand at
// it, so an age such as "two minutes ago" comes out the same on each run.
const core::Date kCardScreensNow = core::Date::fromUnix(1773144000);  // 10 March 2026, 12:00 UTC

// `section` on the page's background, as the page's column shows it.
QImage cardOnPage(const std::function<void(SettingsSection&)>& fill, const QString& heading) {
    // The canvas lives on the stack and owns the layout and the section, so all of it goes when
    // this returns; only the picture, returned by value, outlasts it.
    QWidget canvas;
    canvas.resize(kWidth, kHeight);
    canvas.setAutoFillBackground(true);
    QPalette p = canvas.palette();
    p.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
    canvas.setPalette(p);
    auto* column = new QVBoxLayout(&canvas);
    // The margin centres the page's column in the picture and then goes in 20 more on each side.
    // Were the column 600 wide, the margin would be (680 - 600) / 2 + 20 = 60 and the section 560
    // wide.
    const int side = (kWidth - ui::settings::SettingsView::kColumnWidth) / 2 + 20;
    column->setContentsMargins(side, 24, side, 24);
    auto* section = new SettingsSection(heading);
    column->addWidget(section);
    // The stretch takes up the spare height, so the section stays at the top instead of being
    // pulled down the whole picture.
    column->addStretch(1);
    // `fill` runs here and is not kept, so callers may capture their model by reference.
    fill(*section);
    canvas.show();
    return grab(canvas);
}

// The common ground of the sync pictures: only the status, the check time and the two identifiers
// are set, and each screen adds what its own state needs. Fields it doesn't touch keep the model's
// defaults.
SyncCardModel syncModel(SyncStatus status) {
    SyncCardModel m;
    m.status = status;
    // Two minutes before the cards' noon, so 11:58.
    m.checkedAt = kCardScreensNow.addingSeconds(-120);
    m.deviceId = QStringLiteral("5C1E2A9B-7D4F-4E21-9A0B-3C6D8E1F2A47");
    m.keyFingerprint = QStringLiteral("3F2A 9C41 07BD 55E0 A1C3");
    return m;
}

QImage syncCardPicture(SyncCardModel model) {
    return cardOnPage(
        [&](SettingsSection& section) {
            // Static because the card is drawn after this lambda has returned, and a local clock
            // would be gone by then. Both appearances share it, and nothing here moves it on.
            static core::VirtualClock clock{kCardScreensNow};
            auto* card = new SyncCard(section, clock, {});
            card->show(model);
        },
        QStringLiteral("Sync"));
}

// The common ground of the AI pictures: a loaded list of two connections, both allowed on this
// computer, with the uploads done. Each screen changes only what sets its state apart.
AiConnectionsCardModel aiModel() {
    AiConnectionsCardModel m;
    m.mirrorEnabled = true;
    m.mirrorStatus = agents::AgentMirrorStatus::upToDate(12);
    m.hasConnections = true;
    m.loaded = true;
    // Ages become dates relative to the fixed now: 12 days is 1,036,800 seconds, so "Desk Agent"
    // was connected on 26 February, and 2.0 hours puts its last use at 10:00. Without `readHours`,
    // `lastUsedAt` stays unset, as for a connection that has never read anything.
    const auto grant = [](const char* id, const char* name, double connectedDaysAgo, std::optional<double> readHours) {
        agents::AgentGrant g;
        g.grantId = QString::fromLatin1(id);
        g.clientName = QString::fromLatin1(name);
        g.createdAt = kCardScreensNow.addingSeconds(-connectedDaysAgo * 86400);
        if (readHours) g.lastUsedAt = kCardScreensNow.addingSeconds(-*readHours * 3600);
        return g;
    };
    m.grants = {grant("g-1", "Desk Agent", 12, 2.0), grant("g-2", "Review Bot", 3, std::nullopt)};
    // These are grant ids and must match the ones above; a grant whose id is left out is listed
    // but not allowed here.
    m.allowedHere = {QStringLiteral("g-1"), QStringLiteral("g-2")};
    return m;
}

QImage aiCardPicture(AiConnectionsCardModel model) {
    return cardOnPage(
        [&](SettingsSection& section) {
            static core::VirtualClock clock{kCardScreensNow};
            auto* card = new AiConnectionsCard(section, clock, {});
            card->show(model);
        },
        QStringLiteral("AI Connections"));
}

}  // namespace

std::vector<Screen> settingsCardScreens() {
    std::vector<Screen> out;
    // The stored lambda runs after this function has returned, so it holds `set` and `status` by
    // value; `out` is taken by reference because it is used only while the list is being built.
    // The name "retrying" becomes the screen "sync-card-retrying".
    const auto sync = [&out](const char* name, std::function<void(SyncCardModel&)> set, SyncStatus status) {
        out.push_back({QStringLiteral("sync-card-") + QString::fromLatin1(name), [set, status] {
                           // A new model for each rendering, so the light picture's changes don't
                           // carry over into the dark one. `set` comes after the defaults and can
                           // override them.
                           SyncCardModel m = syncModel(status);
                           set(m);
                           return syncCardPicture(m);
                       }});
    };
    // For a state that the status alone describes.
    const auto nothing = [](SyncCardModel&) {};
    sync(
        "up-to-date", [](SyncCardModel& m) { m.enrolled = true; }, SyncStatus::upToDate);
    sync(
        "retrying",
        [](SyncCardModel& m) {
            m.enrolled = true;
            m.retryMessage = QStringLiteral("Can't reach Quillmere right now.");
            m.unreadableRecords = 2;
        },
        SyncStatus::retrying);
    sync(
        "syncing", [](SyncCardModel& m) { m.enrolled = true; }, SyncStatus::syncing);
    sync(
        "pending-asked", [](SyncCardModel& m) { m.wantsSyncDevice = QStringLiteral("8E40B1C2-iPhone"); },
        SyncStatus::pendingEnrollment);
    // Shows two things in one picture: the error of an earlier attempt and a vault creation under
    // way.
    sync(
        "pending-not-set-up",
        [](SyncCardModel& m) {
            m.enableError = QStringLiteral("Couldn't reach Quillmere - check your connection and try again.");
            m.busy.createVault = true;
        },
        SyncStatus::pendingEnrollment);
    sync("awaiting", nothing, SyncStatus::awaitingApproval);
    // Unlike "revoked-asked" below, this sets both of the model's asked flags.
    sync(
        "awaiting-asked",
        [](SyncCardModel& m) {
            m.hasAskedForSyncAccess = true;
            m.askedForAccess = true;
        },
        SyncStatus::awaitingApproval);
    sync(
        "revoked", [](SyncCardModel& m) { m.rerequestError = QStringLiteral("Couldn't reach Quillmere. Try again."); },
        SyncStatus::revoked);
    sync(
        "revoked-asked", [](SyncCardModel& m) { m.askedForAccess = true; }, SyncStatus::revoked);
    // The status is plain up to date here; what the picture adds comes from the other devices
    // waiting and from this one being able to approve them.
    sync(
        "waiting-devices",
        [](SyncCardModel& m) {
            m.enrolled = true;
            m.pendingDevices = 2;
            m.canApproveSyncRequests = true;
            m.delivery = app::NotificationDelivery::panelOnly;
            m.syncOfferError = QStringLiteral("Couldn't offer sync to your other devices.");
        },
        SyncStatus::upToDate);

    // Works as `sync` does, with the copy of `set` applied to a new `aiModel()` at each rendering.
    const auto ai = [&out](const char* name, std::function<void(AiConnectionsCardModel&)> set) {
        out.push_back({QStringLiteral("ai-card-") + QString::fromLatin1(name), [set] {
                           AiConnectionsCardModel m = aiModel();
                           set(m);
                           return aiCardPicture(m);
                       }});
    };
    ai("uploading", [](AiConnectionsCardModel& m) { m.mirrorStatus = agents::AgentMirrorStatus::backfilling(3, 10); });
    ai("up-to-date", [](AiConnectionsCardModel&) {});
    // Both the upload status and the card's own explanation are set. "too-large" below is blocked
    // as well, but leaves `blockedBySync` alone and counts rejected notes instead.
    ai("blocked-by-sync", [](AiConnectionsCardModel& m) {
        m.mirrorStatus = agents::AgentMirrorStatus::blocked(QStringLiteral("Uploads need sync on this computer."));
        m.blockedBySync = QStringLiteral(
            "Finish setting up sync on this computer first - only a device that can read your notes may upload "
            "them.");
    });
    ai("too-large", [](AiConnectionsCardModel& m) {
        m.rejectedCount = 2;
        m.mirrorStatus = agents::AgentMirrorStatus::blocked(QStringLiteral("The server refused this account."));
    });
    // `loaded` stays true, so the empty list means that there are no connections. The next two
    // screens clear it as well, since there the list is not known.
    ai("none", [](AiConnectionsCardModel& m) { m.grants.clear(); });
    ai("checking", [](AiConnectionsCardModel& m) {
        m.grants.clear();
        m.loaded = false;
        m.loadingGrants = true;
    });
    ai("cant-check", [](AiConnectionsCardModel& m) {
        m.grants.clear();
        m.loaded = false;
        m.grantsError = QStringLiteral("Couldn't reach Quillmere - check your connection.");
    });
    // The grant stays in the list while its id is in `revoking`.
    ai("disconnecting", [](AiConnectionsCardModel& m) { m.revoking = {QStringLiteral("g-1")}; });
    // "g-2" is still connected to the account, but its id is missing from this computer's allowed
    // list.
    ai("not-allowed-here", [](AiConnectionsCardModel& m) { m.allowedHere = {QStringLiteral("g-1")}; });
    return out;
}

}  // namespace screens
