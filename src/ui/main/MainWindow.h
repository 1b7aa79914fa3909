#pragma once
// The main window: the notes list with its toolbar, and one page at a time on
// top of it (a note, the developer log, and the pages later versions fill),
// reached through a back-and-forward history. It reads the state object and
// calls its actions; what other code asks of it arrives as the state object's
// window requests. Closing it only hides it.
#include "app/NavigationHistory.h"
#include "app/StateTypes.h"
#include "app/SyncOffer.h"
#include "ui/main/FocusedActions.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>

class QAction;
class QLayout;
class QMessageBox;
class QStackedWidget;

namespace app {
class AppState;
}
namespace core {
class TextZoom;
}
namespace meetings {
class CalendarManager;
}

namespace ui::sessiondetail {
class SessionDetailView;
}

namespace ui::main {

class AskBar;
class ComingUpPane;
class MainToolbar;
class NotesListModel;
class NotesListView;
class NotesSearch;
class OnboardingGate;
class RenameSheet;
class SyncBannerCard;
class SyncOfferSheet;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(app::AppState& state, core::TextZoom& zoom, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- the history and the page on show
    const app::NavigationHistory& history() const { return history_; }
    const app::Route& route() const { return history_.current(); }
    void visit(const app::Route& route);
    bool goBack();
    bool goForward();
    // The window's page for the current route: the list, or a destination.
    QWidget* currentPage() const;
    // The note with this identifier: the live one when it is that, else the stored one.
    app::SessionSnapshot session(const QString& id) const;

    // ---- search
    bool isSearching() const { return isSearching_; }
    const QString& searchQuery() const { return searchQuery_; }
    bool isFiltering() const;
    // Return in the search field: the first result of the query as typed.
    void openBestMatch();

    // ---- above the notes: the sync banners, the ask bar and the coming-up strip
    // The widgets above the list (none while hidden).
    SyncBannerCard* syncRequestBanner() const;
    SyncBannerCard* syncSetupBanner() const;
    AskBar* askBar() const;
    ComingUpPane* comingUpPane() const;
    int comingUpPage() const { return comingUpPage_; }
    const QString& askDraft() const { return askDraft_; }
    // Sends the draft to chat: trimmed, cleared here, and asked there when not blank.
    void askFromList();
    // Chat is offered (the feature switch, read once; tests turn it on).
    void setChatEnabled(bool on);

    // ---- sheets
    void requestRename(const QString& id);
    void requestDelete(const QString& id);
    RenameSheet* renameSheet() const;
    // The state object's one-time sync offer: shown as a sheet while there is
    // one, once the window is up and past the first-run pages.
    void setSyncOffer(const std::optional<app::SyncOffer>& offer);
    SyncOfferSheet* syncOfferSheet() const;
    QMessageBox* deleteConfirmation() const;
    const app::SessionSnapshot& renamingSession() const { return renamingSession_; }
    const app::SessionSnapshot& deletingSession() const { return deletingSession_; }

    // ---- what pages offer the commands
    void setNotesFormatting(std::optional<NotesFormattingAction> action);

    // Shows the window, not minimised, in front and active.
    void bringToFront();

    // ---- parts, for the shell, tests and the screenshots
    OnboardingGate* gate() const { return gate_; }
    MainToolbar* toolbar() const { return toolbar_; }
    NotesListView* list() const { return list_; }
    NotesListModel* notes() const { return model_; }
    NotesSearch* search() const { return search_; }
    QAction* command(const QString& name) const;
    // The note's page on show, when the route is a note.
    ui::sessiondetail::SessionDetailView* notePage() const;
    // A note title still being typed is stored now (the window closes, the program quits).
    void commitPendingEdits();

Q_SIGNALS:
    // Ctrl+Q (and the desktop's Quit keys).
    void quitRequested();
    void routeChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildCommands();
    void wireReactions();
    void wireSearch();
    // Every change of the history goes through here.
    void setHistory(app::NavigationHistory next);
    void routeDidChange(const app::Route& from, const app::Route& to);
    void showPageFor(const app::Route& route);
    void refreshNotePage();
    // (MainWindowNotePage.cpp) The page follows the parts of the state it
    // shows, each change drawn by what shows it.
    void wireNotePage();
    // The note `id` changed: on its page, only what the change touches.
    void showNoteChange(const QString& id);
    void resetToNotesListIfRequested();
    void dropInitialFocus();
    void updateFiltering();
    // Whether the query as typed has its best match known: results of it, or all of them.
    bool hasBestMatch() const;
    void updateCommands();
    void startNote(bool incognito);
    void presentSyncOffer();
    // (MainWindowSlots.cpp)
    void buildAboveNotes(QLayout* column);
    void updateAboveNotes();
    void refreshComingUp();
    bool showsAskBar() const;

    app::AppState& state_;
    core::TextZoom& zoom_;
    // The window's own state.
    app::NavigationHistory history_;
    app::SessionSnapshot renamingSession_;
    QString renameDraft_;
    app::SessionSnapshot deletingSession_;
    QString searchQuery_;
    bool isSearching_ = false;
    bool mouseBackMonitor_ = false;
    int comingUpPage_ = 0;
    std::optional<int> comingUpCount_;  // none until the strip is first drawn
    bool comingUpShown_ = false;
    QString askDraft_;
    bool chatEnabled_ = false;
    meetings::CalendarManager& calendarManager_;
    QString lastLiveID_;
    bool pendingBestMatch_ = false;
    std::optional<FindNotesAction> findNotes_;
    std::optional<NotesFormattingAction> notesFormatting_;

    OnboardingGate* gate_ = nullptr;
    MainToolbar* toolbar_;
    QStackedWidget* pages_;
    QWidget* listPage_ = nullptr;  // the banners, the ask bar and the strip over the list
    NotesListModel* model_;
    NotesListView* list_;
    NotesSearch* search_;
    QPointer<QWidget> destination_;
    QPointer<ui::sessiondetail::SessionDetailView> notePage_;
    QPointer<RenameSheet> renameSheet_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<SyncOfferSheet> syncOfferSheet_;
    SyncBannerCard* requestBanner_ = nullptr;
    SyncBannerCard* setupBanner_ = nullptr;
    AskBar* askBar_ = nullptr;
    ComingUpPane* comingUp_ = nullptr;
};

}  // namespace ui::main
