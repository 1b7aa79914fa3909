// The people pages in the main window: the toolbar's People button opens the
// list, a row opens the person, a meeting opens its note.
#include "PeopleTestBed.h"
#include "support/PrintQString.h"
#include "ui/common/Buttons.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PeopleView.h"
#include "ui/people/PersonPageModel.h"
#include "ui/people/PersonView.h"
#include "ui/sessiondetail/SessionDetailView.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Bed and window for walking through the pages. The test has to call startWith before building the
// window, because the window is constructed from the state and zoom that the bed supplies.
struct PeopleViewRoutes : ::testing::Test, peopleuitest::PeopleScreenBed {
    std::unique_ptr<ui::main::MainWindow> window;
    // The window is built over the bed's state, so it goes first, while the base parts of the
    // fixture still exist.
    ~PeopleViewRoutes() override { window.reset(); }
};

TEST_F(PeopleViewRoutes, FromTheToolbarToAPersonAndOnToTheirMeeting) {
    // Kept in a local because its id is compared with the last route. Bo's Lunch note gives the
    // search below someone to filter out.
    const sessions::Session standup = peopleuitest::meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee")});
    startWith({standup, peopleuitest::meeting(QStringLiteral("Lunch"), 2, {QStringLiteral("Bo")})});
    window = std::make_unique<ui::main::MainWindow>(*state, *zoom);
    window->resize(680, 760);
    window->show();
    settle();

    ui::common::IconButton* people = window->toolbar()->peopleButton();
    ASSERT_TRUE(people->isVisible());
    EXPECT_EQ(people->accessibleName(), QStringLiteral("People"));
    QTest::mouseClick(people, Qt::LeftButton);
    EXPECT_EQ(app::describe(window->route()), QStringLiteral("people"));
    auto* list = qobject_cast<ui::peopleview::PeopleView*>(window->currentPage());
    ASSERT_TRUE(list);

    // Narrows two people to one, so that row 0 is sure to be Ann when it is clicked.
    QTest::keyClicks(list->searchField(), QStringLiteral("ann"));
    settle();
    ASSERT_EQ(list->model()->results().size(), 1u);
    QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                      list->list()->visualRect(list->model()->index(0)).center());
    // Ann was invited by name alone, so her id is "name:" plus the lower-cased name. The route is
    // read straight after the click, so opening a page must not need another turn of the event
    // loop.
    EXPECT_EQ(app::describe(window->route()), QStringLiteral("person(name:ann lee)"));
    auto* person = qobject_cast<ui::peopleview::PersonView*>(window->currentPage());
    ASSERT_TRUE(person);
    // The section title is row 1 and its first meeting row 2, the one clicked next, hence at least
    // three rows.
    ASSERT_GE(person->model()->rowCount(), 3);
    EXPECT_EQ(person->model()->row(1).text, QStringLiteral("Meetings (1)"));

    QTest::mouseClick(person->list()->viewport(), Qt::LeftButton, {},
                      person->list()->visualRect(person->model()->index(2)).center());
    EXPECT_EQ(app::describe(window->route()), QStringLiteral("note(%1)").arg(standup.id));
    ASSERT_TRUE(qobject_cast<ui::sessiondetail::SessionDetailView*>(window->currentPage()));

    // Back on the person's page, built afresh.
    window->goBack();
    EXPECT_TRUE(qobject_cast<ui::peopleview::PersonView*>(window->currentPage()));
}

}  // namespace
