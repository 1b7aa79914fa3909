/*
 * Drives a CalendarManager from attaching a Google source to the lists, errors and settings it
 * ends up with, using a fake Google Calendar, a virtual clock and in-memory settings. The usual
 * path is to prepare the fake's answers, attach a source, wait for the asynchronous fetch to
 * finish, then look at the manager. A successful refresh is noticed through the onRefresh counter,
 * a failed one through the error or a log line, because failures leave that counter alone. The
 * manager, the source's cache and the calendar selection share one settings object, so several
 * tests check or change stored keys directly. The last test exercises the calendar selection by
 * itself.
 */
#include "CalendarTestSupport.h"
#include "account/GoogleCalendarTokenStore.h"
#include "core/Clock.h"
#include "core/Http.h"
#include "core/Settings.h"
#include "fakes/FakeGoogleCalendar.h"
#include "meetings/CalendarManager.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include "core/SettingKeys.h"

#include <gtest/gtest.h>

using calendartest::at;
using fakes::FakeGoogleCalendar;
using fakes::FakeResponse;
using meetings::CalendarCache;
using meetings::CalendarChoice;
using meetings::CalendarEvent;
using meetings::CalendarManager;
using meetings::GoogleCalendarSource;

namespace {

// The starting time of the virtual clock. A fetch asks for events from one hour before its refresh
// time, so a refresh at this moment sends timeMin 2025-03-12T08:00:00Z.
const core::Date kNow = at(u"2025-03-12T09:00:00Z");  // 10:00 in Berlin
const QString kArea = QStringLiteral("Calendar");

// Keeps the order of the events, so comparing the result checks the sorting of a list as well as
// its content.
QStringList idsOf(const std::vector<CalendarEvent>& events) {
    QStringList ids;
    for (const auto& e : events) ids.append(e.id);
    return ids;
}

// An item from its id, its times (RFC 3339) and whether it has a join link.
QByteArray item(const QByteArray& id, const QByteArray& start, const QByteArray& end, bool meeting = true) {
    return FakeGoogleCalendar::event(id, start, end,
                                     meeting ? R"("hangoutLink":"https://meet.google.com/)" + id + "\"" : QByteArray());
}

// The order of the members matters: they are built from top to bottom, and http needs the clock,
// tokens needs the keychain, and the manager needs settings, clock and zone. Destruction runs the
// other way, so the manager goes before the objects it was given.
class CalendarManagerTest : public ::testing::Test {
protected:
    FakeGoogleCalendar google;
    core::VirtualClock clock{kNow};
    core::HttpClient http{clock};
    core::InMemorySettings defaults;
    meetings::DayZone zone = calendartest::berlin();
    std::shared_ptr<account::InMemoryTokenStore> keychain =
        std::make_shared<account::InMemoryTokenStore>(QStringLiteral("refresh-1"));
    std::shared_ptr<account::GoogleCalendarTokenStore> tokens =
        std::make_shared<account::GoogleCalendarTokenStore>(keychain);
    CalendarManager manager{defaults, clock, zone};
    // Counts the onRefresh calls of the fixture's manager. It goes up when a refresh succeeds or
    // ends without a fetch, and stays put when a fetch fails or is overtaken, so waiting on it
    // means waiting for an applied result.
    int refreshes = 0;

    void SetUp() override {
        manager.onRefresh = [this] { ++refreshes; };
        // A token that lasts: the tests look at the events requests only.
        tokens->access = QStringLiteral("access-0");
        // One day is longer than the furthest refresh time used here, which is 13 hours on, so the
        // token does not run out within a test.
        tokens->accessExpiry = kNow.addingSeconds(86400);
    }
    // Each call makes a new source and a new cache, but over the same settings and tokens. A
    // cached answer or a cleared refresh token is therefore seen by later sources too.
    std::shared_ptr<GoogleCalendarSource> source() {
        auto cache = std::make_shared<CalendarCache>(defaults, zone);
        return std::make_shared<GoogleCalendarSource>(QStringLiteral("client"), tokens, cache, http,
                                                      google.endpoints());
    }
    // Accepts n or more requests, so it only says that they have arrived; a test that cares about
    // the exact number compares the size itself.
    bool waitForEventRequests(int n) {
        return testsupport::waitUntil([&] { return google.eventRequests().size() >= n; });
    }
};

// Five items arrive out of order. The one ending at 10:00 Berlin time is dropped because that is
// exactly now, which leaves four events sorted by start, with tomorrow's included. The item
// without a join link stays among the events but not among the meetings, hence three meetings. The
// fetched count is taken before the filtering and remains 5.
TEST_F(CalendarManagerTest, AttachRefreshesAtOnceAndEveryMinute) {
    google.answerEvents(FakeGoogleCalendar::eventsAnswer({
        item("later", "2025-03-12T15:00:00+01:00", "2025-03-12T16:00:00+01:00"),
        item("ended", "2025-03-12T08:00:00+01:00", "2025-03-12T10:00:00+01:00"),  // ends exactly now
        item("running", "2025-03-12T09:30:00+01:00", "2025-03-12T10:30:00+01:00"),
        item("nolink", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00", false),
        item("tomorrow", "2025-03-13T09:00:00+01:00", "2025-03-13T10:00:00+01:00"),
    }));
    // The spy and the log have to exist before the source is attached, since attaching already
    // starts the first fetch.
    QSignalSpy eventsChanged(&manager, &CalendarManager::todaysEventsChanged);
    testsupport::LogLines log;
    manager.attachGoogleSource(source());
    EXPECT_TRUE(manager.isGoogleConnected());
    EXPECT_TRUE(manager.isRefreshTimerRunning());
    EXPECT_EQ(manager.availableCalendars(), std::vector<CalendarChoice>{CalendarChoice::googlePrimary()});
    // Attaching sets the connection, the timer and the calendar choices at once, but the lists are
    // filled only when the answer has come back, so they are checked after this wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 1; }));

    EXPECT_EQ(idsOf(manager.todaysEvents()), QStringList({"running", "nolink", "later", "tomorrow"}));
    EXPECT_EQ(idsOf(manager.todaysMeetings()), QStringList({"running", "later", "tomorrow"}));
    EXPECT_EQ(manager.googleFetchedCount(), 5);
    EXPECT_EQ(manager.googleFetchedCountValue(), QVariant(qint64(5)));
    EXPECT_FALSE(manager.googleError());
    EXPECT_EQ(eventsChanged.count(), 1);

    // Moving the virtual clock by one interval fires the refresh timer once, without a real minute
    // passing.
    clock.advance(CalendarManager::kRefreshIntervalMs);
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 2; }));
    const auto requests = google.eventRequests();
    ASSERT_EQ(requests.size(), 2);
    // The second refresh runs at 09:01:00Z, and one hour less gives 08:01:00Z. This shows that the
    // window follows the clock instead of staying where the first fetch put it.
    EXPECT_EQ(requests[1].query.queryItemValue(QStringLiteral("timeMin")), QStringLiteral("2025-03-12T08:01:00Z"));
    // The log has been collecting since before the first refresh, yet the line appears once: the
    // second refresh brought the same counts and did not repeat it.
    EXPECT_EQ(log.count(kArea, QStringLiteral("Google returned 5 event(s); 3 shown after filtering (join link "
                                              "required, declined/ended dropped)")),
              1);
    EXPECT_EQ(manager.refreshGeneration(), 2u);

