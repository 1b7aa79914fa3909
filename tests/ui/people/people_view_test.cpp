// The people list: who shows in which part, the empty states as typed, the
// rows' words, and how a row opens its person by mouse and keyboard.
#include "PeopleTestBed.h"
#include "support/PrintQString.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PeopleView.h"
#include "ui/people/PersonRowDelegate.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using peopleuitest::colleague;
using peopleuitest::meeting;
using ui::peopleview::PeopleListModel;
using ui::peopleview::PeopleView;

// The rows: "- name | subtitle | count" and "# header".
QStringList describePeopleRows(const PeopleListModel& model) {
    // Reads the model through its roles, as a view would, so the expected texts cover what the
    // delegate is given and not how it is painted.
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex i = model.index(row);
        switch (PeopleListModel::Kind(i.data(PeopleListModel::KindRole).toInt())) {
        case PeopleListModel::Kind::header: out << QStringLiteral("# ") + i.data().toString(); break;
        case PeopleListModel::Kind::person: {
            QString line = QStringLiteral("- ") + i.data(PeopleListModel::NameRole).toString();
            if (const QString sub = i.data(PeopleListModel::SubtitleRole).toString(); !sub.isEmpty())
                line += QStringLiteral(" | ") + sub;
            if (const QString n = i.data(PeopleListModel::CountRole).toString(); !n.isEmpty())
                line += QStringLiteral(" | ") + n;
            out << line;
            break;
        }
        // A row of another kind would leave no line here, so an empty result alone does not prove
        // that the model has no rows.
        default: break;
        }
    }
    return out;
}

// Holds the list under test and the ids it asked to open. A test fills `sources`, calls show()
// once, then drives the view through type() and the list widget.
struct PeopleViewTest : ::testing::Test, peopleuitest::PeopleScreenBed {
    QStringList opened;
    std::unique_ptr<PeopleView> view;

    // Directory and links must be set before this call: they are plain fields that announce no
    // change, and startWith already runs the first people refresh. The view comes after it because
    // it is built from the state.
    PeopleView& show(const std::vector<sessions::Session>& notes = {}, bool signedIn = false) {
        startWith(notes, signedIn);
        view = std::make_unique<PeopleView>(*state, [this](const QString& id) { opened << id; });
        view->resize(700, 600);
        view->show();
        settle();
        return *view;
    }
    void type(const QString& text) {
        // Without the clear, a second query would be appended to the first: "zed" and then "carol"
        // would search for "zedcarol".
        view->searchField()->clear();
        QTest::keyClicks(view->searchField(), text);
        settle();
    }
    QStringList rows() const { return describePeopleRows(*view->model()); }
    // An empty result stands for a hidden message, so comparing with QString() checks that no
    // sentence is shown.
    QString shownMessage() const { return view->message()->isVisible() ? view->message()->text() : QString(); }
};

// With nobody to list, the sentence depends on the field: untouched, it explains where people come
// from; with two spaces typed, it reports no match. The next test shows the other side, where
// spaces over a filled list bring everyone back.
TEST_F(PeopleViewTest, EmptyStatesQuoteTheQueryAsTyped) {
    PeopleView& v = show();
    EXPECT_EQ(v.searchField()->placeholderText(), QStringLiteral("Search people"));
    EXPECT_EQ(v.searchField()->accessibleName(), QStringLiteral("Search people"));
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(shownMessage(), QStringLiteral("People appear here once they are in a meeting you recorded: from the "
                                             "invite, or a speaker you named."));
    // Spaces are a query as typed: quoted exactly.
    type(QStringLiteral("  "));
    EXPECT_EQ(shownMessage(), QStringLiteral("Nobody matches “  ”."));
}

