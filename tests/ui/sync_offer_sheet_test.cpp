// The one-time sync offer as the main window shows it: the sheet's texts per
// situation, and that closing it by any means withdraws the offer while its
// action answers it through the state object. (Named with the banners, so
// they run together.)
#include "AboveNotesTestBed.h"
#include "app/WindowRequests.h"
#include "support/PrintQString.h"
#include "ui/main/SyncOfferSheet.h"

#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using app::SyncOffer;
using app::SyncSituation;
using ui::main::SyncOfferSheet;

// The plural flag is passed separately because the wording follows the flag and not the label: it
// selects "are" over "is" and "all of them" over "both".
SyncOffer syncOfferFor(SyncSituation situation, const QString& label, bool plural = false) {
    SyncOffer offer;
    offer.situation = situation;
    offer.peerLabel = label;
    offer.peersArePlural = plural;
    return offer;
}

// The test bed supplies the window and the state object. Tests put an offer into
// state->syncSetup() and look at what the window shows, without building a sheet themselves.
struct SyncBannerOfferSheet : ::testing::Test, uitest::AboveNotesTestBed {
    SyncOfferSheet* offerSheet() const {
        SyncOfferSheet* sheet = window->syncOfferSheet();
        // A sheet that exists but is hidden counts as none, so a single null check covers both a
        // closed sheet and one never made.
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
};

// All cases run in one open window without closing the sheet in between, so every text has to be
// replaced when the next offer arrives, including a caption that the next situation does not have.
TEST_F(SyncBannerOfferSheet, SaysWhereThisComputerStands) {
    struct Case {
        SyncOffer offer;
        QString title, body;
        // Only the noVault offers have a caption. Elsewhere nullopt is expected, and an empty
        // string would not compare equal to it.
        std::optional<QString> caption;
        QString action;
    };
    const QString ask = QStringLiteral("Sync this computer's notes too?");
    const Case cases[] = {
        {syncOfferFor(SyncSituation::noVault, "your iPhone"), ask,
         "Your iPhone is signed in to this account. Turning on sync keeps the same notes on both, encrypted on each "
         "device before they upload \u2014 we can\u2019t read them.",
         "Your iPhone joins when sync is enabled on it too.", "Enable sync"},
        {syncOfferFor(SyncSituation::noVault, "your other devices", true), ask,
         "Your other devices are signed in to this account. Turning on sync keeps the same notes on all of them, "
         "encrypted on each device before they upload \u2014 we can\u2019t read them.",
         "Your other devices join when sync is enabled on them too.", "Enable sync"},
        {syncOfferFor(SyncSituation::needsRequest, "your other computer"), ask,
         "Sync is already on for your other computer. Enabling it here shares this computer's notes too, and it joins "
         "on its own.",
         std::nullopt, "Enable sync"},
        {syncOfferFor(SyncSituation::waiting, "your other computer"), "Syncing shortly\u2026",
         "Your other computer is handing this computer the key, which can take a minute. Nothing to do.", std::nullopt,
         "Show me"},
        {syncOfferFor(SyncSituation::waiting, "your other devices", true), "Syncing shortly\u2026",
         "Your other devices are handing this computer the key, which can take a minute. Nothing to do.", std::nullopt,
         "Show me"},
        {syncOfferFor(SyncSituation::removed, "your other computer"), "This computer was removed from sync",
         "This computer was removed from sync, so its notes stay here. Asking to rejoin sends a request to your "
         "other computer.",
         std::nullopt, "Rejoin"},
        // A label that opens with a capital stays as it is; an empty one leaves the leading space.
        {syncOfferFor(SyncSituation::waiting, "Ana's Laptop"), "Syncing shortly\u2026",
         "Ana's Laptop is handing this computer the key, which can take a minute. Nothing to do.", std::nullopt,
         "Show me"},
        {syncOfferFor(SyncSituation::waiting, ""), "Syncing shortly\u2026",
         " is handing this computer the key, which can take a minute. Nothing to do.", std::nullopt, "Show me"},
    };
    open();
    for (const Case& c : cases) {
        // The body serves as the trace because situations and titles repeat between cases, while
        // each body is different.
        SCOPED_TRACE(c.body.toStdString());
        // Nothing waits after this call, so the sheet must be up and filled in by the time
        // setSyncOffer() returns.
        state->syncSetup().setSyncOffer(c.offer);
        SyncOfferSheet* sheet = offerSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title(), c.title);
        EXPECT_EQ(sheet->accessibleName(), c.title);
        EXPECT_EQ(sheet->body(), c.body);
        EXPECT_EQ(sheet->caption(), c.caption);
        EXPECT_EQ(sheet->acceptButton()->text(), c.action);
        EXPECT_EQ(sheet->acceptButton()->accessibleName(), c.action);
        EXPECT_EQ(sheet->notNowButton()->accessibleName(), QStringLiteral("Not now"));
        EXPECT_EQ(sheet->width(), SyncOfferSheet::kWidth);
        EXPECT_TRUE(sheet->isModal());
    }
}

