// Detection prompts: what a detection, an idle report or the calendar check
// does to the one pending prompt, the answers to it, and the switches.
#include "account/GoogleCalendarTokenStore.h"
#include "app/AppState.h"
#include "app/notifications/NotificationRouter.h"
#include "core/Http.h"
#include "core/SettingKeys.h"
#include "fakes/FakeGoogleCalendar.h"
#include "fakes/FakeNotificationServer.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"
#include "meetings/MeetingAppCatalog.h"
#include "meetings/MeetingDetector.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using app::AppState;
using fakes::FakeGoogleCalendar;
using meetings::DetectedMeeting;
using sessions::Session;

namespace {

// Raises detections, idle reports, calendar checks and notification answers against a real state
// object, and checks the pending prompt, the router's copy of it, the log lines and any recording
// that follows. Time comes from the test's clock, which starts at this moment, and calendar items
// are placed relative to it. make() builds a new state object on the same settings, clock and
// calendar, so tests save answers and load meetings before calling it. DesktopAnswerTest sends the
// answers through a fake notification server instead of calling the handlers, and
// PromptSwitchesTest counts how often the detector is started and stopped.
const core::Date kDetectionNow = core::Date::parseIso8601("2025-03-12T09:02:00Z").value();
const QString kZoom = QStringLiteral("us.zoom.xos");
const QString kSlack = QStringLiteral("com.tinyspeck.slackmacgap");
const QString kChrome = QStringLiteral("com.google.Chrome");

// Hands its handlers to the test, which raises detections and idle reports.
class HandDetector final : public meetings::MeetingDetector {
public:
    // The handler arrives while the state object is being built, so a test can raise a detection
    // only after make().
    void start(DetectHandler onDetect) override { detect = std::move(onDetect); }
    void stop() override {}
    void watchSourceIdle(IdleHandler onIdle) override { idle = std::move(onIdle); }
    void watchEnd(DiagnosticHandler, std::function<void()>, std::function<void()>) override {}
    void stopWatchingEnd() override {}
    DetectHandler detect;
    IdleHandler idle;
};

// The identifier is also passed as the second argument of the lookup; for us.zoom.xos the prompts
// then read "Zoom".
DetectedMeeting detectionOf(const QString& bundleID, core::Date at, bool alreadyCapturing = false) {
    DetectedMeeting d;
    d.app = meetings::MeetingAppCatalog::resolve(bundleID, bundleID);
    d.detectedAt = at;
    d.wasAlreadyCapturing = alreadyCapturing;
    return d;
}

// A calendar item starting and ending so many seconds from the test's start, with a link.
QByteArray meetingItem(const QByteArray& id, double startIn, double endIn, const QByteArray& link) {
    // The offsets count from kDetectionNow, not from the clock's present time: -120 gives 09:00:00
    // and 1800 gives 09:32:00, even after a test has advanced the clock.
    return FakeGoogleCalendar::event(id, kDetectionNow.addingSeconds(startIn).iso8601().toUtf8(),
                                     kDetectionNow.addingSeconds(endIn).iso8601().toUtf8(),
                                     "\"location\":\"" + link + "\"");
}
const QByteArray kZoomLink = "https://zoom.us/j/123";
const QByteArray kTeamsLink = "https://teams.microsoft.com/l/meetup-join/1";
const QByteArray kJitsiLink = "https://meet.jit.si/standup";

// The state object is declared after the calendar, the detector and the process list it uses, so
// it is destroyed before them.
struct DetectionTest : ::testing::Test, apptest::AppStateTestBed {
    core::HttpClient http{clock};
    FakeGoogleCalendar google;
    std::shared_ptr<account::GoogleCalendarTokenStore> tokens = std::make_shared<account::GoogleCalendarTokenStore>(
        std::make_shared<account::InMemoryTokenStore>(QStringLiteral("refresh-1")));
    meetings::CalendarManager calendar{settings, clock};
    std::shared_ptr<HandDetector> detector = std::make_shared<HandDetector>();
    // Read anew each time the state object asks for the processes, so changes made after make()
    // count too.
    std::vector<app::RunningProcess> processes;
    std::unique_ptr<AppState> state;
    std::optional<testsupport::LogLines> routerLog;  // since the state object was built
    std::optional<QDBusConnection> notificationBus;  // the test session's when none

    void SetUp() override {
        clock.setNow(kDetectionNow);
        tokens->access = QStringLiteral("access-0");
        // One day ahead, far beyond the minutes the tests advance the clock, so the access token
        // does not expire during a test.
        tokens->accessExpiry = kDetectionNow.addingSeconds(86400);
    }
    void TearDown() override {
        // A refresh may still be running on this fixture's client and settings:
        // it is cancelled, and its end runs before they go.
        if (calendar.google()) calendar.google()->close();
        QCoreApplication::sendPostedEvents();
    }

    // Replaces the state object of an earlier round. The new one is built before the assignment
    // destroys the old one; since HandDetector's stop() clears nothing, the handlers the new one
    // installed survive that.
    AppState& make() {
        AppState::Dependencies d = recordingDependencies();
        d.detector = detector;
        d.calendar = &calendar;
        d.processLister = [this] { return processes; };
        d.notificationBus = notificationBus;
        state = build(std::move(d));
        // Started afresh for each state object, so posts() and resolved() do not count lines from
        // an earlier round.
        routerLog.emplace();
        return *state;  // construction started detection
    }

