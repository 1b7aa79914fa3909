// The sync sheets over the actions the settings page hands them: the
// recovery passphrase sheet's rules, operations and two-tap reset; the
// devices sheet's rows, approvals and two-tap removals; the recover sheet's
// focus, Return, failures and its working state.
#include "core/DescribedError.h"
#include "core/RelativeTime.h"
#include "support/PrintQString.h"
#include "support/TestGate.h"
#include "support/TestSupport.h"
#include "ui/common/BusyIndicator.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SyncDevicesView.h"
#include "ui/settings/SyncRecoverView.h"
#include "ui/settings/SyncRecoverySettingsView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QCoroSignal>

#include <gtest/gtest.h>

namespace {

using ui::settings::SyncDevicesView;
using ui::settings::SyncRecoverView;
using ui::settings::SyncRecoverySettingsView;

// One recovery attempt the test answers: it waits for `answer` to fire, then
// fails with `failure` when one is set.
struct HeldRecovery {
    // Every held operation in this file waits on this one gate. An attempt has to be waiting
    // before the gate opens, so the tests start the operation first and call answer() afterwards.
    testsupport::TestGate answer;
    // Read through a pointer when an attempt ends, not when it starts, so whatever stands here
    // once the gate opens decides the outcome. It keeps its value between attempts; a test that
    // wants a success next has to reset it.
    std::optional<QString> failure;
    QStringList asked;
    int running = 0;  // attempts not ended yet
};

// A free function, so its pointers are copied into the coroutine frame and outlive the lambda call
// that started it. The two raw pointers refer into HeldRecovery, which must therefore exist until
// the attempt has ended.
QCoro::Task<> heldRecoveryAttempt(QPointer<testsupport::TestGate> answer, std::optional<QString>* failure,
                                  int* running) {
    // A QCoro task starts running when it is called, so the attempt is already counted when the
    // click or key press that caused it returns. answer() relies on that: otherwise it could see
    // zero and stop waiting too early.
    ++*running;
    // The guard lowers the count on a normal end and on the throw below alike, so a failed attempt
    // cannot leave answer() waiting for its full timeout.
    const QScopeGuard<std::function<void()>> ended([running] { --*running; });
    // With the gate already gone there is nothing to wait for, and the attempt runs straight
    // through to its result.
    if (answer) co_await qCoro(answer.data(), &testsupport::TestGate::opened);
    if (*failure) throw core::DescribedError(**failure);
}

// Base of the three sheet fixtures. Members are destroyed in reverse order and derived members
// before these, so each sheet goes before `held` and `cancels`, which its callbacks point into.
struct SyncSheets : ::testing::Test {
    HeldRecovery held;
    int cancels = 0;
    std::unique_ptr<SyncRecoverView> sheet;

