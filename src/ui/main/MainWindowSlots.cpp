// What stands above the notes: the sync banners and the coming-up strip, each
// a widget in a slot row of the list that exists only while its condition
// holds, and the ask bar over the list, shown while chat can be asked. The
// page of the strip and the ask bar's draft are the window's, so they outlive
// the widgets.
#include "app/AppState.h"
#include "app/FeatureFlags.h"
#include "chat/ChatConversation.h"
#include "meetings/CalendarManager.h"
#include "meetings/NextMeeting.h"
#include "ui/main/AskBar.h"
#include "ui/main/ComingUpPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotesListModel.h"
#include "ui/main/NotesListView.h"
#include "ui/main/SyncBannerCard.h"

#include <QEvent>
#include <QLineEdit>

namespace ui::main {

namespace {

const QString kSyncRequestSlot = QStringLiteral("syncRequest");
const QString kSyncSetupSlot = QStringLiteral("syncSetup");
const QString kComingUpSlot = QStringLiteral("comingUp");

// Calls back when the watched widget is resized.
class SlotResizeWatch final : public QObject {
public:
    SlotResizeWatch(QWidget* watched, std::function<void()> resized) : QObject(watched), resized_(std::move(resized)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) resized_();
        return false;
    }

private:
    std::function<void()> resized_;
};

}  // namespace

SyncBannerCard* MainWindow::syncRequestBanner() const { return requestBanner_; }
SyncBannerCard* MainWindow::syncSetupBanner() const { return setupBanner_; }
AskBar* MainWindow::askBar() const { return askBar_->isHidden() ? nullptr : askBar_; }
ComingUpPane* MainWindow::comingUpPane() const { return comingUp_; }

void MainWindow::setChatEnabled(bool on) {
    chatEnabled_ = on;
    updateSlotRows();
}

void MainWindow::wireSlotRows() {
    chatEnabled_ = app::FeatureFlags::chat();
    connect(askBar_, &AskBar::draftChanged, this, [this](const QString& draft) { askDraft_ = draft; });
    connect(askBar_, &AskBar::submitted, this, &MainWindow::askFromList);
    connect(askBar_, &AskBar::openChat, this, [this] { visit(app::Route::chat()); });
    const auto update = [this] { updateSlotRows(); };
    connect(&state_, &app::AppState::pendingSyncDevicesChanged, this, update);
    connect(&state_, &app::AppState::dismissedSyncRequestsChanged, this, update);
    connect(&state_, &app::AppState::canApproveSyncRequestsChanged, this, update);
    connect(&state_, &app::AppState::syncBannerChanged, this, update);
    app::Library& library = state_.library();
    connect(&library, &app::Library::sessionAdded, this, update);
    connect(&library, &app::Library::sessionRemoved, this, update);
    connect(&library, &app::Library::sessionsReset, this, update);
    connect(&calendarManager_, &meetings::CalendarManager::todaysMeetingsChanged, this, update);
    connect(&state_.live(), &app::LiveMeeting::activeSessionChanged, this, [this] { refreshComingUp(); });
    // A slot row the list dropped and took back (a search, a rebuild) gets its widget again.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { placeSlotWidgets(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { placeSlotWidgets(); });
    new SlotResizeWatch(list_->viewport(), [this] { fitSlotHeights(); });
    updateSlotRows();
}

bool MainWindow::showsAskBar() const {
    return chatEnabled_ && !state_.library().sessions().isEmpty() && !isFiltering();
}

void MainWindow::updateSlotRows() {
    const std::vector<meetings::CalendarEvent> coming = calendarManager_.comingUp();
    // The page follows the number of meetings, though not at the strip's first drawing.
    const int count = int(coming.size());
    if (comingUpCount_ && *comingUpCount_ != count)
        comingUpPage_ = meetings::ComingUpPaging::clamp(comingUpPage_, count);
    if (!coming.empty()) comingUpCount_ = count;

    QStringList names;
    if (state_.canApproveSyncRequests() && !state_.undismissedPendingSyncDevices().isEmpty()) names << kSyncRequestSlot;
    if (state_.syncBanner()) names << kSyncSetupSlot;
    const bool strip = !coming.empty() && !isFiltering();
    if (strip) names << kComingUpSlot;
    if (strip && !comingUpShown_) comingUpPage_ = meetings::ComingUpPaging::clamp(comingUpPage_, count);
    comingUpShown_ = strip;
    model_->setSlots(names);
    placeSlotWidgets();
    askBar_->setVisible(showsAskBar());
}

