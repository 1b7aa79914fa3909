// One person's page: the header, their meetings newest first with the marks
// where they spoke, the last things they said, the notes that link to them,
// the sentences when something is missing, and how every row opens its note.
#include "PeopleTestBed.h"
#include "core/CalendarDays.h"
#include "support/PrintQString.h"
#include "ui/people/PersonPageDelegate.h"
#include "ui/people/PersonPageModel.h"
#include "ui/people/PersonView.h"

#include <QHelpEvent>
#include <QLabel>
#include <QTimeZone>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

using peopleuitest::meeting;
using peopleuitest::saidBy;
using ui::peopleview::PersonPageModel;
using ui::peopleview::PersonPageRow;
using ui::peopleview::PersonView;

// "# section", "meeting title [spoke]", "quote | caption", "@ mention", "() sentence".
QStringList describePersonRows(const PersonPageModel& model) {
    // Turns the page's rows into short texts, so that a test can compare order, wording and the
    // spoke mark in one go.
    QStringList out;
    for (const PersonPageRow& r : model.rows()) {
        switch (r.kind) {
        case PersonPageRow::Kind::section: out << QStringLiteral("# ") + r.text; break;
        case PersonPageRow::Kind::meeting:
            out << QStringLiteral("meeting ") + r.text + (r.spoke ? QStringLiteral(" [spoke]") : QString());
            break;
        case PersonPageRow::Kind::quote: out << r.text + QStringLiteral(" | ") + r.detail; break;
        case PersonPageRow::Kind::mention: out << QStringLiteral("@ ") + r.text; break;
        case PersonPageRow::Kind::noMeetings: out << QStringLiteral("() ") + r.text; break;
        // The header and the closing row have no line here, so a position in this list is not a
        // model row. Use rowOf() to get an index into the model.
        case PersonPageRow::Kind::header:
        case PersonPageRow::Kind::end: break;
        }
    }
    return out;
}

// A note with `name` invited and `lines` of theirs, one a minute from the start.
sessions::Session withLinesOf(const QString& name, const QString& title, double hoursAgo, int lines) {
    // The name is used both as invitee and as speaker label, which ties the lines to that person.
    sessions::Session s = meeting(title, hoursAgo, {name});
    for (int i = 0; i < lines; ++i)
        s.segments.push_back(saidBy(name, QStringLiteral("%1 line %2").arg(title).arg(i), 60.0 * i));
    return s;
}

// Holds one person's page and the ids of the notes it asked to open. Unlike the list's fixture,
// starting the state is left to the test, so that it can look up a person's id before showing the
// page.
struct PersonViewTest : ::testing::Test, peopleuitest::PeopleScreenBed {
    QStringList opened;
    std::unique_ptr<PersonView> view;

    // Needs startWith first, since the state is dereferenced here. It may be called again for
    // another person: the new page replaces the old one, while `opened` keeps what was collected
    // so far.
    PersonView& show(const QString& personID) {
        view = std::make_unique<PersonView>(*state, personID, [this](const QString& id) { opened << id; });
        view->resize(700, 900);
        view->show();
        settle();
        return *view;
    }
    QStringList rows() const { return describePersonRows(*view->model()); }
    // Finds the nth row of a kind, counting from 0, or gives -1 if there are too few. `nth` goes
    // down only on rows of that kind, because && skips the decrement on the others: for meeting 1
    // it passes the first meeting and stops at the second.
    int rowOf(PersonPageRow::Kind kind, int nth = 0) const {
        const auto& all = view->model()->rows();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].kind == kind && nth-- == 0) return int(i);
        return -1;
    }
    // Labels without content are expected to be hidden, so this lists what a reader sees. It works
    // only once the page is shown, because isVisible() is false for a child of a hidden window.
    QStringList shownHeaderLines() const {
        QStringList out;
        for (QLabel* label : view->header()->findChildren<QLabel*>())
            if (label->isVisible()) out << label->text();
        return out;
    }
};