    // How often the prompt went out, and its banner text while it is pending.
    int posts(const QString& id) const {
        // The closing parenthesis is part of the match, so a prompt for us.zoom.xos.helper is not
        // counted as one for us.zoom.xos.
        return routerLog->countContaining("Notify", QStringLiteral("detection → banner (") + id + QStringLiteral(")"));
    }
    // Counts detection posts whatever their identifier; equal to posts(id), it shows that no other
    // prompt went out.
    int postsOfAny() const { return routerLog->countContaining("Notify", QStringLiteral("detection → ")); }
    // Empty when the router holds no prompt under this identifier.
    QString banner(const QString& id) const {
        const auto& pending = state->prompts().notifications().pending();
        const auto found = pending.find(id);
        return found == pending.end() ? QString() : found->second.notification.bannerMessage;
    }
    // The router keeps its own entry beside the state object's pending detection. A withdrawal has
    // to clear both, so tests check them separately.
    bool routerHolds(const QString& id) const { return state->prompts().notifications().pending().count(id) > 0; }
    // Matches the whole line including the reason. Tests that expect a silent withdrawal look for
    // "resolved" with any reason instead.
    int resolved(const QString& id, const QString& reason) const {
        return routerLog->count("Notify", QStringLiteral("resolved ") + id + QStringLiteral(" — ") + reason);
    }

    // Today's meetings as the calendar publishes them after a refresh.
    void loadMeetings(const QList<QByteArray>& items, const QStringList& expected) {
        // The answer is put in place before anything asks for events, so the fetch started below
        // receives these items.
        google.answerEvents(FakeGoogleCalendar::eventsAnswer(items));
        // The first load attaches the source, and the wait below relies on that to bring the list.
        // Later loads keep the source and ask for a refresh.
        if (!calendar.google()) {
            auto cache = std::make_shared<meetings::CalendarCache>(settings);
            calendar.attachGoogleSource(std::make_shared<meetings::GoogleCalendarSource>(
                QStringLiteral("client"), tokens, cache, http, google.endpoints()));
        } else {
            calendar.refresh(clock.now());
        }
        // Waits for exactly these identifiers in this order, so a list left from an earlier load
        // does not satisfy it unless its identifiers are the same. A failed assertion leaves this
        // helper only; the calling test goes on.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QStringList ids;
            for (const auto& e : calendar.todaysMeetings()) ids << e.id;
            return ids == expected;
        }));
    }

    void detect(const QString& bundleID, bool alreadyCapturing = false) {
        // Stamped with the clock's present time, so advancing between two detections gives them
        // different ages.
        detector->detect(detectionOf(bundleID, clock.now(), alreadyCapturing));
    }
    // The clock counts in milliseconds: 60 seconds become 60000.
    void advance(double seconds) { clock.advance(static_cast<std::int64_t>(seconds * 1000)); }
    // Empty when nothing is pending. Otherwise it is the event's identifier if one is attached,
    // and the application's bundle identifier if not.
    QString pendingID() const {
        return state->prompts().pendingDetection() ? state->prompts().pendingDetection()->id() : QString();
    }
    // Empty both without a prompt and for a prompt without an event; tests that need to tell these
    // apart also check pendingID().
    QString attachedEvent() const {
        const auto& p = state->prompts().pendingDetection();
        return p && p->calendarEvent ? p->calendarEvent->id : QString();
    }
};

TEST_F(DetectionTest, StartingDetectionNamesTheDetectorAndWiresItsHandlers) {
    // Opened before make(), because the line is written during construction and routerLog starts
    // only after it.
    testsupport::LogLines log;
    make();
    EXPECT_EQ(log.count("Detect", "detection started — HandDetector"), 1);
    detect(kZoom);
    EXPECT_EQ(pendingID(), kZoom);
    EXPECT_EQ(posts(kZoom), 1);
    EXPECT_EQ(banner(kZoom), "Zoom - take notes?");
    detector->idle(kZoom);
    EXPECT_FALSE(state->prompts().pendingDetection());
}

