// The settings page in the main window: signed in with every card (its top
// and its end), signed out, the Summaries card idle and running, each line of
// the system-audio test, and the sign-out confirmation.
#include "DemoLibrary.h"
#include "DemoState.h"
#include "Screens.h"
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "core/Clock.h"
#include "core/DescribedError.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/MeetingsSettingsCard.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SignOutSettingsCard.h"
#include "ui/settings/SyncDevicesView.h"
#include "ui/settings/SyncRecoverView.h"
#include "ui/settings/SyncRecoverySettingsView.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

namespace screens {

namespace {

// Notes for the Summaries card: two without a summary that have lines, one
// that could be named from its summary.
std::vector<sessions::Session> repairableNotes() {
    std::vector<sessions::Session> notes = demo::smallLibrary();
    for (int i = 0; i < 2; ++i) {
        // The two notes fall two and three days before the demo's now (i + 2 for i = 0 and 1), so
        // they have different dates as well as different titles.
        sessions::Session s =
            sessions::Session::makeNew(demo::fixedNow().addingSeconds(-86400.0 * (i + 2)), QStringLiteral("DEMO"));
        s.title = QStringLiteral("Call with Northwind %1").arg(i + 1);
        sessions::Session::Segment line;
        line.track = sessions::Session::Track::them;
        line.text = QStringLiteral("The renewal is on track.");
        line.endMs = 2000;
        // The note needs a line of transcript: with neither a summary nor lines there would be
        // nothing to summarise.
        s.segments.push_back(line);
        s.endedAt = s.createdAt.addingSeconds(1800);
        notes.push_back(s);
    }
    // The title is a generic one while the summary opens with a heading, which is what makes this
    // note one to rename. It has a summary already, so it is not among the two that lack one.
    sessions::Session named =
        sessions::Session::makeNew(demo::fixedNow().addingSeconds(-86400.0 * 5), QStringLiteral("DEMO"));
    named.title = QStringLiteral("Zoom meeting");
    named.summary = QStringLiteral("### Hiring plan for Q3\nTwo roles.");
    named.endedAt = named.createdAt.addingSeconds(1800);
    notes.push_back(named);
    return notes;
}

// A whole main window over an in-memory library, opened on the settings page. The members are
// declared in order of dependence: the account points at the clock, the state uses the account,
// settings and folder, and the window refers to the state and the zoom. Keep that order when
// adding one, since members are destroyed in reverse.
struct SettingsWorld {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock{demo::fixedNow()};
    std::unique_ptr<account::AccountManager> account;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    std::unique_ptr<ui::main::MainWindow> window;

