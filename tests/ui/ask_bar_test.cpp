// The question field above the notes: when it shows, and what Return, the
// "Ask" button and a click on the bar do.
#include "AboveNotesTestBed.h"
#include "chat/ChatConversation.h"
#include "support/PrintQString.h"
#include "ui/main/AskBar.h"
#include "ui/main/NotesListView.h"
#include "ui/main/SyncBannerCard.h"

#include <QAccessible>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using ui::main::AskBar;

struct AskBars : ::testing::Test, uitest::AboveNotesTestBed {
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
    EXPECT_FALSE(bar()) << "no notes";
    window.reset();
    state.reset();
    calendar.reset();

    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    window->setChatEnabled(false);
    EXPECT_FALSE(bar()) << "chat off";
    window->setChatEnabled(true);
    EXPECT_TRUE(bar());
    search(QStringLiteral("budget"));
    EXPECT_FALSE(bar()) << "filtering";
    search(QString());
    EXPECT_TRUE(bar());
    EXPECT_EQ(aboveNotes(), QStringList{"askBar"});
}

// A screen reader reaches the question field as a text field of its own
// name; in a row of the list it would be announced only as that row.
TEST_F(AskBars, AssistiveTechnologyReachesTheFieldByItsName) {
    AskBar& b = openWithChat();
    EXPECT_FALSE(window->list()->isAncestorOf(&b));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(b.field());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Ask about your meetings\u2026"));
    // Its way up to the window passes no list.
    for (QAccessibleInterface* up = field->parent(); up; up = up->parent())
        EXPECT_NE(up->role(), QAccessible::List) << up->text(QAccessible::Name).toStdString();
}

}  // namespace
