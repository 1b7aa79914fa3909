/*
 * Builds the main window and runs its commands, its search and its sheets. Toolbar clicks,
 * shortcuts and list signals end in a few methods that change the window's history or call the
 * state object, and updateCommands() then brings the enabled states back in line. Search passes
 * from the toolbar's field through NotesSearch to the list model, which changes only once results
 * for the typed query are known. Sheets are opened without blocking and answer through their
 * finished signal, so the window keeps the note or offer concerned in members meanwhile. The
 * commands must exist before the first page is shown, because showing a page updates them.
 */
#include "ui/main/MainWindow.h"

#include "app/AppState.h"
#include "core/Clock.h"
#include "core/TextZoom.h"
#include "sessions/Session.h"
#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/main/AskBar.h"
#include "ui/main/DeleteConfirmation.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/NotesListModel.h"
#include "ui/main/NotesListView.h"
#include "ui/main/NotesSearch.h"
#include "ui/main/OnboardingGate.h"
#include "ui/main/RenameSheet.h"
#include "ui/main/SearchControl.h"
#include "ui/main/SyncOfferSheet.h"
#include "ui/onboarding/OnboardingView.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui::main {

MainWindow::MainWindow(app::AppState& state, core::TextZoom& zoom, QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      zoom_(zoom),
      calendarManager_(state.calendar()),
      toolbar_(new MainToolbar),
      pages_(new QStackedWidget),
      model_(new NotesListModel(state.library(), state.live(), state.clock(), this)),
      list_(new NotesListView(model_)),
      search_(new NotesSearch(state, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Quillmere"));
    setAccessibleName(QStringLiteral("Quillmere"));
    setWindowIcon(ui::common::Artwork::brandIcon(ui::common::color(core::theme::palette::text)));
    setMinimumSize(520, 420);
    resize(680, 760);

    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("frame"));
    // A click on the bare frame takes the focus out of a text field, while Tab does not stop here.
    central->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar_);
    column->addWidget(pages_, 1);
    // The list page stays in the stack for the window's whole life. showPageFor() puts other pages
    // beside it and deletes only those.
    listPage_ = new QWidget;
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    buildAboveNotes(listColumn);
    listColumn->addWidget(list_, 1);
    pages_->addWidget(listPage_);
    // The first-run pages go over all of it while a step is current.
    ui::onboarding::OnboardingView* onboarding = nullptr;
    // Stays null when the gate is not enforced; the gate then starts out not presenting, and no
    // onboarding changes are followed.
    if (state_.enforcesOnboardingGate()) onboarding = new ui::onboarding::OnboardingView(state_);
    gate_ = new OnboardingGate(
        onboarding, onboarding && state_.onboarding().currentStep().has_value(), [central] { return central; },
        [this] {
            state_.windows().takeSettingsRequest();
            state_.windows().requestNotesList();
        });
    gate_->setFocusPolicy(Qt::ClickFocus);  // where the focus rests when no field has it
    setCentralWidget(gate_);
    // The gate is updated first, because presentSyncOffer() refuses to open while the gate is
    // presenting. Finishing the last step therefore brings up a waiting offer at once.
    if (onboarding)
        connect(&state_.onboarding(), &app::OnboardingModel::changed, gate_, [this] {
            gate_->setPresenting(state_.onboarding().currentStep().has_value());
            presentSyncOffer();
        });

    // The signal reports only later changes, so the present zoom is applied by hand first.
    list_->setZoom(zoom_.factor());
    connect(&zoom_, &core::TextZoom::levelChanged, this, [this] { list_->setZoom(zoom_.factor()); });
    connect(list_, &NotesListView::openNote, this, [this](const QString& id) { visit(app::Route::note(id)); });
    connect(list_, &NotesListView::renameRequested, this, &MainWindow::requestRename);
    connect(list_, &NotesListView::deleteRequested, this, &MainWindow::requestDelete);
    connect(toolbar_, &MainToolbar::backClicked, this, &MainWindow::goBack);
    connect(toolbar_, &MainToolbar::forwardClicked, this, &MainWindow::goForward);
    connect(toolbar_, &MainToolbar::settingsClicked, this, [this] { state_.windows().requestSettings(); });
    connect(toolbar_, &MainToolbar::peopleClicked, this, [this] { visit(app::Route::people()); });
    connect(toolbar_, &MainToolbar::newNoteClicked, this, &MainWindow::startNote);

    // The commands come before anything that can reach updateCommands(), which looks them up by
    // name and uses them without a null check.
    buildCommands();
    wireSearch();
    wireReactions();
    connect(&state_.syncSetup(), &app::SyncSetup::syncOfferChanged, this,
            [this] { setSyncOffer(state_.syncSetup().syncOffer()); });
    // Picks up an offer made before the connection above. The window is not visible yet, so the
    // sheet is only prepared here and showEvent() opens it.
    setSyncOffer(state_.syncSetup().syncOffer());
    // setHistory() draws a page only when the route changes, so the starting route needs its page
    // shown directly.
    showPageFor(route());
}