    // Detaching stops the minute timer and empties the lists.
    manager.attachGoogleSource(nullptr);
    // Lists, calendar choices and connection are reset on detaching, while the count of the last
    // fetch is kept.
    EXPECT_FALSE(manager.isRefreshTimerRunning());
    EXPECT_FALSE(manager.isGoogleConnected());
    EXPECT_TRUE(manager.todaysEvents().empty());
    EXPECT_TRUE(manager.todaysMeetings().empty());
    EXPECT_TRUE(manager.availableCalendars().empty());
    EXPECT_EQ(manager.googleFetchedCount(), 5);
    // A running timer would fire during these three intervals. Handling the pending events gives a
    // late request the chance to show up before the number is compared.
    clock.advance(3 * CalendarManager::kRefreshIntervalMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(google.eventRequests().size(), 2);
}

// Two fetches overlap and the answer to the earlier one arrives last. The manager must keep what
// the newer refresh brought, whether the late answer is a success or a failure.
TEST_F(CalendarManagerTest, AnOvertakenRefreshChangesNothing) {
    // The timeMin of the first refresh, 08:00:00Z, is how the route below recognises its request
    // and delays that answer.
    const QString firstWindow = kNow.addingSeconds(-3600).iso8601();
    google.http().route("GET", FakeGoogleCalendar::eventsPath(), [&](const fakes::RecordedRequest& r) {
        if (r.query.queryItemValue(QStringLiteral("timeMin")) == firstWindow)
            return FakeGoogleCalendar::eventsAnswer(
                       {item("old1", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00"),
                        item("old2", "2025-03-12T13:00:00+01:00", "2025-03-12T14:00:00+01:00")})
                .withDelay(1000);
        return FakeGoogleCalendar::eventsAnswer(
            {item("new", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00")});
    });
    manager.attachGoogleSource(source());
    // One second on is enough to give this request another timeMin, 08:00:01Z, so it gets the
    // quick answer while the first is still held back.
    manager.refresh(kNow.addingSeconds(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 1; }));
    EXPECT_EQ(idsOf(manager.todaysEvents()), QStringList{"new"});

    // Only the late answer has two items, so this line proves that it was received and converted.
    // Without waiting for it the checks below would pass simply because nothing had arrived yet.
    testsupport::LogLines log;
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count(kArea, "Google: 2 raw item(s), 2 usable") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(idsOf(manager.todaysEvents()), QStringList{"new"});
    EXPECT_EQ(manager.googleFetchedCount(), 1);
    EXPECT_EQ(refreshes, 1);

    // An overtaken failure is only logged. (Its time is 13 hours on, so the
    // cache the newer fetch writes cannot stand in for it.)
    const core::Date later = kNow.addingSeconds(13 * 3600);
    google.http().route("GET", FakeGoogleCalendar::eventsPath(), [&](const fakes::RecordedRequest& r) {
        if (r.query.queryItemValue(QStringLiteral("timeMin")) == later.addingSeconds(-3600).iso8601())
            return FakeResponse::text(500, "late").withDelay(1000);
        return FakeGoogleCalendar::eventsAnswer({});
    });
    manager.refresh(later);
    // This refresh has the earlier time but is the later call, and it wins: the order of the calls
    // decides which fetch is current, not the time handed in. Its empty answer is what clears the
    // list.
    manager.refresh(kNow.addingSeconds(11));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.count(kArea, "Google fetch failed (http(500)) — keeping the current list") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager.googleError());
    EXPECT_TRUE(manager.todaysEvents().empty());
}

// One success is followed by an HTTP error, a lost connection and another success. Each failure
// keeps the events and the fetched count and sets a sentence for the user; the next success clears
// the sentence and replaces the list, even with an empty one.
TEST_F(CalendarManagerTest, AFailureKeepsTheListsAndShowsItsSentence) {
    // Qt sends a GET again once when the connection closes before an answer,
    // so the cut answer repeats.
    google.answerEventsInTurn({
        FakeGoogleCalendar::eventsAnswer({item("a", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00")}),
        FakeResponse::text(500, "<html/>", "text/html"),
        FakeResponse::cut(),
    });
    manager.attachGoogleSource(source());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 1; }));
    // The failures fall back to the cache of the last success; without it the lists stay.
    defaults.reset(core::setting::googleCalendarCache);

    testsupport::LogLines log;
    manager.refresh(clock.now());
    // A failed fetch does not call onRefresh, so the error itself is the thing to wait for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.googleError().has_value(); }));
    EXPECT_EQ(manager.googleError(), QStringLiteral("Google Calendar request failed (HTTP 500)."));
    EXPECT_EQ(idsOf(manager.todaysEvents()), QStringList{"a"});
    EXPECT_EQ(manager.googleFetchedCount(), 1);
    EXPECT_TRUE(manager.isGoogleConnected());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(log.count(kArea, "Google fetch failed (http(500)) — keeping the current list"), 1);

    manager.refresh(clock.now());
    // The error of the previous failure is still set, so waiting for an error would return at
    // once. The log line is what tells this failure from the last one.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.count(kArea, "Google fetch failed (connection lost) — keeping the current list") == 1; }));
    EXPECT_EQ(manager.googleError(), QStringLiteral("Couldn't load Google Calendar."));
    EXPECT_EQ(idsOf(manager.todaysEvents()), QStringList{"a"});

    google.answerEvents(FakeGoogleCalendar::eventsAnswer({}));
    manager.refresh(clock.now());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 2; }));
    EXPECT_FALSE(manager.googleError());
    EXPECT_TRUE(manager.todaysEvents().empty());
}

