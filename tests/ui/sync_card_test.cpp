// The Sync card drawn from models: every state's rows and lines in order, the
// enrolled block with its note and warning, the offer error in every state,
// what each button asks of the page, a busy action's spinner, and no part left
// outside the card.
#include "core/Clock.h"
#include "core/RelativeTime.h"
#include "support/PrintQString.h"
#include "ui/common/BusyIndicator.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SyncCard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using app::NotificationDelivery;
using ui::settings::SettingsButton;
using ui::settings::SettingsSection;
using ui::settings::SyncCard;
using ui::settings::SyncCardModel;
using Status = SyncCardModel::Status;

// Compared character for character with what SyncCard::lines() returns, so a reworded card text
// has to be changed here as well. It is expected in the pendingEnrollment cases only.
const QString kChecking =
    QStringLiteral("Checking again every few seconds - if you set sync up elsewhere, this will catch up on its own.");
const QString kRecoverLink = QStringLiteral("Use a recovery passphrase instead");
const QString kThisComputer = QStringLiteral("This computer is DEV-1 (key 3F2A 9C41 07BD 55E0).");

// A fresh card in its own section for each test. Members are built in declaration order, and the
// card takes the section, the clock and the callbacks, so it has to stay declared last; it is then
// also destroyed first. Tests call card.show() with a model, read the result back through lines(),
// button() and statusSpins(), and find in `asked` what a click led to.
struct SyncCardTest : ::testing::Test {
    // The card and the expected "Last checked" text both take their time from this clock, so the
    // phrase does not depend on when the test runs.
    core::VirtualClock clock{core::Date::fromUnix(1773144000)};
    SettingsSection section{QStringLiteral("Sync")};
    QStringList asked;  // the actions the card asked for, in order
    SyncCard card{section, clock, actionsLogged()};

    // Runs while `card` is being initialised, so it may touch only members declared above it. The
    // callbacks capture `this` and write to `asked` later, when a button is pressed. Each one logs
    // its own name; turnOn adds the id it was handed, giving for example "turnOn PHONE-7".
    SyncCard::Actions actionsLogged() {
        SyncCard::Actions a;
        a.syncNow = [this] { asked.append("syncNow"); };
        a.turnOn = [this](const QString& id) { asked.append("turnOn " + id); };
        a.createVault = [this] { asked.append("createVault"); };
        a.requestAccess = [this] { asked.append("requestAccess"); };
        a.requestAccessAgain = [this] { asked.append("requestAccessAgain"); };
        a.showRecover = [this] { asked.append("showRecover"); };
        a.showDevices = [this] { asked.append("showDevices"); };
        a.showRecoverySettings = [this] { asked.append("showRecoverySettings"); };
        return a;
    }
    // The device id and fingerprint are the ones spelled out in kThisComputer, so the two have to
    // change together. Other fields keep their defaults, and a test sets just those it is about.
    static SyncCardModel model(Status status) {
        SyncCardModel m;
        m.status = status;
        m.deviceId = QStringLiteral("DEV-1");
        m.keyFingerprint = QStringLiteral("3F2A 9C41 07BD 55E0");
        return m;
    }
    // The visible button labelled `label` in the card.
    SettingsButton* button(const QString& label) const {
        // The section is never shown on screen here, so isVisible() would be false for every
        // button. isVisibleTo() asks instead whether the button would appear if the card did,
        // which tells hidden buttons from offered ones.
        for (auto* b : section.card()->findChildren<SettingsButton*>())
            if (b->text() == label && b->isVisibleTo(section.card())) return b;
        // Null also stands for a button that exists but is hidden, which is how tests check that a
        // spinner has taken its place.
        return nullptr;
    }
    // Whether the status row shows a spinner (and no button) as its control.
    bool statusSpins() const {
        QHBoxLayout* controls = card.statusRow()->controls();
        bool spinner = false;
        for (int i = 0; i < controls->count(); ++i) {
            // Null for a layout item that is not a widget, such as a spacer. Those are skipped, as
            // are hidden controls, since the layout can hold a button and a spinner with just one
            // of them showing.
            QWidget* w = controls->itemAt(i)->widget();
            if (!w || !w->isVisibleTo(section.card())) continue;
            // A visible button decides the answer at once, even if a spinner was met before it:
            // the two must not show together.
            if (qobject_cast<QPushButton*>(w)) return false;
            spinner = spinner || qobject_cast<ui::common::BusyIndicator*>(w);
        }
        return spinner;
    }
};