TEST_F(PersonViewTest, APersonNoLongerThereGetsOnlyTheSentence) {
    startWith({meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee")})});
    // An id that belongs to nobody, though the notes do hold another person. The page must then
    // hide its list and not show it empty.
    PersonView& v = show(QStringLiteral("name:nobody"));
    EXPECT_TRUE(v.notFound()->isVisible());
    EXPECT_FALSE(v.list()->isVisible());
    EXPECT_EQ(v.notFound()->text(), QStringLiteral("This person is no longer in any of your notes."));
}

TEST_F(PersonViewTest, MeetingsNewestFirstMarkedWhereTheySpokeWithQuotesAndTheirTimes) {
    // The four notes lie 1, 26, 50 and 80 hours back and are handed over out of order below, so
    // newest first has to come from the page itself. Review has no lines, to give a meeting
    // without the mark.
    sessions::Session standup = meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee")});
    standup.segments.push_back(saidBy(QStringLiteral("Ann Lee"), QStringLiteral("Ship it"), 75.4));
    sessions::Session review = meeting(QStringLiteral("Review"), 26, {QStringLiteral("Ann Lee")});
    sessions::Session plan = meeting(QStringLiteral("Plan"), 50, {QStringLiteral("Ann Lee")});
    plan.segments.push_back(saidBy(QStringLiteral("Ann Lee"), QStringLiteral("Next quarter"), 3700));
    // Must equal the id the people list gives Ann, since both the link in Memo and the page are
    // looked up by it.
    const QString annKey = QStringLiteral("name:ann lee");
    // Memo has no invitees and merely links to Ann in its text. It therefore belongs under the
    // mentions and is not counted: the section says 3 meetings, not 4.
    sessions::Session memo = meeting(QStringLiteral("Memo"), 80);
    memo.notes = QStringLiteral("Ask ") + people::PeopleLinks::link(QStringLiteral("Ann Lee"), annKey);
    startWith({plan, standup, memo, review});
    show(annKey);

    // Times drop the fraction of a second and gain an hour part when needed: 75.4 s is 1:15, and
    // 3700 s is 3600 + 60 + 40, so 1:01:40.
    EXPECT_EQ(rows(), QStringList({
                          QStringLiteral("# Meetings (3)"),
                          QStringLiteral("meeting Standup [spoke]"),
                          QStringLiteral("meeting Review"),
                          QStringLiteral("meeting Plan [spoke]"),
                          QStringLiteral("# What they said recently"),
                          QStringLiteral("“Ship it” | Standup · 1:15"),
                          QStringLiteral("“Next quarter” | Plan · 1:01:40"),
                          QStringLiteral("# Mentioned in your notes"),
                          QStringLiteral("@ Memo"),
                      }));
    // Each meeting's date in the locale's words, with its year.
    const PersonPageRow& first = view->model()->row(rowOf(PersonPageRow::Kind::meeting));
    EXPECT_EQ(first.detail, core::localizedDate(standup.createdAt, u"yMMMd", QLocale(), QTimeZone::systemTimeZone()));
    // A check apart from the formatter used above, which would agree with itself even if it left
    // the year out. It holds as long as the bed dates its notes in 2026.
    EXPECT_TRUE(first.detail.contains(QStringLiteral("2026"))) << first.detail.toStdString();
    EXPECT_EQ(shownHeaderLines(), QStringList({QStringLiteral("Ann Lee")})) << "a bare header: the name alone";

    // The waveform: its tooltip and accessible name, only where she spoke.
    auto* list = view->list();
    // Meeting 0 is Standup, where she spoke, and meeting 1 is Review, where she did not.
    const QModelIndex spoke = view->model()->index(rowOf(PersonPageRow::Kind::meeting, 0));
    const QModelIndex silent = view->model()->index(rowOf(PersonPageRow::Kind::meeting, 1));
    EXPECT_EQ(spoke.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Spoke in this meeting"));
    // The role must give no value at all for a silent meeting, not an empty text.
    EXPECT_FALSE(silent.data(Qt::AccessibleDescriptionRole).isValid());
    // The icon's place is computed by the delegate from the row's rectangle and texts, so the test
    // needs no pixel offsets of its own. The last argument is true because this is a meeting she
    // spoke in.
    const auto layout = ui::peopleview::PersonPageDelegate::meetingLayout(
        list->visualRect(spoke), spoke.data().toString(), spoke.data(PersonPageModel::DetailRole).toString(), true);
    const QPoint icon = layout.spokeIcon.center().toPoint();
    // Sent directly to the viewport, which avoids waiting for the hover delay. The event wants the
    // point twice, in the viewport's and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, icon, list->viewport()->mapToGlobal(icon));
    QCoreApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Spoke in this meeting"));
    // Taken down so that it is not still showing during the clicks that follow.
    QToolTip::hideText();

    // A click on the middle of a meeting row, on a quote and on a mention opens that note.
    for (const auto& [kind, nth] : {std::pair{PersonPageRow::Kind::meeting, 1},
                                    {PersonPageRow::Kind::quote, 1},
                                    {PersonPageRow::Kind::mention, 0}}) {
        const QModelIndex i = view->model()->index(rowOf(kind, nth));
        // The row may be below the visible part, and a click outside the viewport would miss it.
        // The rectangle is read after scrolling because scrolling moves it.
        list->scrollTo(i);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(i).center());
    }
    // Meeting 1 is Review, quote 1 is "Next quarter" from Plan, and mention 0 is Memo, opened in
    // that order.
    EXPECT_EQ(opened, QStringList({review.id, plan.id, memo.id}));
    // And Enter on a row.
    list->setFocus();
    list->setCurrentIndex(view->model()->index(rowOf(PersonPageRow::Kind::meeting, 0)));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(opened.last(), standup.id);
}

TEST_F(PersonViewTest, QuotesAreTheLastThreeLinesPerNoteAndTwelveAtMost) {
    // Ann tests the limit per note: 5 and 4 lines give 3 + 3 = 6 quotes, below the limit for the
    // page.
    std::vector<sessions::Session> notes{withLinesOf(QStringLiteral("Ann Lee"), QStringLiteral("A0"), 1, 5),
                                         withLinesOf(QStringLiteral("Ann Lee"), QStringLiteral("A1"), 2, 4)};
    // Bo tests the limit for the page: five notes with three quotes each would be 15, cut to 12.
    // The hours grow with i, so B0 is his newest note.
    for (int i = 0; i < 5; ++i)
        notes.push_back(withLinesOf(QStringLiteral("Bo"), QStringLiteral("B%1").arg(i), 3 + i, 5));
    startWith(notes);
    struct Case {
        QString person;
        int quotes;
        QString firstQuote;
    };
    const Case cases[] = {{QStringLiteral("name:ann lee"), 6, QStringLiteral("“A0 line 2”")},
                          {QStringLiteral("name:bo"), 12, QStringLiteral("“B0 line 2”")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.person.toStdString());
        show(c.person);
        int quotes = 0;
        // The comparison counts as 1 or 0, so this adds up the quote rows.
        for (const PersonPageRow& r : view->model()->rows()) quotes += r.kind == PersonPageRow::Kind::quote;
        EXPECT_EQ(quotes, c.quotes);
        // The newest note's last three, in their order, come first.
        EXPECT_EQ(view->model()->row(rowOf(PersonPageRow::Kind::quote)).text, c.firstQuote);
    }
}

TEST_F(PersonViewTest, TheUsersOwnLinesAreTheYouTrack) {
    sessions::Session call = meeting(QStringLiteral("Call"), 1, {QStringLiteral("Bo")});
    // Labelled "Me", which is not the user's name: the track makes the line theirs. Bo's line is
    // on the other track with its own voice number, so the two stay separate speakers.
    call.segments.push_back(saidBy(QStringLiteral("Me"), QStringLiteral("Mine"), 5, sessions::Session::Track::you));
    call.segments.push_back(saidBy(QStringLiteral("Bo"), QStringLiteral("His"), 9, sessions::Session::Track::them, 2));
    startWith({call}, /*signedIn=*/true);
    // The user's id comes from the account the bed signs in with, so it is looked up by its flag
    // and not written out here.
    const people::Person* me = nullptr;
    for (const people::Person& p : state->people().people())
        if (p.isSelf) me = &p;
    ASSERT_TRUE(me);
    show(me->id);
    // Five seconds in is 0:05. The user was not among the invitees, yet Call is listed as a source
    // of their quotes.
    EXPECT_TRUE(rows().contains(QStringLiteral("“Mine” | Call · 0:05"))) << rows().join('\n').toStdString();
    EXPECT_TRUE(rows().contains(QStringLiteral("# What you said recently"))) << "the page speaks to the user";
    // The other side of the split: a line on the far-end track must not turn up on the user's
    // page.
    EXPECT_FALSE(rows().join('\n').contains(QStringLiteral("His")));
    EXPECT_TRUE(shownHeaderLines().first().endsWith(QStringLiteral(" (you)")));
}

TEST_F(PersonViewTest, WithoutMeetingsTheSentenceSaysWhy) {
    // Carol has a title, a department and, below, a linked account, so that every line of the
    // header has something to show even without a note.
    sources->colleagues = {peopleuitest::colleague(QStringLiteral("d1"), QStringLiteral("Carol Diaz"),
                                                   QStringLiteral("carol@example.com"), QStringLiteral("Designer"),
                                                   QStringLiteral("Product"))};
    sources->links.insert(QStringLiteral("carol@example.com"),
                          people::QuillmereAccount{QStringLiteral("u-c"), QStringLiteral("carol"), {}, {}});
    startWith({}, /*signedIn=*/true);

    show(QStringLiteral("email:carol@example.com"));
    // The section title stays, with a count of 0, and the sentence takes the place of the
    // meetings. Nothing follows it, as there are no quotes or mentions.
    EXPECT_EQ(rows(), QStringList({QStringLiteral("# Meetings (0)"),
                                   QStringLiteral("() In your company directory. You haven't recorded a meeting with "
                                                  "them yet.")}));
    // The order is name, title with department, account, address. Compare Ann's header above,
    // where the lines without data were hidden.
    EXPECT_EQ(shownHeaderLines(),
              QStringList({QStringLiteral("Carol Diaz"), QStringLiteral("Designer, Product"),
                           QStringLiteral("On Quillmere · @carol"), QStringLiteral("carol@example.com")}));

    // The user, in no note: not a colleague, just no meetings.
    for (const people::Person& p : state->people().people())
        if (p.isSelf) show(p.id);
    // The sentence depends on whether the person is the user, since both have no meetings. If
    // nobody were flagged as the user, the page would still be Carol's and this would fail.
    EXPECT_EQ(rows(), QStringList({QStringLiteral("# Meetings (0)"), QStringLiteral("() No meetings yet.")}));
}

TEST_F(PersonViewTest, ALiveNoteComesFirstWhileRecordingAndItsLinesFollow) {
    startWith({meeting(QStringLiteral("Standup"), 1, {QStringLiteral("Ann Lee")})});
    // The page is open before the recording begins, so what follows tests that it updates and not
    // how it is first built.
    show(QStringLiteral("name:ann lee"));
    sessions::Session live = meeting(QStringLiteral("Live call"), 0, {QStringLiteral("Ann Lee")});
    // Without an end time the note counts as still running. At 0 hours back it is also newer than
    // Standup.
    live.endedAt.reset();
    // The running note is handed to the live part of the state and not to the library, so the page
    // has to combine the two to reach 2 meetings.
    state->live().setActiveSession(std::make_shared<const sessions::Session>(live));
    // She has said nothing yet, so the row carries no mark. The test stops here if it never
    // appears, as the later steps build on it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows().contains(QStringLiteral("meeting Live call")); }, 5000));
    EXPECT_EQ(rows().mid(0, 3), QStringList({QStringLiteral("# Meetings (2)"), QStringLiteral("meeting Live call"),
                                             QStringLiteral("meeting Standup")}));

    // Changes the running note in place. The line starts at 2 seconds, hence 0:02 in the quote's
    // caption.
    state->live().updateActiveSession(
        [](sessions::Session& s) { s.segments.push_back(saidBy(QStringLiteral("Ann Lee"), QStringLiteral("Hi"), 2)); });
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return rows().contains(QStringLiteral("“Hi” | Live call · 0:02")); }, 5000))
        << rows().join('\n').toStdString();
    // Her first line marks the live meeting as one she spoke in, without waiting for anything else to change.
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return rows().contains(QStringLiteral("meeting Live call [spoke]")); }, 5000))
        << rows().join('\n').toStdString();
}