TEST_F(DetectionTest, DropReasonsInTheirOrder) {
    struct Case {
        bool enabled, session, alreadyCapturing, declined, muted;
        QString reason;  // empty: posted
    };
    // In the first four cases the reasons further down the list hold as well, so the logged reason
    // proves which check comes first. The last case keeps the old decline, but capturing has only
    // just begun, so the prompt goes out.
    const std::vector<Case> cases{
        {false, true, true, true, true, "detection disabled"},
        {true, true, true, true, true, "session already active"},
        {true, false, true, true, true, "already declined this in-progress meeting"},
        {true, false, false, true, true, "app muted"},
        {true, false, false, true, false, ""},  // a new call of a declined application
    };
    for (const Case& c : cases) {
        meetings::DeclinedPrompts declined;
        // The decline is 7000 seconds old, nearly two hours, and must still hold for a call that
        // was already being captured.
        if (c.declined) declined.record(kZoom, clock.now().addingSeconds(-7000));
        // Written before make(), so the new state object finds the decline in the settings.
        declined.save(settings);
        make();
        testsupport::LogLines log;
        if (c.session)
            state->live().setActiveSession(std::make_shared<const Session>(Session::makeNew(clock.now(), "D")));
        if (c.muted) state->prompts().setMutedAppBundleIDs({kZoom});
        // Set in each round, so a round does not depend on the value the one before it chose.
        state->prompts().setDetectionEnabled(c.enabled);
        detect(kZoom, c.alreadyCapturing);
        // This line reports all the inputs of the decision and is expected for dropped and posted
        // detections alike.
        EXPECT_EQ(log.countContaining("Detect", QStringLiteral("handleDetection us.zoom.xos — detectionEnabled=") +
                                                    (c.enabled ? "true" : "false") +
                                                    " activeSession=" + (c.session ? "true" : "false") +
                                                    " muted=" + (c.muted ? "true" : "false") +
                                                    " wasAlreadyCapturing=" + (c.alreadyCapturing ? "true" : "false")),
                  1)
            << c.reason.toStdString();
        if (c.reason.isEmpty()) {
            EXPECT_EQ(posts(kZoom), 1);
        } else {
            EXPECT_EQ(log.count("Detect", "dropped detection of us.zoom.xos (" + c.reason + ")"), 1)
                << c.reason.toStdString();
            EXPECT_EQ(postsOfAny(), 0);
            if (!c.session) {
                EXPECT_FALSE(state->prompts().pendingDetection());
            }
        }
    }
}

TEST_F(DetectionTest, TheEventWhoseLinkNamesTheApplicationIsAttached) {
    struct Case {
        const char* name;
        QList<QByteArray> items;
        QStringList listed;
        double laterBy;  // seconds between loading the calendar and the detection
        QString attached;
    };
    // The limits are tried just outside: a start 61 seconds ahead or 601 seconds back is not
    // attached. In the last case the meeting ends 5 seconds after loading and the detection comes
    // after 10, so it is still listed but already over.
    const std::vector<Case> cases{
        {"Zoom link wins over an earlier Teams one",
         {meetingItem("teams", -120, 1800, kTeamsLink), meetingItem("zoom", -60, 1800, kZoomLink)},
         {"teams", "zoom"},
         0,
         "zoom"},
        {"else the earliest eligible one", {meetingItem("teams", -120, 1800, kTeamsLink)}, {"teams"}, 0, "teams"},
        {"starting in 61 s", {meetingItem("soon", 61, 1800, kZoomLink)}, {"soon"}, 0, ""},
        {"started 601 s ago", {meetingItem("old", -601, 1800, kZoomLink)}, {"old"}, 0, ""},
        {"already ended", {meetingItem("ended", -300, 5, kZoomLink)}, {"ended"}, 10, ""},
    };
    for (const Case& c : cases) {
        // The last case moves the clock, and the items are placed relative to the starting moment,
        // so each round goes back to it before loading.
        clock.setNow(kDetectionNow);
        loadMeetings(c.items, c.listed);
        make();
        advance(c.laterBy);
        detect(kZoom);
        EXPECT_EQ(attachedEvent(), c.attached) << c.name;
        // An attached event gives the prompt its identifier; without one the prompt goes by the
        // application's.
        EXPECT_EQ(pendingID(), c.attached.isEmpty() ? kZoom : c.attached) << c.name;
    }
}

TEST_F(DetectionTest, AnAnsweredMeetingClaimsBrowsersButNotZoom) {
    loadMeetings({meetingItem("jitsi", -120, 1800, kJitsiLink)}, {"jitsi"});
    meetings::DeclinedPrompts answered;
    answered.recordAnswered("jitsi", clock.now());
    // Saved before make(), so the state object starts out with the meeting already answered.
    answered.save(settings);
    make();
    testsupport::LogLines log;
    // The Jitsi link belongs to no application of its own, so a browser detection is taken for
    // that meeting and dropped with it.
    detect(kChrome);
    EXPECT_EQ(log.count("Detect", "dropped detection of com.google.Chrome (its meeting was already answered)"), 1);
    EXPECT_FALSE(state->prompts().pendingDetection());
    // Zoom is not taken for the Jitsi meeting, so it gets a prompt of its own, and the answered
    // event is not attached to it.
    detect(kZoom);
    EXPECT_EQ(pendingID(), kZoom);
    EXPECT_EQ(attachedEvent(), "");
}

