// What stands above the notes: the two sync banners, the ask bar and the
// coming-up strip, in the list's column rather than in rows of the list, since
// assistive technology sees a list row's widget only as that row. Each shows
// only while its condition holds. The page of the strip and the ask bar's
// draft are the window's, so they outlive a hidden widget.
#include "app/AppState.h"
#include "app/FeatureFlags.h"
#include "chat/ChatConversation.h"
#include "meetings/CalendarManager.h"
#include "meetings/NextMeeting.h"
#include "ui/main/AskBar.h"
#include "ui/main/ComingUpPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SyncBannerCard.h"

#include <QLayout>
#include <QLineEdit>

namespace ui::main {

// Creates the widgets above the list once, then works out their texts and visibility again from
// the state after each signal it listens to. buildAboveNotes wires them up and ends with a first
// updateAboveNotes, which decides what shows; refreshComingUp then fills the strip if it is not
// hidden. The accessors return null for a hidden widget, so callers must check, and they need
// buildAboveNotes to have run. They ask isHidden() rather than isVisible(), so the answer holds
// even while the window itself is not on screen.
SyncBannerCard* MainWindow::syncRequestBanner() const { return requestBanner_->isHidden() ? nullptr : requestBanner_; }
SyncBannerCard* MainWindow::syncSetupBanner() const { return setupBanner_->isHidden() ? nullptr : setupBanner_; }
AskBar* MainWindow::askBar() const { return askBar_->isHidden() ? nullptr : askBar_; }
ComingUpPane* MainWindow::comingUpPane() const { return comingUp_->isHidden() ? nullptr : comingUp_; }

// The flag is stored first because showsAskBar() reads it during the update. Call it after
// buildAboveNotes, which sets the flag itself and creates the widgets the update touches.
void MainWindow::setChatEnabled(bool on) {
    chatEnabled_ = on;
    updateAboveNotes();
}

// Meant to run once: a second call would create and connect a second set of widgets. The widgets
// are made without a parent and get one through the layout they are added to.
void MainWindow::buildAboveNotes(QLayout* column) {
    requestBanner_ =
        new SyncBannerCard(QStringLiteral("laptopcomputer"), QStringLiteral("Hide until another device asks"));
    requestBanner_->setObjectName(QStringLiteral("syncRequest"));
    connect(requestBanner_, &SyncBannerCard::actionClicked, this, [this] { state_.windows().requestSettings(); });
    // Adds the pending devices to those already dismissed instead of replacing them. With A
    // dismissed and A and B pending, {A, B} is stored, so a later request from C is not covered.
    connect(requestBanner_, &SyncBannerCard::closeClicked, this, [this] {
        QSet<QString> hidden = state_.syncSetup().dismissedSyncRequests();
        for (const QString& id : state_.syncSetup().pendingSyncDevices()) hidden.insert(id);
        state_.syncSetup().setDismissedSyncRequests(std::move(hidden));
    });

    setupBanner_ = new SyncBannerCard(QStringLiteral("laptopcomputer"), QStringLiteral("Hide until something changes"));
    setupBanner_->setObjectName(QStringLiteral("syncSetup"));
    connect(setupBanner_, &SyncBannerCard::actionClicked, this, [this] { state_.windows().requestSettings(); });
    // The state object remembers it, so the same banner stays away until something changes.
    connect(setupBanner_, &SyncBannerCard::closeClicked, this, [this] { state_.syncSetup().dismissSyncSetupBanner(); });

    // Must be set before the closing updateAboveNotes(), which decides on the ask bar from it.
    chatEnabled_ = app::FeatureFlags::chat();
    askBar_ = new AskBar(askDraft_);
    // Copies each reported edit back to the window, whose draft also filled the new bar above.
    connect(askBar_, &AskBar::draftChanged, this, [this](const QString& draft) { askDraft_ = draft; });
    connect(askBar_, &AskBar::submitted, this, &MainWindow::askFromList);
    connect(askBar_, &AskBar::openChat, this, [this] { visit(app::Route::chat()); });

    comingUp_ = new ComingUpPane(state_.clock());
    connect(comingUp_, &ComingUpPane::pageRequested, this, [this](int page) {
        // The list may have shrunk since the strip was drawn, so the requested page is held to the
        // present count. Only the strip is redrawn, as no widget's visibility depends on the page.
        comingUpPage_ = meetings::ComingUpPaging::clamp(page, int(calendarManager_.comingUp().size()));
        refreshComingUp();
    });
    connect(comingUp_, &ComingUpPane::startRequested, this, [this](const meetings::CalendarEvent& event) {
        // A start request that arrives while a meeting is being transcribed is dropped, so it
        // cannot start a second session.
        if (state_.live().isTranscribing()) return;
        state_.live().startSession(event, std::nullopt);
    });

    // The order here is the order in the column. Hiding before adding matters: Qt shows a widget
    // added to a visible parent's layout unless it was hidden explicitly, and no condition has
    // been checked yet.
    for (QWidget* above : std::initializer_list<QWidget*>{requestBanner_, setupBanner_, askBar_, comingUp_}) {
        above->hide();
        column->addWidget(above);
    }

    const auto update = [this] { updateAboveNotes(); };
    connect(&state_.syncSetup(), &app::SyncSetup::pendingSyncDevicesChanged, this, update);
    connect(&state_.syncSetup(), &app::SyncSetup::dismissedSyncRequestsChanged, this, update);
    connect(&state_.syncSetup(), &app::SyncSetup::canApproveSyncRequestsChanged, this, update);
    connect(&state_.syncSetup(), &app::SyncSetup::syncBannerChanged, this, update);
    app::Library& library = state_.library();
    connect(&library, &app::Library::sessionAdded, this, update);
    connect(&library, &app::Library::sessionRemoved, this, update);
    connect(&library, &app::Library::sessionsReset, this, update);
    connect(&calendarManager_, &meetings::CalendarManager::todaysMeetingsChanged, this, update);
    // Only the strip's transcribing flag depends on this, so the banners and the ask bar are left
    // alone.
    connect(&state_.live(), &app::LiveMeeting::activeSessionChanged, this, [this] { refreshComingUp(); });
    updateAboveNotes();
}

bool MainWindow::showsAskBar() const {
    return chatEnabled_ && !state_.library().sessions().isEmpty() && !isFiltering();
}

// Safe to repeat for any signal, since everything is worked out from the present state. The
// exception is the strip, which also needs the count and visibility remembered from earlier
// passes.
void MainWindow::updateAboveNotes() {
    const std::vector<meetings::CalendarEvent> coming = calendarManager_.comingUp();
    // The page follows the number of meetings, though not at the strip's first drawing.
    const int count = int(coming.size());
    // comingUpCount_ is empty until meetings are first seen, so this step is skipped on that pass.
    if (comingUpCount_ && *comingUpCount_ != count)
        comingUpPage_ = meetings::ComingUpPaging::clamp(comingUpPage_, count);
    // An empty list leaves the last count in place. For counts of 3, 0, 3 the middle pass is a
    // change and clamps the page, while the last pass is none.
    if (!coming.empty()) comingUpCount_ = count;

    const bool request =
        state_.syncSetup().canApproveSyncRequests() && !state_.syncSetup().undismissedPendingSyncDevices().isEmpty();
    // Texts are set before the banner is shown, and the number in the title leaves out dismissed
    // devices.
    if (request)
        requestBanner_->setTexts(syncRequestTitle(int(state_.syncSetup().undismissedPendingSyncDevices().size())),
                                 syncRequestBody(), QStringLiteral("Review"));
    requestBanner_->setVisible(request);

    if (const std::optional<app::SyncBanner>& b = state_.syncSetup().syncBanner())
        setupBanner_->setTexts(syncSetupTitle(b->situation), syncBannerBody(*b), syncSetupAction(b->situation));
    setupBanner_->setVisible(state_.syncSetup().syncBanner().has_value());

    askBar_->setVisible(showsAskBar());

    const bool strip = !coming.empty() && !isFiltering();
    // Clamps the page whenever the strip goes from hidden to shown, which includes the first time,
    // when there was no earlier count to compare with.
    if (strip && !comingUpShown_) comingUpPage_ = meetings::ComingUpPaging::clamp(comingUpPage_, count);
    comingUpShown_ = strip;
    // Has to come before refreshComingUp(), which does nothing for a hidden strip.
    comingUp_->setVisible(strip);
    refreshComingUp();
}

// Reads the meetings afresh, so a handler can call it without arguments. Skipping a hidden strip
// loses nothing, because updateAboveNotes calls this again after showing it.
void MainWindow::refreshComingUp() {
    if (comingUp_->isHidden()) return;
    comingUp_->setEvents(calendarManager_.comingUp(), comingUpPage_, state_.live().isTranscribing());
}

void MainWindow::askFromList() {
    // Taken before the clearing below, which would lose the text. A draft of only spaces trims to
    // nothing, and then the chat opens without a question being asked.
    const QString question = askDraft_.trimmed();
    askDraft_.clear();
    askBar_->field()->clear();
    visit(app::Route::chat());
    if (!question.isEmpty()) state_.chat().ask(question);
}

}  // namespace ui::main
