// The main window's pages: the history, what each route shows, and the
// reactions to what other code asks of the window through the state object.
#include "app/AppState.h"
#include "app/FeatureFlags.h"
#include "app/SpeakerNames.h"
#include "core/SettingKeys.h"
#include "sessions/Session.h"
#include "ui/chat/ChatView.h"
#include "ui/diagnostics/DeveloperLogView.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NoteDetailInputs.h"
#include "ui/main/NotesListView.h"
#include "ui/main/SearchControl.h"
#include "ui/people/PeopleView.h"
#include "ui/people/PersonView.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>

namespace ui::main {

namespace {

// The pages later versions fill (chat): empty for now.
QWidget* emptyRoutePage(const app::Route& route) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("%1Page").arg(app::describe(route).section(QLatin1Char('('), 0, 0)));
    return page;
}

}  // namespace

app::SessionSnapshot MainWindow::session(const QString& id) const {
    const app::SessionSnapshot& live = state_.live().activeSession();
    if (live && live->id == id) return live;
    return state_.library().session(id);
}

QWidget* MainWindow::currentPage() const {
    return route().kind == app::Route::Kind::list ? list_ : destination_.data();
}

void MainWindow::visit(const app::Route& route) {
    app::NavigationHistory next = history_;
    next.visit(route);
    setHistory(std::move(next));
}

bool MainWindow::goBack() {
    app::NavigationHistory next = history_;
    if (!next.goBack()) return false;
    setHistory(std::move(next));
    return true;
}

bool MainWindow::goForward() {
    app::NavigationHistory next = history_;
    if (!next.goForward()) return false;
    setHistory(std::move(next));
    return true;
}

void MainWindow::setHistory(app::NavigationHistory next) {
    const app::Route from = history_.current();
    history_ = std::move(next);
    const app::Route to = history_.current();
    if (!(from == to)) routeDidChange(from, to);
    updateCommands();
}

void MainWindow::routeDidChange(const app::Route& from, const app::Route& to) {
    // A developer launch remembers the note it last opened.
    if (state_.isDevLoopLaunch() && to.kind == app::Route::Kind::note)
        state_.settings().set(core::setting::devLastOpenNote, to.id);
    showPageFor(to);
    if (from.kind == app::Route::Kind::note && !(from == to)) state_.library().recoveryTold(from.id);
    // Leaving a still-blank live note for the list throws it away.
    const app::SessionSnapshot& live = state_.live().activeSession();
    if (live && from.isNote(live->id) && to.kind == app::Route::Kind::list) state_.live().discardLiveNoteIfBlank();
    Q_EMIT routeChanged();
}

void MainWindow::showPageFor(const app::Route& route) {
    // A title still being typed on the page that goes away goes to its note.
    commitPendingEdits();
    const bool list = route.kind == app::Route::Kind::list;
    toolbar_->showListTools(list);
    if (list) {
        // The list offers Find: it opens and focuses the notes search.
        findNotes_ = FindNotesAction{[this] { toolbar_->search()->open(); }};
        pages_->setCurrentWidget(listPage_);
        if (destination_) destination_->deleteLater();
        destination_.clear();
        notePage_.clear();
        setNotesFormatting(std::nullopt);
        return;
    }
    findNotes_.reset();
    QWidget* page = nullptr;
    switch (route.kind) {
    case app::Route::Kind::note:
        notePage_ = new ui::sessiondetail::SessionDetailView(state_.clock(), zoom_);
        connect(notePage_, &ui::sessiondetail::SessionDetailView::notesFormattingChanged, this, [this] {
            if (notePage_) setNotesFormatting(notePage_->notesFormatting());
        });
        // The note's actions sit at the trailing end of the toolbar.
        toolbar_->setPageTools(notePage_->actionsButton());
        page = notePage_;
        break;
    case app::Route::Kind::developer: {
        auto* developer = new ui::DeveloperLogView;
        developer->setChatEval(state_.meetingChat().chatEvalSource());
        if (state_.meetingChat().attributionAsk())
            developer->setAttributionEval(state_.speakerNames().attributionEvalSource());
        QPointer<app::AppState> state(&state_);
        developer->setSpeechWarmUp([state]() -> QCoro::Task<QString> {
            if (!state) co_return QStringLiteral("Warm failed: the app is closing");
            co_return co_await state->warmSpeechModelNow();
        });
        page = developer;
        break;
    }
    case app::Route::Kind::chat:
        if (app::FeatureFlags::chat()) {
            auto* chat =
                new ui::chat::ChatView(&state_.chat(), [this](const QString& id) { visit(app::Route::note(id)); });
            toolbar_->setPageTools(chat->toolbarPills());
            page = chat;
        } else {
            page = emptyRoutePage(route);
        }
        break;
    case app::Route::Kind::people:
        page = new ui::peopleview::PeopleView(state_, [this](const QString& id) { visit(app::Route::person(id)); });
        break;
    case app::Route::Kind::person:
        page = new ui::peopleview::PersonView(state_, route.id,
                                              [this](const QString& id) { visit(app::Route::note(id)); });
        break;
    case app::Route::Kind::settings: page = new ui::settings::SettingsView(state_, *state_.account()); break;
    case app::Route::Kind::list: page = emptyRoutePage(route); break;
    }
    if (!notePage_) notesFormatting_.reset();
    if (destination_) {
        pages_->removeWidget(destination_);
        destination_->deleteLater();
    }
    destination_ = page;
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
    refreshNotePage();
    updateCommands();
}