// hideEvent() normally takes the filter off; this covers a window destroyed while it is still
// watching the side buttons.
MainWindow::~MainWindow() {
    if (mouseBackMonitor_) qApp->removeEventFilter(this);
}

// Finds an action by the object name given in buildCommands(). An unknown name gives null.
QAction* MainWindow::command(const QString& name) const { return findChild<QAction*>(name); }

// Creates each command as an action owned by the window. The names are keys for command(), so
// renaming one here means changing updateCommands() too.
void MainWindow::buildCommands() {
    const auto add = [this](const QString& name, const QString& text, QList<QKeySequence> keys,
                            std::function<void()> run) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        // The actions are in no menu here, so adding them to the window is what makes their
        // shortcuts work.
        addAction(action);
        return action;
    };
    // Plus shares a key with equals on many layouts, so the plain, the shifted and the true plus
    // forms all enlarge the text.
    add(QStringLiteral("textBigger"), QStringLiteral("Increase Text Size"),
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)},
        [this] { zoom_.bump(1); });
    add(QStringLiteral("textSmaller"), QStringLiteral("Decrease Text Size"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        [this] { zoom_.bump(-1); });
    add(QStringLiteral("textActual"), QStringLiteral("Actual Text Size"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
        [this] { zoom_.reset(); });
    add(QStringLiteral("settings"), QStringLiteral("Settings\u2026"), {QKeySequence(Qt::CTRL | Qt::Key_Comma)}, [this] {
        bringToFront();
        state_.windows().requestSettings();
    });
    add(QStringLiteral("find"), QStringLiteral("Find"), {QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] {
        // An action may be offered with an empty function, and calling that would throw, so both
        // levels are checked.
        if (findNotes_ && findNotes_->run) findNotes_->run();
    });
    add(QStringLiteral("bold"), QStringLiteral("Bold"), {QKeySequence(Qt::CTRL | Qt::Key_B)}, [this] {
        if (notesFormatting_ && notesFormatting_->bold) notesFormatting_->bold();
    });
    add(QStringLiteral("italic"), QStringLiteral("Italic"), {QKeySequence(Qt::CTRL | Qt::Key_I)}, [this] {
        if (notesFormatting_ && notesFormatting_->italic) notesFormatting_->italic();
    });
    add(QStringLiteral("back"), QStringLiteral("Back"),
        {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)}, [this] { goBack(); });
    add(QStringLiteral("forward"), QStringLiteral("Forward"),
        {QKeySequence(Qt::ALT | Qt::Key_Right), QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
        [this] { goForward(); });
    add(QStringLiteral("newNote"), QStringLiteral("New note"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        [this] { startNote(false); });
    add(QStringLiteral("newIncognitoNote"), QStringLiteral("New incognito note"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)}, [this] { startNote(true); });
    // The desktop's Quit keys, and Ctrl+Q where its key scheme has none for Quit.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    add(QStringLiteral("quit"), QStringLiteral("Quit"), quitKeys, [this] { Q_EMIT quitRequested(); });
}

// Recomputes every changing enabled state from the history, the offered actions and the recording,
// for shortcuts and toolbar alike. Call it after any of these changes; nothing here watches them.
void MainWindow::updateCommands() {
    const bool transcribing = state_.live().isTranscribing();
    command(QStringLiteral("find"))->setEnabled(findNotes_.has_value());
    command(QStringLiteral("bold"))->setEnabled(notesFormatting_.has_value());
    command(QStringLiteral("italic"))->setEnabled(notesFormatting_.has_value());
    command(QStringLiteral("back"))->setEnabled(history_.canGoBack());
    command(QStringLiteral("forward"))->setEnabled(history_.canGoForward());
    command(QStringLiteral("newNote"))->setEnabled(!transcribing);
    command(QStringLiteral("newIncognitoNote"))->setEnabled(!transcribing);
    toolbar_->setTranscribing(transcribing);
    toolbar_->setHistory(history_.canGoBack(), history_.canGoForward());
}

void MainWindow::setNotesFormatting(std::optional<NotesFormattingAction> action) {
    notesFormatting_ = std::move(action);
    updateCommands();
}

// The check is repeated here so that no caller can start a second note during a recording. The
// page is not opened here: the reaction to activeSessionChanged visits the new note.
void MainWindow::startNote(bool incognito) {
    if (state_.live().isTranscribing()) return;
    state_.live().startSession(QStringLiteral("New note"), std::nullopt, std::nullopt, std::nullopt, incognito);
}

void MainWindow::bringToFront() {
    show();
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// ---- search

void MainWindow::wireSearch() {
    SearchControl* control = toolbar_->search();
    // The search gets the new query before the list is updated, so that hasBestMatch() answers for
    // this query and not the one before.
    connect(control, &SearchControl::queryChanged, this, [this](const QString& query) {
        searchQuery_ = query;
        search_->setQuery(query);
        updateFiltering();
    });
    connect(control, &SearchControl::searchingChanged, this, [this](bool searching) {
        isSearching_ = searching;
        updateFiltering();
    });
    connect(control, &SearchControl::submitted, this, &MainWindow::openBestMatch);
    // Results can arrive in parts. Each arrival refreshes the list, and a Return pressed too early
    // is honoured here as soon as a best match is known.
    connect(search_, &NotesSearch::resultsChanged, this, [this] {
        updateFiltering();
        if (pendingBestMatch_ && hasBestMatch()) openBestMatch();
    });
    // The notes changed while a query is on: it runs again.
    const auto rerun = [this] {
        if (isFiltering()) search_->refresh();
    };
    app::Library& library = state_.library();
    connect(&library, &app::Library::sessionAdded, this, rerun);
    connect(&library, &app::Library::sessionRemoved, this, rerun);
    connect(&library, &app::Library::sessionsReset, this, rerun);
    connect(&library, &app::Library::sessionUpdated, this, rerun);
}

// Both the open search and a non-blank query are needed: with only spaces typed, the list still
// shows all notes.
bool MainWindow::isFiltering() const { return isSearching_ && !searchQuery_.trimmed().isEmpty(); }

// The area above the notes is updated first, in either case, since the branch below returns early.
void MainWindow::updateFiltering() {
    updateAboveNotes();
    if (!isFiltering()) {
        model_->setSearch(false, {}, {});
        return;
    }
    // Until the query as typed has results, or is known to have none, the
    // list shows what it showed.
    if (hasBestMatch()) model_->setSearch(true, searchQuery_.trimmed(), search_->results());
}

// With a current query, three partial results give true, no results from a finished search give
// true (known to have none), and no results from an unfinished one give false. Results of an older
// query always give false.
bool MainWindow::hasBestMatch() const {
    // The first of partial results is already the best match.
    return search_->isCurrent() && (search_->isComplete() || !search_->results().isEmpty());
}

// A blank query opens the first stored note, if there is one. Otherwise the first result opens,
// now or when it comes; a finished search without results opens nothing and drops the wait.
void MainWindow::openBestMatch() {
    if (searchQuery_.trimmed().isEmpty()) {
        pendingBestMatch_ = false;
        const app::SessionList& stored = state_.library().sessions();
        if (!stored.isEmpty()) visit(app::Route::note(stored.first()->id));
        return;
    }
    if (!hasBestMatch()) {
        pendingBestMatch_ = true;  // opened when the results of this query come
        return;
    }
    pendingBestMatch_ = false;
    if (!search_->results().isEmpty()) visit(app::Route::note(search_->results().first()->id));
}

// ---- sheets

RenameSheet* MainWindow::renameSheet() const { return renameSheet_; }
QMessageBox* MainWindow::deleteConfirmation() const { return deleteConfirmation_; }

// An identifier with no note is ignored. The snapshot and the draft are held in the window while
// the sheet is open, and a sheet already up is replaced.
void MainWindow::requestRename(const QString& id) {
    const app::SessionSnapshot note = session(id);
    if (!note) return;
    renameDraft_ = note->title;
    renamingSession_ = note;
    if (renameSheet_) renameSheet_->deleteLater();
    renameSheet_ = new RenameSheet(renameDraft_, this);
    renameSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(renameSheet_, &RenameSheet::draftChanged, this, [this](const QString& draft) { renameDraft_ = draft; });
    // The identifier is captured by value, so the rename does not depend on renamingSession_,
    // which is cleared when the sheet finishes.
    connect(renameSheet_, &RenameSheet::committed, this, [this, id](const QString& draft) {
        // The draft as typed: the state object trims it and ignores a blank one.
        state_.library().rename(id, draft);
    });
    connect(renameSheet_, &QDialog::finished, this, [this] { renamingSession_.reset(); });
    renameSheet_->open();
}

SyncOfferSheet* MainWindow::syncOfferSheet() const { return syncOfferSheet_; }

// Follows the state's offer in three ways: none closes the sheet, another one refills the sheet
// already there, and a first one makes a new sheet.
void MainWindow::setSyncOffer(const std::optional<app::SyncOffer>& offer) {
    if (!offer) {
        // Rejecting runs the finished handler below, which clears syncOfferSheet_ and withdraws
        // the offer. If that leads back here with no offer, there is no sheet left to reject, so
        // it ends there.
        if (SyncOfferSheet* sheet = syncOfferSheet_) sheet->reject();
        return;
    }
    if (syncOfferSheet_) {
        // Another offer takes the open sheet over.
        syncOfferSheet_->setOffer(*offer);
        return;
    }
    auto* sheet = new SyncOfferSheet(*offer, this);
    syncOfferSheet_ = sheet;
    connect(sheet, &SyncOfferSheet::acceptClicked, this, [this] { state_.syncSetup().acceptSyncOffer(); });
    // However it closes, the offer goes with it.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // The pointer is cleared before the offer is withdrawn, so a call back into setSyncOffer()
        // does not find the closing sheet. Deletion is deferred because the sheet is still
        // emitting its signal.
        if (syncOfferSheet_ == sheet) syncOfferSheet_.clear();
        sheet->deleteLater();
        state_.syncSetup().setSyncOffer(std::nullopt);
    });
    presentSyncOffer();
}