// The source starts without an access token and its events requests are answered with 401. The
// manager then reports a revoked grant and the refresh token disappears from the keychain. The
// source object itself stays attached, so google() is still set while isGoogleConnected() is
// false.
TEST_F(CalendarManagerTest, ARevokedGrantDisconnects) {
    google.answerEvents(FakeGoogleCalendar::apiError(401, "authError"));
    tokens->access.reset();
    manager.attachGoogleSource(source());
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.googleError().has_value(); }));
    EXPECT_EQ(manager.googleError(), QStringLiteral("Google Calendar access was revoked - reconnect to see meetings."));
    EXPECT_FALSE(manager.isGoogleConnected());
    EXPECT_TRUE(manager.google());
    EXPECT_FALSE(keychain->read());
}

// A manager that goes away while its answer is being converted on a worker is
// not touched when the conversion ends; the source still finishes its fetch.
TEST_F(CalendarManagerTest, AManagerGoneDuringTheConversionIsLeftAlone) {
    google.answerEvents(
        FakeGoogleCalendar::eventsAnswer({item("a", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00")}));
    // A separate manager on the heap can be destroyed in the middle of the test, while the
    // settings, tokens and HTTP client of the fixture live on for the source.
    auto shortLived = std::make_unique<CalendarManager>(defaults, clock, zone);
    int shortLivedRefreshes = 0;
    shortLived->onRefresh = [&] { ++shortLivedRefreshes; };
    // Keeps the workers busy until release(), which holds the conversion back long enough to
    // remove the manager first.
    calendartest::HeldThreadPool held;
    shortLived->attachGoogleSource(source());
    ASSERT_TRUE(waitForEventRequests(1));
    // The condition is never true, so this is a plain wait that keeps events running; its result
    // is of no interest.
    testsupport::waitUntil([] { return false; }, 200);  // the answer arrives and waits for a worker
    shortLived.reset();

    held.release();
    // The cache is written by the source, so its appearance shows that the fetch ran to its end
    // after the manager was gone. The events handled next would deliver any result still queued
    // for it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return defaults.isStored(core::setting::googleCalendarCache); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shortLivedRefreshes, 0);
}

// Excluding the only calendar takes effect at the next refresh. That refresh empties the lists and
// sends no request, so the source stays connected without an error.
TEST_F(CalendarManagerTest, ThePrimaryCalendarSwitchedOff) {
    google.answerEvents(
        FakeGoogleCalendar::eventsAnswer({item("a", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00")}));
    manager.attachGoogleSource(source());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 1; }));

    manager.selection().setEnabled(false, QStringLiteral("google:primary"));
    manager.refresh(clock.now());
    // No wait is needed here: with nothing to fetch, the refresh is finished when the call
    // returns.
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(manager.todaysEvents().empty());
    EXPECT_TRUE(manager.todaysMeetings().empty());
    EXPECT_FALSE(manager.googleError());
    // The count is absent rather than 0, which keeps "nothing was fetched" apart from "Google
    // returned no events".
    EXPECT_FALSE(manager.googleFetchedCount());
    EXPECT_TRUE(manager.isGoogleConnected());
    EXPECT_EQ(google.eventRequests().size(), 1);
    EXPECT_EQ(defaults.value(QStringLiteral("excludedCalendarIDs")).toStringList(), QStringList{"google:primary"});
}

TEST_F(CalendarManagerTest, ASourceWithoutARefreshTokenIsNotConnected) {
    google.answerEvents(
        FakeGoogleCalendar::eventsAnswer({item("a", "2025-03-12T11:00:00+01:00", "2025-03-12T12:00:00+01:00")}));
    manager.attachGoogleSource(source());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 1; }));
    // The token is removed after a successful fetch, so there are lists to empty when the same
    // source is attached again. Attaching looks at the refresh token anew; having a source is not
    // enough to count as connected.
    keychain->clear();
    manager.attachGoogleSource(manager.google());
    EXPECT_TRUE(manager.google());
    EXPECT_FALSE(manager.isGoogleConnected());
    EXPECT_FALSE(manager.isRefreshTimerRunning());
    EXPECT_TRUE(manager.todaysEvents().empty());
    EXPECT_TRUE(manager.availableCalendars().empty());
    manager.refresh(clock.now());
    // Attaching again and this refresh add one onRefresh call between them, and neither sends a
    // request.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(google.eventRequests().size(), 1);
}

// The coming-up list stops at five: six meetings from 11:00 to 16:00 give m11 to m15, and exactly
// five give five. The third answer is for the next meeting, where one in progress comes before one
// still to start and tomorrow's does not count.
TEST_F(CalendarManagerTest, ComingUpAndTheNextMeeting) {
    QList<QByteArray> six;
    for (int h = 11; h <= 16; ++h)
        six.append(item("m" + QByteArray::number(h), "2025-03-12T" + QByteArray::number(h) + ":00:00+01:00",
                        "2025-03-12T" + QByteArray::number(h) + ":30:00+01:00"));
    // The answers are used up one per request, so each refresh has to be awaited before the next
    // is started.
    google.answerEventsInTurn({FakeGoogleCalendar::eventsAnswer(six), FakeGoogleCalendar::eventsAnswer(six.mid(0, 5)),
                               FakeGoogleCalendar::eventsAnswer({
                                   item("soon", "2025-03-12T10:30:00+01:00", "2025-03-12T11:00:00+01:00"),
                                   item("now", "2025-03-12T10:00:00+01:00", "2025-03-12T10:45:00+01:00"),
                                   item("tomorrow", "2025-03-13T09:00:00+01:00", "2025-03-13T10:00:00+01:00"),
                               })});
    manager.attachGoogleSource(source());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 1; }));
    EXPECT_EQ(idsOf(manager.comingUp()), QStringList({"m11", "m12", "m13", "m14", "m15"}));
    manager.refresh(clock.now());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 2; }));
    EXPECT_EQ(manager.comingUp().size(), 5u);

    manager.refresh(clock.now());
    ASSERT_TRUE(testsupport::waitUntil([&] { return refreshes == 3; }));
    // Listed by start: "now" (10:00) before "soon" (10:30).
    const auto next = [&](const char16_t* t) {
        // The time to judge by is passed in, so the list fetched once at 10:00 can be asked about
        // several moments without moving the clock.
        auto e = manager.nextMeetingToday(at(t));
        return e ? e->id : QStringLiteral("<none>");
    };
    EXPECT_EQ(next(u"2025-03-12T09:50:00+01:00"), QStringLiteral("now"));
    EXPECT_EQ(next(u"2025-03-12T10:00:00+01:00"), QStringLiteral("now"));     // starting exactly then: in progress
    EXPECT_EQ(next(u"2025-03-12T10:40:00+01:00"), QStringLiteral("now"));     // in progress beats the upcoming
    EXPECT_EQ(next(u"2025-03-12T10:45:00+01:00"), QStringLiteral("soon"));    // ending exactly then: over
    EXPECT_EQ(next(u"2025-03-12T11:00:00+01:00"), QStringLiteral("<none>"));  // only tomorrow's is left
}

