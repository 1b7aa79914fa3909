// The strip of the day's next meetings above the notes: its rows, pages,
// card times, and one click starting notes for a meeting.
#include "AboveNotesTestBed.h"
#include "core/CalendarDays.h"
#include "support/PrintQString.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/main/ComingUpPane.h"
#include "ui/sessiondetail/SessionDetailView.h"

#include <gtest/gtest.h>

namespace {

using ui::main::ComingUpCard;
using ui::main::ComingUpPane;

// Asks the window for the strip on each use and stores no pointer, because one test rebuilds the
// window and a search makes comingUpPane() null.
struct ComingUp : ::testing::Test, uitest::AboveNotesTestBed {
    ComingUpPane* pane() const { return window->comingUpPane(); }
    // Lists only the cards of the page on show, in their order on the strip. It uses pane()
    // without a null check, so the strip has to be up when it is called.
    QStringList cardTitles() const {
        QStringList out;
        for (ComingUpCard* c : pane()->cards()) out << c->calendarEvent().title;
        return out;
    }
};

TEST_F(ComingUp, TheStripShowsThreeCardsAPageWithArrowsOnlyForMorePages) {
    // One expected first page: `fillers` counts the thirds of the row without a meeting. One
    // meeting leaves 3 - 1 = 2 fillers; five meetings fill all three places with 1 to 3 and bring
    // out the arrows.
    struct Case {
        int meetings;
        QStringList titles;
        int fillers;
        bool arrows;
    };
    const Case cases[] = {
        {1, {"Meeting 1"}, 2, false},
        {3, {"Meeting 1", "Meeting 2", "Meeting 3"}, 0, false},
        {5, {"Meeting 1", "Meeting 2", "Meeting 3"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meetings);
        // Each count starts from nothing: window, state and calendar are dropped in this order
        // before open(), so no page or event from the previous count carries over.
        window.reset();
        state.reset();
        calendar.reset();
        open();
        EXPECT_EQ(aboveNotes(), QStringList{}) << "no meeting, no row";
        loadEvents(meetings(c.meetings));
        ASSERT_EQ(aboveNotes(), QStringList{"comingUp"});
        ASSERT_TRUE(pane());
        EXPECT_EQ(cardTitles(), c.titles);
        EXPECT_EQ(pane()->fillers().size(), c.fillers);
        // isVisibleTo() asks whether the arrow would show if the pane did, so the answer doesn't
        // depend on the window being on screen.
        EXPECT_EQ(pane()->earlier()->isVisibleTo(pane()), c.arrows);
        EXPECT_EQ(pane()->later()->isVisibleTo(pane()), c.arrows);
        // Every card keeps a third of the row, fillers included.
        QCoreApplication::processEvents();
        // Widths are compared only after the pending layout has run. One pixel of slack covers a
        // row that doesn't divide by three: 100 pixels split as 33, 33 and 34.
        for (ComingUpCard* card : pane()->cards()) EXPECT_NEAR(card->width(), pane()->cards().first()->width(), 1);
        for (QWidget* filler : pane()->fillers()) {
            EXPECT_NEAR(filler->width(), pane()->cards().first()->width(), 1);
            EXPECT_GE(filler->height(), 1);
        }
    }

    // Page 0 of five: back is disabled and drawn in the border colour; forward goes to page 1 and no further.
    EXPECT_FALSE(pane()->earlier()->isEnabled());
    EXPECT_TRUE(pane()->later()->isEnabled());
    EXPECT_EQ(pane()->earlier()->accessibleName(), QStringLiteral("Earlier meetings"));
    EXPECT_EQ(pane()->later()->accessibleName(), QStringLiteral("Later meetings"));
    const QImage back = pane()->earlier()->grab().toImage();
    // One pixel of exactly the border colour is enough. The scan sits in a lambda so that a match
    // leaves both loops at once.
    EXPECT_TRUE([&] {
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x)
                if (back.pixelColor(x, y) == ui::common::color(core::theme::palette::border)) return true;
        return false;
    }());
    QTest::mouseClick(pane()->later(), Qt::LeftButton);
    EXPECT_EQ(window->comingUpPage(), 1);
    // Page 1 holds the other 5 - 3 = 2 meetings, so one filler completes the row.
    EXPECT_EQ(cardTitles(), (QStringList{"Meeting 4", "Meeting 5"}));
    EXPECT_EQ(pane()->fillers().size(), 1);
    EXPECT_FALSE(pane()->later()->isEnabled());
    // A disabled button ignores the click, so the page stays at 1.
    QTest::mouseClick(pane()->later(), Qt::LeftButton);
    EXPECT_EQ(window->comingUpPage(), 1);

    // The list shrinks to three: the strip shows page 0.
    loadEvents(meetings(3));
    // Three meetings make a single page, so page 1 is gone and the arrows hide with it.
    EXPECT_EQ(window->comingUpPage(), 0);
    EXPECT_EQ(cardTitles(), (QStringList{"Meeting 1", "Meeting 2", "Meeting 3"}));
    EXPECT_FALSE(pane()->earlier()->isVisibleTo(pane()));
}

TEST_F(ComingUp, CardTimesCountDownThenGiveTheTimeAndTheDay) {
    open();
    const std::unique_ptr<icu::Calendar> userCalendar = core::userCalendar();
    const icu::Locale locale = icu::Locale::getDefault();
    // Noon keeps the day cases apart: an hour later is still today, and 86400 seconds later is
    // tomorrow.
    const core::Date now = uitest::localNoon();
    // The default length of 1800 seconds keeps the meeting that began 600 seconds ago running for
    // another 1200, which is why it reads "Now".
    const auto at = [&](double startIn, double length = 1800) {
        meetings::CalendarEvent e;
        e.title = QStringLiteral("Sync");
        e.start = now.addingSeconds(startIn);
        e.end = e.start.addingSeconds(length);
        return ComingUpPane::cardTime(e, now, *userCalendar, locale);
    };
    // Expected clock times come from the list's own formatter, so the test holds under any
    // locale's time format.
    const QString oneOClock = ui::main::NotesListModel::timeText(now.addingSeconds(3600 + 90));
    const QString tomorrowNoon = ui::main::NotesListModel::timeText(now.addingSeconds(86400));
    struct Case {
        double startIn;
        QString text;
    };
    // Minutes round down, but never below one: 59 seconds still reads "in a minute" and 150
    // seconds reads "in 2 min". The countdown includes 1830 seconds, which is 30 minutes; at 1890
    // seconds, 31 whole minutes, the card gives the clock time.
    const Case cases[] = {
        {-600, "Now"},
        {0, "Now"},
        {59, "in a minute"},
        {90, "in a minute"},
        {150, "in 2 min"},
        {30 * 60 + 30, "in 30 min"},
        {31 * 60 + 30, ui::main::NotesListModel::timeText(now.addingSeconds(31 * 60 + 30))},
        {3600 + 90, oneOClock},
        {86400, QStringLiteral("Tomorrow ") + tomorrowNoon},
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.startIn), c.text) << c.startIn;