// A transcript label with an invitee's name is that invitee: one person, known by address.
TEST_F(PersonViewTest, ALabelledSpeakerWhoIsAnInviteeIsOnePerson) {
    sessions::Session call = meeting(QStringLiteral("Call"), 1);
    // The invitee has both a name and an address, while the line below carries the name alone.
    // Matching the two names is what links the line to the address.
    call.participants = {sessions::Participant{}};
    call.participants[0].name = QStringLiteral("Ann Lee");
    call.participants[0].email = QStringLiteral("ann@example.com");
    call.segments.push_back(saidBy(QStringLiteral("Ann Lee"), QStringLiteral("Hello"), 3));
    startWith({call});
    QStringList ids;
    for (const people::Person& p : state->people().people()) ids << p.id;
    // One id, made from the address. A second entry "name:ann lee" would mean that the speaker
    // label had been taken for another person.
    EXPECT_EQ(ids, QStringList({QStringLiteral("email:ann@example.com")}));
    show(QStringLiteral("email:ann@example.com"));
    // The page opened by address shows the mark and the quote, so the labelled line was credited
    // to the invitee and not just hidden from the list.
    EXPECT_EQ(rows(),
              QStringList({QStringLiteral("# Meetings (1)"), QStringLiteral("meeting Call [spoke]"),
                           QStringLiteral("# What they said recently"), QStringLiteral("“Hello” | Call · 0:03")}));
}

}  // namespace