    SyncRecoverView& openRecover() {
        sheet = std::make_unique<SyncRecoverView>(
            [this](QString passphrase) {
                // Noted before the attempt begins, so a test can check what was asked while the
                // attempt is still held.
                held.asked.append(passphrase);
                return heldRecoveryAttempt(QPointer<testsupport::TestGate>(&held.answer), &held.failure, &held.running);
            },
            [this] { ++cancels; });
        sheet->show();
        return *sheet;
    }
    // Lets the held attempts end, then what the sheet does after them.
    void answer() {
        held.answer.openSoon();
        // The result of the wait is not checked here; an attempt that never ends shows up in the
        // expectations that follow the call.
        testsupport::waitUntil([this] { return held.running == 0; }, 10000);
        // The condition is never true, so this waits the full 30 ms. The count reaches zero while
        // the attempt is still unwinding, before the sheet's own code after it has run, and that
        // code is what the tests look at next.
        testsupport::waitUntil([] { return false; }, 30);
    }
    // Visibility is asked relative to the sheet, so the answer depends on whether the spinner is
    // hidden inside it and not on whether the window itself is on screen.
    bool spinning() const {
        auto* spinner = sheet->findChild<ui::common::BusyIndicator*>();
        return spinner && spinner->isVisibleTo(sheet.get());
    }
};

TEST_F(SyncSheets, RecoverFocusesItsFieldAndNeedsAPassphrase) {
    SyncRecoverView& s = openRecover();
    EXPECT_EQ(s.field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(s.field()->placeholderText(), QStringLiteral("Recovery passphrase"));
    // Focus comes with window activation, which the window system reports through the event loop
    // after show(), so it is waited for and not read at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return s.field()->hasFocus(); }, 2000));
    EXPECT_FALSE(s.unlockButton()->isEnabled());
    // Return must obey the same rule as the disabled button. The key is delivered synchronously,
    // so a wrongly started attempt would already be in `asked` on the next lines.
    QTest::keyClick(s.field(), Qt::Key_Return);
    EXPECT_FALSE(s.isWorking());
    EXPECT_TRUE(held.asked.isEmpty());
    QTest::keyClicks(s.field(), QStringLiteral("x"));
    EXPECT_TRUE(s.unlockButton()->isEnabled());
}

// Runs one failing and one succeeding attempt on the same sheet, so the second also shows that
// nothing of the first gets in its way.
TEST_F(SyncSheets, RecoverKeepsTheTextOnFailureAndStaysWorkingAfterSuccess) {
    SyncRecoverView& s = openRecover();
    // The spaces at both ends are there to catch trimming: the callback must receive them, and the
    // field must still hold them after the failure.
    QTest::keyClicks(s.field(), QStringLiteral(" correct horse "));
    held.failure = QStringLiteral("This account has no recovery passphrase set up.");
    QTest::keyClick(s.field(), Qt::Key_Return);
    EXPECT_EQ(held.asked, QStringList{QStringLiteral(" correct horse ")});  // exactly as typed
    EXPECT_TRUE(s.isWorking());
    EXPECT_TRUE(spinning());
    EXPECT_FALSE(s.unlockButton()->isEnabled());
    // A second Return while it runs starts nothing; Cancel still works.
    QTest::keyClick(s.field(), Qt::Key_Return);
    EXPECT_EQ(held.asked.size(), 1);
    // Cancel only reports to its callback here. The attempt goes on, which is why its failure
    // still arrives after answer().
    s.cancelButton()->click();
    EXPECT_EQ(cancels, 1);

    answer();
    EXPECT_FALSE(s.isWorking());
    EXPECT_FALSE(spinning());
    EXPECT_EQ(s.error(), held.failure);
    // The text stays so that a typing mistake can be corrected. The recovery settings sheet does
    // the opposite and empties its fields.
    EXPECT_EQ(s.field()->text(), QStringLiteral(" correct horse "));
    EXPECT_TRUE(s.unlockButton()->isEnabled());

    // The next attempt clears the error when it starts; a success leaves the sheet working.
    held.failure.reset();
    s.unlockButton()->click();
    // The new attempt is still held at this point, so the missing error comes from its start and
    // not from its success.
    EXPECT_FALSE(s.error());
    answer();
    // The attempt itself is over by now, as answer() waited for it. The working state is the
    // sheet's own, kept so that nothing can be submitted again after a success.
    EXPECT_TRUE(s.isWorking());
    EXPECT_TRUE(spinning());
    EXPECT_FALSE(s.unlockButton()->isEnabled());
}

// The recovery passphrase sheet with every operation held by the test.
struct SyncSheetsRecovery : SyncSheets {
    QStringList calls;  // "add:<passphrase>", "change:…", "remove", "reset", "recheck"
    int dismissals = 0;
    std::unique_ptr<SyncRecoverySettingsView> recovery;

    // `configured` picks the blocks shown: no value means the state is not known and offers "check
    // again", false leaves out the change button, and true shows it.
    SyncRecoverySettingsView& openRecovery(std::optional<bool> configured) {
        SyncRecoverySettingsView::Actions a;
        // Each action below keeps its own copy of this lambda. It records the call first and then
        // hands back a held attempt, so `calls` also lists operations that fail later.
        const auto hold = [this](const QString& call) {
            calls.append(call);
            return heldRecoveryAttempt(QPointer<testsupport::TestGate>(&this->held.answer), &this->held.failure,
                                       &this->held.running);
        };
        a.onAdd = [hold](QString p) { return hold(QStringLiteral("add:") + p); };
        a.onChange = [hold](QString p) { return hold(QStringLiteral("change:") + p); };
        a.onRemove = [hold] { return hold(QStringLiteral("remove")); };
        a.onReset = [hold] { return hold(QStringLiteral("reset")); };
        a.onRecheck = [hold] { return hold(QStringLiteral("recheck")); };
        a.onDismiss = [this] { ++dismissals; };
        recovery = std::make_unique<SyncRecoverySettingsView>(configured, std::move(a));
        recovery->show();
        return *recovery;
    }
    // Replaces both texts in turn, passphrase first. In between, the sheet sees the new passphrase
    // beside the old confirmation, so only the state after both calls is worth checking.
    void type(const QString& passphrase, const QString& confirmation) {
        recovery->passphraseField()->setText(passphrase);
        recovery->confirmationField()->setText(confirmation);
    }
};

TEST_F(SyncSheetsRecovery, ThePassphraseRuleCountsCharactersAsPeopleSeeThem) {
    SyncRecoverySettingsView& s = openRecovery(false);
    EXPECT_EQ(s.passphraseField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(s.confirmationField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(s.changeButton()->isVisibleTo(&s));
    QString emoji;
    // Each round adds one visible character made of two code points, or four UTF-16 units, so the
    // finished string has 12 characters but 48 units.
    for (int i = 0; i < 12; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, skin tone
    struct Case {
        const char* name;
        QString passphrase, confirmation;
        bool enabled, mismatch;
    };
    // Eleven emoji are 48 / 12 * 11 = 44 units or 22 code points, so a rule counting either would
    // wrongly accept them. An empty confirmation blocks the button without being called a
    // mismatch, and the last row differs only in the case of one letter.
    const std::vector<Case> cases = {
        {"11 characters", QStringLiteral("abcdefghijk"), QStringLiteral("abcdefghijk"), false, false},
        {"12 characters", QStringLiteral("abcdefghijkl"), QStringLiteral("abcdefghijkl"), true, false},
        {"12 emoji of two code points each", emoji, emoji, true, false},
        {"11 emoji", emoji.left(emoji.size() / 12 * 11), emoji.left(emoji.size() / 12 * 11), false, false},
        {"no confirmation yet", QStringLiteral("abcdefghijkl"), QString(), false, false},
        {"a different confirmation", QStringLiteral("abcdefghijkl"), QStringLiteral("abcdefghijkL"), false, true},
    };
    // The cases share one sheet and run in order, so each also checks that the button and the
    // mismatch note leave the state of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(c.passphrase, c.confirmation);
        EXPECT_EQ(s.addButton()->isEnabled(), c.enabled);
        EXPECT_EQ(s.showsMismatch(), c.mismatch);
    }
    // Return in a field submits nothing.
    type(QStringLiteral("abcdefghijkl"), QStringLiteral("abcdefghijkl"));
    // The fields hold an acceptable pair here, so the add button would work; an empty `calls`
    // therefore shows that Return itself does nothing, unlike in the recover sheet.
    QTest::keyClick(s.confirmationField(), Qt::Key_Return);
    EXPECT_TRUE(calls.isEmpty());
}

// Walks one sheet through unknown, not configured and configured. The test plays the settings
// page: the operations report no state, so it calls setConfigured() itself between the steps.
TEST_F(SyncSheetsRecovery, FieldsEmptyAfterSuccessAndFailureAndTheBlocksFollowTheState) {
    SyncRecoverySettingsView& s = openRecovery(std::nullopt);
    EXPECT_TRUE(s.checkAgainButton()->isVisibleTo(&s));
    EXPECT_FALSE(s.passphraseField()->isVisibleTo(&s));
    s.checkAgainButton()->click();
    answer();
    s.setConfigured(false);
    EXPECT_FALSE(s.checkAgainButton()->isVisibleTo(&s));

    // A failed add: its sentence, both fields empty; "Done" works meanwhile.
    held.failure = QStringLiteral("The server refused the passphrase.");
    // With its leading space this is 13 characters, without it 12. Both pass the length rule, so
    // trimming would go unnoticed here; the comparison of `calls` at the end is what shows the
    // space was kept.
    type(QStringLiteral(" twelve chars"), QStringLiteral(" twelve chars"));
    s.addButton()->click();
    EXPECT_TRUE(s.isWorking());
    EXPECT_FALSE(s.addButton()->isEnabled());
    // Clicked while the add is still held, to show that the sheet can be dismissed without waiting
    // for the operation.
    s.doneButton()->click();
    EXPECT_EQ(dismissals, 1);
    answer();
    EXPECT_EQ(s.error(), held.failure);
    // Emptied even though the add failed, so the passphrase has to be typed again for another try.
    EXPECT_TRUE(s.passphraseField()->text().isEmpty());
    EXPECT_TRUE(s.confirmationField()->text().isEmpty());

    // A successful change: no error, empty fields; the passphrase went exactly as typed.
    held.failure.reset();
    s.setConfigured(true);
    EXPECT_TRUE(s.changeButton()->isVisibleTo(&s));
    EXPECT_EQ(s.passphraseField()->placeholderText(), QStringLiteral("New passphrase, at least 12 characters"));
    type(QStringLiteral(" twelve chars"), QStringLiteral(" twelve chars"));
    s.changeButton()->click();
    // Checked while the change is held, so the sentence of the failed add must be gone before the
    // new result is known.
    EXPECT_FALSE(s.error());
    answer();
    EXPECT_FALSE(s.error());
    EXPECT_TRUE(s.passphraseField()->text().isEmpty());
    // Remove acts on the first tap.
    s.removeButton()->click();
    answer();
    // The failed add is listed too, as calls are recorded when they start. The order also shows
    // that each click led to exactly one operation.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("recheck"), QStringLiteral("add: twelve chars"),
                                  QStringLiteral("change: twelve chars"), QStringLiteral("remove")}));
}

// The first tap only arms the button, the second starts the reset. The test also covers another
// operation coming between the two taps.
TEST_F(SyncSheetsRecovery, ResetTakesTwoTapsAndRunsOnce) {
    SyncRecoverySettingsView& s = openRecovery(true);
    EXPECT_EQ(s.resetButton()->text(), QStringLiteral("Reset sync"));
    s.resetButton()->click();
    EXPECT_EQ(s.resetButton()->text(), QStringLiteral("Tap again to delete everything"));
    EXPECT_TRUE(calls.isEmpty());
    // Other buttons leave it armed.
    s.removeButton()->click();
    // The removal has to end before the second tap, because the reset button is disabled while a
    // reset runs and the sheet should be idle again when the armed state is checked.
    answer();
    EXPECT_TRUE(s.isConfirmingReset());
    s.resetButton()->click();
    // The label goes back as soon as the reset starts, not when it ends; the reset is still held
    // here.
    EXPECT_EQ(s.resetButton()->text(), QStringLiteral("Reset sync"));
    EXPECT_TRUE(s.isWorking());
    EXPECT_FALSE(s.resetButton()->isEnabled());
    // click() on a disabled Qt button does nothing, so this third tap neither arms the button
    // again nor starts a second reset.
    s.resetButton()->click();  // disabled while it runs
    answer();
    EXPECT_EQ(calls.count(QStringLiteral("reset")), 1);
    EXPECT_FALSE(s.isWorking());
    EXPECT_FALSE(s.isConfirmingReset());
}

// Sets just the identifier and the platform. The flags keep their defaults, and each test turns on
// those its row needs.
syncing::DeviceInfo deviceOf(const QString& id, std::optional<QString> platform) {
    syncing::DeviceInfo d;
    d.deviceId = id;
    d.platform = std::move(platform);
    return d;
}

TEST(SyncSheetsDeviceRows, TitlesSubtitlesAndSymbols) {
    // Fixed moments, so the rows do not depend on the day the test runs. `removed` lies 1,000,000
    // seconds, between 11 and 12 days, before `now`.
    const core::Date now = core::Date::fromUnix(1800000000);
    const core::Date removed = core::Date::fromUnix(1799000000);
    struct Case {
        const char* name;
        syncing::DeviceInfo device;
        QString icon, title, subtitle;
    };
    syncing::DeviceInfo mine = deviceOf(QStringLiteral("A"), QStringLiteral("linux"));
    mine.isCaller = true;
    mine.enrolled = true;
    syncing::DeviceInfo asking = deviceOf(QStringLiteral("B"), QStringLiteral("ios"));
    asking.previouslyRevoked = asking.pending = true;
    // Copied after both flags are set, so the two rows differ only in the removal date and the
    // change in wording can come from nothing else.
    syncing::DeviceInfo askingDated = asking;
    askingDated.revokedAt = removed;
    syncing::DeviceInfo waiting = deviceOf(QStringLiteral("C"), QStringLiteral("macos"));
    waiting.pending = true;
    syncing::DeviceInfo seen = deviceOf(QStringLiteral("D"), QStringLiteral("macos"));
    seen.enrolled = true;
    // 300 seconds back, which the phrase turns into five minutes. `mine` is enrolled as well but
    // has no such date, and so reads "Has access".
    seen.lastSeen = now.addingSeconds(-300);
    const std::vector<Case> cases = {
        {"unknown platform", deviceOf(QStringLiteral("X"), std::nullopt), QStringLiteral("questionmark.circle"),
         QStringLiteral("Unknown device"), QStringLiteral("Device detected, sync not enabled")},
        {"another platform", deviceOf(QStringLiteral("X"), QStringLiteral("android")),
         QStringLiteral("questionmark.circle"), QStringLiteral("Unknown device"),
         QStringLiteral("Device detected, sync not enabled")},
        {"this computer", mine, QStringLiteral("computer"), QStringLiteral("Linux computer \u00B7 this device"),
         QStringLiteral("Has access")},
        {"removed and asking, no date", asking, QStringLiteral("iphone"), QStringLiteral("iPhone"),
         QStringLiteral("\u26A0 You removed this device - it's asking for access again")},
        {"removed and asking, dated", askingDated, QStringLiteral("iphone"), QStringLiteral("iPhone"),
         QStringLiteral("\u26A0 You removed this on ") + core::dayMonth(removed) +
             QStringLiteral(" - it's asking for access again")},
        {"waiting", waiting, QStringLiteral("laptopcomputer"), QStringLiteral("Mac"),
         QStringLiteral("Waiting to be approved")},
        {"seen", seen, QStringLiteral("laptopcomputer"), QStringLiteral("Mac"),
         QStringLiteral("Last seen ") +
             core::RelativeTime::phrase(now.addingSeconds(-300), now, core::RelativeTime::Style::full)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncDevicesView::icon(c.device), c.icon);
        EXPECT_EQ(SyncDevicesView::title(c.device), c.title);
        EXPECT_EQ(SyncDevicesView::subtitle(c.device, now), c.subtitle);
    }
    // The dated row builds its expected text with dayMonth() too, so an empty result would match
    // on both sides; this line rules that out.
    EXPECT_FALSE(core::dayMonth(removed).isEmpty());
}

TEST(SyncSheetsDeviceRows, RelativePhrasesTakeTheLargestWholeUnit) {
    const core::Date now = core::Date::fromUnix(1800000000);
    // Takes seconds into the past, so a positive argument gives an "ago" phrase. The future is
    // tested separately below with a date after `now`.
    const auto full = [&](double secondsAgo) {
        return core::RelativeTime::phrase(now.addingSeconds(-secondsAgo), now, core::RelativeTime::Style::full);
    };
    EXPECT_EQ(full(0), QStringLiteral("now"));
    EXPECT_EQ(full(300), QStringLiteral("5 minutes ago"));
    // 7200 seconds are 120 minutes, but the phrase moves up to hours as soon as a whole one fits.
    EXPECT_EQ(full(7200), QStringLiteral("2 hours ago"));
    EXPECT_EQ(full(3 * 86400), QStringLiteral("3 days ago"));
    EXPECT_EQ(core::RelativeTime::phrase(now.addingSeconds(300), now, core::RelativeTime::Style::full),
              QStringLiteral("in 5 minutes"));
    EXPECT_NE(core::RelativeTime::phrase(now.addingSeconds(-300), now, core::RelativeTime::Style::abbreviated),
              full(300));
}

// The devices sheet with its operations held by the test.
struct SyncSheetsDevices : SyncSheets {
    // Declared before the view it is handed to, so it is still there while the view is destroyed.
    // No test here advances it, so no step below depends on time passing.
    core::VirtualClock clock;
    QStringList calls;  // "approve:<id>", "remove:<id>", "refresh"
    std::unique_ptr<SyncDevicesView> devices;