// The cases run one after another on the same card, so a line or button left over from the
// previous state fails the next case. That makes the order of the table part of the test:
// "awaiting, enable failed" follows the asked case, for instance, and must get its button and
// recovery link back.
TEST_F(SyncCardTest, EachStateShowsItsRowAndLinesInOrder) {
    struct Case {
        const char* name;
        std::function<void(SyncCardModel&)> set;
        QStringList lines;
        // Left empty, the description is not compared at all; it does not mean the row must have
        // none.
        QString description;
        std::optional<QString> control;  // the status row's button; none for a spinner or nothing
    };
    // Built with the same phrase function and the same 120 seconds as the checkedAt of the "up to
    // date" case. It therefore checks the sentence around the phrase and the time that goes in,
    // not the wording of the phrase itself.
    const QString lastChecked = QStringLiteral("Last checked ") +
                                core::RelativeTime::phrase(clock.now().addingSeconds(-120), clock.now(),
                                                           core::RelativeTime::Style::abbreviated) +
                                QStringLiteral(".");
    const Case cases[] = {
        {"off", [](SyncCardModel& m) { m.status = Status::off; }, {"Syncing…"}, {}, std::nullopt},
        {"syncing", [](SyncCardModel& m) { m.status = Status::syncing; }, {"Syncing…"}, {}, std::nullopt},
        {"retrying",
         [](SyncCardModel& m) {
             m.status = Status::retrying;
             m.retryMessage = QStringLiteral("Can't reach the server.");
         },
         {"Sync will retry"},
         "Can't reach the server.",
         std::nullopt},
        {"up to date",
         [&](SyncCardModel& m) {
             m.status = Status::upToDate;
             m.checkedAt = clock.now().addingSeconds(-120);
         },
         {"Notes are synced"},
         lastChecked,
         QStringLiteral("Sync now")},
        {"another device asked",
         [](SyncCardModel& m) {
             // Naming a device is what changes the offer: with wantsSyncDevice set the title is
             // "Turn on sync?" and the button "Turn on", while the same status without it gives
             // "Sync isn't set up" and "Enable sync". The error comes after the device line and
             // before the checking note.
             m.status = Status::pendingEnrollment;
             m.wantsSyncDevice = QStringLiteral("PHONE-7");
             m.enableError = QStringLiteral("Couldn't turn sync on.");
         },
         {"Turn on sync?", "It is PHONE-7.", "Couldn't turn sync on.", kChecking, kRecoverLink},
         "Your other device asked to sync your notes. Add a recovery passphrase below afterwards if you want one.",
         QStringLiteral("Turn on")},
        {"not set up",
         [](SyncCardModel& m) { m.status = Status::pendingEnrollment; },
         {"Sync isn't set up", kChecking, kRecoverLink},
         "Encrypt your notes and keep them on every device.",
         QStringLiteral("Enable sync")},
        {"awaiting, not asked",
         [](SyncCardModel& m) { m.status = Status::awaitingApproval; },
         {"Sync this computer's notes too?", kThisComputer, kRecoverLink},
         "Sync is already on for another device. Including this computer uploads its notes too, encrypted here "
         "first - so it is this computer's call. That device then approves it.",
         QStringLiteral("Enable sync")},
        {"awaiting, asked",
         [](SyncCardModel& m) {
             m.status = Status::awaitingApproval;
             // With both flags set, the button gives way to a spinner and the recovery link goes,
             // while the line naming this computer stays.
             m.hasAskedForSyncAccess = true;
             m.askedForAccess = true;
         },
         {"Syncing shortly…", kThisComputer},
         "Your other device is handing this computer the key. It starts syncing on its own - enabling sync there "
         "already permitted it.",
         std::nullopt},
        {"awaiting, enable failed",
         [](SyncCardModel& m) {
             m.status = Status::awaitingApproval;
             m.enableError = QStringLiteral("Couldn't ask your devices.");
         },
         {"Sync this computer's notes too?", kThisComputer, "Couldn't ask your devices.", kRecoverLink},
         "Sync is already on for another device. Including this computer uploads its notes too, encrypted here "
         "first - so it is this computer's call. That device then approves it.",
         QStringLiteral("Enable sync")},
        {"revoked, not asked",
         [](SyncCardModel& m) {
             m.status = Status::revoked;
             m.rerequestError = QStringLiteral("Couldn't ask again.");
         },
         {"This device was removed", "Couldn't ask again."},
         "It stopped syncing. Your notes here are unchanged.",
         QStringLiteral("Request access again")},
        {"revoked, asked",
         [](SyncCardModel& m) {
             m.status = Status::revoked;
             // Having asked removes the button, so a second request cannot be made from here, and
             // the description now says where to approve.
             m.askedForAccess = true;
         },
         {"This device was removed"},
         "Approve this computer from a device that still has access.",
         std::nullopt},
        {"up to date, unreadable records",
         [](SyncCardModel& m) {
             m.status = Status::upToDate;
             // One record takes the singular, "1 note"; the retrying case below uses 3 for the
             // plural "3 notes".
             m.unreadableRecords = 1;
         },
         {"Notes are synced", "1 note from your other devices couldn't be read."},
         {},
         QStringLiteral("Sync now")},
        {"retrying, unreadable records",
         [](SyncCardModel& m) {
             m.status = Status::retrying;
             m.unreadableRecords = 3;
         },
         {"Sync will retry", "3 notes from your other devices couldn't be read."},
         {},
         std::nullopt},
        {"pending, unreadable records not shown",
         [](SyncCardModel& m) {
             m.status = Status::pendingEnrollment;
             // The same count of 3 that adds a line while retrying must add none in this state.
             m.unreadableRecords = 3;
         },
         {"Sync isn't set up", kChecking, kRecoverLink},
         {},
         QStringLiteral("Enable sync")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new model, so fields set by an earlier case cannot carry over.
        // Only the card keeps its history.
        SyncCardModel m = model(Status::off);
        c.set(m);
        card.show(m);
        EXPECT_EQ(card.lines(), c.lines);
        if (!c.description.isEmpty()) {
            EXPECT_EQ(card.statusRow()->description(), c.description);
        }
        if (c.control) {
            SettingsButton* b = button(*c.control);
            // A failed ASSERT leaves the whole test, not just this case, which keeps the null
            // pointer from being used below.
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(b->isEnabled());
            EXPECT_EQ(b->accessibleName(), *c.control);
            // button() searches the whole card, so this confirms that the match sits in the status
            // row and not in some other row.
            EXPECT_TRUE(card.statusRow()->isAncestorOf(b));
        } else {
            // Without a button the row must spin, except while retrying, where it shows neither.
            // For "syncing" the right side is true; for "retrying" it is false.
            EXPECT_EQ(statusSpins(), m.status != Status::retrying);
        }
    }
}

// The waiting note needs three things at once: an enrolled computer, at least one waiting device
// and the right to approve. The delivery warning appears only along with that note, so the first
// row, with 0 waiting, has no warning although its delivery is panelOnly.
TEST_F(SyncCardTest, TheEnrolledBlockCarriesTheWaitingNoteAndItsWarning) {
    // Taken from the app's own function so that the wording is kept in one place. The dereference
    // requires that panelOnly has a message.
    const QString panelOnly = *app::settingsMessage(NotificationDelivery::panelOnly);
    struct Case {
        bool enrolled;
        int waiting;
        bool canApprove;
        NotificationDelivery delivery;
        QStringList lines;
    };
    const Case cases[] = {
        {true, 0, true, NotificationDelivery::panelOnly, {"Notes are synced", "Devices", "Recovery passphrase"}},
        {true,
         1,
         true,
         NotificationDelivery::panelOnly,
         {"Notes are synced", "Devices", "1 device is waiting for you to let it in.", panelOnly,
          "Recovery passphrase"}},
        {true,
         3,
         true,
         NotificationDelivery::ok,
         {"Notes are synced", "Devices", "3 devices are waiting for you to let them in.", "Recovery passphrase"}},
        {true, 3, false, NotificationDelivery::panelOnly, {"Notes are synced", "Devices", "Recovery passphrase"}},
        {false, 2, true, NotificationDelivery::panelOnly, {"Notes are synced"}},
    };
    for (const Case& c : cases) {
        SyncCardModel m = model(Status::upToDate);
        m.enrolled = c.enrolled;
        m.pendingDevices = c.waiting;
        m.canApproveSyncRequests = c.canApprove;
        m.delivery = c.delivery;
        card.show(m);
        EXPECT_EQ(card.lines(), c.lines) << c.waiting;
    }
}

TEST_F(SyncCardTest, TheOfferErrorIsTheLastLineInEveryState) {
    // Seven states, each with and without the enrolled block, make 14 models. The enrolled ones
    // matter because the error must also come after the block's own rows.
    for (Status status : {Status::upToDate, Status::retrying, Status::off, Status::pendingEnrollment,
                          Status::awaitingApproval, Status::syncing, Status::revoked}) {
        for (bool enrolled : {false, true}) {
            SyncCardModel m = model(status);
            m.enrolled = enrolled;
            m.syncOfferError = QStringLiteral("Couldn't offer sync.");
            card.show(m);
            EXPECT_EQ(card.lines().last(), "Couldn't offer sync.") << int(status);
        }
    }
}

TEST_F(SyncCardTest, EveryPartItMakesLivesInsideItsSection) {
    // A part left out of the section is a window of its own that the page never frees.
    const QWidgetList before = QApplication::topLevelWidgets();
    // Created after the snapshot, so this section is itself a new top-level widget and has to be
    // excluded by address below.
    SettingsSection other{QStringLiteral("Sync")};
    // Empty callbacks are enough, as nothing is clicked. No model is shown either, so what is
    // checked is the parts made by the constructor.
    const SyncCard second{other, clock, {}};
    QStringList outside;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &other && !before.contains(w)) outside.append(QString::fromLatin1(w->metaObject()->className()));
    EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
}

