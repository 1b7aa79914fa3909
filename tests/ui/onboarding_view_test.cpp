// The onboarding screens over a real state object with the gate on: what each
// page's action column holds in each state, the step counter, the skip link,
// the open-at-login default on a real autostart folder, and the drawn "G".
#include "app/LoginItemManager.h"
#include "core/SettingKeys.h"
#include "support/OnboardingTestSupport.h"
#include "support/StallingSoundServer.h"
#include "ui/account/SignInWaitingDialog.h"
#include "ui/onboarding/OnboardingParts.h"
#include "ui/onboarding/OnboardingView.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using app::OnboardingModel;
using app::onboarding::Step;
using testsupport::runTask;
using testsupport::waitUntil;
using ui::onboarding::GoogleGlyph;
using ui::onboarding::NoteLine;
using ui::onboarding::OnboardingView;
using ui::onboarding::PageButton;
using ui::onboarding::SkipLink;
using ui::onboarding::Tone;

namespace {

// One line per element of a page's action column, in order.
QStringList actionColumn(QWidget* page) {
    // Pages are compared as plain text, so one failed comparison shows the whole column. Each
    // direct child is matched against the known widget kinds in turn. A child that fits none of
    // them adds no line, so a new kind of widget on a page stays unnoticed here until it gets a
    // branch.
    QStringList lines;
    // The direct-children search keeps nested widgets, such as the label inside a status row, from
    // being listed a second time. The result follows the order of the page's child list and not
    // screen positions, so the expected lists depend on the order in which a page adds its
    // widgets.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* button = qobject_cast<PageButton*>(w)) {
            const char* kind = button->kind() == PageButton::Kind::primary    ? "primary"
                               : button->kind() == PageButton::Kind::provider ? "provider"
                                                                              : "secondary";
            QString line = QStringLiteral("%1: %2").arg(QLatin1String(kind), button->text());
            if (button->isBusy()) line += QStringLiteral(" (busy)");
            // A button that is both busy and disabled is listed as busy alone, so "(busy)" says
            // nothing about whether the button is enabled.
            if (!button->isEnabled() && !button->isBusy()) line += QStringLiteral(" (disabled)");
            lines << line;
        } else if (auto* link = qobject_cast<SkipLink*>(w)) {
            lines << QStringLiteral("skip: ") + link->text();
        } else if (auto* note = qobject_cast<NoteLine*>(w)) {
            const char* tone = note->tone() == Tone::warning   ? "warning"
                               : note->tone() == Tone::success ? "success"
                                                               : "neutral";
            lines << QStringLiteral("%1 note: %2").arg(QLatin1String(tone), note->text());
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            lines << QStringLiteral("toggle: %1 (%2)").arg(box->text(), box->isChecked() ? "on" : "off");
        } else if (w->objectName() == QStringLiteral("statusRow")) {
            // The row is a container, so its text is read from the label named statusLine inside
            // it. The lookup is dereferenced directly: whatever is named statusRow must hold such
            // a label.
            lines << QStringLiteral("status: ") + w->findChild<QLabel*>(QStringLiteral("statusLine"))->text();
        }
    }
    return lines;
}

// The view is built over a reference to the state, so it is declared after it and goes first when
// members are destroyed in reverse order. The test bed is a base class, so the settings, sound
// server and accounts it holds outlive both.
struct OnboardingViewTest : ::testing::Test, onboardingtest::OnboardingTestBed {
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<OnboardingView> view;

    // The sign-in has to come before make(), so that the new state finds the account at its start.
    // For a second launch within one test, drop the old view and state before calling this again.
    OnboardingView& open(bool signedIn) {
        if (signedIn) signInBeforeLaunch();
        state = make();
        view = std::make_unique<OnboardingView>(*state);
        view->resize(700, 760);
        return *view;
    }
    ~OnboardingViewTest() override {
        view.reset();
        state.reset();
    }
    // Builds a separate page for the given step, whichever step the view is showing, reads it and
    // deletes it again. open() must have run first. Tests that care about the page on screen read
    // view->page() instead.
    QStringList column(Step step) {
        std::unique_ptr<QWidget> page(view->makePage(step));
        return actionColumn(page.get());
    }
};

// The comparison covers the whole line, so any change of wording, or a reason added to the end,
// fails the row that uses it.
const QString kBlocked = QStringLiteral(
    "warning note: Quillmere couldn't listen to this computer's output. It needs this to hear anyone but you, so it "
    "can't be skipped — check that PulseAudio or PipeWire is running with an output device, then press Check again.");