TEST_F(DetectionTest, ARejoinLeavesARecentPromptAndRepostsALaterOne) {
    make();
    testsupport::LogLines log;
    detect(kZoom);
    // Kept to show later that the second post reuses the first detection instead of replacing it.
    const core::Date first = state->prompts().pendingDetection()->detectedAt;
    advance(2);
    detect(kZoom);
    EXPECT_EQ(log.count("Detect", "rejoined us.zoom.xos — prompt already up, leaving it (persists: false)"), 1);
    EXPECT_EQ(posts(kZoom), 1);
    // Now 30 seconds after the first post, against 2 at the rejoin that was left alone. The
    // helper's identifier counts as Zoom, so the post goes out under us.zoom.xos again.
    advance(28);
    detect("us.zoom.xos.helper");
    EXPECT_EQ(log.count("Detect", "re-posting the prompt for us.zoom.xos.helper (rejoined)"), 1);
    EXPECT_EQ(posts(kZoom), 2);
    EXPECT_EQ(postsOfAny(), 2);
    EXPECT_EQ(state->prompts().pendingDetection()->detectedAt, first)
        << "the pending prompt is posted again, not the new one";
    // The post time moves with the second post while the detection time stays, so the two must not
    // be used for each other.
    EXPECT_EQ(state->prompts().lastDetectionPostAt(), clock.now());
}

TEST_F(DetectionTest, AnotherMeetingWaitsForAStalePrompt) {
    make();
    testsupport::LogLines log;
    detect(kZoom);
    // After 60 seconds the Zoom prompt is still fresh and keeps its place, so the Slack detection
    // is dropped, not queued.
    advance(60);
    detect(kSlack);
    EXPECT_EQ(log.count("Detect", "dropped detection of com.tinyspeck.slackmacgap (prompt already pending)"), 1);
    EXPECT_EQ(pendingID(), kZoom);
    // Makes 660 seconds in all, past the 600 for which a prompt without an event stays fresh.
    advance(10 * 60);
    detect(kSlack);
    EXPECT_EQ(log.count("Detect", "superseding the stale prompt for us.zoom.xos"), 1);
    // Superseding must also take the old prompt from the router, or two would be showing.
    EXPECT_FALSE(routerHolds(kZoom));
    EXPECT_EQ(routerLog->countContaining("Notify", "resolved"), 0) << "taken back without a line";
    EXPECT_EQ(pendingID(), kSlack);
    EXPECT_EQ(banner(kSlack), "Slack - take notes?");
}

TEST_F(DetectionTest, FreshnessOfThePendingPrompt) {
    make();
    EXPECT_FALSE(state->prompts().isPendingPromptFresh(clock.now()));
    DetectedMeeting bare = detectionOf(kZoom, kDetectionNow);
    state->prompts().setPendingDetection(bare);
    // Without an event, freshness counts from the detection: 600 seconds is still fresh, 601 is
    // not.
    EXPECT_TRUE(state->prompts().isPendingPromptFresh(kDetectionNow.addingSeconds(600)));
    EXPECT_FALSE(state->prompts().isPendingPromptFresh(kDetectionNow.addingSeconds(601)));

    DetectedMeeting withEvent = bare;
    withEvent.calendarEvent = meetings::CalendarEvent{};
    withEvent.calendarEvent->id = "e";
    withEvent.calendarEvent->start = kDetectionNow;
    // The event ends after 300 seconds, well within the 600 that a bare detection gets, so the
    // checks below show the event's end deciding.
    withEvent.calendarEvent->end = kDetectionNow.addingSeconds(300);
    state->prompts().setPendingDetection(withEvent);
    // With an event, freshness begins 60 seconds before its start, that second included, and stops
    // at its end, that second excluded: 299 is fresh, 300 is not.
    EXPECT_TRUE(state->prompts().isPendingPromptFresh(kDetectionNow.addingSeconds(-60)));
    EXPECT_FALSE(state->prompts().isPendingPromptFresh(kDetectionNow.addingSeconds(-61)));
    EXPECT_TRUE(state->prompts().isPendingPromptFresh(kDetectionNow.addingSeconds(299)));
    EXPECT_FALSE(state->prompts().isPendingPromptFresh(kDetectionNow.addingSeconds(300))) << "ended: stale at once";
}

TEST_F(DetectionTest, AnIdleReportWithdrawsOnlyItsOwnApplicationsPrompt) {
    make();
    detect(kZoom);
    detector->idle(kSlack);
    EXPECT_EQ(pendingID(), kZoom);
    EXPECT_TRUE(routerHolds(kZoom));
    // A helper process stands for its application here too, so its idle report withdraws the
    // prompt posted under us.zoom.xos.
    detector->idle("us.zoom.xos.helper");
    EXPECT_FALSE(state->prompts().pendingDetection());
    EXPECT_FALSE(routerHolds(kZoom));
    EXPECT_EQ(resolved(kZoom, "the meeting ended"), 1);
    // The diagnostic names the identifier that was reported idle, not the one the prompt was
    // posted under.
    EXPECT_TRUE(state->live().pendingDiagnostics().contains("prompt withdrawn — us.zoom.xos.helper stopped capturing"));
}

TEST_F(DetectionTest, AcceptingWithoutAnEventRecordsUnderTheApplicationsName) {
    make();
    detect(kZoom);
    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    // The second argument asks for the main window; the calendar accept in the next test passes
    // false and expects no window request.
    state->prompts().acceptDetection(kZoom, true);
    ASSERT_TRUE(state->live().activeSession());
    // Stops the test before the next line would dereference a capture that was not created.
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->sourceTitle(), "Zoom");
    EXPECT_EQ(state->live().activeSession()->title, "Zoom");
    EXPECT_EQ(state->live().activeSession()->appBundleID, kZoom);
    EXPECT_FALSE(state->prompts().pendingDetection());
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_TRUE(state->windows().mainWindowRequestPending());
}

