// The sync banners above the notes: a device asking for access, and this
// computer's place in sync, with their texts, buttons and closing.
#include "AboveNotesTestBed.h"
#include "support/PrintQString.h"
#include "ui/common/Buttons.h"
#include "ui/main/SyncBannerCard.h"

#include <QAccessible>
#include <QLayout>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using app::SyncBanner;
using app::SyncSituation;
using ui::main::SyncBannerCard;

struct SyncBanners : ::testing::Test, uitest::AboveNotesTestBed {};

// The node under `node` with this role and name, searched depth first the way
// a screen reader walks the window.
QAccessibleInterface* accessibleNamed(QAccessibleInterface* node, QAccessible::Role role, const QString& name) {
    if (!node) return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = accessibleNamed(node->child(i), role, name)) return found;
    return nullptr;
}

TEST_F(SyncBanners, ADeviceAskingShowsTheRequestBannerUntilClosedAndANewOneBringsItBack) {
    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    const int rebuilds = window->notes()->rebuilds();
    state->syncSetup().setCanApproveSyncRequests(true);
    state->syncSetup().setPendingSyncDevices({QStringLiteral("d1")});
    ASSERT_EQ(aboveNotes(), QStringList{"syncRequest"});
    // A banner comes without going over the notes again.
    EXPECT_EQ(window->notes()->rebuilds(), rebuilds);
    EXPECT_EQ(window->notes()->rows().back().session->title, QStringLiteral("Budget"));
    SyncBannerCard* banner = window->syncRequestBanner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title(), QStringLiteral("A device wants access to your notes"));
    EXPECT_EQ(banner->body(), QStringLiteral("It can't read anything until it's let in."));
    EXPECT_EQ(banner->actionButton()->text(), QStringLiteral("Review"));
    // The banner is as tall as the card asks for, at the column's width.
    QCoreApplication::processEvents();
    EXPECT_GT(banner->height(), 50);
    EXPECT_EQ(banner->height(), banner->heightForWidth(banner->width()));
    EXPECT_GE(banner->height(), banner->layout()->minimumSize().height());

    state->syncSetup().setPendingSyncDevices({QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")});
    EXPECT_EQ(window->syncRequestBanner()->title(), QStringLiteral("3 devices want access to your notes"));

    // "Review" asks for Settings.
    QSignalSpy settings(&state->windows(), &app::WindowRequests::settingsRequested);
    QTest::mouseClick(window->syncRequestBanner()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);

    // Closing hides every device asking now; one already hidden brings nothing back, a new one does.
    QTest::mouseClick(window->syncRequestBanner()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(state->syncSetup().dismissedSyncRequests(),
              (QSet<QString>{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")}));
    EXPECT_EQ(aboveNotes(), QStringList{});
    state->syncSetup().setPendingSyncDevices({QStringLiteral("d2")});
    EXPECT_EQ(aboveNotes(), QStringList{});
    state->syncSetup().setPendingSyncDevices({QStringLiteral("d2"), QStringLiteral("d4")});
    EXPECT_EQ(aboveNotes(), QStringList{"syncRequest"});
    EXPECT_EQ(window->syncRequestBanner()->title(), QStringLiteral("A device wants access to your notes"));

    // A computer that cannot let devices in shows no request.
    state->syncSetup().setCanApproveSyncRequests(false);
    EXPECT_EQ(aboveNotes(), QStringList{});
}

TEST_F(SyncBanners, TheSetupBannerFollowsTheStateObjectAndSaysWhereThisComputerStands) {
    struct Case {
        SyncBanner banner;
        QString title, body, action;
    };
    const Case cases[] = {
        {{"your iPhone", false, SyncSituation::noVault},
         "Keep these notes on all your devices",
         "Your iPhone is signed in to this account. Sync is off.",
         "Enable sync"},
        {{"your other devices", true, SyncSituation::noVault},
         "Keep these notes on all your devices",
         "Your other devices are signed in to this account. Sync is off.",
         "Enable sync"},
        {{"your other computer", false, SyncSituation::needsRequest},
         "This computer isn't syncing yet",
         "Sync is already on for your other computer. This computer's notes aren't included yet.",
         "Enable sync"},
        {{"your other devices", true, SyncSituation::needsRequest},
         "This computer isn't syncing yet",
         "Sync is already on for your other devices. This computer's notes aren't included yet.",
         "Enable sync"},
        {{"your iPhone", false, SyncSituation::waiting},
         "Syncing shortly\u2026",
         "Your iPhone is handing this computer the key. Nothing to do.",
         "Show me"},
        {{"your other devices", true, SyncSituation::waiting},
         "Syncing shortly\u2026",
         "Your other devices are handing this computer the key. Nothing to do.",
         "Show me"},
        {{"your other devices", true, SyncSituation::removed},
         "This computer was removed from sync",
         "New notes here aren't syncing. Ask to rejoin from your other devices.",
         "Rejoin"},
        {{"your other computer", false, SyncSituation::removed},
         "This computer was removed from sync",
         "New notes here aren't syncing. Ask to rejoin from your other computer.",
         "Rejoin"},
    };
    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    EXPECT_EQ(aboveNotes(), QStringList{});
    QSignalSpy settings(&state->windows(), &app::WindowRequests::settingsRequested);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        state->syncSetup().setSyncBanner(c.banner);
        ASSERT_EQ(aboveNotes(), QStringList{"syncSetup"});
        SyncBannerCard* banner = window->syncSetupBanner();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->title(), c.title);
        EXPECT_EQ(banner->body(), c.body);
        EXPECT_EQ(banner->actionButton()->text(), c.action);
        EXPECT_EQ(banner->actionButton()->accessibleName(), c.action);
        EXPECT_EQ(banner->closeButton()->accessibleName(), QStringLiteral("Hide until something changes"));
        // Every button opens Settings.
        const int before = int(settings.count());
        QTest::mouseClick(banner->actionButton(), Qt::LeftButton);
        EXPECT_EQ(settings.count(), before + 1);
    }

    // Closing asks the state object to hide this banner until something changes.
    QTest::mouseClick(window->syncSetupBanner()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(state->syncSetup().syncBanner());
    EXPECT_EQ(aboveNotes(), QStringList{});
    EXPECT_FALSE(window->syncSetupBanner());
    EXPECT_EQ(state->syncSetup().dismissedSyncBanner().value_or(QString()), cases[7].banner.dismissalKey());

    // The state object taking it away hides it too.
    state->syncSetup().setSyncBanner(cases[0].banner);
    ASSERT_EQ(aboveNotes(), QStringList{"syncSetup"});
    state->syncSetup().setSyncBanner(std::nullopt);
    EXPECT_EQ(aboveNotes(), QStringList{});
}

TEST_F(SyncBanners, BothShowRequestFirstAndStayThroughASearch) {
    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    window->setChatEnabled(true);
    loadEvents(meetings(2));
    state->syncSetup().setCanApproveSyncRequests(true);
    state->syncSetup().setPendingSyncDevices({QStringLiteral("d1")});
    state->syncSetup().setSyncBanner(SyncBanner{"your iPhone", false, SyncSituation::noVault});
    EXPECT_EQ(aboveNotes(), (QStringList{"syncRequest", "syncSetup", "askBar", "comingUp"}));
    search(QStringLiteral("budget"));
    EXPECT_EQ(aboveNotes(), (QStringList{"syncRequest", "syncSetup"}));
    EXPECT_TRUE(window->syncRequestBanner());
    EXPECT_TRUE(window->syncSetupBanner());
    // Ending the search brings the ask bar and the strip back below them.
    search({});
    EXPECT_EQ(aboveNotes(), (QStringList{"syncRequest", "syncSetup", "askBar", "comingUp"}));
}

// A screen reader (and the end-to-end tests) reach the banners' buttons and
// the meeting cards from the window; a widget in a list row would be announced
// only as that row.
TEST_F(SyncBanners, AssistiveTechnologyReachesTheBannersAndTheMeetingCardsByName) {
    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    loadEvents(meetings(2));
    state->syncSetup().setCanApproveSyncRequests(true);
    state->syncSetup().setPendingSyncDevices({QStringLiteral("d1")});
    state->syncSetup().setSyncBanner(SyncBanner{"your iPhone", false, SyncSituation::noVault});
    QCoreApplication::processEvents();
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_TRUE(top);
    struct Wanted {
        QAccessible::Role role;
        QString name;
    };
    const Wanted wanted[] = {
        {QAccessible::Button, "Review"},
        {QAccessible::Button, "Hide until another device asks"},
        {QAccessible::Button, "Enable sync"},
        {QAccessible::Button, "Hide until something changes"},
        {QAccessible::Button, "Take notes: Meeting 1"},
        {QAccessible::Button, "Take notes: Meeting 2"},
    };
    for (const Wanted& w : wanted) {
        QAccessibleInterface* node = accessibleNamed(top, w.role, w.name);
        ASSERT_TRUE(node) << w.name.toStdString();
        for (QAccessibleInterface* up = node->parent(); up; up = up->parent())
            EXPECT_NE(up->role(), QAccessible::List) << w.name.toStdString();
    }
    // Pressing them does what a click does (the press is an animated click, so it lands a moment later).
    QSignalSpy settings(&state->windows(), &app::WindowRequests::settingsRequested);
    accessibleNamed(top, QAccessible::Button, "Review")
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(testsupport::waitUntil([&] { return settings.count() == 1; }));
    accessibleNamed(top, QAccessible::Button, "Take notes: Meeting 1")
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(state->live().activeSession()); }));
    EXPECT_EQ(state->live().activeSession()->title, QStringLiteral("Meeting 1"));
}

}  // namespace
