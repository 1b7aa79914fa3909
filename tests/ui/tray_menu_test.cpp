// The tray menu as it is built from the state object and today's calendar,
// what its rows do, and the tray's label.
#include "UiTestBed.h"
#include "account/GoogleCalendarTokenStore.h"
#include "core/Http.h"
#include "fakes/FakeGoogleCalendar.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"
#include "meetings/GoogleCalendarSource.h"
#include "support/PrintQString.h"
#include "ui/shell/Tray.h"
#include "ui/shell/TrayMenu.h"

#include <QAction>
#include <QMenu>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using fakes::FakeGoogleCalendar;
using ui::shell::TrayMenu;

// Checks the tray menu mostly as the plain list of items that TrayMenu::build() returns, so nearly
// every test runs without a real QMenu. Call begin() first in each test: state and calendar are
// null until then, and items() dereferences both.
struct TrayMenuTest : ::testing::Test, uitest::UiTestBed {
    core::HttpClient http{clock};
    FakeGoogleCalendar google;
    // Shared because the GoogleCalendarSource made in loadEvents() is handed the same store that
    // begin() fills with an access token.
    std::shared_ptr<account::GoogleCalendarTokenStore> tokens = std::make_shared<account::GoogleCalendarTokenStore>(
        std::make_shared<account::InMemoryTokenStore>(QStringLiteral("refresh-1")));
    // Owned here, while the app state gets only a raw pointer to it through its dependencies. The
    // manager therefore has to outlive the state.
    std::unique_ptr<meetings::CalendarManager> calendar;
    // These three record what the callbacks from actions() were asked to do, so a test can tell
    // which effects a row had and which it did not.
    int windowShown = 0;
    int quits = 0;
    QList<QUrl> opened;

    // Builds the calendar first and then the state that points to it. A test may call this again
    // to switch between signed in and signed out, but must reset state beforehand, since assigning
    // calendar destroys the manager the old state still refers to.
    app::AppState& begin(bool signedIn = true) {
        tokens->access = QStringLiteral("access-0");
        // A full day ahead of the test clock, far beyond the 90 seconds by which a test here moves
        // it.
        tokens->accessExpiry = clock.now().addingSeconds(86400);
        calendar = std::make_unique<meetings::CalendarManager>(settings, clock);
        for (const auto& n : std::vector<sessions::Session>{}) store->save(n);
        app::AppState::Dependencies d = recordingDependencies();
        d.calendar = calendar.get();
        // Signed out means that d.account stays as recordingDependencies() returned it. An account
        // left from an earlier begin() is not passed on.
        if (signedIn) {
            account::AccountManager::Dependencies ad;
            ad.clock = &clock;
            account = std::make_unique<account::AccountManager>(
                std::make_shared<account::InMemoryTokenStore>(uitest::signedInToken()),
                account::TokenServerClient(account::TokenServerConfig{}), ad);
            d.account = account.get();
        }
        state = build(std::move(d));
        return *state;
    }
    ~TrayMenuTest() override {
        // The state is inherited, so without this it would be destroyed after the fixture's own
        // members, and so after the calendar it points to.
        state.reset();
        calendar.reset();
    }
    // An event from `startIn` to `endIn` minutes after noon, with a link when given.
    static QByteArray item(const QByteArray& id, const QByteArray& title, double startIn, double endIn,
                           const QByteArray& link = {}) {
        // The title goes into the JSON as it is, so it must not contain quotes or backslashes.
        QByteArray extra = "\"summary\":\"" + title + "\"";
        if (!link.isEmpty()) extra += ",\"location\":\"" + link + "\"";
        // Minutes become seconds and may be negative: a startIn of -10 gives -600 s, which is
        // 11:50 local time.
        return FakeGoogleCalendar::event(id, uitest::localNoon().addingSeconds(startIn * 60).iso8601().toUtf8(),
                                         uitest::localNoon().addingSeconds(endIn * 60).iso8601().toUtf8(), extra);
    }
    // Puts the fake's answer in place before the source is attached, so that whatever the source
    // fetches is already the wanted list.
    void loadEvents(const QList<QByteArray>& items) {
        google.answerEvents(FakeGoogleCalendar::eventsAnswer(items));
        calendar->attachGoogleSource(std::make_shared<meetings::GoogleCalendarSource>(
            QStringLiteral("client"), tokens, std::make_shared<meetings::CalendarCache>(settings), http,
            google.endpoints()));
        // Waits for the exact number of items, so pass only events that count as today's. A failed
        // ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return int(calendar->todaysEvents().size()) == items.size(); }));
    }
    TrayMenu::Actions actions() {
        TrayMenu::Actions a;
        a.showMainWindow = [this] { ++windowShown; };
        a.quit = [this] { ++quits; };
        a.openLink = [this](const QUrl& url) { opened << url; };
        return a;
    }
    // Built afresh on each call from the current state, calendar and clock, so a test sees a
    // change by simply asking again.
    std::vector<TrayMenu::Item> items() { return TrayMenu::build(*state, *calendar, clock.now(), actions()); }
    // "text" lines in brackets, disabled buttons with a leading "~", separators as "--".
    QStringList shown() {
        QStringList out;
        for (const TrayMenu::Item& i : items()) {
            switch (i.kind) {
            case TrayMenu::Item::Kind::separator: out << QStringLiteral("--"); break;
            case TrayMenu::Item::Kind::text: out << QLatin1Char('[') + i.text + QLatin1Char(']'); break;
            case TrayMenu::Item::Kind::button: out << (i.enabled ? QString() : QStringLiteral("~")) + i.text; break;
            }
        }
        return out;
    }
    // Runs the first item that has this text and an action. The text is compared without the marks
    // shown() adds, so a row copied from shown() is found only if it is an enabled button, not a
    // "~" or bracketed one.
    void click(const QString& text) {
        // The loop keeps the built list alive, so the item stays valid even while its action
        // changes the state the list was built from.
        for (const TrayMenu::Item& i : items())
            if (i.text == text && i.action) {
                i.action();
                return;
            }
        ADD_FAILURE() << "no item " << text.toStdString();
    }
};

