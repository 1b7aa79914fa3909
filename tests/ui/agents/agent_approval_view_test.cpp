// "Connect an AI agent" over the real coordinator and the loopback agent
// server, driven with keys and clicks: the code field's formatting, what each
// pairing state shows and offers, the warnings, closing mid-flight, outside
// text shown as typed, and the controls' accessible names.
#include "agents/AgentScope.h"
#include "support/PrintQString.h"
#include "ui/agents/AgentApprovalView.h"
#include "ui/agents/AgentSheetParts.h"
#include "ui/common/Look.h"

#include "AgentSheetsTestBed.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

using agents::AgentApproval;
using agents::AgentConnectionsCoordinator;
using agentsheetstest::AgentSheetsTestBed;
using fakes::FakeResponse;
using ui::agents::AgentApprovalView;
using ApprovalKind = agents::AgentApproval::Kind;

namespace {

// Compared word for word with the warning label, so a change of wording in the view has to be made
// here too.
const QString kAgentMirrorOffSentence = QStringLiteral(
    "The switch above is off, so an agent you connect now will be able to sign in but won't find any transcripts "
    "until you turn it on.");

// The server, clock and coordinator live in the base class, so they are built before the view and
// outlive it. The tests act on the view with keys and clicks, then read the result from the
// coordinator's approval state, the fake server's records or the widgets.
class AgentApprovalViewTest : public ::testing::Test, public AgentSheetsTestBed {
protected:
    // One request without an expiry waits under this code in every test. A test that needs another
    // name, scope or expiry adds its own under the same code before it looks the code up.
    AgentApprovalViewTest() { server.addPairingRequest("QK7M3PXR", "Desk Agent", "transcripts:read", ""); }

    // A second call builds the new view before the assignment destroys the former one, so both
    // briefly share the coordinator. The dismissed count carries on from one view to the next.
    AgentApprovalView& open(std::optional<QString> blockedBySync = std::nullopt, bool mirrorEnabled = true) {
        AgentApprovalView::Inputs inputs;
        inputs.blockedBySync = std::move(blockedBySync);
        inputs.mirrorEnabled = mirrorEnabled;
        inputs.onDismiss = [this] { ++dismissed; };
        view = std::make_unique<AgentApprovalView>(coordinator, std::move(inputs), clock);
        view->show();
        return *view;
    }
    void type(const QString& text) { QTest::keyClicks(view->codeField(), text); }
    // Runs the event loop until the coordinator gets there, and returns false if it does not in
    // time.
    bool reaches(ApprovalKind kind) {
        return testsupport::waitUntil([this, kind] { return coordinator.approval().kind == kind; });
    }
    // The code typed and Continue pressed: the request on screen for consent.
    void toConsent() {
        type("qk7m3pxr");
        QTest::mouseClick(view->continueButton(), Qt::LeftButton);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's
        // later checks still run and may fail as well.
        ASSERT_TRUE(reaches(ApprovalKind::confirming));
    }