// The earlier setting is removed whatever its value. It turns into a nudge only if it was on and
// no Google Calendar is connected, and the nudge is stored so that it outlives the manager.
TEST_F(CalendarManagerTest, MigrationOfTheEarlierCalendarSetting) {
    const QString legacy = QStringLiteral("calendarIntegrationEnabled");
    const QString nudge = QStringLiteral("calendarCloudNudgePending");
    testsupport::LogLines log;

    manager.migrateLegacyMacCalendarSetting();  // key absent
    EXPECT_FALSE(manager.showsCloudCalendarNudge());
    EXPECT_FALSE(defaults.contains(nudge));

    defaults.setValue(legacy, false);
    manager.migrateLegacyMacCalendarSetting();
    EXPECT_FALSE(defaults.contains(legacy));
    EXPECT_FALSE(manager.showsCloudCalendarNudge());

    defaults.setValue(legacy, true);
    manager.migrateLegacyMacCalendarSetting();
    EXPECT_FALSE(defaults.contains(legacy));
    EXPECT_TRUE(manager.showsCloudCalendarNudge());
    EXPECT_TRUE(defaults.get(core::setting::calendarCloudNudgePending));
    // The log covers all three migrations above, so this also shows that the absent and the
    // switched-off setting log nothing.
    EXPECT_EQ(log.messages(kArea),
              QStringList{"Earlier calendar setting was on with no Google Calendar; nudging to connect"});

    // A new manager starts with the stored nudge; connecting clears it.
    CalendarManager restarted(defaults, clock, zone);
    EXPECT_TRUE(restarted.showsCloudCalendarNudge());
    restarted.attachGoogleSource(source());
    EXPECT_FALSE(restarted.showsCloudCalendarNudge());
    EXPECT_FALSE(defaults.contains(nudge));
    // The fetch the connection started ends here: the client goes with the test.
    ASSERT_TRUE(testsupport::waitUntil([&] { return restarted.googleFetchedCount().has_value(); }));

    // The value is text this time, and the key is removed all the same. Being connected is what
    // prevents the nudge.
    defaults.setValue(legacy, QStringLiteral("true"));
    restarted.migrateLegacyMacCalendarSetting();  // while connected
    EXPECT_FALSE(defaults.contains(legacy));
    EXPECT_FALSE(restarted.showsCloudCalendarNudge());

    restarted.attachGoogleSource(nullptr);
    // Written directly into the settings because a manager reads the nudge when it is constructed;
    // the third one has to be made after this line.
    defaults.setValue(nudge, true);
    CalendarManager third(defaults, clock, zone);
    third.dismissCloudCalendarNudge();
    EXPECT_FALSE(third.showsCloudCalendarNudge());
    // Dismissing removes the key instead of storing false, just as connecting does.
    EXPECT_FALSE(defaults.contains(nudge));
}

