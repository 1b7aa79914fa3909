// The question field above the notes: when it shows, and what Return, the
// "Ask" button and a click on the bar do.
#include "SlotRowsTestBed.h"
#include "chat/ChatConversation.h"
#include "support/PrintQString.h"
#include "ui/main/AskBar.h"
#include "ui/main/SyncBannerCard.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using ui::main::AskBar;

struct AskBars : ::testing::Test, uitest::SlotRowsTestBed {
    AskBar* bar() const { return window->askBar(); }
    AskBar& openWithChat() {
        open({uitest::noteAt(QStringLiteral("Budget"), 2)});
        window->setChatEnabled(true);
        AskBar* b = bar();
        EXPECT_TRUE(b);
        return *b;
    }
};

TEST_F(AskBars, ReturnOnABlankFieldOpensChatAndAsksNothing) {
    for (const QString& typed : {QString(), QStringLiteral("   ")}) {
        window.reset();
        state.reset();
        calendar.reset();
        AskBar& b = openWithChat();
        QTest::keyClicks(b.field(), typed);
        EXPECT_FALSE(b.askButton()->isVisibleTo(&b)) << "no Ask button while blank";
        QTest::keyClick(b.field(), Qt::Key_Return);
        EXPECT_EQ(window->route().kind, app::Route::Kind::chat);
        EXPECT_EQ(window->askDraft(), QString());
        EXPECT_TRUE(state->chat().exchanges().empty());
    }
}

TEST_F(AskBars, ATrimmedQuestionIsSentAndTheDraftOutlivesLeavingTheList) {
    AskBar& b = openWithChat();
    QTest::keyClicks(b.field(), QStringLiteral("  what did we decide?  "));
    EXPECT_TRUE(b.askButton()->isVisibleTo(&b));

    // A click on the bar with text only places the caret; it does not navigate.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(b.width() - 8, b.height() - 2));
    EXPECT_EQ(window->route().kind, app::Route::Kind::list);

    // The draft is the window's: leaving the list and coming back keeps it.
    window->visit(app::Route::people());
    window->goBack();
    ASSERT_TRUE(bar());
    EXPECT_EQ(bar()->field()->text(), QStringLiteral("  what did we decide?  "));

    QTest::mouseClick(bar()->askButton(), Qt::LeftButton);
    EXPECT_EQ(window->route().kind, app::Route::Kind::chat);
    ASSERT_EQ(state->chat().exchanges().size(), 1u);
    EXPECT_EQ(state->chat().exchanges().front().question, QStringLiteral("what did we decide?"));
    EXPECT_EQ(window->askDraft(), QString());
}

TEST_F(AskBars, AClickOnTheBarAroundABlankFieldOpensChat) {
    AskBar& b = openWithChat();
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(b.width() - 8, b.height() - 2));
    EXPECT_EQ(window->route().kind, app::Route::Kind::chat);
}

TEST_F(AskBars, TheBarIsAbsentWithoutChatWithoutNotesOrWhileFiltering) {
    open();
    window->setChatEnabled(true);
    EXPECT_EQ(slotRows(), QStringList{}) << "no notes";
    window.reset();
    state.reset();
    calendar.reset();

    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    window->setChatEnabled(false);
    EXPECT_EQ(slotRows(), QStringList{}) << "chat off";
    window->setChatEnabled(true);
    EXPECT_EQ(slotRows(), QStringList{"ask"});
    search(QStringLiteral("budget"));
    EXPECT_EQ(slotRows(), QStringList{}) << "filtering";
    search(QString());
    EXPECT_EQ(slotRows(), QStringList{"ask"});
}

}  // namespace