    int dismissed = 0;
    std::unique_ptr<AgentApprovalView> view;
};

TEST_F(AgentApprovalViewTest, TypedCodesAreFormattedAndContinueSendsTheWholeCode) {
    open();
    // Connected after open(), so it counts only the changes that the typing and Return bring
    // about.
    QSignalSpy changes(&coordinator, &AgentConnectionsCoordinator::approvalChanged);
    type("qk7m3px");
    EXPECT_EQ(view->codeField()->text(), "QK7M-3PX");
    EXPECT_FALSE(view->continueButton()->isEnabled());
    // Seven symbols: Return does nothing.
    QTest::keyClick(view->codeField(), Qt::Key_Return);
    // Gives a wrongly sent lookup time to reach the server before the check that there was none.
    idle();
    EXPECT_TRUE(server.lookups().isEmpty());
    EXPECT_EQ(changes.count(), 0);

    type("r");
    EXPECT_EQ(view->codeField()->text(), "QK7M-3PXR");
    EXPECT_TRUE(view->continueButton()->isEnabled());
    QTest::keyClick(view->codeField(), Qt::Key_Return);
    ASSERT_TRUE(reaches(ApprovalKind::confirming));
    ASSERT_EQ(server.lookups().size(), 1);
    // The code goes out in upper case and without the hyphen, which belongs to the field's display
    // only.
    EXPECT_EQ(server.lookups()[0].body, R"({"code":"QK7M3PXR"})");
    EXPECT_EQ(changes.count(), 2);  // checking, then confirming
}

TEST_F(AgentApprovalViewTest, PastedTextKeepsTheFirstEightSymbolsAndTheCaretFollowsThem) {
    open();
    // Eleven symbols once the spaces are dropped: QK7M3PXRABC. The first eight stay and ABC is
    // cut.
    QGuiApplication::clipboard()->setText("QK7M 3PXR abc");
    QTest::keyClick(view->codeField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view->codeField()->text(), "QK7M-3PXR");
    EXPECT_TRUE(view->continueButton()->isEnabled());

    // A symbol typed in the middle: the caret stays after it.
    view->codeField()->clear();
    type("qk7m3p");
    // The field reads QK7M-3P, and position 2 lies between K and 7. The A goes in there, the
    // hyphen moves to stay behind the fourth symbol, and the caret ends at 3, just after the A.
    view->codeField()->setCursorPosition(2);
    type("a");
    EXPECT_EQ(view->codeField()->text(), "QKA7-M3P");
    EXPECT_EQ(view->codeField()->cursorPosition(), 3);
    // The B becomes the fifth symbol, so it lands behind the hyphen at index 5 and the caret goes
    // to 6. A caret that merely moved on by one would stop at 5, in front of the B.
    view->codeField()->setCursorPosition(4);  // before the hyphen
    type("b");
    EXPECT_EQ(view->codeField()->text(), "QKA7-BM3P");
    EXPECT_EQ(view->codeField()->cursorPosition(), 6);
}

TEST_F(AgentApprovalViewTest, WhileCheckingTheFieldStaysEditableWithCancelAndABusyIndicator) {
    // With no answer coming, the coordinator stays in checking for as long as the test looks at
    // the page.
    server.answerLookup(FakeResponse::hang());
    open();
    type("qk7m3pxr");
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    // Not waited for: the click itself has to move the coordinator to checking.
    ASSERT_EQ(coordinator.approval().kind, ApprovalKind::checking);
    EXPECT_TRUE(shows(view->codeEntryPage()));
    EXPECT_TRUE(view->codeField()->isEnabled());
    EXPECT_TRUE(shows(view->cancelButton()));
    EXPECT_TRUE(shows(view->checkingIndicator()));
    EXPECT_FALSE(shows(view->continueButton()));
    type("2");  // already eight symbols: nothing more fits
    EXPECT_EQ(view->codeField()->text(), "QK7M-3PXR");

    // Cancel closes; shown again, the entry is empty with no error whatever the late reply says.
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(coordinator.approval().kind, ApprovalKind::entering);
    server.restorePairingRoutes();
    view->show();
    EXPECT_TRUE(view->codeField()->text().isEmpty());
    EXPECT_FALSE(shows(view->errorLabel()));
    EXPECT_TRUE(shows(view->codeEntryPage()));
    EXPECT_FALSE(view->continueButton()->isEnabled());
}

TEST_F(AgentApprovalViewTest, ClosingDuringAHangingLookupAndReopeningStartsEmpty) {
    // The 200 ms delay lets the sheet be closed and shown again before the answer arrives, and
    // idle(400) below outlasts it. A reply applied to the reopened sheet would show up as an
    // error.
    server.answerLookup(FakeResponse::json(404, R"({"error":"gone"})").withDelay(200));
    open();
    type("qk7m3pxr");
    QTest::keyClick(view->codeField(), Qt::Key_Return);
    ASSERT_EQ(coordinator.approval().kind, ApprovalKind::checking);
    // Closing the window by itself counts as a dismissal, just as the Cancel button does.
    view->close();
    EXPECT_EQ(dismissed, 1);
    view->show();
    idle(400);  // the late 404 arrives and is dropped
    EXPECT_TRUE(view->codeField()->text().isEmpty());
    EXPECT_FALSE(shows(view->errorLabel()));
    EXPECT_EQ(coordinator.approval().kind, ApprovalKind::entering);
}

TEST_F(AgentApprovalViewTest, ABlockingReasonDisablesEntryAndHidesTheMirrorSentence) {
    // Both reasons for a warning hold here, and the single label has to show the blocking one.
    open(QStringLiteral("Finish setting up sync on this computer first."), false);
    EXPECT_FALSE(view->codeField()->isEnabled());
    EXPECT_EQ(view->warningLabel()->text(), "Finish setting up sync on this computer first.");
    EXPECT_TRUE(shows(view->warningLabel()));
    // setText() works on a disabled field, where typed keys would not, and submit() is called
    // directly because the button cannot be clicked. So this checks that submit() itself refuses
    // while blocked.
    view->codeField()->setText("QK7M-3PXR");  // as if it had been typed before the block
    view->submit();
    EXPECT_FALSE(view->continueButton()->isEnabled());
    EXPECT_TRUE(shows(view->cancelButton()));
    idle();
    EXPECT_TRUE(server.lookups().isEmpty());
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(AgentApprovalViewTest, WithTheMirrorOffTheSentenceShowsAndPairingStillWorks) {
    open(std::nullopt, false);
    EXPECT_TRUE(shows(view->warningLabel()));
    EXPECT_EQ(view->warningLabel()->text(), kAgentMirrorOffSentence);
    toConsent();
    open(std::nullopt, true);
    EXPECT_FALSE(shows(view->warningLabel()));
}

TEST_F(AgentApprovalViewTest, AKnownRequestWithoutExpiryShowsOneRowAndNoCancel) {
    open();
    toConsent();
    EXPECT_TRUE(shows(view->consentPage()));
    EXPECT_FALSE(shows(view->codeEntryPage()));
    EXPECT_FALSE(shows(view->cancelButton()));
    EXPECT_EQ(view->consentTitle()->text(), "Connect Desk Agent?");
    EXPECT_EQ(view->consentSubtitle()->text(),
              "Desk Agent asked for access to your Quillmere account. Approving lets it:");
    // Symbols and texts are parallel lists with one entry for each permission row; the single
    // scope token gives one row.
    ASSERT_EQ(view->permissionSymbols().size(), 1);
    EXPECT_EQ(view->permissionSymbols()[0]->symbol(), "doc.text");
    // Taken from AgentScope, so a new wording there does not break this test.
    EXPECT_EQ(view->permissionTexts()[0]->text(), agents::AgentScope::describe("transcripts:read")[0].text);
    EXPECT_FALSE(shows(view->expiryLabel()));
    EXPECT_TRUE(shows(view->cautionBox()));
    EXPECT_TRUE(shows(view->denyButton()));
    EXPECT_TRUE(shows(view->approveButton()));
}

TEST_F(AgentApprovalViewTest, AnUnknownTokenShowsInAlertAndExpiriesReadRelativeToTheClock) {
    // 570 seconds ahead. The label has to say 9 minutes, so the half minute is dropped, not
    // rounded up.
    const QString expires =
        QDateTime::fromSecsSinceEpoch(qint64(clock.now().unixSeconds()) + 9 * 60 + 30, QTimeZone::utc())
            .toString(Qt::ISODate);
    server.addPairingRequest("QK7M3PXR", "Desk Agent", "transcripts:read notes:write", expires);
    open();
    toConsent();
    ASSERT_EQ(view->permissionSymbols().size(), 2);
    EXPECT_EQ(view->permissionSymbols()[1]->symbol(), "questionmark.circle.fill");
    const QColor alert = ui::common::color(core::theme::palette::alert);
    // Only the row of the unknown token may have the alert colour; the known one next to it must
    // differ.
    EXPECT_EQ(view->permissionTexts()[1]->palette().color(QPalette::WindowText), alert);
    EXPECT_NE(view->permissionTexts()[0]->palette().color(QPalette::WindowText), alert);
    EXPECT_TRUE(view->permissionTexts()[1]->text().startsWith("notes:write - "));
    EXPECT_TRUE(shows(view->expiryLabel()));
    EXPECT_EQ(view->expiryLabel()->text(), "This request expires in 9 minutes.");

    // A time already past still shows, in the formatter's words for it.
    const core::Date now = clock.now();
    // The phrase uses the largest unit that fits and drops the rest: 7205 seconds back gives 2
    // hours, and 86460 ahead gives 1 day.
    EXPECT_EQ(AgentApprovalView::relativePhrase(now.addingSeconds(-2 * 3600 - 5), now), "2 hours ago");
    EXPECT_EQ(AgentApprovalView::relativePhrase(now.addingSeconds(-30), now), "30 seconds ago");
    EXPECT_EQ(AgentApprovalView::relativePhrase(now.addingSeconds(86400 + 60), now), "in 1 day");
}

TEST_F(AgentApprovalViewTest, APastExpiryIsShownOnTheConsentPage) {
    // The test clock stands at 12:00 UTC that day, so this is five minutes in the past.
    server.addPairingRequest("QK7M3PXR", "Desk Agent", "transcripts:read", "2026-03-10T11:55:00Z");
    open();
    toConsent();
    EXPECT_EQ(view->expiryLabel()->text(), "This request expires 5 minutes ago.");
}

TEST_F(AgentApprovalViewTest, ApprovingShowsTheNameTheCoordinatorGivesAndDoneCloses) {
    // The name differs from the one in the request, so the title shows which of the two the view
    // uses. The delay keeps the coordinator in deciding while the buttons are checked.
    server.answerApprove(FakeResponse::json(200, R"({"clientName":"Desk Agent Pro"})").withDelay(150));
    open();
    toConsent();
    QTest::mouseClick(view->approveButton(), Qt::LeftButton);
    ASSERT_EQ(coordinator.approval().kind, ApprovalKind::deciding);
    EXPECT_TRUE(shows(view->decidingIndicator()));
    EXPECT_FALSE(shows(view->denyButton()));
    EXPECT_FALSE(shows(view->approveButton()));
    EXPECT_FALSE(shows(view->cancelButton()));
    ASSERT_TRUE(reaches(ApprovalKind::approved));
    EXPECT_TRUE(shows(view->finishedPage()));
    EXPECT_EQ(view->finishedTitle()->text(), "Desk Agent Pro is connected");
    EXPECT_EQ(view->finishedSymbol()->symbol(), "checkmark.circle.fill");
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(view->isVisible());
    // Closing also resets the coordinator, so the next sheet begins at code entry and not on the
    // finished page.
    EXPECT_EQ(coordinator.approval().kind, ApprovalKind::entering);
}

TEST_F(AgentApprovalViewTest, DenyingShowsTheDeniedPageAndFailuresShowInAlert) {
    open();
    toConsent();
    QTest::mouseClick(view->denyButton(), Qt::LeftButton);
    ASSERT_TRUE(reaches(ApprovalKind::denied));
    EXPECT_EQ(view->finishedTitle()->text(), "Denied");
    EXPECT_EQ(view->finishedSymbol()->symbol(), "hand.raised.fill");
    // The denial has to reach the server as a decision, not just change the page.
    ASSERT_EQ(server.decisions().size(), 1);
    EXPECT_FALSE(server.decisions()[0].approve);

    // A code no agent waits for: back to the entry with the coordinator's sentence.
    view->close();
    open();
    // Eight symbols, so Return sends it, but no request was added under this code.
    type("AAAABBBB");
    QTest::keyClick(view->codeField(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->errorLabel()); }));
    EXPECT_EQ(view->errorLabel()->text(), coordinator.approvalError());
    EXPECT_EQ(view->errorLabel()->palette().color(QPalette::WindowText),
              ui::common::color(core::theme::palette::alert));
    EXPECT_TRUE(shows(view->codeEntryPage()));
}