TEST_F(PeopleViewTest, MetPeopleComeFirstAndTheDirectoryFollowsUnderItsHeader) {
    // Carol is in no note and so can only come from the directory. Ana is the signed-in user's
    // entry, which is why her expected row carries "(you)" and she is missing from the
    // organisation section.
    sources->colleagues = {
        colleague(QStringLiteral("d1"), QStringLiteral("Carol Diaz"), QStringLiteral("carol@example.com"),
                  QStringLiteral("Designer")),
        colleague(QStringLiteral("d2"), QStringLiteral("Ana Self"), QStringLiteral("ana@example.com"))};
    // Links are keyed by address. The account's second field is the handle: Bo has one and gets
    // "@bo", Cy has none and gets just "On Quillmere".
    sources->links.insert(QStringLiteral("bo@example.com"),
                          people::QuillmereAccount{QStringLiteral("u-bo"), QStringLiteral("bo"), {}, {}});
    sources->links.insert(QStringLiteral("cy@example.com"),
                          people::QuillmereAccount{QStringLiteral("u-cy"), {}, {}, {}});
    sessions::Session standup = meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee")});
    sessions::Session review = meeting(QStringLiteral("Review"), 3);
    // Bo and Cy need addresses here, or their account links could not be matched to them. Ann in
    // the other note has a name only, so her row has no subtitle.
    review.participants = {peopleuitest::invitee(QStringLiteral("Bo"), QStringLiteral("bo@example.com")),
                           peopleuitest::invitee(QStringLiteral("Cy"), QStringLiteral("cy@example.com"))};
    // Neither note lists Ana as an invitee, yet she is expected with 2 meetings: the signed-in
    // user counts as present in both.
    show({standup, review}, /*signedIn=*/true);

    // The user, found in the directory, stays among the people met, marked; a
    // colleague not met yet comes under the organisation, without a count.
    EXPECT_EQ(rows(), QStringList({
                          QStringLiteral("- Ana Self (you) | ana@example.com | 2 meetings"),
                          QStringLiteral("- Ann Lee | 1 meeting"),
                          QStringLiteral("- Bo | On Quillmere · @bo · bo@example.com | 1 meeting"),
                          QStringLiteral("- Cy | On Quillmere · cy@example.com | 1 meeting"),
                          QStringLiteral("# Your organisation"),
                          QStringLiteral("- Carol Diaz | Designer · carol@example.com"),
                      }));
    EXPECT_FALSE(view->message()->isVisible());

    // A query matching nobody: the message, and no section.
    type(QStringLiteral("zed"));
    EXPECT_EQ(rows(), QStringList());
    // Asked of the model separately, since a header left above an empty section would be a state
    // of its own.
    EXPECT_FALSE(view->model()->hasOrganisationHeader());
    EXPECT_EQ(shownMessage(), QStringLiteral("Nobody matches “zed”."));

    // Only a directory colleague matches: no one met, then the section.
    type(QStringLiteral("carol"));
    // The header does not depend on people met being above it, and one match from the directory is
    // enough to keep the message hidden.
    EXPECT_EQ(rows(), QStringList({QStringLiteral("# Your organisation"),
                                   QStringLiteral("- Carol Diaz | Designer · carol@example.com")}));
    EXPECT_EQ(shownMessage(), QString());

    // Spaces only: everyone again.
    type(QStringLiteral("   "));
    // Four people met, the header and Carol make six rows.
    EXPECT_EQ(rows().size(), 6);
}

TEST_F(PeopleViewTest, TheListFollowsTheNotes) {
    show({meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee")})});
    EXPECT_EQ(rows(), QStringList({QStringLiteral("- Ann Lee | 1 meeting")}));
    // setSessions replaces the notes, so Standup is gone. Ann is in both new notes and goes from 1
    // meeting to 2; a total of 3 would mean the old note was still counted.
    state->library().setSessions(
        {std::make_shared<const sessions::Session>(meeting(QStringLiteral("Sync"), 2, {QStringLiteral("Ann Lee")})),
         std::make_shared<const sessions::Session>(
             meeting(QStringLiteral("Plan"), 3, {QStringLiteral("Ann Lee"), QStringLiteral("Dev")}))});
    // The refresh arrives later, through the event loop. If the wait runs out, the comparison
    // below fails and prints the rows that were there.
    testsupport::waitUntil([&] { return rows().size() == 2; }, 5000);
    EXPECT_EQ(rows(), QStringList({QStringLiteral("- Ann Lee | 2 meetings"), QStringLiteral("- Dev | 1 meeting")}));
}

TEST_F(PeopleViewTest, HoverAndAClickInTheRowsPaddingOpenThePersonAndSoDoEnterAndSpace) {
    show({meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee"), QStringLiteral("Bo")})});
    auto* list = view->list();
    const QModelIndex ann = view->model()->index(0);
    // The clicks below aim at row 0, so the test stops here if somebody else is in it.
    ASSERT_EQ(ann.data(PeopleListModel::NameRole).toString(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(ann.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Ann Lee"));
    const QRect row = list->visualRect(ann);
    // The delegate gives the column its content sits in, which keeps the click point right if the
    // row is wider than that column.
    const QRect column = ui::peopleview::PersonRowDelegate::column(row);
    // Just inside the padding, left of the avatar, on the row's top edge.
    const QPoint padding(column.left() + 3, row.top() + 2);
    // Sent to the viewport, because item views take mouse input there and visualRect uses its
    // coordinates. The move comes before the click so that the hover is checked on its own.
    QTest::mouseMove(list->viewport(), padding);
    EXPECT_EQ(static_cast<ui::peopleview::PersonRowDelegate*>(list->itemDelegate())->hoveredRow(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, padding);
    EXPECT_EQ(opened, QStringList({QStringLiteral("name:ann lee")}));

    // Outside the rows nothing opens.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(column.left() + 3, list->viewport()->height() - 2));
    // Two rows end well above the bottom of a 600 pixel high view, so that point lies on no row
    // and the count stays at the one earlier click.
    EXPECT_EQ(opened.size(), 1);

    // Keys go to the list itself and act on the current row. Row 1 is Bo, and Return and Space
    // each open him once, so his id is added twice.
    list->setFocus();
    list->setCurrentIndex(view->model()->index(1));
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(opened,
              QStringList({QStringLiteral("name:ann lee"), QStringLiteral("name:bo"), QStringLiteral("name:bo")}));
}

TEST_F(PeopleViewTest, TypingKeepsTheFieldAndItsFocus) {
    show({meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee"), QStringLiteral("Bo")})});
    QLineEdit* field = view->searchField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("an"));
    settle();
    // Comparing the pointer shows that filtering did not rebuild the field. A new one would lose
    // the focus, and with it whatever the user types next.
    EXPECT_EQ(view->searchField(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("an"));
    // "an" is in "Ann Lee" and not in "Bo", so the filter did run while the field stayed in place.
    EXPECT_EQ(rows(), QStringList({QStringLiteral("- Ann Lee | 1 meeting")}));
}

}  // namespace
