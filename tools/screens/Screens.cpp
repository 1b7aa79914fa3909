/*
 * Makes pictures of the program's windows by building a small application in memory, staging it
 * into one state and drawing its widgets into an image. allScreens() pairs each name with a
 * function that does this only when it is run. Pictures of the main window build a DemoWorld,
 * change its state, visit a page and call picture(). Everything rests on settle(), which grab()
 * calls first, so that animations and background work are over. Menus, popovers and sheets are
 * drawn separately and laid over the window with composed(). Time comes from virtual clocks, which
 * keeps dates and countdowns the same on every run.
 */
#include "Screens.h"

#include "DemoLibrary.h"
#include "DemoState.h"
#include "account/AccountManager.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/TokenStore.h"
#include "app/AppState.h"
#include "core/Clock.h"
#include "core/Http.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/TextZoom.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"
#include "meetings/GoogleCalendarSource.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/GhostGlyph.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"
#include "ui/common/NoteBodyView.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/common/Tooltip.h"
#include "ui/main/AskBar.h"
#include "ui/main/ComingUpPane.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotesListView.h"
#include "ui/main/NotesSearch.h"
#include "ui/main/RenameSheet.h"
#include "ui/main/SearchControl.h"
#include "ui/main/ShareLinkSheet.h"
#include "ui/main/SyncOfferSheet.h"
#include "ui/sessiondetail/BottomOverlay.h"
#include "ui/sessiondetail/DiagnosticsSheet.h"
#include "ui/sessiondetail/MetadataPopover.h"
#include "ui/sessiondetail/NewTemplateSheet.h"
#include "ui/sessiondetail/NoteControls.h"
#include "ui/sessiondetail/PillButton.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/sessiondetail/SpeakerRenameForm.h"
#include "ui/sessiondetail/StatsPopover.h"
#include "ui/sessiondetail/TranscriptListView.h"
#include "ui/sessiondetail/TranscriptPanel.h"
#include "ui/shell/TrayMenu.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace screens {

// The share sheet's actions in the pictures: one that is still in flight when
// the picture is taken, one that fails at once. (Named, not file-local: the
// coroutine frames must have linkage.)
QCoro::Task<sessions::Session::SharedNote> demoPublishInFlight(core::Clock& clock, QObject* context) {
    // The clock here is the world's virtual one and shareSheetScreen() does not advance it, so the
    // day never passes and the sheet stays in its working state.
    co_await clock.sleep(24 * 3600 * 1000, context);
    co_return sessions::Session::SharedNote{};
}

// The sentence is taken by value so that the coroutine's frame owns it. The exception does not
// leave this call: it is kept in the task and reaches whoever awaits it. An empty sentence would
// succeed with a blank note.
QCoro::Task<sessions::Session::SharedNote> demoPublishFailing(QString sentence) {
    if (!sentence.isEmpty()) throw std::runtime_error(sentence.toStdString());
    co_return sessions::Session::SharedNote{};
}

// Done as soon as it is started, without an error.
QCoro::Task<> demoUnpublish() { co_return; }

namespace {

using ui::common::color;
namespace palette = core::theme::palette;

// Work a view finishes on a later turn, off the main thread or in slices of
// wall-clock time, that changes what it draws: a transcript still read or
// built, rows near the viewport still estimated, a clear button still
// fading. What is still at work, or nothing.
const char* stillWorking() {
    // Hidden windows and hidden panels are passed over, because work in them cannot change the
    // picture and might not end while they stay hidden.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* panel : top->findChildren<ui::sessiondetail::TranscriptPanel*>()) {
            if (!panel->isVisible()) continue;
            if (panel->isLoading()) return "a transcript being read";
            if (panel->isBuilding()) return "a transcript being built";
        }
        for (auto* list : top->findChildren<ui::sessiondetail::TranscriptListView*>())
            if (list->isVisible() && list->hasPendingMeasurements()) return "transcript rows being measured";
        // A field's clear button fades with an animation that has no parent to find it by.
        for (auto* field : top->findChildren<QLineEdit*>()) {
            if (!field->isVisible() || !field->isClearButtonEnabled()) continue;
            // The opacity at which the button comes to rest: 1 in a field with text, 0 in an empty
            // one. With "budget" in the field, a button at 0.4 is still fading and one at exactly
            // 1 has finished.
            const qreal shown = field->text().isEmpty() ? 0 : 1;
            // Looks only at the field's own buttons. One without an opacity property does not fade
            // and is skipped by the validity check below.
            for (auto* button : field->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
                const QVariant opacity = button->property("opacity");
                if (opacity.isValid() && opacity.toReal() != shown) return "a field's clear button fading";
            }
        }
    }
    return nullptr;
}

// Brings every running animation to where it rests: a finite one to its end
// (whose end may start another, as a scroll bar's hold starts its fade-out),
// one that repeats for ever to its start. Whether anything moved.
bool finishAnimations() {
    bool moved = false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Hidden windows are included, unlike in stillWorking(), so a window shown later does not
        // start in the middle of an animation.
        for (QAbstractAnimation* animation : top->findChildren<QAbstractAnimation*>()) {
            // An animation inside a group gets its time from the group, so only the group itself
            // is moved.
            if (animation->group() || animation->state() == QAbstractAnimation::Stopped) continue;
            // Qt gives a total duration of -1 to an animation that loops for ever. It is held at
            // its start and not counted as moved: it would be met again on every pass, and
            // settle() would run until its deadline.
            if (animation->totalDuration() < 0) {
                animation->pause();
                animation->setCurrentTime(0);
                continue;
            }
            // Running backwards, an animation ends at 0. A forward one of 200 ms is set to 200 and
            // a backward one to 0, and reaching that end stops it and lets its finished handlers
            // run.
            const bool forward = animation->direction() == QAbstractAnimation::Forward;
            animation->setCurrentTime(forward ? animation->totalDuration() : 0);
            moved = true;
        }
    }
    return moved;
}

}  // namespace

// The views at rest: what is queued has run, the work of stillWorking() is
// done and every animation has ended, so a picture shows the same however
// long each step took on the wall clock.
void settle() {
    // One limit of ten seconds for the whole call, not for each pass.
    QDeadlineTimer deadline(10000);
    for (;;) {
        // Several rounds, because an event that is handled may post another that belongs to the
        // same change.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        // The animations are moved before the views are asked whether they still work, since an
        // animation's end can start new work.
        const bool moved = finishAnimations();
        const char* working = stillWorking();
        // Ends only after a pass in which nothing moved and nothing was at work. If an animation
        // was moved, there is at least one more pass, which runs what its end has queued.
        if (!moved && !working) break;
        // Gives up with a line on the error output and returns normally, so the caller still gets
        // a picture, perhaps of a view not yet at rest.
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "quillmere-screens: still %s after ten seconds\n", working ? working : "animating");
            break;
        }
        // Nothing was moved, so what is left finishes by itself. The queue is run for at most 5 ms
        // before the next look.
        if (!moved) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

