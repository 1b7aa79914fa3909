// The sync sheets over the actions the settings page hands them: the
// recovery passphrase sheet's rules, operations and two-tap reset; the
// recover sheet's focus, Return, failures and its working state.
#include "core/DescribedError.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"
#include "ui/common/BusyIndicator.h"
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

using ui::settings::SyncRecoverView;
using ui::settings::SyncRecoverySettingsView;

// One recovery attempt the test answers: it waits for `answer` to fire, then
// fails with `failure` when one is set.
struct HeldRecovery {
    QTimer answer;
    std::optional<QString> failure;
    QStringList asked;
    HeldRecovery() { answer.setSingleShot(true); }
};

QCoro::Task<> heldRecoveryAttempt(QPointer<QTimer> answer, std::optional<QString>* failure) {
    if (answer) co_await qCoro(answer.data(), &QTimer::timeout);
    if (*failure) throw core::DescribedError(**failure);
}

struct SyncSheets : ::testing::Test {
    HeldRecovery held;
    int cancels = 0;
    std::unique_ptr<SyncRecoverView> sheet;

    SyncRecoverView& openRecover() {
        sheet = std::make_unique<SyncRecoverView>(
            [this](QString passphrase) {
                held.asked.append(passphrase);
                return heldRecoveryAttempt(QPointer<QTimer>(&held.answer), &held.failure);
            },
            [this] { ++cancels; });
        sheet->show();
        return *sheet;
    }
    void answer() {
        held.answer.start(0);
        testsupport::waitUntil([] { return false; }, 30);
    }
    bool spinning() const {
        auto* spinner = sheet->findChild<ui::common::BusyIndicator*>();
        return spinner && spinner->isVisibleTo(sheet.get());
    }
};

TEST_F(SyncSheets, RecoverFocusesItsFieldAndNeedsAPassphrase) {
    SyncRecoverView& s = openRecover();
    EXPECT_EQ(s.field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(s.field()->placeholderText(), QStringLiteral("Recovery passphrase"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return s.field()->hasFocus(); }, 2000));
    EXPECT_FALSE(s.unlockButton()->isEnabled());
    QTest::keyClick(s.field(), Qt::Key_Return);
    EXPECT_FALSE(s.isWorking());
    EXPECT_TRUE(held.asked.isEmpty());
    QTest::keyClicks(s.field(), QStringLiteral("x"));
    EXPECT_TRUE(s.unlockButton()->isEnabled());
}

TEST_F(SyncSheets, RecoverKeepsTheTextOnFailureAndStaysWorkingAfterSuccess) {
    SyncRecoverView& s = openRecover();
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
    s.cancelButton()->click();
    EXPECT_EQ(cancels, 1);

    answer();
    EXPECT_FALSE(s.isWorking());
    EXPECT_FALSE(spinning());
    EXPECT_EQ(s.error(), held.failure);
    EXPECT_EQ(s.field()->text(), QStringLiteral(" correct horse "));
    EXPECT_TRUE(s.unlockButton()->isEnabled());

    // The next attempt clears the error when it starts; a success leaves the sheet working.
    held.failure.reset();
    s.unlockButton()->click();
    EXPECT_FALSE(s.error());
    answer();
    EXPECT_TRUE(s.isWorking());
    EXPECT_TRUE(spinning());
    EXPECT_FALSE(s.unlockButton()->isEnabled());
}

// The recovery passphrase sheet with every operation held by the test.
struct SyncSheetsRecovery : SyncSheets {
    QStringList calls;  // "add:<passphrase>", "change:…", "remove", "reset", "recheck"
    int dismissals = 0;
    std::unique_ptr<SyncRecoverySettingsView> recovery;