TEST(CalendarSelection, ExclusionsAreReadOnceAndWrittenWhole) {
    core::InMemorySettings defaults;
    defaults.setValue(QStringLiteral("excludedCalendarIDs"), QStringList{"x"});
    meetings::CalendarSelection selection(defaults);
    EXPECT_EQ(selection.excluded(), QSet<QString>{"x"});
    // A change made behind the selection's back: it keeps the set it read when it was constructed.
    defaults.setValue(QStringLiteral("excludedCalendarIDs"), QStringList{"y"});
    EXPECT_EQ(selection.excluded(), QSet<QString>{"x"});

    // Enabling a calendar that was not excluded leaves the set as it was, but still writes it, so
    // the "y" stored above is replaced by "x".
    selection.setEnabled(true, QStringLiteral("never-excluded"));
    EXPECT_EQ(defaults.value(QStringLiteral("excludedCalendarIDs")).toStringList(), QStringList{"x"});
    selection.setEnabled(false, QStringLiteral("google:primary"));
    // The result is picked from the calendars handed in, so an empty list gives an empty result.
    // Of the two offered next, google:primary was just excluded and only "other" remains.
    EXPECT_TRUE(selection.enabledIDs({}).isEmpty());
    EXPECT_EQ(selection.enabledIDs({CalendarChoice::googlePrimary(), {"other", "Other", "Google"}}),
              QStringList{"other"});

    core::InMemorySettings broken;
    // A stored value of the wrong type counts as no exclusions.
    broken.setValue(QStringLiteral("excludedCalendarIDs"), 42);
    EXPECT_TRUE(meetings::CalendarSelection(broken).excluded().isEmpty());
}

}  // namespace