namespace {

// The look itself: the artwork, the ghost and the toolbar's controls in both states.
QImage lookSheet() {
    // Painted straight onto an image, without an application state. Only the row of buttons at the
    // bottom is made of real widgets.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(color(palette::background));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(color(palette::text));
    p.setFont(ui::common::uiFont(16, QFont::DemiBold));
    p.drawPixmap(QPointF(24, 24), ui::common::Artwork::brandLockup(color(palette::text), 1.0));
    p.drawText(QPointF(24, 80), QStringLiteral("Symbols"));
    const QStringList names = {"magnifyingglass", "gearshape",     "person.2",          "plus",
                               "chevron.left",    "chevron.right", "xmark.circle.fill", "doc.text",
                               "lock.document",   "phone",         "TranscriptWave",    "BrandMark"};
    for (int i = 0; i < names.size(); ++i) {
        // Six cells to a row. The eighth name, "doc.text" with i = 7, falls in column 1 of row 1,
        // so its cell starts at x = 24 + 104 = 128 and y = 100 + 90 = 190.
        const QRectF cell(24 + (i % 6) * 104, 100 + (i / 6) * 90, 88, 76);
        p.setPen(Qt::NoPen);
        p.setBrush(color(palette::surfaceRaised));
        p.drawRoundedRect(cell, 8, 8);
        ui::common::Artwork::paint(p, QRectF(cell.center().x() - 14, cell.top() + 10, 28, 28), names[i],
                                   color(palette::text));
        p.setPen(color(palette::mutedText));
        p.setFont(ui::common::uiFont(10));
        // The name starts 44 below the top of the cell, clear of the symbol, which takes up 10 to
        // 38.
        p.drawText(cell.adjusted(2, 44, -2, -2), Qt::AlignHCenter | Qt::AlignTop, names[i]);
    }
    p.setPen(color(palette::text));
    p.setFont(ui::common::uiFont(16, QFont::DemiBold));
    p.drawText(QPointF(24, 320), QStringLiteral("Ghost"));
    ui::common::paintGhost(p, QRectF(24, 340, 100, 100), 100, true, color(palette::text));
    ui::common::paintGhost(p, QRectF(150, 340, 100, 100), 100, false, color(palette::text));
    ui::common::paintGhost(p, QRectF(270, 370, 20, 20), 13, false, color(palette::text));
    ui::common::paintGhost(p, QRectF(300, 370, 20, 20), 13, true, color(palette::text));
    p.drawText(QPointF(24, 490), QStringLiteral("Palette"));
    const core::theme::DynamicColor tokens[] = {palette::background,   palette::surface, palette::surfaceRaised,
                                                palette::rowHighlight, palette::text,    palette::mutedText,
                                                palette::accent,       palette::border,  palette::online,
                                                palette::warning,      palette::alert,   palette::tooltip};
    // One swatch every 52 pixels, 44 wide. The twelfth starts at 24 + 11 * 52 = 596 and ends at
    // 640, so each further token needs 52 more to the right.
    for (int i = 0; i < int(std::size(tokens)); ++i) {
        p.setPen(QPen(color(palette::border), 1));
        p.setBrush(color(tokens[i]));
        p.drawRoundedRect(QRectF(24 + i * 52, 510, 44, 44), 6, 6);
    }
    // Ended by hand, because a second painter is opened on the same image further down and an
    // image can have only one active painter at a time.
    p.end();

    // The toolbar's controls, at rest and hovered.
    QWidget row;
    row.setAutoFillBackground(true);
    // The buttons are made without a parent. Adding them to this layout hands them to the row,
    // which destroys them when it goes out of scope.
    auto* layout = new QHBoxLayout(&row);
    auto* search = new ui::common::IconButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search notes"));
    auto* hovered = new ui::common::IconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"));
    auto* ghost =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::ghost, QStringLiteral("New incognito note"));
    auto* note =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"));
    auto* noteHovered =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"));
    auto* disabled =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"));
    disabled->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{search, hovered, ghost, note, noteHovered, disabled})
        layout->addWidget(w);
    layout->addStretch();
    row.resize(kWidth - 48, 48);
    row.show();
    settle();
    // Set only once the row has settled, and directly, as no pointer takes part. The grab below
    // settles again and catches both buttons in their hovered look.
    hovered->hover().setHoveringNow(true);
    noteHovered->hover().setHoveringNow(true);
    QPainter over(&image);
    over.drawImage(QPointF(24, 590), grab(row));
    return image;
}