// Tried when the sheet is made, when the window shows and when onboarding changes; whichever meets
// the last condition opens it. Repeated calls do no harm, as a visible sheet is left alone.
void MainWindow::presentSyncOffer() {
    // It waits for the window to show and the first-run pages to be done.
    if (!syncOfferSheet_ || syncOfferSheet_->isVisible() || !isVisible() || gate_->isPresenting()) return;
    syncOfferSheet_->open();
}

// Only asks; the deletion happens in the finished handler, and only for a confirmed answer. An
// identifier with no note is ignored.
void MainWindow::requestDelete(const QString& id) {
    const app::SessionSnapshot note = session(id);
    if (!note) return;
    deletingSession_ = note;
    if (deleteConfirmation_) deleteConfirmation_->deleteLater();
    deleteConfirmation_ = makeDeleteConfirmation(note->title, this);
    deleteConfirmation_->setAttribute(Qt::WA_DeleteOnClose);
    QMessageBox* box = deleteConfirmation_;
    // The handler holds its own pointer to the box, because deleteConfirmation_ may point to a
    // newer one by the time this one answers.
    connect(box, &QMessageBox::finished, this, [this, box] {
        // The answer is read from the button's role, so the Delete button must keep
        // DestructiveRole. No clicked button counts as Cancel.
        const bool confirmed =
            box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
        if (confirmed && deletingSession_) {
            const QString doomed = deletingSession_->id;
            // The history lets go of the note before the library does. If its page is on show, the
            // window leaves it while the note still exists, so a title still being typed has
            // somewhere to go, and Back cannot return to a deleted note.
            app::NavigationHistory next = history_;
            next.remove(doomed);
            setHistory(std::move(next));
            state_.library().deleteSession(doomed);
        }
        deletingSession_.reset();
    });
    // Returns at once, so the code after a requestDelete() call runs before the user has answered.
    box->open();
}

}  // namespace ui::main

#include "moc_MainWindow.cpp"  // meta-object code, compiled with this file