TEST_F(DetectionTest, ACalendarAcceptNamesZoomOnlyWhileItRuns) {
    for (const bool running : {true, false}) {
        // Accepting in the first round records the meeting as answered in the settings. Left
        // there, it would keep the second round from being offered.
        settings.reset(core::setting::declinedDetectionPrompts);
        processes.clear();
        if (running) processes.push_back({"zoom", ""});
        clock.setNow(kDetectionNow);
        loadMeetings({meetingItem("z", -30, 1800, kZoomLink)}, {"z"});
        make();
        testsupport::LogLines log;
        state->prompts().checkCalendarForPrompt(clock.now());
        EXPECT_EQ(log.count("Calendar", "offering scheduled meeting z with no detection"), 1);
        ASSERT_EQ(attachedEvent(), "z");
        // The prompt takes Zoom from the meeting's link whether or not Zoom runs; the process list
        // matters only for what the recording stores.
        EXPECT_EQ(state->prompts().pendingDetection()->app.bundleID, kZoom);
        // A calendar offer is not a detection post and leaves that time unset.
        EXPECT_EQ(state->prompts().lastDetectionPostAt(), std::nullopt);
        state->prompts().acceptDetection(QStringLiteral("z"), false);
        ASSERT_TRUE(state->live().activeSession());
        EXPECT_EQ(state->live().activeSession()->title, "Event z");
        EXPECT_EQ(state->live().activeSession()->calendarEventID, "z");
        EXPECT_EQ(state->live().activeSession()->appBundleID, running ? std::optional<QString>(kZoom) : std::nullopt);
        EXPECT_TRUE(state->prompts().answeredCalendarEventIDs().contains("z"));
        EXPECT_FALSE(state->windows().mainWindowRequestPending());
        // Ends the recording before the next round replaces the state object.
        state->live().cancelActiveSession();
    }
}

TEST_F(DetectionTest, ADismissIsRememberedAndALaterAcceptClearsIt) {
    make();
    testsupport::LogLines log;
    // Reported as already capturing, which is the kind of detection a remembered decline holds
    // back.
    detect(kZoom, true);
    state->prompts().dismissDetection(kZoom);
    EXPECT_FALSE(state->prompts().pendingDetection());
    // Loaded from the settings again, to show that the decline was saved and not just kept in
    // memory.
    EXPECT_TRUE(meetings::DeclinedPrompts::load(settings, clock.now()).suppresses(kZoom, clock.now()));
    EXPECT_EQ(routerLog->countContaining("Notify", "resolved"), 0) << "a dismissed prompt is already gone";

    advance(60);
    detect(kZoom, true);
    EXPECT_EQ(log.count("Detect", "dropped detection of us.zoom.xos (already declined this in-progress meeting)"), 1);
    // The same application, but capturing has just begun: this counts as a new call, so the
    // decline does not stop it.
    detect(kZoom, false);
    ASSERT_EQ(pendingID(), kZoom);
    // Without an identifier the answer goes to whichever prompt is pending.
    state->prompts().acceptDetection(std::nullopt, false);
    EXPECT_FALSE(state->prompts().declinedPrompts().declinedAt.contains(kZoom));
    // The decline has to go from the settings as well, or the next state object would read it
    // back.
    EXPECT_FALSE(meetings::DeclinedPrompts::load(settings, clock.now()).declinedAt.contains(kZoom));
}

TEST_F(DetectionTest, ADismissedCalendarPromptIsNotOfferedOrAttachedAgain) {
    loadMeetings({meetingItem("z", -30, 1800, kZoomLink)}, {"z"});
    make();
    state->prompts().checkCalendarForPrompt(clock.now());
    ASSERT_EQ(pendingID(), "z");
    state->prompts().dismissDetection(QStringLiteral("z"));
    // With an event attached, the dismissal is remembered under the event's identifier, so it
    // concerns this meeting.
    EXPECT_TRUE(meetings::DeclinedPrompts::load(settings, clock.now()).answeredEventIDs.contains("z"));
    state->prompts().checkCalendarForPrompt(clock.now());
    EXPECT_FALSE(state->prompts().pendingDetection());
    testsupport::LogLines log;
    // Zoom matches the answered meeting's link, so its detection is dropped. Slack does not, and
    // below gets a prompt without the event.
    detect(kZoom);
    EXPECT_EQ(log.count("Detect", "dropped detection of us.zoom.xos (its meeting was already answered)"), 1);
    detect(kSlack);
    EXPECT_EQ(pendingID(), kSlack);
    EXPECT_EQ(attachedEvent(), "");
}