void MainWindow::placeSlotWidgets() {
    const int slotCount = int(std::count_if(model_->rows().begin(), model_->rows().end(),
                                            [](const ListRow& r) { return r.kind == ListRow::Kind::slot; }));
    QPointer<SyncBannerCard> request, setup;
    QPointer<ComingUpPane> coming;
    for (int i = 0; i < slotCount; ++i) {
        const QString& name = model_->row(i).text;
        const QModelIndex at = model_->index(i);
        QWidget* widget = list_->indexWidget(at);
        if (name == kSyncRequestSlot) {
            auto* banner = qobject_cast<SyncBannerCard*>(widget);
            if (!banner) {
                banner = new SyncBannerCard(QStringLiteral("laptopcomputer"),
                                            QStringLiteral("Hide until another device asks"));
                connect(banner, &SyncBannerCard::actionClicked, this, [this] { state_.windows().requestSettings(); });
                connect(banner, &SyncBannerCard::closeClicked, this, [this] {
                    QSet<QString> hidden = state_.dismissedSyncRequests();
                    for (const QString& id : state_.pendingSyncDevices()) hidden.insert(id);
                    state_.setDismissedSyncRequests(std::move(hidden));
                });
                list_->setIndexWidget(at, banner);
            }
            const int asking = int(state_.undismissedPendingSyncDevices().size());
            banner->setTexts(syncRequestTitle(asking), syncRequestBody(), QStringLiteral("Review"));
            request = banner;
        } else if (name == kSyncSetupSlot && state_.syncBanner()) {
            auto* banner = qobject_cast<SyncBannerCard*>(widget);
            if (!banner) {
                banner = new SyncBannerCard(QStringLiteral("laptopcomputer"),
                                            QStringLiteral("Hide until something changes"));
                connect(banner, &SyncBannerCard::actionClicked, this, [this] { state_.windows().requestSettings(); });
                // The state object remembers it, so the same banner stays away until something changes.
                connect(banner, &SyncBannerCard::closeClicked, this, [this] { state_.dismissSyncSetupBanner(); });
                list_->setIndexWidget(at, banner);
            }
            const app::SyncBanner& b = *state_.syncBanner();
            banner->setTexts(syncSetupTitle(b.situation), syncBannerBody(b), syncSetupAction(b.situation));
            setup = banner;
        } else if (name == kComingUpSlot) {
            auto* pane = qobject_cast<ComingUpPane*>(widget);
            if (!pane) {
                pane = new ComingUpPane(state_.clock());
                connect(pane, &ComingUpPane::pageRequested, this, [this](int page) {
                    comingUpPage_ = meetings::ComingUpPaging::clamp(page, int(calendarManager_.comingUp().size()));
                    refreshComingUp();
                });
                connect(pane, &ComingUpPane::startRequested, this, [this](const meetings::CalendarEvent& event) {
                    if (state_.live().isTranscribing()) return;
                    state_.live().startSession(event, std::nullopt);
                });
                list_->setIndexWidget(at, pane);
            }
            coming = pane;
        }
    }
    requestBanner_ = request;
    setupBanner_ = setup;
    comingUp_ = coming;
    refreshComingUp();
    fitSlotHeights();
}

void MainWindow::refreshComingUp() {
    if (!comingUp_) return;
    comingUp_->setEvents(calendarManager_.comingUp(), comingUpPage_, state_.live().isTranscribing());
    fitSlotHeights();
}

void MainWindow::fitSlotHeights() {
    bool changed = false;
    for (int i = 0; i < int(model_->rows().size()) && model_->row(i).kind == ListRow::Kind::slot; ++i) {
        const QModelIndex at = model_->index(i);
        QWidget* widget = list_->indexWidget(at);
        if (!widget) continue;
        const int width =
            list_->visualRect(at).width() > 0 ? list_->visualRect(at).width() : list_->viewport()->width();
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        const int before = at.data(Qt::SizeHintRole).toSize().height();
        if (before == height) continue;
        model_->setSlotHeight(model_->row(i).text, height);
        changed = true;
    }
    // The list keeps its rows' heights until told to lay them out again: once,
    // after this round of changes, as each layout walks every row.
    if (!changed || slotLayoutPending_) return;
    slotLayoutPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            slotLayoutPending_ = false;
            list_->doItemsLayout();
        },
        Qt::QueuedConnection);
}

void MainWindow::askFromList() {
    const QString question = askDraft_.trimmed();
    askDraft_.clear();
    askBar_->field()->clear();
    visit(app::Route::chat());
    if (!question.isEmpty()) state_.chat().ask(question);
}

}  // namespace ui::main
