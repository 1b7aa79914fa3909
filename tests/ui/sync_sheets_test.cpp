// The sync sheets over the actions the settings page hands them: the recover
// sheet's focus, Return, failures and its working state.
#include "core/DescribedError.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"
#include "ui/common/BusyIndicator.h"
#include "ui/settings/SyncRecoverView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QCoroSignal>

#include <gtest/gtest.h>

namespace {

using ui::settings::SyncRecoverView;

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

}  // namespace