TEST_F(DetectionTest, TheCalendarCheckOffersAMeetingFromJustBeforeItsStart) {
    struct Case {
        double startIn;
        bool offered;
    };
    // A start 90 seconds ahead is too early and one 11 minutes back too late; 30 seconds ahead is
    // offered.
    for (const Case& c : std::vector<Case>{{90, false}, {30, true}, {-11 * 60, false}}) {
        clock.setNow(kDetectionNow);
        // Gives each case its own identifier (m1090, m1030, m340), so loadMeetings() cannot be
        // satisfied by the list of the case before.
        const QString id = QStringLiteral("m%1").arg(static_cast<int>(c.startIn) + 1000);
        loadMeetings({meetingItem(id.toUtf8(), c.startIn, 3600, kJitsiLink)}, {id});
        make();
        state->prompts().checkCalendarForPrompt(clock.now());
        EXPECT_EQ(pendingID(), c.offered ? id : QString()) << c.startIn;
        if (c.offered) {
            EXPECT_EQ(posts(id), 1);
            EXPECT_EQ(banner(id), "Event " + id + " - take notes?");
            // With no application behind the link, the bundle identifier stays empty and the
            // event's title serves as the name shown in the banner.
            EXPECT_EQ(state->prompts().pendingDetection()->app,
                      (meetings::MeetingApp{"", "Event " + id, meetings::DetectionKind::meeting}))
                << "a link that opens no application";
        }
    }
}

TEST_F(DetectionTest, TheCalendarCheckWaitsForAFreshPromptASessionAndItsSwitches) {
    loadMeetings({meetingItem("z", -30, 1800, kZoomLink)}, {"z"});
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
    };
    // Each case sets up one obstacle to an otherwise eligible meeting that began 30 seconds ago.
    const std::vector<Case> cases{
        {"fresh prompt", [this](AppState&) { detect(kSlack); }},
        {"session",
         [](AppState& s) { s.live().startSession("Other", std::nullopt, std::nullopt, std::nullopt, false); }},
        {"prompting off", [](AppState& s) { s.prompts().setPromptAtEventStart(false); }},
        {"detection off", [](AppState& s) { s.prompts().setDetectionEnabled(false); }},
    };
    for (const Case& c : cases) {
        // Switching prompting off is stored in the settings, so without this reset it would
        // silence the later cases for the wrong reason.
        settings.reset(core::setting::promptAtEventStartOptOut);
        make();
        c.arrange(*state);
        // Opened after the arrangement, so only lines written by the calendar check are counted.
        testsupport::LogLines log;
        state->prompts().checkCalendarForPrompt(clock.now());
        EXPECT_EQ(log.countContaining("Calendar", "offering scheduled meeting"), 0) << c.name;
        if (state->live().activeSession()) state->live().cancelActiveSession();
    }

    make();
    detect(kSlack);
    // Eleven minutes make the Slack prompt stale, so it no longer holds the calendar check back.
    advance(11 * 60);
    testsupport::LogLines log;
    // Offsets count from the starting moment: 630 seconds there is 30 seconds before the clock's
    // present 660, so the meeting has just begun.
    loadMeetings({meetingItem("late", 11 * 60 - 30, 3600, kZoomLink)}, {"late"});
    state->prompts().checkCalendarForPrompt(clock.now());
    EXPECT_EQ(log.count("Calendar", "superseding the stale prompt for com.tinyspeck.slackmacgap"), 1);
    EXPECT_EQ(pendingID(), "late");
}

TEST_F(DetectionTest, AnAnswerToAnOlderPromptChangesNothing) {
    make();
    detect(kZoom);
    advance(11 * 60);
    detect(kSlack);
    ASSERT_EQ(pendingID(), kSlack);
    // Zoom's prompt has been superseded, but an answer to it can still arrive late. Answers carry
    // the identifier they belong to, and one that does not match the pending prompt must neither
    // record nor decline.
    state->prompts().acceptDetection(kZoom, true);
    state->prompts().dismissDetection(kZoom);
    EXPECT_EQ(pendingID(), kSlack);
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_FALSE(state->windows().mainWindowRequestPending());
    EXPECT_TRUE(state->prompts().declinedPrompts().declinedAt.isEmpty());
}

TEST_F(DetectionTest, ASyncDeviceAnswerOpensTheWindowAndTheSettings) {
    make();
    QSignalSpy mainWindow(&state->windows(), &app::WindowRequests::mainWindowRequested);
    QSignalSpy settingsPage(&state->windows(), &app::WindowRequests::settingsRequested);
    // Both requests are signalled and also kept as pending, so the signal's count and the stored
    // flag are checked for each.
    state->prompts().answerSyncDeviceRequest();
    EXPECT_EQ(mainWindow.count(), 1);
    EXPECT_EQ(settingsPage.count(), 1);
    EXPECT_TRUE(state->windows().mainWindowRequestPending());
    EXPECT_TRUE(state->windows().settingsRequestPending());
}

TEST_F(DetectionTest, ARecordingThatAnswersTheCalendarPromptTakesItBackSilently) {
    loadMeetings({meetingItem("z", -30, 1800, kZoomLink)}, {"z"});
    make();
    state->prompts().checkCalendarForPrompt(clock.now());
    ASSERT_TRUE(routerHolds("z"));
    // Recording the very meeting the prompt offers counts as its answer, so the prompt goes
    // without a "resolved" line.
    state->live().startSession(state->prompts().pendingDetection()->calendarEvent.value(), std::nullopt);
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_FALSE(state->prompts().pendingDetection());
    EXPECT_FALSE(routerHolds("z"));
    EXPECT_EQ(routerLog->countContaining("Notify", "resolved"), 0);
}