void MainWindow::refreshNotePage() {
    if (!notePage_ || route().kind != app::Route::Kind::note) return;
    const app::SessionSnapshot note = session(route().id);
    NoteWindowActions window;
    window.requestDelete = [this](const QString& id) { requestDelete(id); };
    window.openPerson = [this](const QString& id) { visit(app::Route::person(id)); };
    window.openSoundSettings = [this] { visit(app::Route::settings()); };
    notePage_->setInputs(noteDetailInputs(notePageParts(state_), note, window));
    setNotesFormatting(notePage_->notesFormatting());
}

ui::sessiondetail::SessionDetailView* MainWindow::notePage() const { return notePage_.data(); }

void MainWindow::commitPendingEdits() {
    if (notePage_) notePage_->commitPendingTitle();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    commitPendingEdits();
    QMainWindow::closeEvent(event);
}

void MainWindow::wireReactions() {
    app::LiveMeeting& live = state_.live();
    app::WindowRequests& windows = state_.windows();
    lastLiveID_ = live.activeSession() ? live.activeSession()->id : QString();

    // a. The live note changed: a new one is opened; a discarded one is forgotten.
    connect(&live, &app::LiveMeeting::activeSessionChanged, this, [this] {
        const app::SessionSnapshot& now = state_.live().activeSession();
        const QString newID = now ? now->id : QString();
        const QString oldID = std::exchange(lastLiveID_, newID);
        updateCommands();
        if (newID == oldID) {
            // The same live note changed (a new line, its title, its notes).
            if (newID.isEmpty())
                refreshNotePage();
            else
                showNoteChange(newID);
            return;
        }
        state_.windows().takeLiveNoteJump();
        if (!newID.isEmpty()) {
            visit(app::Route::note(newID));
        } else if (!oldID.isEmpty() && !state_.library().session(oldID)) {
            app::NavigationHistory next = history_;
            next.remove(oldID);
            setHistory(std::move(next));
        }
        refreshNotePage();
    });
    // b. Settings, when still asked for.
    connect(&windows, &app::WindowRequests::settingsRequested, this, [this] {
        if (state_.windows().takeSettingsRequest()) visit(app::Route::settings());
    });
    // c. The developer page.
    connect(&windows, &app::WindowRequests::developerWindowRequested, this, [this] { visit(app::Route::developer()); });
    // d. Back to the notes list.
    connect(&windows, &app::WindowRequests::notesListRequested, this, &MainWindow::resetToNotesListIfRequested);
    wireNotePage();
}

void MainWindow::resetToNotesListIfRequested() {
    if (!state_.windows().takeNotesListRequest()) return;
    const app::SessionSnapshot& live = state_.live().activeSession();
    const bool keepLive = live && route().isNote(live->id);
    app::NavigationHistory fresh;
    if (keepLive) fresh.visit(app::Route::note(live->id));
    setHistory(std::move(fresh));
}

void MainWindow::dropInitialFocus() {
    // The focus rests on the page's frame, which is no control: the window's
    // activation would otherwise hand it to the first control again.
    QTimer::singleShot(0, this, [this] { centralWidget()->setFocus(Qt::OtherFocusReason); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // f. On appearing: the mouse's side buttons, a developer launch route (once),
    // and the requests made while the window was not up.
    if (!mouseBackMonitor_) {
        qApp->installEventFilter(this);
        mouseBackMonitor_ = true;
    }
    if (std::optional<app::Route> dev = state_.consumePendingDevRoute()) {
        visit(*dev);
        dropInitialFocus();
    }
    resetToNotesListIfRequested();
    if (state_.windows().takeLiveNoteJump())
        if (const app::SessionSnapshot& live = state_.live().activeSession()) visit(app::Route::note(live->id));
    if (state_.windows().takeSettingsRequest()) visit(app::Route::settings());
    presentSyncOffer();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // g. The side buttons are watched only while the window is up.
    if (mouseBackMonitor_ && !event->spontaneous()) {
        qApp->removeEventFilter(this);
        mouseBackMonitor_ = false;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    const auto button = static_cast<QMouseEvent*>(event)->button();
    // A step that cannot be taken leaves the event to the window.
    if (button == Qt::BackButton) return goBack();
    if (button == Qt::ForwardButton) return goForward();
    return false;
}

}  // namespace ui::main