TEST_F(SyncBannerOfferSheet, ClosingByAnyMeansWithdrawsTheOfferWithoutAnsweringIt) {
    open();
    // Watches the whole test, so the count of 0 at the end covers the Return key and all three
    // ways of closing.
    QSignalSpy settings(&state->windows(), &app::WindowRequests::settingsRequested);
    using Close = std::function<void(SyncOfferSheet&)>;
    const std::pair<const char*, Close> closings[] = {
        {"Not now", [](SyncOfferSheet& s) { QTest::mouseClick(s.notNowButton(), Qt::LeftButton); }},
        {"Escape", [](SyncOfferSheet& s) { QTest::keyClick(&s, Qt::Key_Escape); }},
        {"the window's close button", [](SyncOfferSheet& s) { s.close(); }},
    };
    // Return alone answers nothing.
    state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::noVault, "your iPhone"));
    ASSERT_TRUE(offerSheet());
    // Dialogs often let Return press a default button. Here the key must leave both the sheet and
    // the offer in place, so that the offer is not accepted by a stray key press.
    QTest::keyClick(offerSheet(), Qt::Key_Return);
    EXPECT_TRUE(offerSheet());
    EXPECT_TRUE(state->syncSetup().syncOffer());
    for (const auto& [how, close] : closings) {
        SCOPED_TRACE(how);
        // In the first round the same offer is still open from the Return check, so setting it
        // again must leave the sheet showing. In later rounds it has to bring back a sheet that
        // was just closed.
        state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::noVault, "your iPhone"));
        SyncOfferSheet* sheet = offerSheet();
        ASSERT_TRUE(sheet);
        close(*sheet);
        // The offer must be gone from the state object as well as from the screen; a sheet that
        // merely hid itself would fail here.
        EXPECT_FALSE(state->syncSetup().syncOffer());
        EXPECT_FALSE(offerSheet());
    }
    // Nothing went to sync or to the settings.
    EXPECT_EQ(settings.count(), 0);
    EXPECT_EQ(state->syncSetup().syncOfferError(), std::nullopt);
}

TEST_F(SyncBannerOfferSheet, TheActionAnswersTheOfferThroughTheStateObject) {
    open();
    // One spy serves both halves of the test, so the counts add up: 1 after the waiting offer, 2
    // after the noVault one.
    QSignalSpy settings(&state->windows(), &app::WindowRequests::settingsRequested);
    // Waiting needs nothing of sync: the offer goes and Settings opens.
    state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::waiting, "your other computer"));
    ASSERT_TRUE(offerSheet());
    QTest::mouseClick(offerSheet()->acceptButton(), Qt::LeftButton);
    EXPECT_FALSE(state->syncSetup().syncOffer());
    EXPECT_FALSE(offerSheet());
    // The offer and the sheet are checked straight after the click, but the request for Settings
    // may come later, so it is polled for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return settings.count() == 1; }));
    EXPECT_EQ(state->syncSetup().syncOfferError(), std::nullopt);

    // Turning sync on with no sync to turn on here: the sheet is gone and Settings shows why.
    state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::noVault, "your iPhone"));
    ASSERT_TRUE(offerSheet());
    QTest::mouseClick(offerSheet()->acceptButton(), Qt::LeftButton);
    EXPECT_FALSE(state->syncSetup().syncOffer());
    EXPECT_FALSE(offerSheet());
    EXPECT_TRUE(testsupport::waitUntil([&] { return settings.count() == 2; }));
    // The error outlives the offer. With the sheet closed, the state object is where Settings can
    // still find the reason.
    EXPECT_TRUE(state->syncSetup().syncOfferError().has_value());
}

TEST_F(SyncBannerOfferSheet, FollowsTheStateObjectsOffer) {
    open();
    state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::needsRequest, "your other computer"));
    // A QPointer turns null when its object is deleted, which lets the test tell a sheet that was
    // destroyed from one that was only hidden.
    QPointer<SyncOfferSheet> sheet = offerSheet();
    ASSERT_TRUE(sheet);
    // Another offer takes the open sheet over.
    state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::removed, "your other devices", true));
    // Compares addresses: the second offer must reuse the open sheet, not close it and put up
    // another.
    EXPECT_EQ(offerSheet(), sheet.data());
    EXPECT_EQ(sheet->title(), QStringLiteral("This computer was removed from sync"));
    // Withdrawn by the state object: the sheet closes.
    state->syncSetup().setSyncOffer(std::nullopt);
    EXPECT_FALSE(offerSheet());
    // An object passed to deleteLater() is freed only when its deferred-delete event is handled.
    // No event loop runs here, so the event is sent by hand; the null receiver means for all
    // objects. Without this the check below could run before the sheet is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);

    // An offer made while the window is away waits for it.
    window->hide();
    // The offer is stored while no sheet can be seen, so hiding the window must not count as
    // closing the sheet, which would withdraw it.
    state->syncSetup().setSyncOffer(syncOfferFor(SyncSituation::noVault, "your iPhone"));
    EXPECT_FALSE(offerSheet());
    EXPECT_TRUE(state->syncSetup().syncOffer());
    window->show();
    ASSERT_TRUE(offerSheet());
    // "Enable sync" belongs to the noVault offer just made. The removed offer from earlier would
    // read "Rejoin", so an old text left on the sheet would show.
    EXPECT_EQ(offerSheet()->acceptButton()->text(), QStringLiteral("Enable sync"));
}

}  // namespace