TEST_F(DetectionTest, StartingAnyRecordingResolvesTheShowingPrompt) {
    make();
    detect(kZoom);
    state->live().startSession(QStringLiteral("New note"), std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(state->prompts().pendingDetection());
    EXPECT_FALSE(routerHolds(kZoom));
    // An unrelated recording also ends the prompt, but this time the router logs why.
    EXPECT_EQ(resolved(kZoom, "recording started"), 1);
}

// The notification server's answers, the whole way to the state object.
struct DesktopAnswerTest : DetectionTest {
    fakes::FakeNotificationServer server;

    void SetUp() override {
        DetectionTest::SetUp();
        ASSERT_TRUE(server.start());
        // Set before any make(), since the state object is given its bus when it is built.
        notificationBus = server.clientConnection(QStringLiteral("desktop-answer-client"));
    }
    // The prompt for a Zoom detection, as the server shows it.
    fakes::NotifyCall postZoomPrompt() {
        // The server's list of calls grows across rounds, so the wait is for one more than were
        // there before.
        const int before = static_cast<int>(server.notifies().size());
        make();  // the state object comes with its answers installed
        detect(kZoom);
        // A fatal assertion cannot be used in a function that returns a value, so on failure the
        // next line returns an empty call rather than reading from an empty list.
        EXPECT_TRUE(server.waitForNotifies(before + 1));
        return server.notifies().empty() ? fakes::NotifyCall{} : server.notifies().back();
    }
};

TEST_F(DesktopAnswerTest, TakeNotesOnTheNotificationStartsTheRecording) {
    const fakes::NotifyCall call = postZoomPrompt();
    EXPECT_EQ(call.summary, "Meeting detected");
    EXPECT_EQ(call.body, "Zoom - take notes?");
    // The list holds pairs of key and label; "default" is the key for a click on the notification
    // itself.
    EXPECT_EQ(call.actions, (QStringList{"default", "Take notes", "accept", "Take notes"}));
    server.invokeAction(call.id, "accept");
    // The answer travels over the bus, so its effect has to be waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession() != nullptr; }));
    EXPECT_EQ(state->live().activeSession()->title, "Zoom");
    EXPECT_EQ(state->live().activeSession()->appBundleID, kZoom);
    EXPECT_TRUE(state->windows().mainWindowRequestPending());
}

TEST_F(DesktopAnswerTest, EachAnswerFromTheServerEndsInItsHandling) {
    struct Case {
        const char* name;
        std::function<void(fakes::FakeNotificationServer&, uint)> answer;
        bool records, declines;
    };
    // Of the close reasons only 2, dismissed by the user, counts as a decline. Expiry and a close
    // by call say nothing about the user's wish and leave the prompt pending.
    const std::vector<Case> cases{
        {"body click", [](auto& s, uint id) { s.invokeAction(id, "default"); }, true, false},
        {"dismissed", [](auto& s, uint id) { s.closeNotification(id, 2); }, false, true},
        {"expired", [](auto& s, uint id) { s.closeNotification(id, 1); }, false, false},
        {"closed by a call", [](auto& s, uint id) { s.closeNotification(id, 3); }, false, false},
    };
    for (const Case& c : cases) {
        // Removes the decline left by the dismissed case, which would otherwise show up in the
        // checks of the cases after it.
        settings.reset(core::setting::declinedDetectionPrompts);
        const fakes::NotifyCall call = postZoomPrompt();
        c.answer(server, call.id);
        if (c.records || c.declines) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return !state->prompts().pendingDetection(); })) << c.name;
        } else {
            testsupport::waitUntil([] { return false; }, 300);  // a wrong answer would have landed by now
            EXPECT_EQ(pendingID(), kZoom) << c.name << ": no answer, the prompt stays";
        }
        EXPECT_EQ(state->live().activeSession() != nullptr, c.records) << c.name;
        EXPECT_EQ(state->prompts().declinedPrompts().declinedAt.contains(kZoom), c.declines) << c.name;
        if (state->live().activeSession()) state->live().cancelActiveSession();
    }
}

TEST_F(DesktopAnswerTest, ASyncDeviceRequestOpensTheWindowAndTheSettings) {
    make();
    state->prompts().wirePromptAnswers();
    app::PanelNotification request;
    request.id = app::PanelNotification::kSyncDevicePrefix + "D1";
    request.kind = app::PanelNotification::Kind::syncDevice;
    request.title = "A device wants access to your notes";
    request.symbol = "laptopcomputer";
    request.bodyAnswer = app::PanelNotification::Answer::open;
    request.closeAnswer = app::PanelNotification::Answer::ignore;
    // Posted straight to the router, so the test covers the way back from the server without a
    // detection.
    state->prompts().notifications().post(request);
    ASSERT_TRUE(server.waitForNotifies(1));
    // A click on the body is turned into the notification's bodyAnswer, here open.
    server.invokeAction(server.notifies().back().id, "default");
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->windows().settingsRequestPending(); }));
    EXPECT_TRUE(state->windows().mainWindowRequestPending());
}