TEST_F(AgentApprovalViewTest, OutsideTextShowsAsTypedWithoutFormatCharacters) {
    // The name holds markup, a right-to-left override (U+202E) and a zero-width space (U+200B).
    // The title must keep the tags as plain characters and lose the two invisible ones.
    server.addPairingRequest("QK7M3PXR", "<b>Quillmere</b> <a href=\"https://x.test\">x</a>\u202Etxt.exe\u200B");
    open();
    toConsent();
    EXPECT_EQ(view->consentTitle()->text(), "Connect <b>Quillmere</b> <a href=\"https://x.test\">x</a>txt.exe?");
    // A QLabel left at Qt's default AutoText would render such tags, so a label added to the sheet
    // without PlainText fails here. Symbol labels are exempt.
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (dynamic_cast<ui::agents::SymbolLabel*>(label)) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

// The buttons of the later pages exist as soon as the view is built, so their names can be read
// without going through a pairing.
TEST_F(AgentApprovalViewTest, EveryControlHasItsAccessibleName) {
    open();
    EXPECT_EQ(view->codeField()->accessibleName(), "Pairing code");
    EXPECT_EQ(view->codeField()->placeholderText(), "QK7M-3PXR");
    EXPECT_EQ(view->cancelButton()->accessibleName(), "Cancel");
    EXPECT_EQ(view->continueButton()->accessibleName(), "Continue");
    EXPECT_EQ(view->denyButton()->accessibleName(), "Deny");
    EXPECT_EQ(view->approveButton()->accessibleName(), "Approve");
    EXPECT_EQ(view->doneButton()->accessibleName(), "Done");
    // Also covers buttons not listed above: one whose caption changes without its accessible name
    // fails here.
    for (QPushButton* b : view->findChildren<QPushButton*>()) EXPECT_EQ(b->accessibleName(), b->text());
}

}  // namespace
