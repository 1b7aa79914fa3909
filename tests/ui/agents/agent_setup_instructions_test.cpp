// "Point an agent at Quillmere" over the real coordinator and the loopback
// agent server: what shows while the address is fetched, failed or known,
// copying and its marks on the virtual clock, and the list's height limit.
#include "AgentSheetsTestBed.h"
#include "agents/AgentClientSetup.h"
#include "support/PrintQString.h"
#include "ui/agents/AgentSetupInstructionsView.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using agentsheetstest::AgentSheetsTestBed;
using fakes::FakeResponse;
using ui::agents::AgentSetupInstructionsView;

namespace {

// Ties the view to the test bed's coordinator, clock and server. The view is a member here, so it
// is destroyed before the test bed it was built on.
class AgentSetupInstructionsTest : public ::testing::Test, public AgentSheetsTestBed {
protected:
    // The clipboard belongs to the whole application, so text left by an earlier test could
    // otherwise pass for this test's copy.
    AgentSetupInstructionsTest() { QGuiApplication::clipboard()->clear(); }

    // Builds the view on the first call and shows that same object on later ones, so a second
    // open() tests what one view carries from showing to showing. Set the server's answer before
    // calling it, because showing can start a fetch.
    AgentSetupInstructionsView& open() {
        if (!view)
            view = std::make_unique<AgentSetupInstructionsView>(coordinator, clock, nullptr, [this] { ++dismissed; });
        view->show();
        return *view;
    }
    // Reads the visible titles in the order of copyButtons(). The view must exist, so open() comes
    // first.
    QStringList copyTitles() const {
        QStringList titles;
        for (QPushButton* b : view->copyButtons()) titles.append(b->text());
        return titles;
    }
    // The address goes into the JSON text as it is, so it must hold no quotes or backslashes.
    static FakeResponse resourceAnswer(const QString& address) {
        return FakeResponse::json(200, "{\"resource\":\"" + address.toUtf8() + "\"}");
    }

    const QString address = QStringLiteral("https://mcp.quillmere.test/mcp");
    int dismissed = 0;
    std::unique_ptr<AgentSetupInstructionsView> view;
};

TEST_F(AgentSetupInstructionsTest, ShowsTheBusyIndicatorUntilTheAddressThenTheList) {
    // The delay keeps the fetch running while the three checks after open() look at the first
    // state.
    server.answerProtectedResource(resourceAnswer(address).withDelay(200));
    open();
    EXPECT_TRUE(shows(view->busyIndicator()));
    EXPECT_FALSE(shows(view->list()));
    EXPECT_FALSE(shows(view->errorLabel()));

    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->list()); }));
    EXPECT_FALSE(shows(view->busyIndicator()));
    EXPECT_EQ(server.connectorReads().size(), 1);

    // One box per command of the table, in order, each copy button describing its command.
    QStringList commands;
    // A row may hold several commands, so the rows are flattened into one list before they are
    // compared with the buttons.
    for (const agents::AgentClientSetup& row : agents::AgentClientSetup::all(address)) commands += row.commands;
    QStringList described;
    for (QPushButton* b : view->copyButtons()) {
        EXPECT_EQ(b->accessibleName(), "Copy");
        described.append(b->accessibleDescription());
    }
    EXPECT_EQ(described, commands);
    EXPECT_EQ(view->doneButton()->accessibleName(), "Done");
    // The commands and notes show as plain text with their line feeds.
    for (QLabel* label : view->list()->widget()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(AgentSetupInstructionsTest, AFailedFetchShowsItsSentenceAndStaysWhileTheNextFetchRuns) {
    server.answerProtectedResource(FakeResponse::json(503, R"({"error":"Down for a moment."})"));
    open();
    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->errorLabel()); }));
    EXPECT_EQ(view->errorLabel()->text(), "Down for a moment.");
    // Qt's default format guesses, and would draw a server sentence that looks like markup as rich
    // text.
    EXPECT_EQ(view->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(shows(view->busyIndicator()));
    EXPECT_FALSE(shows(view->list()));

    // Shown again: the new fetch runs under the old sentence, then the list replaces it.
    view->doneButton()->click();
    // Done both hides the view and runs the callback given to its constructor.
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(view->isVisible());
    server.answerProtectedResource(resourceAnswer(address).withDelay(200));
    open();
    EXPECT_TRUE(shows(view->errorLabel()));
    // On this second fetch the old sentence holds the place that the busy indicator had on the
    // first.
    EXPECT_FALSE(shows(view->busyIndicator()));
    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->list()); }));
    EXPECT_FALSE(shows(view->errorLabel()));
    // One read for each of the two showings: a failed fetch is tried again.
    EXPECT_EQ(server.connectorReads().size(), 2);
}