// One card goes through the states in sequence and `asked` is never cleared, so each comparison
// covers every click so far.
TEST_F(SyncCardTest, ButtonsAskThePageAndABusyActionCannotBePressedTwice) {
    SyncCardModel m = model(Status::pendingEnrollment);
    card.show(m);
    SettingsButton* enable = button(QStringLiteral("Enable sync"));
    ASSERT_NE(enable, nullptr);
    QTest::mouseClick(enable, Qt::LeftButton);
    // No new model arrives between the two clicks, so the card itself has to drop the second one
    // before the page has reported the task as busy.
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{"createVault"});
    // The page marks the task busy: a spinner in the button's place.
    m.busy.createVault = true;
    card.show(m);
    EXPECT_EQ(button(QStringLiteral("Enable sync")), nullptr);
    EXPECT_TRUE(statusSpins());
    // Clicks the button through the pointer kept from before, although the spinner now stands in
    // its place. The pointer has to stay valid, so the card must hide the button and not delete
    // it.
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{"createVault"});
    // Done: the button is back.
    m.busy.createVault = false;
    m.enableError = QStringLiteral("Sync is already set up on another device.");
    card.show(m);
    // The very same button object returns, and enabled: the block set by the first click must end
    // once the task does.
    ASSERT_EQ(button(QStringLiteral("Enable sync")), enable);
    EXPECT_TRUE(enable->isEnabled());

    QTest::mouseClick(button(kRecoverLink), Qt::LeftButton);
    EXPECT_EQ(button(kRecoverLink)->accessibleName(), kRecoverLink);

    // The status is still pendingEnrollment, yet the click must now log turnOn with this id and
    // not createVault.
    m.wantsSyncDevice = QStringLiteral("PHONE-7");
    card.show(m);
    QTest::mouseClick(button(QStringLiteral("Turn on")), Qt::LeftButton);

    m = model(Status::awaitingApproval);
    card.show(m);
    // The label is the same as in the pendingEnrollment state, but here the click must ask for
    // access instead of creating a vault.
    QTest::mouseClick(button(QStringLiteral("Enable sync")), Qt::LeftButton);

    m = model(Status::revoked);
    card.show(m);
    QTest::mouseClick(button(QStringLiteral("Request access again")), Qt::LeftButton);

    m = model(Status::upToDate);
    // Needed for the two "Manage" buttons further down, which belong to the enrolled block.
    m.enrolled = true;
    card.show(m);
    QTest::mouseClick(button(QStringLiteral("Sync now")), Qt::LeftButton);
    m.busy.syncNow = true;
    card.show(m);
    EXPECT_EQ(button(QStringLiteral("Sync now")), nullptr);
    EXPECT_TRUE(statusSpins());

    // Both buttons have the same accessible name, so button() could not tell them apart. They are
    // collected in the order findChildren() returns them, and the final log expects Devices before
    // Recovery passphrase.
    QList<SettingsButton*> manage;
    for (auto* b : section.card()->findChildren<SettingsButton*>())
        if (b->accessibleName() == "Manage" && b->isVisibleTo(section.card())) manage.append(b);
    ASSERT_EQ(manage.size(), 2);
    for (SettingsButton* b : manage) QTest::mouseClick(b, Qt::LeftButton);

    // Eight entries, one for each callback in actionsLogged(), so a button wired to the wrong
    // action or a click counted twice shows up here.
    EXPECT_EQ(asked, (QStringList{"createVault", "showRecover", "turnOn PHONE-7", "requestAccess", "requestAccessAgain",
                                  "syncNow", "showDevices", "showRecoverySettings"}));
}

}  // namespace