// The rows form one running story and not independent cases: what a row arranges stays in place
// for the rows after it. Moving, removing or inserting a row can therefore change what later rows
// should expect.
TEST_F(OnboardingViewTest, EachPageStateHasItsActionColumn) {
    open(false);
    OnboardingModel& model = view->model();
    struct Row {
        const char* name;
        Step step;
        std::function<void()> arrange;
        QStringList expected;
    };
    // The gate is handed over by address in the "working" row and opened in the "refused" row, so
    // it has to live outside the table.
    accounttest::Gate held;
    auto stalling = std::make_shared<platform::audio::StallingServer>(*sound);
    // Arranges first and builds the page afterwards, so a page shows the state as it was when it
    // was made. The trace puts the row's name into any failure message.
    const auto check = [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            row.arrange();
            EXPECT_EQ(column(row.step), row.expected);
        }
    };
    check({
        {"sign-in, not asked", Step::signIn, [] {}, {"provider: Sign in with Google"}},
        {"sign-in, working",
         Step::signIn,
         [&] {
             // The prepared grant carries no account, just the noClientID error, and is held back
             // by the gate. signIn() thus leaves the model busy while the page is read, and the
             // next row opens the gate to let the same attempt fail.
             accounts.grants.push_back({std::nullopt, account::GoogleSignIn::SignInError::Kind::noClientID, &held});
             model.signIn();
         },
         {"provider: Sign in with Google (busy)"}},
        {"sign-in, refused",
         Step::signIn,
         [&] {
             held.open();
             // A failed ASSERT leaves this lambda alone and not the test, so after a timeout the
             // page is still compared and the later rows still run.
             ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
         },
         {"warning note: " + account::GoogleOAuth::missingClientIDMessage(), "provider: Sign in with Google"}},
    });

    // Signed in, every other page.
    view.reset();
    state.reset();
    // This reference is meant for the second table. The part after it opens another view and goes
    // through view->model() again.
    OnboardingModel& signedIn = open(true).model();
    check({
        {"calendar, not asked", Step::calendar, [] {}, {"provider: Connect Google Calendar"}},
        {"calendar, refused",
         Step::calendar,
         [&] {
             // A grant without a refresh token is turned down, which gives the warning. The
             // "calendar, done" row still expects that warning above its success note, because
             // both rows work on the same model and the later connection does not clear it.
             auto grant = accounttest::calendarGrant(QStringLiteral("google-id:u1"));
             grant.refreshToken.reset();
             accounts.grants.push_back({grant, {}, nullptr});
             runTask(signedIn.connectCalendar());
         },
         {"warning note: Google didn't return a refresh token - try disconnecting the app in your Google account "
          "settings, then reconnect.",
          "provider: Connect Google Calendar"}},
        {"calendar, done",
         Step::calendar,
         [&] { connectCalendar(*state); },
         {"warning note: Google didn't return a refresh token - try disconnecting the app in your Google account "
          "settings, then reconnect.",
          "success note: Google Calendar connected.", "primary: Continue"}},
        {"microphone, done",
         Step::microphone,
         [] {},
         {"success note: Microphone access granted.", "primary: Continue"}},
        {"microphone, refused",
         Step::microphone,
         [&] {
             // The model has to look again after the server goes away, hence refresh(). The server
             // stays unreachable through the "system audio, not asked" row, and the row after that
             // one brings it back.
             sound->setReachable(false);
             signedIn.refresh();
         },
         {"warning note: The sound server isn't answering, so Quillmere can't hear your microphone. Start "
          "PulseAudio or PipeWire, then check again.",
          "primary: Check again", "skip: Skip for now"}},
        {"system audio, not asked", Step::systemAudio, [] {}, {"primary: Allow meeting audio"}},
        {"system audio, refused",
         Step::systemAudio,
         [&] {
             sound->setReachable(true);
             // One open is made to fail, and this probe uses it up. The next two probes can
             // therefore open the output, and what is played during them decides the result:
             // silence gives the neutral note, loud sound the success note.
             sound->failOpens(1);
             probe(signedIn);
         },
         {kBlocked, "primary: Check again"}},
        {"system audio, opened",
         Step::systemAudio,
         [&] { probe(signedIn, [&] { playSilence(); }); },
         {"neutral note: The output opened, but nothing was playing. Quillmere re-checks during your first meeting "
          "and will say so if it hears nothing.",
          "primary: Continue"}},
        {"system audio, confirmed",
         Step::systemAudio,
         [&] { probe(signedIn, [&] { playLoud(); }); },
         {"success note: Meeting audio is working.", "primary: Continue"}},
        {"notifications, refused (no service)",
         Step::notifications,
         [] {},
         {"neutral note: No notification service answered. Meeting offers still appear in Quillmere's own panel.",
          "primary: Check again", "skip: Skip for now"}},
        {"models, not asked",
         Step::models,
         [] {},
         {"status: Checking what's already on this computer…", "skip: Continue in the background"}},
        {"models, speech ready, speaker loading",
         Step::models,
         [&] {
             // Speech being ready is not enough for the primary button: while the speaker model
             // loads, the page offers just the skip link, with its own wording.
             state->live().setSttModelStatus(transcription::SttModelStatus::ready());
             state->live().setDiarizationStatus(
                 transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::loading));
         },
         {"status: Transcription ready. Preparing the speaker model…",
          "skip: Continue - finish the speaker model in the background"}},
        {"models, done",
         Step::models,
         [&] {
             // Speech is still ready from the row before. An unsupported speaker model counts as
             // settled, so the page says it is ready and does not wait for something that cannot
             // come.
             state->live().setDiarizationStatus(
                 transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::unsupported));
         },
         {"status: Ready.", "primary: Continue"}},
        {"models, failed",
         Step::models,
         [&] { state->live().setSttModelStatus(transcription::SttModelStatus::failed(QStringLiteral("no disk"))); },
         {"status: Couldn't prepare the models: no disk", "skip: Continue in the background"}},
        {"extras", Step::extras, [] {}, {"toggle: Open Quillmere at login (off)", "primary: Start using Quillmere"}},
    });

    // Anything busy (here a probe that hangs) makes every busy-aware button busy.
    probeServer = stalling;
    state.reset();
    view.reset();
    open(true);
    // The microphone refused while the server (and so the stalled tap) answers.
    sound->setAuthorization(platform::audio::MicrophoneAuthorization::denied);
    // With access refused the microphone page has a "Check again" button, which the busy check
    // below reads; with access granted it would show "Continue".
    view->model().refresh();
    // The request is started directly because it has to stay pending while the pages are read. The
    // stalling server does not answer until release() is called further down.
    view->model().requestSystemAudio();
    EXPECT_EQ(column(Step::systemAudio),
              QStringList({"status: Listening to this computer's output…", "primary: Allow meeting audio (busy)"}));
    // Index 1 is the button, since the warning note comes first; the calendar page has no note
    // here, so its button is at 0. value() gives an empty string for a missing line, which fails
    // the comparison without stopping the run.
    EXPECT_EQ(column(Step::microphone).value(1), QStringLiteral("primary: Check again (busy)"));
    EXPECT_EQ(column(Step::notifications).value(1), QStringLiteral("primary: Check again (busy)"));
    EXPECT_EQ(column(Step::calendar).value(0), QStringLiteral("provider: Connect Google Calendar (busy)"));
    // The time limit runs on the test's own clock, so moving it by exactly kTimeLimitMs ends the
    // wait without real waiting. The page becomes usable even though the server has still not
    // answered.
    probeClock->advance(capture::SystemAudioProbe::kTimeLimitMs);
    ASSERT_TRUE(waitUntil([&] { return !view->model().busy(); }));
    EXPECT_EQ(column(Step::systemAudio),
              QStringList(
                  {"neutral note: The sound server hasn't answered yet — press Check again.", "primary: Check again"}));
    // The stalled attempt goes on once the server answers; it ends before the server goes.
    const auto before = sound->lastStream();
    stalling->release();
    // Earlier probes in this test may have left a stream behind, so the wait is for a different
    // one. Without the comparison an old stream would pass at once, and the silence below could be
    // played before the late attempt is listening.
    ASSERT_TRUE(waitUntil([&] { return sound->lastStream() && sound->lastStream() != before; }));
    playSilence();
    EXPECT_TRUE(waitUntil([&] { return sound->lastStream()->isClosed(); }));
    // A weak pointer watches the server without keeping it alive. Once the view, the state,
    // probeServer and the local pointer have let go, it expires when the attempt drops its own
    // share. The stalling server wraps the fixture's sound server, so the attempt has to be over
    // before the fixture is taken down.
    std::weak_ptr<platform::audio::StallingServer> attemptsShare = stalling;
    view.reset();
    state.reset();
    probeServer.reset();
    stalling.reset();
    EXPECT_TRUE(waitUntil([&] { return attemptsShare.expired(); }));
}