// The note page's wording: on Linux a refused microphone is a sound server that can't be reached.
const QString kMicLine = QStringLiteral("[Your microphone is not being recorded - the sound server can't be reached "
                                        "(is PulseAudio or PipeWire running?)]");
// Taken from the build's version macro, so the expected rows follow a version change by
// themselves.
const QString kVersion = QStringLiteral("[Quillmere v") + QStringLiteral(QUILLMERE_VERSION) + QLatin1Char(']');

TEST_F(TrayMenuTest, AtRestItHoldsTheVersionAndTheCommandsAndSignedOutItOffersToSignIn) {
    begin();
    EXPECT_EQ(shown(), (QStringList{kVersion, "Open Quillmere", "New note", "Settings", "--", "Quit"}));
    click(QStringLiteral("Quit"));
    EXPECT_EQ(quits, 1);
    click(QStringLiteral("New note"));
    EXPECT_TRUE(state->live().activeSession());
    EXPECT_EQ(state->live().activeSession()->title, QStringLiteral("New note"));
    EXPECT_EQ(windowShown, 1);

    // Has to go before begin() replaces the calendar this state points to.
    state.reset();
    begin(false);
    EXPECT_EQ(shown(), (QStringList{kVersion, "Sign in to Quillmere", "Settings", "--", "Quit"}));
}