    // A card works its time out from the clock each time it is painted.
    loadEvents({meeting("soon", "Soon", 10, 40)});
    // value(0) gives null for an empty list, which the assert below turns into a plain failure.
    ComingUpCard* card = window->comingUpPane()->cards().value(0);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->timeText(), QStringLiteral("in 10 min"));
    // Only the clock moves, with no reload and the same card: 10 - 9 leaves one minute.
    clock.setNow(uitest::localNoon().addingSeconds(9 * 60));
    EXPECT_EQ(card->timeText(), QStringLiteral("in a minute"));
}

TEST_F(ComingUp, OneClickStartsOneNoteForTheMeetingAndRecordingDisablesTheCards) {
    open({uitest::noteAt(QStringLiteral("Earlier"), 2)});
    loadEvents({meeting("design", "Design review with a title long enough to be cut short on its card", 10, 40),
                meeting("retro", "Retro", 90, 120)});
    ComingUpCard* card = pane()->cards().value(0);
    ASSERT_TRUE(card);
    // The tooltip and the accessible name carry the whole title.
    EXPECT_EQ(card->accessibleName(),
              QStringLiteral("Take notes: Design review with a title long enough to be cut short on its card"));

    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(state->live().activeSession());
    const sessions::Session& live = *state->live().activeSession();
    EXPECT_EQ(live.title, QStringLiteral("Design review with a title long enough to be cut short on its card"));
    // A note started from a card carries no app.
    EXPECT_FALSE(live.appBundleID.has_value());
    EXPECT_EQ(app::describe(window->route()), app::describe(app::Route::note(live.id)));
    // Kept so that the last check can tell whether the second click started another note.
    const QString first = live.id;

    // While recording every card is disabled, and a click does nothing.
    ASSERT_TRUE(pane());
    for (ComingUpCard* c : pane()->cards()) EXPECT_FALSE(c->isEnabled());
    // The second card belongs to a different meeting, so a click that got through would show up as
    // a changed session id.
    QTest::mouseClick(pane()->cards().value(1), Qt::LeftButton);
    EXPECT_EQ(state->live().activeSession()->id, first);
}

TEST_F(ComingUp, ASearchHidesTheStripAndClearingItBringsItBackClamped) {
    open({uitest::noteAt(QStringLiteral("Budget"), 2)});
    loadEvents(meetings(5));
    QTest::mouseClick(pane()->later(), Qt::LeftButton);
    ASSERT_EQ(window->comingUpPage(), 1);
    search(QStringLiteral("budget"));
    EXPECT_EQ(aboveNotes(), QStringList{});
    EXPECT_FALSE(pane());
    // The list shrinks while there is no strip. Page 1 was on show before the search, but two
    // meetings have only page 0, so the page must be brought back into range when the strip
    // returns.
    loadEvents(meetings(2));
    search(QString());
    EXPECT_EQ(aboveNotes(), QStringList{"comingUp"});
    EXPECT_EQ(window->comingUpPage(), 0);
    EXPECT_EQ(cardTitles(), (QStringList{"Meeting 1", "Meeting 2"}));
}

}  // namespace