// A desktop with no browser: "Sign in with Google" brings the waiting window
// with the address to copy and says the browser did not open; Cancel ends the
// loopback listener and the page is usable again; the redirect that comes
// after Cancel is refused.
TEST_F(OnboardingViewTest, WithNoBrowserTheWaitingWindowHasTheAddressAndCancelRestsThePage) {
    ui::SignInWaitingDialog dialog;
    account::SignInDependencies signIn;
    // Reports the failure from within the call and opens nothing. The sign-in itself goes on: the
    // listener still waits, which is why the button is expected to be busy below.
    signIn.openBrowser = [](const QUrl&, const account::SignInDependencies::OpenFailed& failed) {
        failed(QStringLiteral("no web browser was found on this computer"));
    };
    signIn.waitingUI = &dialog;
    browserSignIn = signIn;
    open(false);
    view->show();
    // The button is looked up by its text on every use, because the page may be rebuilt when the
    // model changes and a kept pointer could then refer to a deleted widget.
    auto signInButton = [&] {
        for (PageButton* b : view->page()->findChildren<PageButton*>())
            if (b->text() == QStringLiteral("Sign in with Google")) return b;
        // The cast gives both return statements the same type; with a bare nullptr the lambda's
        // return type could not be deduced.
        return static_cast<PageButton*>(nullptr);
    };
    ASSERT_TRUE(signInButton());
    signInButton()->click();

    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    EXPECT_EQ(dialog.heading()->text(), QStringLiteral("Your browser didn't open"));
    const QUrl address(dialog.addressField()->text());
    EXPECT_EQ(address.path(), QStringLiteral("/google/auth"));
    EXPECT_TRUE(signInButton()->isBusy());

    const QUrlQuery asked(address);
    // The late redirect carries the state value of this very attempt, so a refusal cannot be put
    // down to a mismatch. The redirect address is itself percent-encoded inside the query, so it
    // is fully decoded first: "%3A%2F%2F" becomes "://" again.
    const QUrl late(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) +
                    QStringLiteral("?state=%1&code=c").arg(asked.queryItemValue(QStringLiteral("state"))));
    dialog.cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->model().busy(); }));
    EXPECT_FALSE(dialog.isVisible());
    // The list holds the button alone, so cancelling must leave no warning note, unlike a refused
    // sign-in.
    EXPECT_EQ(actionColumn(view->page()), QStringList{"provider: Sign in with Google"});
    EXPECT_TRUE(signInButton()->isEnabled());
    EXPECT_EQ(manager->state().kind, account::AccountManager::State::Kind::signedOut);

    core::HttpRequest callback;
    callback.url = late;
    const core::HttpResult result = runTask(accounts.http.send(callback));
    // This has to hold before error() is read on the next line. cannotConnect then shows that
    // nothing is listening at the redirect address any more, and the empty request list that no
    // code was exchanged for a token.
    ASSERT_FALSE(result.hasResponse());
    EXPECT_EQ(result.error()->kind(), core::TransportErrorKind::cannotConnect);
    EXPECT_TRUE(accounts.server.requests("POST", QStringLiteral("/google/token")).isEmpty());
}