    SyncDevicesView& openDevices(std::vector<syncing::DeviceInfo> list) {
        SyncDevicesView::Actions a;
        const auto hold = [this](const QString& call) {
            calls.append(call);
            return heldRecoveryAttempt(QPointer<testsupport::TestGate>(&this->held.answer), &this->held.failure,
                                       &this->held.running);
        };
        // The entry ends with the fingerprint the sheet passed on, as in "approve:P:FP-P", which
        // lets a test check that the print approved is the one that was shown.
        a.onApprove = [hold](QString id, QString print) {
            return hold(QStringLiteral("approve:") + id + QLatin1Char(':') + print);
        };
        a.onRemove = [hold](QString id) { return hold(QStringLiteral("remove:") + id); };
        // Ends at once and is not counted in `held.running`. The sheet can therefore finish its
        // refresh inside answer() without the gate opening a second time.
        a.onRefresh = [this]() -> QCoro::Task<> {
            calls.append(QStringLiteral("refresh"));
            co_return;
        };
        // A device's own fingerprint when the test gives one (empty: no published keys).
        a.fingerprint = [](const syncing::DeviceInfo& d) {
            // value_or() replaces a missing fingerprint, not an empty one. Device "A" without a
            // value gives "FP-A", while a device set to an empty string keeps it and counts as
            // having no keys.
            return d.fingerprint.value_or(QStringLiteral("FP-") + d.deviceId);
        };
        devices = std::make_unique<SyncDevicesView>(std::move(list), std::move(a), clock);
        devices->show();
        return *devices;
    }
    // Finds the row anew on each call, since the rows can be replaced after an operation or a new
    // list. Null means that the row is missing or has no button; with several buttons in a row,
    // use buttonNamed().
    QPushButton* buttonIn(const QString& id) const {
        QWidget* row = devices->findChild<QWidget*>(QStringLiteral("device:") + id);
        if (!row) return nullptr;
        EXPECT_TRUE(row->isVisible());
        return row->findChild<QPushButton*>();
    }
    QPushButton* buttonNamed(const QString& id, const QString& text) const {
        QWidget* row = devices->findChild<QWidget*>(QStringLiteral("device:") + id);
        if (!row) return nullptr;
        for (QPushButton* b : row->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Looks for a spinner existing in the row, not for a visible one, so it expects the sheet to
    // take the spinner out once the operation ends.
    bool spinsIn(const QString& id) const {
        QWidget* row = devices->findChild<QWidget*>(QStringLiteral("device:") + id);
        return row && row->findChild<ui::common::BusyIndicator*>();
    }
};

TEST_F(SyncSheetsDevices, ArmingOneRowDisarmsAnotherAndOnlyTheSecondTapRemoves) {
    std::vector<syncing::DeviceInfo> list;
    for (const char* id : {"A", "B"}) {
        syncing::DeviceInfo d = deviceOf(QString::fromLatin1(id), QStringLiteral("macos"));
        d.enrolled = true;
        list.push_back(d);
    }
    syncing::DeviceInfo mine = deviceOf(QStringLiteral("ME"), QStringLiteral("linux"));
    // Pending is set as well, which would offer an approval on another device's row; being the
    // caller has to win over it.
    mine.isCaller = mine.enrolled = mine.pending = true;
    list.push_back(mine);
    SyncDevicesView& s = openDevices(list);
    EXPECT_FALSE(buttonIn(QStringLiteral("ME")));  // never a control for this computer
    buttonIn(QStringLiteral("A"))->click();
    EXPECT_EQ(buttonIn(QStringLiteral("A"))->text(), QStringLiteral("Tap again"));
    buttonIn(QStringLiteral("B"))->click();
    // At most one row is armed: tapping B turns A back to "Remove", so a later tap on A would have
    // to start over.
    EXPECT_EQ(buttonIn(QStringLiteral("A"))->text(), QStringLiteral("Remove"));
    EXPECT_EQ(buttonIn(QStringLiteral("B"))->text(), QStringLiteral("Tap again"));
    EXPECT_TRUE(calls.isEmpty());
    buttonIn(QStringLiteral("B"))->click();
    EXPECT_TRUE(spinsIn(QStringLiteral("B")));
    // Checked while the removal of B is still held, when B shows its spinner.
    EXPECT_TRUE(buttonIn(QStringLiteral("A")));  // the other rows stay usable
    answer();
    // The refresh comes after the removal and only once, and A does not appear although it was
    // tapped first.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("remove:B"), QStringLiteral("refresh")}));
    EXPECT_FALSE(s.confirmingRemoval());
    // The fingerprint stands under the identifier.
    bool printed = false;
    // Searches the labels of the whole sheet; "FP-A" is what the fingerprint callback gives for a
    // device without one of its own.
    for (QLabel* l : s.findChildren<QLabel*>()) printed = printed || l->text() == QStringLiteral("Key FP-A");
    EXPECT_TRUE(printed);
}

TEST_F(SyncSheetsDevices, AFailedApproveShowsItsSentenceAndStillRefreshesOnce) {
    syncing::DeviceInfo asking = deviceOf(QStringLiteral("P"), QStringLiteral("ios"));
    asking.pending = true;
    SyncDevicesView& s = openDevices({asking});
    held.failure = QStringLiteral("Only a device with access can approve another.");
    ASSERT_EQ(buttonIn(QStringLiteral("P"))->text(), QStringLiteral("Approve"));
    buttonIn(QStringLiteral("P"))->click();
    // Asserted because the next line uses the pointer. "Allow" exists only after "Approve" was
    // clicked, so this also checks that the first step opened.
    ASSERT_TRUE(buttonNamed(QStringLiteral("P"), QStringLiteral("Allow")));
    buttonNamed(QStringLiteral("P"), QStringLiteral("Allow"))->click();
    EXPECT_TRUE(spinsIn(QStringLiteral("P")));
    answer();
    // The refresh has already run by now, so the sentence must survive it.
    EXPECT_EQ(s.error(), held.failure);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("approve:P:FP-P"), QStringLiteral("refresh")}));
    EXPECT_FALSE(spinsIn(QStringLiteral("P")));
    // The page's new list replaces the rows; an empty one says so.
    s.setDevices({});
    EXPECT_FALSE(buttonIn(QStringLiteral("P")));
}