TEST_F(DesktopAnswerTest, TheMeetingEndAnswersReachTheirHandling) {
    struct Case {
        const char* action;
        std::function<bool(AppState&)> done;
    };
    // A stop ends in the note's finalizing, which clears the stop time again,
    // on a busy machine before a look at it: the finalizing is what is seen.
    bool finalizing = false;
    const std::vector<Case> cases{
        {"ai.quillmere.meeting-ended.stop", [&finalizing](AppState&) { return finalizing; }},
        {"ai.quillmere.meeting-ended.keep", [](AppState& s) { return s.live().meetingEndSuppressed(); }},
        {"default", [](AppState& s) { return s.windows().mainWindowRequestPending(); }},
    };
    for (const Case& c : cases) {
        const int before = static_cast<int>(server.notifies().size());
        make();
        finalizing = false;
        // Remembers that finalizing was seen at some point, even if it is over before the wait
        // looks. The live object is the connection's context, so the connection ends with it.
        QObject::connect(&state->live(), &app::LiveMeeting::isFinalizingChanged, &state->live(),
                         [&] { finalizing = finalizing || state->live().isFinalizing(); });
        state->prompts().wirePromptAnswers();
        state->live().startSession(QStringLiteral("Design review"), std::nullopt, std::nullopt, std::nullopt, false);
        state->live().handleMeetingEnded(QStringLiteral("Design review"));
        ASSERT_TRUE(server.waitForNotifies(before + 1)) << c.action;
        const fakes::NotifyCall call = server.notifies().back();
        EXPECT_EQ(call.summary, "Meeting ended?");
        server.invokeAction(call.id, c.action);
        EXPECT_TRUE(testsupport::waitUntil([&] { return c.done(*state); })) << c.action;
        // A click on the body only opens the window and does not answer the question, so the
        // pending end is checked just for stop and keep.
        if (QString::fromLatin1(c.action) != "default") {
            EXPECT_FALSE(state->live().pendingMeetingEnd()) << c.action;
        }
        // Keep and the body click leave the recording running, so it is cancelled here. After a
        // stop it is already ending by itself.
        if (state->live().activeSession() && !state->live().stoppedAt()) state->live().cancelActiveSession();
        // Lets the finalizing finish before the next round replaces the state object it runs in.
        testsupport::waitUntil([&] { return !state->live().isFinalizing(); });
    }
}

TEST_F(DesktopAnswerTest, ARefusedNotificationBecomesADiagnostic) {
    server.failNotify("org.freedesktop.DBus.Error.Failed", "no room");
    make();
    detect(kZoom);
    // The refusal comes back as a reply over the bus, and its message text must end up in one of
    // the diagnostic lines.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const QStringList& lines = state->live().pendingDiagnostics();
        return std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains("no room"); });
    }));
}

// ---- the switches

// Counts its starts and stops.
class CountingDetector final : public meetings::MeetingDetector {
public:
    int starts = 0;
    int stops = 0;
    void start(DetectHandler) override { ++starts; }
    void stop() override { ++stops; }
    void watchSourceIdle(IdleHandler) override {}
    void watchEnd(DiagnosticHandler, std::function<void()>, std::function<void()>) override {}
    void stopWatchingEnd() override {}
};

struct PromptSwitchesTest : ::testing::Test, apptest::AppStateTestBed {};

TEST_F(PromptSwitchesTest, SettersDoNothingForTheCurrentValueAndKeepTheirSwitches) {
    auto detector = std::make_shared<CountingDetector>();
    AppState::Dependencies d = dependencies();
    d.detector = detector;
    auto state = std::make_unique<AppState>(std::move(d), AppState::Options{true});
    int& starts = detector->starts;
    int& stops = detector->stops;
    EXPECT_EQ(starts, 1);  // detection is on at launch
    // Clears the start made at launch, so the counts below come from the switch alone.
    starts = 0;
    QSignalSpy changed(&state->prompts(), &app::Prompts::isDetectionEnabledChanged);
    state->prompts().setDetectionEnabled(true);
    EXPECT_EQ(changed.count(), 0);
    // Setting the value it already has must not restart the detector; a sum of 0 rules out a start
    // and a stop together.
    EXPECT_EQ(starts + stops, 0);

    // Any pending detection will do here; switching detection off has to drop it.
    state->prompts().setPendingDetection(meetings::DetectedMeeting{});
    state->prompts().setDetectionEnabled(false);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(state->prompts().pendingDetection());
    state->prompts().setDetectionEnabled(true);
    EXPECT_EQ(starts, 1);
    // One signal for switching off and one for switching on; the call with the unchanged value
    // added none.
    EXPECT_EQ(changed.count(), 2);

    state->prompts().setPromptAtEventStart(false);
    // The setting is stored the other way round, as an opt-out: prompting off is saved as true and
    // prompting on as false.
    EXPECT_EQ(settings.get(core::setting::promptAtEventStartOptOut), true);
    state->prompts().setPromptAtEventStart(true);
    EXPECT_EQ(settings.get(core::setting::promptAtEventStartOptOut), false);
}

}  // namespace