// A build without a Google client identifier or a token server address says
// so on the welcome page before any click, naming what to set.
TEST_F(OnboardingViewTest, TheWelcomePageSaysWhatThisBuildNeedsBeforeAnyClick) {
    struct Case {
        const char* name;
        QString clientID;
        QUrl server;
        QStringList expected;
    };
    const QUrl server(QStringLiteral("https://tokens.example"));
    const QString client = QStringLiteral("1234-abc.apps.googleusercontent.com");
    const Case cases[] = {
        {"both",
         {},
         {},
         {"warning note: This build of Quillmere can't sign in yet: set GOOGLE_CLIENT_ID and "
          "QUILLMERE_TOKEN_SERVER_URL, then start it again.",
          "provider: Sign in with Google"}},
        {"no client",
         {},
         server,
         {"warning note: This build of Quillmere has no Google client identifier: set "
          "GOOGLE_CLIENT_ID, then start it again.",
          "provider: Sign in with Google"}},
        {"no server",
         client,
         {},
         {"warning note: This build of Quillmere has no token server address: set "
          "QUILLMERE_TOKEN_SERVER_URL, then start it again.",
          "provider: Sign in with Google"}},
        {"both there", client, server, {"provider: Sign in with Google"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const account::TokenServerConfig config{c.server, c.clientID, QStringLiteral("1.2.3")};
        // Each case needs an account manager with its own configuration, so the state is put
        // together here and not by open().
        manager = std::make_unique<account::AccountManager>(
            accounts.store, account::TokenServerClient(config, accounts.http), accounts.dependencies());
        app::AppState::Dependencies d = recordingDependencies();
        d.account = manager.get();
        d.soundServer = sound.get();
        d.notificationBus = notifications.clientConnection(QStringLiteral("needs-client"));
        app::AppState::Options options;
        options.testHarness = true;
        options.onboardingGate = true;
        view.reset();
        state = std::make_unique<app::AppState>(std::move(d), options);
        view = std::make_unique<OnboardingView>(*state);
        // Reads the page as the view made it, without a click and without show(), so the note has
        // to be there from construction on.
        EXPECT_EQ(actionColumn(view->page()), c.expected);
    }
    view.reset();
    state.reset();
}

TEST_F(OnboardingViewTest, TheBlockedNoteNeverShowsTheReason) {
    open(true);
    sound->failOpens(1);
    probe(view->model());
    ASSERT_EQ(view->model().systemAudioProbe()->kind, capture::SystemAudioProbeOutcome::Kind::blocked);
    const QString reason = view->model().systemAudioProbe()->message;
    // An empty reason would be found in every line, so it is ruled out before the search to keep a
    // failure there meaningful.
    ASSERT_FALSE(reason.isEmpty());
    for (const QString& line : column(Step::systemAudio)) EXPECT_FALSE(line.contains(reason)) << line.toStdString();
}

TEST_F(OnboardingViewTest, TheCounterSkipsTheSignInStepThatWasNeverShown) {
    open(false);
    view->show();
    EXPECT_EQ(view->shownStep(), Step::signIn);
    // isHidden() is about the counter's own setting and does not depend on whether its parent
    // window is on screen.
    EXPECT_TRUE(view->stepCounter()->isHidden());
    view.reset();
    state.reset();

    open(true);
    view->show();
    ASSERT_EQ(view->shownStep(), Step::calendar);
    EXPECT_FALSE(view->stepCounter()->isHidden());
    // Seven steps are named in these tests. Someone already signed in at launch starts at the
    // calendar, so sign-in is left out of both numbers: the calendar is 1 and the total is 7 - 1 =
    // 6.
    EXPECT_EQ(view->stepCounter()->text(), QStringLiteral("Step 1 of 6"));
    EXPECT_EQ(view->model().state().seenSteps, std::set<Step>{Step::calendar});

    // The page follows the model, and every page shown is counted once.
    connectCalendar(*state);
    // The page is fetched after the connection is made, because its button has changed from
    // connecting to continuing. "Continue" is then the one PageButton on it, so the first match is
    // the right one.
    QTest::mouseClick(view->page()->findChild<PageButton*>(), Qt::LeftButton);
    EXPECT_EQ(view->shownStep(), Step::microphone);
    EXPECT_EQ(view->stepCounter()->text(), QStringLiteral("Step 2 of 6"));
    EXPECT_EQ(view->model().state().seenSteps, (std::set<Step>{Step::calendar, Step::microphone}));
}

TEST_F(OnboardingViewTest, TheSkipLinkExistsOnlyForSkippableSteps) {
    open(true);
    // These steps get no link even when a caller asks for one, so code that adds the link to a
    // page must accept null.
    for (Step step : {Step::signIn, Step::calendar, Step::systemAudio})
        EXPECT_EQ(view->skipLink(step, QStringLiteral("Skip")), nullptr);
    for (Step step : {Step::microphone, Step::notifications, Step::models, Step::extras}) {
        // The link comes back without an owner, so the test takes it and deletes it.
        std::unique_ptr<QWidget> link(view->skipLink(step, QStringLiteral("Skip for now")));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->accessibleName(), QStringLiteral("Skip for now"));
        EXPECT_TRUE(link->isEnabled());
    }
}

TEST_F(OnboardingViewTest, TheClosingPageSwitchesOpenAtLoginOnOnceARun) {
    testsupport::TempDir config;
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "known executable" : "unknown executable");
        // The pass with a known executable ends by completing the onboarding, and the settings
        // outlive that state. Without this reset the next pass would find the pages already done.
        settings.reset(core::setting::onboardingCompleted);
        app::LoginItemManager::Dependencies ld;
        // Pointing XDG_CONFIG_HOME at the temporary folder keeps the autostart entry out of the
        // real configuration of whoever runs the test.
        ld.environment = [&] {
            QProcessEnvironment env;
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
            return env;
        };
        // Without a path there is nothing an autostart entry could start. The state must then be
        // unavailable, and the default must not be recorded as applied.
        ld.executablePath = [known]() -> std::optional<QString> {
            if (!known) return std::nullopt;
            return QStringLiteral("/usr/bin/quillmere");
        };
        loginItem = std::make_shared<app::LoginItemManager>(ld);
        open(true);
        state->loginItem().refreshLoginItem();
        reachExtras(*state);
        ASSERT_EQ(view->shownStep(), Step::extras);
        if (!known) {
            EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::unavailable);
            EXPECT_FALSE(state->loginItem().appliedLoginItemDefault());
            view.reset();
            state.reset();
            continue;
        }
        EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::enabled);
        EXPECT_TRUE(state->loginItem().appliedLoginItemDefault());
        EXPECT_TRUE(QFile::exists(config.path() + QStringLiteral("/autostart/ai.quillmere.desktop")));
        auto* toggle = view->page()->findChild<QCheckBox*>(QStringLiteral("openAtLogin"));
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(toggle->isChecked());
        // A check box takes clicks on its indicator and label, not necessarily across its full
        // width, so the default click in the middle could miss. Six pixels from the left at half
        // height lands on the indicator: for a height of 20 that is (6, 10).
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
        EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::disabled);
        // Any later render of the page leaves it off for the run.
        state->live().setSttModelStatus(transcription::SttModelStatus::loadingModel());
        EXPECT_EQ(state->loginItem().loginItemState(), app::LoginItemState::disabled);
        // The check box is looked up again because the status change may have rebuilt the page,
        // leaving the earlier pointer stale.
        EXPECT_FALSE(view->page()->findChild<QCheckBox*>(QStringLiteral("openAtLogin"))->isChecked());

        QTest::mouseClick(view->page()->findChild<PageButton*>(), Qt::LeftButton);
        EXPECT_TRUE(settings.get(core::setting::onboardingCompleted));
        // Finishing the last step leaves no step to show, which the view reports as nullopt.
        EXPECT_EQ(view->shownStep(), std::nullopt);
        view.reset();
        state.reset();
    }
}