// Letting a device in is never one tap: "Approve" shows both fingerprints,
// and only "Allow" sends the one compared; a device without published keys
// offers nothing to approve.
TEST_F(SyncSheetsDevices, ApprovingShowsBothFingerprintsBeforeAllow) {
    syncing::DeviceInfo asking = deviceOf(QStringLiteral("P"), QStringLiteral("linux"));
    // A device that was removed earlier goes through the same two steps as a new one.
    asking.pending = asking.previouslyRevoked = true;
    syncing::DeviceInfo keyless = deviceOf(QStringLiteral("K"), QStringLiteral("linux"));
    keyless.pending = true;
    // Assigning an empty string gives the optional a value, so the fixture's callback returns it
    // as it is and does not make up "FP-K".
    keyless.fingerprint = QString();
    SyncDevicesView& s = openDevices({asking, keyless});
    EXPECT_FALSE(buttonIn(QStringLiteral("K")));
    buttonNamed(QStringLiteral("P"), QStringLiteral("Approve"))->click();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(s.confirmingApproval(), QStringLiteral("P"));
    // Set while the comparison is already open, so the sheet has to bring the visible text up to
    // date and not just use the value the next time.
    s.setOwnFingerprint(QStringLiteral("OWN-PRINT"));
    QLabel* compare = nullptr;
    // Looks for the label by its accessible name and takes only a visible one, so a hidden label
    // of the same name cannot be mistaken for it.
    for (QLabel* l : s.findChildren<QLabel*>())
        if (l->accessibleName() == QStringLiteral("Compare fingerprints") && l->isVisible()) compare = l;
    ASSERT_TRUE(compare);
    EXPECT_TRUE(compare->text().contains(QStringLiteral("FP-P")));
    EXPECT_TRUE(compare->text().contains(QStringLiteral("OWN-PRINT")));
    buttonNamed(QStringLiteral("P"), QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(s.confirmingApproval());
    EXPECT_TRUE(buttonNamed(QStringLiteral("P"), QStringLiteral("Approve")));
    EXPECT_TRUE(calls.isEmpty());

    // Starts over after the cancel, to show that cancelling dropped the first approval without
    // blocking a later one.
    buttonNamed(QStringLiteral("P"), QStringLiteral("Approve"))->click();
    buttonNamed(QStringLiteral("P"), QStringLiteral("Allow"))->click();
    answer();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("approve:P:FP-P"), QStringLiteral("refresh")}));
}

}  // namespace