    SettingsWorld(const std::vector<sessions::Session>& notes, bool signedIn) {
        auto store = std::make_shared<sessions::InMemorySessionStore>();
        // The notes go into the store before the state is built on it.
        for (const auto& n : notes) store->save(n);
        account::AccountManager::Dependencies accountDeps;
        accountDeps.clock = &clock;
        // An account with no stored token is a signed-out one; that is the only difference
        // `signedIn` makes.
        account = std::make_unique<account::AccountManager>(
            std::make_shared<account::InMemoryTokenStore>(
                signedIn ? std::optional<QString>(demoSessionToken(QStringLiteral("Ana Lima"))) : std::nullopt),
            account::TokenServerClient(account::TokenServerConfig{}), accountDeps);
        app::AppState::Dependencies d = demoDependencies(store, dir.path(), settings, clock);
        // A bare pointer: the account stays owned by this struct and has to outlive the state.
        d.account = account.get();
        state = std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
        zoom = std::make_unique<core::TextZoom>(settings);
        window = std::make_unique<ui::main::MainWindow>(*state, *zoom);
        window->resize(kWidth, kHeight);
        window->show();
        // The window comes to rest at its final size before the settings page is opened, and the
        // page settles in turn below, so callers get a finished layout to scroll or change.
        settle();
        window->visit(app::Route::settings());
        // Takes the focus away from any control that got it when the page opened, so that none is
        // drawn as focused.
        window->centralWidget()->setFocus();
        settle();
    }
    // Takes things down from the user inwards: the window first, then the zoom and state it refers
    // to. The account, clock, settings and folder follow as ordinary members, after the state that
    // uses them.
    ~SettingsWorld() {
        window.reset();
        zoom.reset();
        state.reset();
    }
    // Null when another page is showing. The constructor has gone to the settings page, and the
    // callers here rely on still being there.
    ui::settings::SettingsView* page() const {
        return qobject_cast<ui::settings::SettingsView*>(window->currentPage());
    }
    // Scrolls so that the row titled `title` is in view.
    void reveal(const QString& title) {
        // The title must match the row's text exactly; if no row has it, the page stays where it
        // is. The 160 is a vertical margin, so the row's surroundings come into view too.
        for (auto* row : page()->findChildren<ui::settings::SettingsRow*>())
            if (row->title() == title) page()->ensureWidgetVisible(row, 0, 160);
        settle();
    }
    void scrollToEnd() {
        // The maximum is right only for a page already laid out, so settle after any change to the
        // cards before calling this.
        page()->verticalScrollBar()->setValue(page()->verticalScrollBar()->maximum());
        settle();
    }
    QImage picture() { return grab(*window); }
};

QImage settingsPicture(bool signedIn, bool toEnd) {
    SettingsWorld world(demo::smallLibrary(), signedIn);
    if (toEnd) world.scrollToEnd();
    return world.picture();
}

// Both pictures use the same notes, so they differ only in the running state. That state is set on
// the library directly and no summary is made; the 2 remaining matches the two notes without one.
QImage summariesPicture(bool running) {
    SettingsWorld world(repairableNotes(), true);
    if (running) {
        world.state->library().setBackfillingSummaries(true);
        world.state->library().setBackfillRemaining(2);
    }
    settle();
    return world.picture();
}

QImage probePicture(const capture::SystemAudioProbeOutcome& outcome) {
    SettingsWorld world(demo::smallLibrary(), true);
    // The outcome is handed to the card as if a test had just ended, so no sound is played or
    // captured. It comes before the scrolling, because the line it adds can change the layout.
    world.page()->meetings()->probeFinished(outcome);
    world.reveal(QStringLiteral("Test system audio"));
    return world.picture();
}

QImage signOutPicture() {
    SettingsWorld world(demo::smallLibrary(), true);
    world.scrollToEnd();
    // Taken before the question opens, so that the page can be dimmed beneath it.
    const QImage base = world.picture();
    // This has to return while the question is still open: the lines after it find the box, draw
    // it and close it.
    world.page()->signOut()->confirmSignOut();
    QMessageBox* box = world.page()->signOut()->confirmation();
    settle();
    const QImage overlay = grab(*box);
    // Closes the question with the answer no, before the window goes.
    box->reject();
    return composed(base, overlay);
}

QCoro::Task<> settingsDemoWrongPassphrase(QString) {
    throw core::DescribedError(QStringLiteral("That passphrase doesn't unlock your notes."));
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call itself instead of being held in the task until that is awaited.
    co_return;
}

// The recover sheet over the page: empty, or after a wrong passphrase.
QImage recoverPicture(bool failed) {
    SettingsWorld world(demo::smallLibrary(), true);
    const QImage base = world.picture();
    // Declared after `world`, so the sheet is destroyed before the window it is given. The other
    // sheets below keep the same order.
    ui::settings::SyncRecoverView sheet(
        settingsDemoWrongPassphrase, [] {}, world.window.get());
    sheet.show();
    settle();
    if (failed) {
        sheet.field()->setText(QStringLiteral("correct horse battery"));
        // The task fails with the error above whatever the field holds; the settling that follows
        // gives the message time to show.
        sheet.recover();
    }
    settle();
    const QImage overlay = grab(sheet);
    sheet.hide();
    return composed(base, overlay);
}

QCoro::Task<> settingsDemoRefusedOperation() {
    throw core::DescribedError(QStringLiteral("Couldn't reach Quillmere."));
    co_return;
}

// The recovery passphrase sheet over the page: unknown, adding with a mismatch,
// or changing with the reset armed after a failure.
QImage recoveryPicture(std::optional<bool> configured) {
    // `configured` picks the state: no value means not yet known, false that there is no
    // passphrase, true that there is one. An empty optional equals neither false nor true, so the
    // unknown case skips both branches; testing `!configured` would mix it up with false.
    SettingsWorld world(demo::smallLibrary(), true);
    const QImage base = world.picture();
    ui::settings::SyncRecoverySettingsView::Actions actions;
    actions.onRemove = settingsDemoRefusedOperation;
    ui::settings::SyncRecoverySettingsView sheet(configured, actions, world.window.get());
    sheet.show();
    settle();
    if (configured == false) {
        sheet.passphraseField()->setText(QStringLiteral("correct horse battery"));
        // Deliberately shorter than the passphrase above, to bring up the mismatch.
        sheet.confirmationField()->setText(QStringLiteral("correct horse"));
    } else if (configured == true) {
        sheet.removeButton()->click();
        // The refusal must have arrived before the reset is tapped, so that the picture holds both
        // the failure and the armed reset.
        settle();
        sheet.resetTapped();
    }
    settle();
    const QImage overlay = grab(sheet);
    sheet.hide();
    // Centred across but fixed 10 from the top: a sheet 480 wide would start at x = 100.
    return composed(base, overlay, QPoint((kWidth - overlay.width()) / 2, 10));
}

// The devices sheet over the page: this computer, a Mac with access (armed
// for removal), an iPhone removed before and asking again, and one detected.
QImage devicesPicture() {
    SettingsWorld world(demo::smallLibrary(), true);
    const QImage base = world.picture();
    std::vector<syncing::DeviceInfo> list(4);
    list[0].deviceId = QStringLiteral("2C6F0B7E-54A1-4F0D-9E7B-1D2A3C4B5E6F");
    list[0].platform = QStringLiteral("linux");
    // This computer: the caller is the device that asked for the list.
    list[0].isCaller = list[0].enrolled = true;
    list[1].deviceId = QStringLiteral("8E1D4C2B-0A9F-4E3D-8C7B-6A5F4E3D2C1B");
    list[1].platform = QStringLiteral("macos");
    list[1].enrolled = true;
    list[1].lastSeen = demo::fixedNow().addingSeconds(-3 * 3600);
    list[2].deviceId = QStringLiteral("F0E1D2C3-B4A5-4968-8776-655443322110");
    list[2].platform = QStringLiteral("ios");
    // Both flags together make a device that lost its access and is asking for it again.
    list[2].pending = list[2].previouslyRevoked = true;
    list[2].revokedAt = demo::fixedNow().addingSeconds(-12 * 86400);
    // Only the id is set, so this one is neither enrolled nor pending: merely detected.
    list[3].deviceId = QStringLiteral("0123ABCD-4567-4EF0-89AB-CDEF01234567");
    ui::settings::SyncDevicesView::Actions actions;
    actions.fingerprint = [](const syncing::DeviceInfo& d) {
        // A made-up fingerprint that still differs between devices, as it starts with the id's
        // first four characters: the Mac gets "8E1D 9F3A 77C1".
        return d.deviceId.left(4) + QStringLiteral(" 9F3A 77C1");
    };
    ui::settings::SyncDevicesView sheet(list, actions, world.clock, world.window.get());
    sheet.show();
    // One tap only arms the removal, and the picture shows the row in that state.
    sheet.removeTapped(list[1].deviceId);
    settle();
    const QImage overlay = grab(sheet);
    sheet.hide();
    return composed(base, overlay, QPoint((kWidth - overlay.width()) / 2, 10));
}

}  // namespace

std::vector<Screen> settingsScreens() {
    using Outcome = capture::SystemAudioProbeOutcome;
    // Each entry builds its own world when rendered, so any of them can be drawn alone or in
    // another order. The names become file names and must be unique, or one picture would
    // overwrite another.
    return {
        {QStringLiteral("settings-signed-in"), [] { return settingsPicture(true, false); }},
        {QStringLiteral("settings-signed-in-end"), [] { return settingsPicture(true, true); }},
        {QStringLiteral("settings-signed-out"), [] { return settingsPicture(false, false); }},
        {QStringLiteral("settings-summaries-idle"), [] { return summariesPicture(false); }},
        {QStringLiteral("settings-summaries-running"), [] { return summariesPicture(true); }},
        {QStringLiteral("settings-probe-confirmed"), [] { return probePicture(Outcome::confirmed()); }},
        {QStringLiteral("settings-probe-opened"), [] { return probePicture(Outcome::opened()); }},
        {QStringLiteral("settings-probe-blocked"), [] { return probePicture(Outcome::blocked(QStringLiteral("x"))); }},
        {QStringLiteral("settings-probe-timed-out"), [] { return probePicture(Outcome::timedOut()); }},
        {QStringLiteral("settings-sign-out-confirmation"), signOutPicture},
        {QStringLiteral("sync-recover"), [] { return recoverPicture(false); }},
        {QStringLiteral("sync-recover-failed"), [] { return recoverPicture(true); }},
        {QStringLiteral("sync-recovery-checking"), [] { return recoveryPicture(std::nullopt); }},
        {QStringLiteral("sync-recovery-add-mismatch"), [] { return recoveryPicture(false); }},
        {QStringLiteral("sync-recovery-change-failed-armed"), [] { return recoveryPicture(true); }},
        {QStringLiteral("sync-devices"), devicesPicture},
    };
}

}  // namespace screens