TEST_F(OnboardingViewTest, TheGoogleGlyphDrawsItsArcsAndBar) {
    GoogleGlyph glyph;
    glyph.setFixedSize(100, 100);
    QImage image(100, 100, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is filled before the glyph is drawn over it.
    image.fill(Qt::transparent);
    glyph.render(&image);
    // The stroke is 22 wide, so its middle runs at radius (100 - 22) / 2 = 39 and its outer edge,
    // 39 + 11 = 50, just touches the border. Sampling at 39 leaves the most room on both sides.
    const qreal s = 100, line = 0.22 * s, radius = (s - line) / 2;
    const QPointF centre(50, 50);
    // Three steps per channel allow for rounding while drawing. The pixel must also be fully
    // opaque, so a half-covered edge fails however close its colour is.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3 && a.alpha() == 255;
    };
    for (const GoogleGlyph::Arc& arc : GoogleGlyph::arcs()) {
        // The middle of an arc is farthest from its ends, where neighbouring colours meet. For an
        // arc from 0 to 90 the angle is 45 degrees, the offset about 27.6 each way and the sample
        // (78, 78), at the lower right because y grows downwards.
        const qreal middle = qDegreesToRadians((arc.from + arc.to) / 2);  // clockwise on screen
        const QPoint at = (centre + QPointF(std::cos(middle), std::sin(middle)) * radius).toPoint();
        const QColor seen = image.pixelColor(at);
        EXPECT_TRUE(near(seen, arc.color))
            << arc.from << "..." << arc.to << " at " << at.x() << "," << at.y() << " saw " << seen.name().toStdString();
    }
    // The sample is at x = 50 + 20 = 70. The ring's inner edge is at 50 + 39 - 11 = 78, so the
    // colour found here comes from the bar and not from an arc.
    const QColor bar = image.pixelColor(QPoint(int(50 + 0.2 * s), 50));
    EXPECT_TRUE(near(bar, GoogleGlyph::barColor())) << bar.name().toStdString();
}

}  // namespace