    SyncRecoverySettingsView& openRecovery(std::optional<bool> configured) {
        SyncRecoverySettingsView::Actions a;
        const auto hold = [this](const QString& call) {
            calls.append(call);
            return heldRecoveryAttempt(QPointer<QTimer>(&this->held.answer), &this->held.failure);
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
    for (int i = 0; i < 12; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, skin tone
    struct Case {
        const char* name;
        QString passphrase, confirmation;
        bool enabled, mismatch;
    };
    const std::vector<Case> cases = {
        {"11 characters", QStringLiteral("abcdefghijk"), QStringLiteral("abcdefghijk"), false, false},
        {"12 characters", QStringLiteral("abcdefghijkl"), QStringLiteral("abcdefghijkl"), true, false},
        {"12 emoji of two code points each", emoji, emoji, true, false},
        {"11 emoji", emoji.left(emoji.size() / 12 * 11), emoji.left(emoji.size() / 12 * 11), false, false},
        {"no confirmation yet", QStringLiteral("abcdefghijkl"), QString(), false, false},
        {"a different confirmation", QStringLiteral("abcdefghijkl"), QStringLiteral("abcdefghijkL"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(c.passphrase, c.confirmation);
        EXPECT_EQ(s.addButton()->isEnabled(), c.enabled);
        EXPECT_EQ(s.showsMismatch(), c.mismatch);
    }
    // Return in a field submits nothing.
    type(QStringLiteral("abcdefghijkl"), QStringLiteral("abcdefghijkl"));
    QTest::keyClick(s.confirmationField(), Qt::Key_Return);
    EXPECT_TRUE(calls.isEmpty());
}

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
    type(QStringLiteral(" twelve chars"), QStringLiteral(" twelve chars"));
    s.addButton()->click();
    EXPECT_TRUE(s.isWorking());
    EXPECT_FALSE(s.addButton()->isEnabled());
    s.doneButton()->click();
    EXPECT_EQ(dismissals, 1);
    answer();
    EXPECT_EQ(s.error(), held.failure);
    EXPECT_TRUE(s.passphraseField()->text().isEmpty());
    EXPECT_TRUE(s.confirmationField()->text().isEmpty());

    // A successful change: no error, empty fields; the passphrase went exactly as typed.
    held.failure.reset();
    s.setConfigured(true);
    EXPECT_TRUE(s.changeButton()->isVisibleTo(&s));
    EXPECT_EQ(s.passphraseField()->placeholderText(), QStringLiteral("New passphrase, at least 12 characters"));
    type(QStringLiteral(" twelve chars"), QStringLiteral(" twelve chars"));
    s.changeButton()->click();
    EXPECT_FALSE(s.error());
    answer();
    EXPECT_FALSE(s.error());
    EXPECT_TRUE(s.passphraseField()->text().isEmpty());
    // Remove acts on the first tap.
    s.removeButton()->click();
    answer();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("recheck"), QStringLiteral("add: twelve chars"),
                                  QStringLiteral("change: twelve chars"), QStringLiteral("remove")}));
}

TEST_F(SyncSheetsRecovery, ResetTakesTwoTapsAndRunsOnce) {
    SyncRecoverySettingsView& s = openRecovery(true);
    EXPECT_EQ(s.resetButton()->text(), QStringLiteral("Reset sync"));
    s.resetButton()->click();
    EXPECT_EQ(s.resetButton()->text(), QStringLiteral("Tap again to delete everything"));
    EXPECT_TRUE(calls.isEmpty());
    // Other buttons leave it armed.
    s.removeButton()->click();
    answer();
    EXPECT_TRUE(s.isConfirmingReset());
    s.resetButton()->click();
    EXPECT_EQ(s.resetButton()->text(), QStringLiteral("Reset sync"));
    EXPECT_TRUE(s.isWorking());
    EXPECT_FALSE(s.resetButton()->isEnabled());
    s.resetButton()->click();  // disabled while it runs
    answer();
    EXPECT_EQ(calls.count(QStringLiteral("reset")), 1);
    EXPECT_FALSE(s.isWorking());
    EXPECT_FALSE(s.isConfirmingReset());
}

}  // namespace