TEST_F(TrayMenuTest, WhileRecordingItOffersStopAndSaysWhatIsWrongWithTheSound) {
    begin();
    record();
    state->live().setSttModelStatus(transcription::SttModelStatus::loadingModel());
    // One combination of sound states and the bracketed rows it should add. An empty `audio` and a
    // capturing one both add no row.
    struct Case {
        capture::CaptureStatus mic;
        std::optional<QString> device;
        std::optional<capture::SystemAudioStatus> audio;
        QStringList lines;
    };
    const QString loading =
        QStringLiteral("[Preparing on-device model\u2026 recording continues and the transcript will catch up]");
    const Case cases[] = {
        {capture::CaptureStatus::capturing, std::nullopt, capture::SystemAudioStatus::capturing, {}},
        {capture::CaptureStatus::micDenied, std::nullopt, std::nullopt, {kMicLine}},
        {capture::CaptureStatus::micUnavailable,
         std::nullopt,
         capture::SystemAudioStatus::unavailable,
         {"[No microphone input available]", "[Meeting audio unavailable - mic only]"}},
        {capture::CaptureStatus::quiet,
         QStringLiteral("USB Mic"),
         capture::SystemAudioStatus::silent,
         {"[Barely hearing USB Mic]", "[Meeting audio silent - check the sound output device]"}},
        {capture::CaptureStatus::quiet,
         std::nullopt,
         capture::SystemAudioStatus::wentQuiet,
         {"[Barely hearing your microphone]", "[Meeting audio went quiet - attempting to recover]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mic));
        state->live().setMicStatus(c.mic);
        state->live().setMicDeviceName(c.device);
        state->live().setSystemAudioStatus(c.audio);
        const QStringList menu = shown();
        // The expected order is the stop button, the model row if there is one, the sound rows,
        // then the usual commands. "New note" is missing because a recording is already running.
        QStringList expected{"Stop transcribing"};
        if (state->live().liveModelStatus()) expected << loading;
        expected << c.lines << "--" << kVersion << "Open Quillmere"
                 << "Settings"
                 << "--"
                 << "Quit";
        EXPECT_EQ(menu, expected);
    }
    click(QStringLiteral("Stop transcribing"));
    // Stopping may still be finalizing or may already have cleared the session by now; either
    // counts as stopped.
    EXPECT_TRUE(state->live().isFinalizing() || !state->live().activeSession());
}

TEST_F(TrayMenuTest, NotRecordingADeniedMicrophoneStillShowsAtTheTop) {
    begin();
    state->live().setMicStatus(capture::CaptureStatus::micDenied);
    // Only the top two rows are compared; the rest of the menu is left open here.
    EXPECT_EQ(shown().mid(0, 2), (QStringList{kMicLine, "--"}));
}

TEST_F(TrayMenuTest, TheNextMeetingThenTheOthersComingUpEachOnceAndEnabledByTheRules) {
    begin();
    // With the clock at noon, the first meeting began 10 minutes ago and has 20 left, which gives
    // "Ends in 20m" below.
    loadEvents({item("now", "Design & review", -10, 20, "https://zoom.us/j/111"),
                item("later", "1:1", 120, 150, "https://zoom.us/j/222"), item("plain", "Lunch", 60, 90)});
    const QStringList menu = shown();
    // Stops the test here if the list is short, as the checks below index into it.
    ASSERT_GE(menu.size(), 6);
    EXPECT_EQ(menu[0], QStringLiteral("[Ends in 20m]"));
    EXPECT_TRUE(menu[1].startsWith(QStringLiteral("Design & review \u2014 "))) << menu[1].toStdString();
    EXPECT_EQ(menu[2], QStringLiteral("--"));
    EXPECT_EQ(menu[3], QStringLiteral("[Coming up]"));
    // Lunch starts an hour before this meeting but has no link, and it does not take this place.
    EXPECT_TRUE(menu[4].startsWith(QStringLiteral("1:1 \u2014 "))) << menu[4].toStdString();
    EXPECT_EQ(menu.filter(QStringLiteral("Design & review")).size(), 1);  // listed once, at the top

    // "&" is shown as itself in the real menu.
    QMenu real;
    TrayMenu::fill(real, items());
    // A single "&" in a QAction's text marks a shortcut letter, so fill() doubles it. The 17
    // characters are "Design && review " with its trailing space, which leaves out the rest of the
    // row.
    EXPECT_EQ(real.actions()[1]->text().left(17), QStringLiteral("Design && review "));

    // A meeting later today starts a note and brings the window up, and opens no link yet.
    const QString later = menu[4];
    click(later);
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_EQ(state->live().activeSession()->title, QStringLiteral("1:1"));
    EXPECT_EQ(windowShown, 1);
    EXPECT_TRUE(opened.isEmpty());
    // While recording: only the meeting under way with a link stays clickable, and it only opens the link.
    const QStringList recording = shown();
    EXPECT_FALSE(recording[1].startsWith(QLatin1Char('~')));
    EXPECT_TRUE(recording[4].startsWith(QLatin1Char('~')));
    click(recording[1]);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://zoom.us/j/111"))});
    // Still 1 from the earlier click: opening the link neither raises the window nor, as the next
    // check shows, replaces the running note.
    EXPECT_EQ(windowShown, 1);
    EXPECT_EQ(state->live().activeSession()->title, QStringLiteral("1:1"));
}

TEST_F(TrayMenuTest, TheMeetingEndedPromptCountsDownAndAnswers) {
    begin();
    record();
    // With 42.5 seconds left the row says ~43s, so the half second is not cut off. The "&" in the
    // title stays single because doubling it is the job of fill(), not build().
    state->live().setPendingMeetingEnd(
        app::MeetingEndPrompt{clock.now(), clock.now().addingSeconds(42.5), QStringLiteral("Weekly & sync")});
    QStringList menu = shown();
    EXPECT_EQ(menu.mid(0, 5),
              (QStringList{"[Meeting ended?]", "[\u201CWeekly & sync\u201D looks finished \u203A auto-stops in ~43s]",
                           "Stop & summarize", "Keep recording", "--"}));
    // This is 47.5 seconds past the deadline. The prompt is still set, and the count stops at 0
    // instead of going negative.
    clock.setNow(clock.now().addingSeconds(90));
    EXPECT_EQ(shown()[1], QStringLiteral("[\u201CWeekly & sync\u201D looks finished \u203A auto-stops in ~0s]"));
}

TEST_F(TrayMenuTest, DeviceRequestsTheCalendarNudgeAndSettingsEachOpenTheSettingsPage) {
    // Set before begin(), so the setting is already there when the calendar manager and the state
    // are built.
    settings.set(core::setting::calendarCloudNudgePending, true);
    begin();
    const QString nudge = QStringLiteral("Connect Google Calendar to see your meetings\u2026");
    state->syncSetup().setPendingSyncDevices({QStringLiteral("DEV-1")});
    EXPECT_EQ(shown(), (QStringList{"1 device wants access\u2026", "--", nudge, "--", kVersion, "Open Quillmere",
                                    "New note", "Settings", "--", "Quit"}));
    // The two devices share one row whose wording turns plural, rather than getting a row each.
    state->syncSetup().setPendingSyncDevices({QStringLiteral("DEV-1"), QStringLiteral("DEV-2")});
    EXPECT_EQ(shown().first(), QStringLiteral("2 devices want access\u2026"));

    int settingsAsked = 0;
    QObject::connect(&state->windows(), &app::WindowRequests::settingsRequested, [&] { ++settingsAsked; });
    for (const QString& row : {QStringLiteral("2 devices want access\u2026"), nudge, QStringLiteral("Settings")}) {
        SCOPED_TRACE(row.toStdString());
        // Compared with the count before the click, so each row must raise the window exactly once
        // by itself.
        const int before = windowShown;
        click(row);
        EXPECT_EQ(windowShown, before + 1);
        EXPECT_TRUE(state->windows().takeSettingsRequest());
    }
    // One signal for each of the three rows clicked.
    EXPECT_EQ(settingsAsked, 3);

    // Signed out the nudge goes; the device rows stay.
    state.reset();
    begin(false);
    EXPECT_FALSE(shown().contains(nudge));
}

TEST(TrayLabel, ItIsTheNameAloneOrTheNameAndTheNextMeeting) {
    EXPECT_EQ(ui::shell::Tray::labelFor(std::nullopt), QStringLiteral("Quillmere"));
    EXPECT_EQ(ui::shell::Tray::labelFor(QStringLiteral("Standup \u203A in 5m")),
              QStringLiteral("Quillmere \u00B7 Standup \u203A in 5m"));
}

}  // namespace