// A tooltip as it shows under the search button.
QImage tooltipScreen() {
    core::VirtualClock clock;
    // One controller serves the whole process, and it is lent the clock on this stack frame. It
    // must have the system clock back before this function returns, or it would keep a reference
    // to a clock that is gone.
    ui::common::TooltipController& tips = ui::common::TooltipController::shared();
    tips.setClock(clock);
    QWidget window;
    window.resize(kWidth, kHeight);
    window.setAutoFillBackground(true);
    auto* button =
        new ui::common::IconButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search notes"), &window);
    button->move(24, 24);
    ui::common::setTooltip(button, QStringLiteral("Search"), QStringLiteral("Ctrl+F"));
    window.show();
    settle();
    button->hover().setHoveringNow(true);
    // The event is sent by hand, since no real pointer enters the window. It carries the same spot
    // three times: within the button and, twice, on the screen.
    QEnterEvent enter(QPointF(4, 4), button->mapToGlobal(QPointF(4, 4)), button->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(button, &enter);
    // Moves the virtual clock by exactly the delay, so the tooltip is due at once and nobody waits
    // for it.
    clock.advance(ui::common::TooltipController::kShowDelayMs);
    settle();
    QImage image = grab(window);
    // The tooltip is a window of its own and so is missing from the picture of the main one. It is
    // drawn in at its place, converted from screen to window coordinates.
    if (QWidget* bubble = tips.bubbleWindow(); bubble && bubble->isVisible()) {
        QPainter p(&image);
        p.drawImage(window.mapFromGlobal(bubble->pos()), grab(*bubble));
    }
    // Takes the pointer off the button again while the button and the borrowed clock both still
    // exist.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    tips.setClock(core::Clock::system());
    return image;
}

// The state object over the demo library at the fixed "now", with its main window.
struct DemoWorld {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    // Stands at the demo's now and moves only if somebody advances it. The sessions, the account
    // and the calendar all read this clock.
    core::VirtualClock clock{demo::fixedNow()};
    std::unique_ptr<account::AccountManager> account;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    std::unique_ptr<ui::main::MainWindow> window;

    // Builds from the inside out: store, account, state, zoom, window. With live set, the live
    // note is active before the window exists, so the window opens as it would in the middle of a
    // meeting.
    explicit DemoWorld(const std::vector<sessions::Session>& notes, bool live = false) {
        auto store = std::make_shared<sessions::InMemorySessionStore>();
        for (const auto& n : notes) store->save(n);
        account::AccountManager::Dependencies accountDeps;
        // The demo token expires a year after the demo's now, so its expiry has to be judged by
        // this clock and not by the real date.
        accountDeps.clock = &clock;
        account = std::make_unique<account::AccountManager>(
            std::make_shared<account::InMemoryTokenStore>(demoSessionToken()),
            account::TokenServerClient(account::TokenServerConfig{}), accountDeps);
        app::AppState::Dependencies d = demoDependencies(store, dir.path(), settings, clock);
        // Only a pointer is handed over and the account stays with this world. It is declared
        // before the state for that reason.
        d.account = account.get();
        state = std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
        if (live) state->live().setActiveSession(std::make_shared<const sessions::Session>(demo::liveNote()));
        zoom = std::make_unique<core::TextZoom>(settings);
        window = std::make_unique<ui::main::MainWindow>(*state, *zoom);
        window->resize(kWidth, kHeight);
        window->show();
        settle();
        // Puts the focus on the plain central widget, so that no text field shows a blinking
        // caret.
        window->centralWidget()->setFocus();
        settle();
    }
    // The window goes first, as it refers to the state and the zoom. The body runs before any
    // member is destroyed, so the HTTP client, which the calendar's source refers to, is still
    // there when the state ends.
    ~DemoWorld() {
        window.reset();
        zoom.reset();
        state->live().setActiveSession(nullptr);
        state.reset();
    }
    QImage picture() { return grab(*window); }

    // The calendar shows these meetings: the same-day cache answers, since the
    // source points at a closed port on this machine and never reaches Google.
    void showMeetings(const std::vector<meetings::CalendarEvent>& events) {
        auto cache = std::make_shared<meetings::CalendarCache>(settings);
        // Stored under the world's own time, so the source takes it for a cache of the same day
        // when it asks the same clock.
        cache->store(events, clock.now());
        auto tokens = std::make_shared<account::GoogleCalendarTokenStore>(
            std::make_shared<account::InMemoryTokenStore>(QStringLiteral("demo-refresh")));
        tokens->access = QStringLiteral("demo-access");
        // Leaves the access token an hour by the world's clock, so it does not count as expired.
        tokens->accessExpiry = clock.now().addingSeconds(3600);
        account::GoogleEndpoints closed;
        closed.authEndpoint = closed.tokenEndpoint = closed.apiBase = QUrl(QStringLiteral("http://127.0.0.1:9"));
        http = std::make_unique<core::HttpClient>(clock);
        // The source keeps a reference to the client, so the client is made first and kept in a
        // member of this world.
        state->calendar().attachGoogleSource(
            std::make_shared<meetings::GoogleCalendarSource>(QStringLiteral("demo"), tokens, cache, *http, closed));
        // The refused connection comes back from the network thread.
        waitUntil([this] { return !state->calendar().comingUp().empty(); });
    }
    // Empty until showMeetings() fills it. As the last member it would be destroyed first, which
    // is why the destructor ends the state by hand before that.
    std::unique_ptr<core::HttpClient> http;
};

// A meeting with a link, `startIn` minutes from the demo's now, for half an hour.
meetings::CalendarEvent demoMeeting(const QString& title, double startIn) {
    meetings::CalendarEvent e;
    // The title doubles as the identifier, so two meetings in one list need different titles.
    e.id = title;
    e.title = title;
    // A negative start is a meeting already running: -5 starts five minutes before now and ends 25
    // minutes after it.
    e.start = demo::fixedNow().addingSeconds(startIn * 60);
    e.end = e.start.addingSeconds(1800);
    e.meetingURL = QUrl(QStringLiteral("https://meet.example.com/") + QString::number(qint64(startIn)));
    return e;
}

// Shows the first count of the five meetings and turns page times to later ones. The count must
// not exceed five, as it is added to the list's begin iterator without a check.
QImage comingUpScreen(int count, int page) {
    const std::vector<meetings::CalendarEvent> all{
        demoMeeting(QStringLiteral("Design review"), -5),
        demoMeeting(QStringLiteral("Hiring sync"), 1),
        demoMeeting(QStringLiteral("Roadmap check-in"), 12),
        demoMeeting(QStringLiteral("1:1 with Priya"), 95),
        demoMeeting(QStringLiteral("Customer call: Northwind"), 240),
    };
    DemoWorld world(demo::smallLibrary());
    world.showMeetings({all.begin(), all.begin() + count});
    // A picture without the strip would pass for a list with no meetings.
    ui::main::ComingUpPane* pane = world.window->comingUpPane();
    // Reached when the wait in showMeetings() ran out. The empty image tells the caller that there
    // is no picture.
    if (!pane) {
        std::fprintf(stderr, "quillmere-screens: the calendar never showed the meetings\n");
        return {};
    }
    // Pages forward with the button a user would click, so page 0 leaves the strip where it opens.
    for (int i = 0; i < page; ++i) pane->later()->click();
    settle();
    return world.picture();
}

// Stages either banner or both: setup is the offer to set up sync and may be empty, while request
// adds two devices waiting for approval.
QImage syncBannersScreen(std::optional<app::SyncBanner> setup, bool request) {
    DemoWorld world(demo::smallLibrary());
    if (request) {
        // The right to approve is staged along with the waiting devices, as a request for approval
        // needs both.
        world.state->syncSetup().setCanApproveSyncRequests(true);
        world.state->syncSetup().setPendingSyncDevices({QStringLiteral("device-1"), QStringLiteral("device-2")});
    }
    world.state->syncSetup().setSyncBanner(std::move(setup));
    settle();
    return world.picture();
}

// The one-time sync offer over the notes list.
QImage syncOfferScreen(const app::SyncOffer& offer) {
    DemoWorld world(demo::smallLibrary());
    world.state->syncSetup().setSyncOffer(offer);
    settle();
    ui::main::SyncOfferSheet* sheet = world.window->syncOfferSheet();
    // Without a sheet the plain window is returned, so a picture with no sheet in it means that
    // the window never made one.
    if (!sheet) return world.picture();
    return composed(world.picture(), grab(*sheet));
}

QImage askBarScreen(const QString& text) {
    DemoWorld world(demo::smallLibrary());
    // The bar is asked for only after chat has been turned on and the window has settled. If there
    // still is none, the text is left out and the window is drawn as it is.
    world.window->setChatEnabled(true);
    settle();
    if (ui::main::AskBar* bar = world.window->askBar()) bar->field()->setText(text);
    settle();
    return world.picture();
}

QImage listScreen() {
    DemoWorld world(demo::smallLibrary(), true);
    return world.picture();
}

QImage emptyLibraryScreen() {
    DemoWorld world({});
    return world.picture();
}

// Types a query into the opened search and waits for its results. The search runs on a worker that
// stillWorking() knows nothing about, so settle() alone could return with the old list still
// showing.
QImage searchScreen(const QString& query) {
    DemoWorld world(demo::smallLibrary(), true);
    ui::main::SearchControl* search = world.window->toolbar()->search();
    search->open();
    search->field()->setText(query);
    world.window->search()->waitForWorker();
    // The worker may have finished while its answer is still on the way to the window. This goes
    // round until the shown results belong to the query, at most fifty times.
    for (int i = 0; i < 50 && !world.window->search()->isCurrent(); ++i) settle();
    return world.picture();
}

QImage notePageScreen() {
    DemoWorld world(demo::smallLibrary(), true);
    world.window->visit(app::Route::note(world.state->live().activeSession()->id));
    // No settle() is needed after the visit, since picture() goes through grab(), which settles
    // first.
    return world.picture();
}

// The note page over the page library, in one of its states.
enum class PageState {
    mention,
    summary,
    analyzing,
    failed,
    liveWarnings,
    finishing,
    generate,
    generateWithPanel,  // the transcript open over a note that could be summarised
    summaryArrives,     // the summariser names the note and writes its summary while it is shown
    recovered,          // the note came back from a crash at this launch
};

// Works in three stages: what the state object holds is set before the visit, then the page is
// opened, and what belongs to the page itself, such as its body mode, is changed last because the
// page must exist for it.
QImage notePageStateScreen(PageState which) {
    const bool live = which == PageState::liveWarnings || which == PageState::finishing;
    DemoWorld world(demo::pageLibrary(), live);
    app::AppState& state = *world.state;
    const QString q3 = demo::q3Planning().id;
    QString shown = live ? state.live().activeSession()->id : q3;
    if (which == PageState::analyzing || which == PageState::failed || which == PageState::generate ||
        which == PageState::generateWithPanel || which == PageState::summaryArrives) {
        // The note is looked up by its title. If no note has that title, shown keeps the default
        // note and the picture is of the wrong one, so the title has to follow the demo library.
        for (const app::SessionSnapshot& note : state.library().sessions())
            if (note->title == QStringLiteral("Design review: onboarding")) shown = note->id;
    }
    if (which == PageState::analyzing) state.library().setSummarizingSessionIDs({shown});
    if (which == PageState::failed)
        state.updateStoredSession(shown, [](sessions::Session& s) {
            s.summaryError = QStringLiteral("The summary could not be made: the service did not answer in time.");
        });
    if (which == PageState::liveWarnings) {
        app::LiveMeeting& meeting = state.live();
        meeting.setMicDeviceName(QStringLiteral("Built-in Audio Analog Stereo"));
        meeting.setMicStatus(capture::CaptureStatus::quiet);
        meeting.setSystemAudioStatus(capture::SystemAudioStatus::silent);
        transcription::SttStats stats;
        // The other side's last sound lies 21 seconds back by the world's clock, a gap that stays
        // the same however long the picture takes.
        stats.them.lastChunkAt = world.clock.now().addingSeconds(-21);
        meeting.setSttStats(stats);
    }
    if (which == PageState::finishing) state.live().setFinalizing(true);
    world.window->visit(app::Route::note(shown));
    settle();
    ui::sessiondetail::SessionDetailView* page = world.window->notePage();
    if (!page) return {};
    if (which == PageState::mention) page->setBodyMode(ui::sessiondetail::BodyMode::notes);
    if (which == PageState::summary || which == PageState::analyzing || which == PageState::failed)
        page->setBodyMode(ui::sessiondetail::BodyMode::summary);
    if (which == PageState::generate || which == PageState::generateWithPanel) {
        // The demo has no summariser: the page is told it could summarise.
        ui::sessiondetail::SessionDetailInputs in = page->inputs();
        in.canSummarize = true;
        page->setInputs(in);
        if (which == PageState::generateWithPanel) {
            page->overlay()->setPanel(true, false);
            settle();
            page->setInputs(in);  // any later change of the note draws the page again
        }
    }
    if (which == PageState::recovered) {
        ui::sessiondetail::SessionDetailInputs in = page->inputs();
        in.recoveredAfterCrash = true;
        page->setInputs(in);
    }
    // Plays the arrival in order: the page first settles as summarising, then gets the new title
    // and summary, and last the mark is removed. Without the settle in between, the page would
    // only ever draw the end result.
    if (which == PageState::summaryArrives) {
        page->setBodyMode(ui::sessiondetail::BodyMode::notes);
        state.library().setSummarizingSessionIDs({shown});
        settle();
        state.updateStoredSession(shown, [](sessions::Session& s) {
            s.title = QStringLiteral("Onboarding review: first-run checklist");
            s.summary = QStringLiteral("## Decisions\n- Ship the checklist behind a flag\n## Next steps\n- Ana drafts "
                                       "the copy");
        });
        state.library().setSummarizingSessionIDs({});
    }
    // The live pictures are about the page, so the transcript panel is closed over them.
    if (live) page->overlay()->setPanel(false, false);
    settle();
    return world.picture();
}

// The showcase note's notes on its page, at a zoom level: what a person sees
// of every look the notes editor has, with where it drew its text and markers.
QImage livePreviewScreen(int zoomLevel) {
    std::vector<sessions::Session> notes = demo::pageLibrary();
    // The showcase is added to the ordinary page library, so the window around it looks as it does
    // for the other notes.
    notes.push_back(demo::notesShowcase());
    DemoWorld world(notes);
    world.zoom->bump(zoomLevel);
    world.window->visit(app::Route::note(demo::notesShowcase().id));
    settle();
    ui::sessiondetail::SessionDetailView* page = world.window->notePage();
    if (!page) return {};
    page->setBodyMode(ui::sessiondetail::BodyMode::notes);
    // The editor lays out its text in slices and is not among the things stillWorking() asks
    // about, so it is waited for here. Measured earlier, the geometry would miss lines.
    waitUntil([page] { return !page->notesEditor()->isLayingOut(); });
    QImage picture = world.picture();
    // The geometry travels inside the picture as a text entry under this key. It is lost if the
    // image is saved in a format without text entries; PNG keeps them.
    picture.setText(kNotesGeometryKey, notesGeometry(*page->notesEditor(), *world.window));
    return picture;
}

// The note page's menus, popovers and sheets over the page library.
enum class ControlsState {
    templateMenu,
    newTemplate,
    metadata,
    actionsLive,
    actionsFinished,
    diagnostics,
    diagnosticsEntries,
    stats,
    devStats
};

// Stages the note and visits it as notePageStateScreen() does, then opens one control and lays its
// picture over the window. Menus and popovers go beside their button without dimming, while sheets
// are composed without a place of their own.
QImage noteControlsScreen(ControlsState which) {
    using S = ControlsState;
    const bool live = which == S::actionsLive || which == S::stats || which == S::devStats;
    DemoWorld world(demo::pageLibrary(), live);
    app::AppState& state = *world.state;
    const QString q3 = demo::q3Planning().id;
    const QString shown = live ? state.live().activeSession()->id : q3;
    // Gives the note a calendar event and an agenda, so the popover has those parts to show.
    if (which == S::metadata)
        state.updateStoredSession(q3, [](sessions::Session& s) {
            s.calendarEventID = QStringLiteral("evt-q3");
            s.agenda = QStringLiteral("1. Budget for Q3\n2. Hiring plan\n3. Office move");
        });
    if (which == S::diagnosticsEntries)
        state.updateStoredSession(q3, [](sessions::Session& s) {
            s.diagnostics = {QStringLiteral("system audio: monitor of the default output opened"),
                             QStringLiteral("stt: stream restarted after 41 s of silence"),
                             QStringLiteral("stt: stream restarted after 41 s of silence")};
        });
    if (live) {
        app::LiveMeeting& meeting = state.live();
        meeting.setMicDeviceName(QStringLiteral("Built-in Audio Analog Stereo"));
        meeting.setMicStatus(capture::CaptureStatus::capturing);
        meeting.setSystemAudioStatus(capture::SystemAudioStatus::silent);
        meeting.setSttEngine(transcription::SttEngine::pocketSphinxEnUS);
        transcription::SttStats stats;
        // Both records are filled by position, so a new field in the middle of the struct would
        // shift the values after it. The times count back from the world's clock: 0.4 seconds for
        // this side, 12 for the other.
        stats.you = {412, 95.2, world.clock.now().addingSeconds(-0.4), 0.1234f, 38,
                     21,  17,   world.clock.now().addingSeconds(-2.5), 1.2,     transcription::SttStreamState::live,
                     1,   3};
        stats.them = {388, 93.0, world.clock.now().addingSeconds(-12), 0.0f, 9,
                      4,   0,    world.clock.now().addingSeconds(-40), 8,    transcription::SttStreamState::restarting,
                      2,   31};
        meeting.setSttStats(stats);
    }
    world.window->visit(app::Route::note(shown));
    settle();
    ui::sessiondetail::SessionDetailView* page = world.window->notePage();
    if (!page) return {};
    if (live) page->overlay()->setPanel(false, false);
    settle();
    ui::sessiondetail::NoteControls& controls = *page->controls();
    // The program's own figures change from run to run: these stand in.
    controls.setRuntimeSampler([] {
        diagnostics::RuntimeStats sample;
        sample.cpuPercent = 12;
        sample.residentMB = 340;
        return sample;
    });
    QWidget* window = world.window.get();
    // The point 4 pixels under the anchor's lower left corner, in the window's coordinates. For a
    // button 28 high at y = 100 that is y = 132.
    const auto below = [window](QWidget* anchor) { return anchor->mapTo(window, QPoint(0, anchor->height() + 4)); };
    // The menu is never popped up, which would start its own event handling. Polishing it and
    // fitting its size by hand gives it the shape it would have on screen.
    const auto menuPicture = [](QMenu* menu) {
        menu->ensurePolished();
        menu->adjustSize();
        return grab(*menu);
    };
    switch (which) {
    case S::templateMenu: {
        // The window is drawn before the menu is fetched and measured, so nothing about the menu
        // can show in the base picture.
        const QImage base = world.picture();
        return composed(base, menuPicture(controls.templateMenu()), below(page->pills()->templatePill()), false);
    }
    case S::newTemplate: {
        controls.setNewTemplateShown(true);
        // The sheet is fetched only after it has been switched on. The text is put in afterwards
        // and needs the settle below to be drawn.
        ui::sessiondetail::NewTemplateSheet* sheet = controls.newTemplateSheet();
        sheet->nameField()->setText(QStringLiteral("Investor update"));
        sheet->guidanceField()->setPlainText(
            QStringLiteral("Lead with the numbers: revenue, burn and runway. Then the asks, one line each."));
        settle();
        return composed(world.picture(), grab(*sheet));
    }
    case S::metadata: {
        controls.setMetadataShown(true);
        settle();
        return composed(world.picture(), grab(*controls.metadataPopover()), below(page->pills()->metadataPill()),
                        false);
    }
    case S::actionsLive:
    case S::actionsFinished: {
        QWidget* button = page->actionsButton();
        const QImage picture = menuPicture(controls.actionsMenu());
        QPoint at = below(button);
        // Moves the menu left where it would run over the edge, leaving 8 pixels. With a menu 220
        // wide, a button further right than kWidth - 228 no longer sets the left edge.
        at.setX(std::min(at.x(), kWidth - picture.width() - 8));
        return composed(world.picture(), picture, at, false);
    }
    case S::diagnostics:
    case S::diagnosticsEntries: {
        controls.setDiagnosticsShown(true);
        settle();
        return composed(world.picture(), grab(*controls.diagnosticsSheet()));
    }
    case S::stats:
    case S::devStats: {
        const bool dev = which == S::devStats;
        // The icons that open these popovers sit in the panel's header, so the panel has to be
        // open and settled before one is clicked.
        page->overlay()->setPanel(true, false);
        ui::sessiondetail::TranscriptPanel* panel = page->transcriptPanel();
        settle();
        // The demo lists no account for developer access: its icon is shown as for one.
        if (dev) panel->developerButton()->show();
        settle();
        // Opened by its icon in the panel's header.
        ui::common::IconButton* icon = dev ? panel->developerButton() : panel->statsButton();
        // A click, and not a direct switch, makes the page work out where the popover goes. That
        // place is read back below.
        icon->click();
        settle();
        ui::sessiondetail::StatsPopover* popover = dev ? controls.devStatsPopover() : controls.statsPopover();
        // Where the page put it: on this small screen above its icon, trailing edges together.
        return composed(world.picture(), grab(*popover), window->mapFromGlobal(popover->pos()), false);
    }
    }
    // Every state above returns by itself, so this is reached only for a value outside the enum.
    return {};
}

// The transcript panel open over a note of three speakers, in one of its states.
enum class TranscriptShot { open, find, rename, empty, preparing, scrolled };

// Builds the live demo note anew with the given number of lines, spoken by the user and three
// others in a fixed rotation. The same count gives the same note each time.
sessions::Session transcriptDemoNote(int lines) {
    using sessions::Session;
    Session note = demo::liveNote();
    note.title = QStringLiteral("Budget sync");
    const QString names[] = {QStringLiteral("Priya Raman"), QStringLiteral("Speaker 2"), QStringLiteral("Sam")};
    const QString texts[] = {
        QStringLiteral("Let's start with the budget for the third quarter."),
        QStringLiteral("The budget has room for two roles, if travel stays flat."),
        QStringLiteral("I can draft both job descriptions by Friday."),
        QStringLiteral("Good. And the office move?"),
        QStringLiteral("We push it to next year; the budget review is on the 24th."),
        QStringLiteral("Then I'll send the numbers before the budget review."),
        QStringLiteral("One more budget question: do contractors count?"),
    };
    std::vector<Session::Segment> segments;
    for (int i = 0; i < lines; ++i) {
        Session::Segment seg;
        seg.id = QUuid::fromRfc4122(QByteArray(12, char(3)) + QByteArray::number(i).rightJustified(4, '0'));
        const int who = i % 4 == 3 ? -1 : i % 3;
        seg.track = who < 0 ? Session::Track::you : Session::Track::them;
        seg.speaker = who < 0 ? QStringLiteral("You") : names[who];
        // The user's own lines keep no speaker number, so only the others can be matched by an
        // attribution.
        if (who >= 0) seg.speakerId = who;
        seg.startMs = std::int64_t(i) * 47000 + 5000;
        seg.endMs = seg.startMs + 6000;
        // Seven texts in turn. Five of them mention the budget once, so seven lines give five
        // matches, and nine lines, which repeat the first two, give seven.
        seg.text = texts[i % 7];
        segments.push_back(std::move(seg));
    }
    note.segments = std::move(segments);
    sessions::SpeakerAttribution dana;
    // Numbers start at 0, so this is the second voice, the one the lines call "Speaker 2". The
    // name is only suggested, not confirmed, and it is also among the attendees.
    dana.speakerId = 1;
    dana.name = QStringLiteral("Dana Whit");
    dana.state = sessions::SpeakerAttribution::State::suggested;
    dana.source = sessions::SpeakerAttribution::Source::transcript;
    note.speakerAttributions = {dana};
    note.attendees = {QStringLiteral("Dana Whit"), QStringLiteral("Sam Ortiz"), QStringLiteral("Priya Raman")};
    return note;
}

// All the shots but the empty one show a note in an active meeting. The world starts without its
// usual live note, because each shot puts in a note of its own.
QImage transcriptPanelScreen(TranscriptShot shot) {
    const bool live = shot != TranscriptShot::empty;
    DemoWorld world(demo::smallLibrary(), false);
    app::AppState& state = *world.state;
    QString shown;
    if (live) {
        // Nine lines mention the budget seven times: the find shows "2/7".
        sessions::Session note = transcriptDemoNote(shot == TranscriptShot::scrolled ? 60
                                                    : shot == TranscriptShot::find   ? 9
                                                                                     : 7);
        state.live().setActiveSession(std::make_shared<const sessions::Session>(note));
        shown = note.id;
        if (shot == TranscriptShot::open)
            state.live().setLiveHypotheses({{sessions::Session::Track::you, QStringLiteral("so the plan for")}});
        // Replaces the note set just above with one that has no lines and a speech model still
        // loading, and so shown must change to the new note's identifier as well.
        if (shot == TranscriptShot::preparing) {
            sessions::Session empty = demo::liveNote();
            empty.segments = std::vector<sessions::Session::Segment>{};
            state.live().setActiveSession(std::make_shared<const sessions::Session>(empty));
            state.live().setSttModelStatus(transcription::SttModelStatus::loadingModel());
            shown = empty.id;
        }
    } else {
        sessions::Session empty = demo::liveNote();
        empty.segments = std::vector<sessions::Session::Segment>{};
        // An end ten minutes after the start makes it a finished meeting. It goes into the library
        // and not into the live meeting.
        empty.endedAt = empty.createdAt.addingSeconds(600);
        empty.title = QStringLiteral("Quiet call");
        // Takes the place of the whole library, so this is the only note in the list.
        state.library().setSessions({std::make_shared<const sessions::Session>(empty)});
        shown = empty.id;
    }
    world.window->visit(app::Route::note(shown));
    settle();
    ui::sessiondetail::SessionDetailView* page = world.window->notePage();
    if (!page) return {};
    page->overlay()->setPanel(true, false);
    ui::sessiondetail::TranscriptPanel* panel = page->transcriptPanel();
    settle();
    if (shot == TranscriptShot::find) {
        panel->startFind();
        panel->findField()->setText(QStringLiteral("budget"));
        // Setting the text from code makes Qt emit textChanged but not textEdited, which is kept
        // for typing. It is emitted by hand so that whatever listens for typing hears of the word.
        Q_EMIT panel->findField()->textEdited(QStringLiteral("budget"));
        // One step on from the first match, which gives the "2/7" mentioned above.
        panel->stepFind(1);
        settle();
    }
    if (shot == TranscriptShot::scrolled) {
        QScrollBar* bar = panel->list()->verticalScrollBar();
        // Half way down, so there are lines beyond both the upper and the lower edge of the list.
        bar->setValue(bar->maximum() / 2);
        settle();
    }
    // Taken before the form is opened. The form is drawn separately and laid in at its own place,
    // converted from screen to window coordinates.
    QImage picture = world.picture();
    if (shot == TranscriptShot::rename) {
        panel->openRenameForm(2);
        settle();
        ui::sessiondetail::SpeakerRenameForm* form = panel->renameForm();
        picture = composed(picture, grab(*form), world.window->mapFromGlobal(form->pos()), false);
    }
    state.live().setActiveSession(nullptr);
    return picture;
}

QImage renameScreen() {
    DemoWorld world(demo::smallLibrary());
    // The second note of the list, so the small library must hold at least two.
    const QString id = world.state->library().sessions().at(1)->id;
    world.window->requestRename(id);
    settle();
    ui::main::RenameSheet* sheet = world.window->renameSheet();
    return composed(world.picture(), grab(*sheet));
}

QImage deleteScreen() {
    DemoWorld world(demo::smallLibrary());
    const QString id = world.state->library().sessions().at(1)->id;
    world.window->requestDelete(id);
    settle();
    // The confirmation is a window of its own, so it is not in the window's picture and is laid
    // over it here.
    return composed(world.picture(), grab(*world.window->deleteConfirmation()));
}

QImage trayMenuScreen() {
    DemoWorld world(demo::smallLibrary(), true);
    world.state->live().setMicStatus(capture::CaptureStatus::quiet);
    world.state->live().setSystemAudioStatus(capture::SystemAudioStatus::silent);
    QMenu menu;
    ui::shell::TrayMenu::Actions actions;
    // The menu is built from the state and filled into an ordinary QMenu, so no system tray is
    // needed. The actions are left empty, as nothing is chosen from it.
    ui::shell::TrayMenu::fill(
        menu, ui::shell::TrayMenu::build(*world.state, world.state->calendar(), world.clock.now(), actions));
    menu.ensurePolished();
    menu.adjustSize();
    const QImage picture = grab(menu);
    // Sits 12 pixels from the top and right edges, where a tray menu hangs down from a bar at the
    // top of the screen.
    return composed(world.picture(), picture, QPoint(kWidth - picture.width() - 12, 12), false);
}

// A summary as the note page shows it, at a text zoom, in a scrolling column.
QImage noteBodyScreen(double zoom) {
    QScrollArea page;
    page.resize(kWidth, kHeight);
    page.setFrameShape(QFrame::NoFrame);
    page.setWidgetResizable(true);
    page.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent. The scroll area takes it over in setWidget() and destroys it together
    // with the column inside.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* body = new ui::common::NoteBodyView;
    // The zoom is set before the gutter is read below, because the margins are worked out from the
    // gutter's width at this zoom.
    body->setZoom(zoom);
    body->setText(demo::summaryText());
    // The text column starts 40 in; the headings' "#" hang in the gutter left of it.
    column->setContentsMargins(40 - int(body->gutter()), 32, 40, 32);
    auto* title = new QLabel(QStringLiteral("Q3 budget & hiring"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(ui::common::uiFont(26 * zoom, QFont::DemiBold));
    title->setContentsMargins(int(body->gutter()), 0, 0, int(16 * zoom));
    column->addWidget(title);
    column->addWidget(body);
    column->addStretch(1);
    page.setWidget(content);
    ui::common::useOverlayScrollers(&page);
    page.show();
    settle();
    return grab(page);
}

// Without hours the link never expires: the preset says forever and expiresAt stays unset. The
// preset is "7d" for any number of hours, so it fits only a call with 7 * 24 = 168, which gives
// 604800 seconds.
sessions::Session::SharedNote demoShareLink(std::optional<double> expiresInHours) {
    sessions::Session::SharedNote link;
    link.noteId = QStringLiteral("n-7f3a9c");
    link.url = QStringLiteral("https://share.quillmere.ai/n/7f3a9c2e-budget-and-hiring-q3-2026");
    link.ttlPreset = expiresInHours ? QStringLiteral("7d") : QStringLiteral("forever");
    if (expiresInHours) link.expiresAt = demo::fixedNow().addingSeconds(*expiresInHours * 3600);
    link.publishedAt = demo::fixedNow().addingSeconds(-600);
    return link;
}

enum class ShareState { create, working, publishedExpiring, publishedNever, signedOut, error };

// The share-link sheet over the notes list, in one of its states.
QImage shareSheetScreen(ShareState state) {
    DemoWorld world(demo::smallLibrary());
    ui::main::ShareLinkSheet::Inputs inputs;
    inputs.isSignedIn = state != ShareState::signedOut;
    if (state == ShareState::publishedExpiring) inputs.sharedNote = demoShareLink(7 * 24);
    if (state == ShareState::publishedNever) inputs.sharedNote = demoShareLink(std::nullopt);
    core::VirtualClock& clock = world.clock;
    // The context the pending publish waits in. It is declared before the sheet, whose callback
    // refers to it, so the sheet is destroyed first.
    QObject flights;
    // Every state but working gets the failing task, yet only the error state presses the button,
    // so the others never start it.
    inputs.onPublish = [&clock, &flights, state](sharing::NotePublisher::Ttl) {
        return state == ShareState::working
                   ? demoPublishInFlight(clock, &flights)
                   : demoPublishFailing(QStringLiteral("The server couldn't complete that (error 503)."));
    };
    inputs.onUnpublish = [] { return demoUnpublish(); };
    inputs.onDone = [] {};
    ui::main::ShareLinkSheet sheet(std::move(inputs), world.window.get(), clock);
    sheet.show();
    settle();
    // The two states that come from publishing are reached as a user would reach them: pick a
    // week, then create. What the sheet shows next depends on the task that onPublish returned.
    if (state == ShareState::working || state == ShareState::error) {
        sheet.lifetimeChoice(sharing::NotePublisher::Ttl::week)->click();
        sheet.createButton()->click();
    }
    settle();
    return composed(world.picture(), grab(sheet));
}

}  // namespace

// Puts together a token of three parts joined by dots: header, claims and a fixed third part that
// is not computed from the other two. An empty name leaves the claim out altogether, which differs
// from a claim with an empty text.
QString demoSessionToken(const QString& name) {
    core::Json claims = core::Json::object();
    claims["userId"] = "demo";
    claims["email"] = "ana@example.com";
    if (!name.isEmpty()) claims["name"] = name.toStdString();
    // Valid for 365 days from the demo's now, so it counts as current only by a clock that stands
    // near that time, such as the one in DemoWorld.
    claims["exp"] = demo::fixedNow().unixSeconds() + 86400.0 * 365;
    const auto b64 = [](const QByteArray& b) {
        // Token parts use the URL alphabet of base64 and carry no "=" at the end.
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(b64(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               b64(QByteArray::fromStdString(core::json::dumpCompact(claims))) + ".c2ln");
}

// Settles before drawing, so callers need a settle() of their own only where a later step depends
// on the outcome. The fixed format makes every picture alike for composed().
QImage grab(QWidget& widget) {
    settle();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Lays one picture over another and leaves both arguments unchanged. The dimming is painted before
// the overlay, so only the base gets darker.
QImage composed(const QImage& base, const QImage& overlay, QPoint at, bool dim) {
    QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    if (dim) p.fillRect(out.rect(), QColor(0, 0, 0, 70));
    // A negative x asks for the middle, with a third of the free height above: an overlay 300 high
    // on a base 900 high starts at y = 200. A place that really lies off the left edge can
    // therefore not be asked for.
    if (at.x() < 0) at = QPoint((out.width() - overlay.width()) / 2, (out.height() - overlay.height()) / 3);
    p.drawImage(at, overlay);
    return out;
}

std::vector<Screen> allScreens() {
    // Building this list draws nothing. Each entry is a plain function or a lambda holding its own
    // copies of what it needs, so the entries can be run one at a time after this function has
    // returned.
    std::vector<Screen> screens{
        {QStringLiteral("look"), lookSheet},
        {QStringLiteral("tooltip"), tooltipScreen},
        {QStringLiteral("list"), listScreen},
        {QStringLiteral("empty-library"), emptyLibraryScreen},
        {QStringLiteral("search-results"), [] { return searchScreen(QStringLiteral("budget")); }},
        {QStringLiteral("search-no-match"), [] { return searchScreen(QStringLiteral("zeppelin")); }},
        {QStringLiteral("note-page"), notePageScreen},
        {QStringLiteral("note-page-mention"), [] { return notePageStateScreen(PageState::mention); }},
        {QStringLiteral("note-page-summary"), [] { return notePageStateScreen(PageState::summary); }},
        {QStringLiteral("note-page-analyzing"), [] { return notePageStateScreen(PageState::analyzing); }},
        {QStringLiteral("note-page-failed"), [] { return notePageStateScreen(PageState::failed); }},
        {QStringLiteral("note-page-live-warnings"), [] { return notePageStateScreen(PageState::liveWarnings); }},
        {QStringLiteral("note-page-finishing"), [] { return notePageStateScreen(PageState::finishing); }},
        {QStringLiteral("note-page-generate"), [] { return notePageStateScreen(PageState::generate); }},
        {QStringLiteral("note-page-generate-panel"), [] { return notePageStateScreen(PageState::generateWithPanel); }},
        {QStringLiteral("note-page-summary-arrives"), [] { return notePageStateScreen(PageState::summaryArrives); }},
        {QStringLiteral("note-page-recovered"), [] { return notePageStateScreen(PageState::recovered); }},
        {QStringLiteral("rename-sheet"), renameScreen},
        {QStringLiteral("delete-confirmation"), deleteScreen},
        {QStringLiteral("tray-menu-recording"), trayMenuScreen},
        {QStringLiteral("note-body"), [] { return noteBodyScreen(1.0); }},
        {QStringLiteral("note-body-zoomed"), [] { return noteBodyScreen(1.5); }},
        {QStringLiteral("live-preview"), [] { return livePreviewScreen(0); }},
        {QStringLiteral("live-preview-zoomed"), [] { return livePreviewScreen(core::TextZoom::kMaximum); }},
        {QStringLiteral("share-sheet-create"), [] { return shareSheetScreen(ShareState::create); }},
        {QStringLiteral("share-sheet-working"), [] { return shareSheetScreen(ShareState::working); }},
        {QStringLiteral("share-sheet-published"), [] { return shareSheetScreen(ShareState::publishedExpiring); }},
        {QStringLiteral("share-sheet-never-expires"), [] { return shareSheetScreen(ShareState::publishedNever); }},
        {QStringLiteral("share-sheet-signed-out"), [] { return shareSheetScreen(ShareState::signedOut); }},
        {QStringLiteral("share-sheet-error"), [] { return shareSheetScreen(ShareState::error); }},
    };
    screens.push_back({QStringLiteral("coming-up-one"), [] { return comingUpScreen(1, 0); }});
    screens.push_back({QStringLiteral("coming-up-three"), [] { return comingUpScreen(3, 0); }});
    screens.push_back({QStringLiteral("coming-up-five"), [] { return comingUpScreen(5, 0); }});
    // The same five meetings after one click on the later button.
    screens.push_back({QStringLiteral("coming-up-five-page-2"), [] { return comingUpScreen(5, 1); }});
    screens.push_back({QStringLiteral("sync-banners-both"), [] {
                           return syncBannersScreen(
                               app::SyncBanner{QStringLiteral("your iPhone"), false, app::SyncSituation::noVault},
                               true);
                       }});
    const std::pair<app::SyncSituation, QString> situations[] = {
        {app::SyncSituation::noVault, QStringLiteral("no-vault")},
        {app::SyncSituation::needsRequest, QStringLiteral("needs-request")},
        {app::SyncSituation::waiting, QStringLiteral("waiting")},
        {app::SyncSituation::removed, QStringLiteral("removed")},
    };
    for (const auto& [situation, name] : situations) {
        const bool lowerCaseLabel =
            situation == app::SyncSituation::needsRequest || situation == app::SyncSituation::removed;
        const QString one = lowerCaseLabel ? QStringLiteral("your other computer") : QStringLiteral("your iPhone");
        // Captured by value, because the table of situations and the label are gone by the time
        // the function runs.
        screens.push_back({QStringLiteral("sync-setup-") + name, [situation, one] {
                               return syncBannersScreen(app::SyncBanner{one, false, situation}, false);
                           }});
        screens.push_back({QStringLiteral("sync-setup-") + name + QStringLiteral("-plural"), [situation] {
                               return syncBannersScreen(
                                   app::SyncBanner{QStringLiteral("your other devices"), true, situation}, false);
                           }});
    }
    for (const auto& [situation, name] : situations) {
        // The singular label is chosen differently here than for the banners: a waiting device is
        // "your iPhone" in the banner and "your other computer" in the offer.
        const QString one = situation == app::SyncSituation::noVault ? QStringLiteral("your iPhone")
                                                                     : QStringLiteral("your other computer");
        screens.push_back({QStringLiteral("sync-offer-") + name, [situation, one] {
                               app::SyncOffer offer;
                               offer.peerLabel = one;
                               offer.situation = situation;
                               return syncOfferScreen(offer);
                           }});
    }
    screens.push_back({QStringLiteral("sync-offer-no-vault-plural"), [] {
                           // The situation is left at the struct's default, so the "no-vault" in
                           // the name holds only as long as that default does.
                           app::SyncOffer offer;
                           offer.peerLabel = QStringLiteral("your other devices");
                           offer.peersArePlural = true;
                           return syncOfferScreen(offer);
                       }});
    screens.push_back({QStringLiteral("ask-bar-empty"), [] { return askBarScreen({}); }});
    screens.push_back(
        {QStringLiteral("ask-bar-text"), [] { return askBarScreen(QStringLiteral("What did we decide about Q3?")); }});
    // The other lists are moved in at the point where their pictures belong, so the order of these
    // loops is the order of the result.
    for (Screen& s : promptCardScreens()) screens.push_back(std::move(s));
    for (Screen& s : peopleScreens()) screens.push_back(std::move(s));
    for (Screen& s : chatScreens()) screens.push_back(std::move(s));
    for (Screen& s : onboardingScreens()) screens.push_back(std::move(s));
    const std::pair<TranscriptShot, QString> transcriptShots[] = {
        {TranscriptShot::open, QStringLiteral("transcript-panel")},
        {TranscriptShot::find, QStringLiteral("transcript-find")},
        {TranscriptShot::rename, QStringLiteral("transcript-rename")},
        {TranscriptShot::empty, QStringLiteral("transcript-empty")},
        {TranscriptShot::preparing, QStringLiteral("transcript-preparing")},
        {TranscriptShot::scrolled, QStringLiteral("transcript-scrolled")},
    };
    // The shot is copied into a capture of its own, since the table it comes from ends with this
    // function.
    for (const auto& [shot, name] : transcriptShots)
        screens.push_back({name, [shot = shot] { return transcriptPanelScreen(shot); }});
    const std::pair<const char*, ControlsState> controlsScreens[] = {
        {"note-template-menu", ControlsState::templateMenu},
        {"note-new-template-sheet", ControlsState::newTemplate},
        {"note-metadata-popover", ControlsState::metadata},
        {"note-actions-menu-live", ControlsState::actionsLive},
        {"note-actions-menu-finished", ControlsState::actionsFinished},
        {"note-diagnostics-sheet", ControlsState::diagnostics},
        {"note-diagnostics-sheet-entries", ControlsState::diagnosticsEntries},
        {"note-stats-popover", ControlsState::stats},
        {"note-dev-stats-popover", ControlsState::devStats},
    };
    for (const auto& [name, which] : controlsScreens)
        screens.push_back({QString::fromLatin1(name), [which] { return noteControlsScreen(which); }});
    for (Screen& s : settingsScreens()) screens.push_back(std::move(s));
    for (Screen& s : agentScreens()) screens.push_back(std::move(s));
    for (Screen& s : settingsCardScreens()) screens.push_back(std::move(s));
    return screens;
}

// For work that settle() cannot see: runs the event loop until the condition holds or ten seconds
// are over. It does not say which of the two happened, so a caller that cares must check again.
void waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Runs even if the condition held from the start, so whatever the awaited change has queued is
    // handled before the caller goes on.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace screens