TEST_F(AgentSetupInstructionsTest, AKnownAddressShowsTheListAtOnceAndSendsNothing) {
    server.setConnectorResource(address);
    // The address is fetched before any view exists, so the view finds it already known.
    coordinator.refreshConnectorURL();
    ASSERT_TRUE(testsupport::waitUntil([this] { return coordinator.connectorURL().has_value(); }));

    open();
    EXPECT_TRUE(shows(view->list()));
    EXPECT_FALSE(shows(view->busyIndicator()));
    idle();
    // The single read is the one refreshConnectorURL() made; showing the list adds none.
    EXPECT_EQ(server.connectorReads().size(), 1);
}

TEST_F(AgentSetupInstructionsTest, CopyMarksItsOwnBoxAndEachMarkEndsTwoSecondsAfterItsPress) {
    server.setConnectorResource(address);
    open();
    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->list()); }));
    const QList<QPushButton*> buttons = view->copyButtons();
    ASSERT_EQ(buttons.size(), 6);
    const QString first = "claude mcp add --transport http quillmere " + address;

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), first);
    // The view remembers the mark as the copied command's text.
    EXPECT_EQ(view->copied(), first);
    EXPECT_EQ(copyTitles(), QStringList({"Copied", "Copy", "Copy", "Copy", "Copy", "Copy"}));
    EXPECT_EQ(buttons[0]->accessibleName(), "Copied");

    // A second press within 2 s moves the mark; the first timer leaves it alone.
    clock.advance(1000);
    QTest::mouseClick(buttons[5], Qt::LeftButton);
    // The first three rows hold five commands, so button 5 belongs to the first command of row 3.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), agents::AgentClientSetup::all(address)[3].commands[0]);
    EXPECT_EQ(copyTitles(), QStringList({"Copy", "Copy", "Copy", "Copy", "Copy", "Copied"}));
    clock.advance(1000);
    EXPECT_EQ(copyTitles(), QStringList({"Copy", "Copy", "Copy", "Copy", "Copy", "Copied"}));
    // The second press came at 1000 ms. At 2000 the first press's time was up and the mark stayed;
    // this step reaches 2999, and the next one 3000, where the mark ends.
    clock.advance(999);
    EXPECT_EQ(copyTitles().last(), "Copied");
    clock.advance(1);
    EXPECT_EQ(copyTitles(), QStringList({"Copy", "Copy", "Copy", "Copy", "Copy", "Copy"}));
    EXPECT_EQ(view->copied(), std::nullopt);
}

TEST_F(AgentSetupInstructionsTest, TheListScrollsWithinItsLimitWhileTheHeaderAndDoneStay) {
    server.setConnectorResource(address);
    open();
    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->list()); }));
    QScrollArea* list = view->list();
    EXPECT_LE(list->height(), AgentSetupInstructionsView::kListMaxHeight);
    // A maximum above 0 means the content is taller than the list, so the height limit really is
    // at work here.
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->width(), AgentSetupInstructionsView::kWidth);

    // The header above the list and Done below it, all inside the dialog.
    const QRect listRect(list->mapTo(view.get(), QPoint()), list->size());
    const QRect titleRect(view->titleLabel()->mapTo(view.get(), QPoint()), view->titleLabel()->size());
    const QRect doneRect(view->doneButton()->mapTo(view.get(), QPoint()), view->doneButton()->size());
    // QRect::bottom() is top + height - 1, so a title ending right where the list starts passes:
    // top 0 and height 20 give 19 against a list top of 20.
    EXPECT_LE(titleRect.bottom(), listRect.top());
    EXPECT_GE(doneRect.top(), listRect.bottom());
    EXPECT_TRUE(view->rect().contains(doneRect));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // Scrolled to its end, the list leaves Done where it was, so Done is not part of the scrolled
    // content.
    EXPECT_EQ(QRect(view->doneButton()->mapTo(view.get(), QPoint()), view->doneButton()->size()), doneRect);
}

TEST_F(AgentSetupInstructionsTest, EachShowingStartsUnmarked) {
    server.setConnectorResource(address);
    open();
    ASSERT_TRUE(testsupport::waitUntil([this] { return shows(view->list()); }));
    QTest::mouseClick(view->copyButtons()[2], Qt::LeftButton);
    // Escape counts as a dismissal too. The clock never moves in this test, so the mark cannot
    // have timed out and must be cleared by the closing or the new showing.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(dismissed, 1);
    open();
    EXPECT_EQ(view->copied(), std::nullopt);
    EXPECT_FALSE(copyTitles().contains("Copied"));
}

}  // namespace
