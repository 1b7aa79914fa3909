/*
 * Builds the scrolling settings page and keeps it current. The constructor fills in missing
 * options, buildPage makes the cards and moves the options into those that need them, and only
 * then are the signals connected, since the handlers use the card pointers. Account and service
 * changes go through refreshPresence to each card's refresh(), which can show or hide the card.
 * The Sync card's blocking reason reaches the AI Connections card through this class, so the two
 * needn't be connected to each other.
 */
#include "ui/settings/SettingsView.h"

#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/DeveloperAccess.h"
#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/settings/AccountSettingsCard.h"
#include "ui/settings/AiConnectionsSettingsCard.h"
#include "ui/settings/AppearanceSettingsCard.h"
#include "ui/settings/CalendarsSettingsCard.h"
#include "ui/settings/GeneralSettingsCard.h"
#include "ui/settings/MeetingsSettingsCard.h"
#include "ui/settings/SignOutSettingsCard.h"
#include "ui/settings/SummariesSettingsCard.h"
#include "ui/settings/SyncSettingsCard.h"
#include "ui/settings/TranscriptionSettingsCard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui::settings {

SettingsView::SettingsView(app::AppState& state, account::AccountManager& account, Options options, QWidget* parent)
    : QScrollArea(parent) {
    // Both defaults must be in place before buildPage moves the functions into the account and
    // general cards.
    if (!options.openUrl) options.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!options.developer)
        options.developer = [](const account::SessionUser& user) {
            return app::DeveloperAccess::qualifies(user.id, user.email);
        };
    setObjectName(QStringLiteral("settingsPage"));
    setAccessibleName(QStringLiteral("Settings"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buildPage(state, account, std::move(options));
    ui::common::useOverlayScrollers(this);

    // Presence follows the account and the services; each card follows its own sources.
    connect(&account, &account::AccountManager::stateChanged, this, &SettingsView::refreshPresence);
    connect(&state, &app::AppState::servicesChanged, this, &SettingsView::refreshPresence);
    // The Sync card's status says whether sync keeps this computer from uploading for agents.
    connect(sync_, &SyncSettingsCard::mirrorBlockedBySync, this, [this](const std::optional<QString>& reason) {
        // Only a changed reason is passed on, so a signal repeating the same one, or nullopt after
        // nullopt, leaves the other card alone.
        if (reason != aiConnections_->mirrorBlockedBySync()) aiConnections_->setMirrorBlockedBySync(reason);
    });
    // A control that takes the focus (by Tab, or from assistive technology) is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The signal covers the whole application: now is null when no widget gets the focus, and
        // isAncestorOf turns down widgets outside the page or in other windows. The 40 pixel
        // margin keeps the control clear of the viewport's top and bottom edges.
        if (now && now != this && isAncestorOf(now)) ensureWidgetVisible(now, 0, 40);
    });
    refreshPresence();
}

SettingsView::~SettingsView() = default;

void SettingsView::buildPage(app::AppState& state, account::AccountManager& account, Options options) {
    canvas_ = new QWidget;
    canvas_->setObjectName(QStringLiteral("settingsCanvas"));
    canvas_->setAutoFillBackground(true);
    auto* centre = new QHBoxLayout(canvas_);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setMaximumWidth(kColumnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(20, 6, 20, 24);
    stack->setSpacing(26);
    // The column takes 100 parts of 102 until its maximum width stops it, and the stretches share
    // what is left. In a canvas 1000 wide it gets 600, with 200 on each side.
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto* title = new ToneLabel(QStringLiteral("Settings"), 22, QFont::DemiBold, core::theme::palette::text);
    title->setAccessibleName(QStringLiteral("Settings"));
    stack->addWidget(title);

    QWidget& page = *this;
    account_ = new AccountSettingsCard(account, state, std::move(options.openUrl), page);
    summaries_ = new SummariesSettingsCard(state.library());
    sync_ = new SyncSettingsCard(state, account, page);
    aiConnections_ = new AiConnectionsSettingsCard(state, account, page);
    meetings_ = new MeetingsSettingsCard(state.prompts(), state.calendar(), std::move(options.probe));
    calendars_ = new CalendarsSettingsCard(state.calendar(), state.calendarConnection(), account, state.clock());
    transcription_ = new TranscriptionSettingsCard(state, page);
    appearance_ = new AppearanceSettingsCard(state.settings());
    general_ = new GeneralSettingsCard(state, account, std::move(options.developer));
    signOut_ = new SignOutSettingsCard(account, state, page);
    // The order here is the order on the page and in presentSections. A card left out would be
    // neither laid out nor refreshed.
    cards_ = {account_,   summaries_,     sync_,       aiConnections_, meetings_,
              calendars_, transcription_, appearance_, general_,       signOut_};
    for (SettingsPageCard* card : std::as_const(cards_)) stack->addWidget(card);
    stack->addStretch(1);
    setWidget(canvas_);
    applyBackground();
}

void SettingsView::applyBackground() {
    QPalette p = canvas_->palette();
    p.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
    canvas_->setPalette(p);
}

void SettingsView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // A change event can arrive before buildPage has made the canvas. The new palette is set on
    // the canvas alone, so it doesn't send this view another palette change.
    if (event->type() == QEvent::PaletteChange && canvas_) applyBackground();
}

QStringList SettingsView::presentSections() const {
    QStringList out;
    // isHidden looks at the card's own state, so the answer holds while the page itself is off
    // screen, where isVisible would be false for every card.
    for (SettingsPageCard* card : cards_)
        if (!card->isHidden()) out.append(card->heading());
    return out;
}

// Finds hidden cards too; an unknown heading gives nullptr.
SettingsSection* SettingsView::section(const QString& heading) const {
    for (SettingsPageCard* card : cards_)
        if (card->heading() == heading) return card;
    return nullptr;
}

void SettingsView::refreshPresence() {
    for (SettingsPageCard* card : std::as_const(cards_)) card->refresh();
}

void SettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    sync_->watchSyncClosely(true);
    aiConnections_->pageShown();
}

void SettingsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // Ends the close watch that showEvent starts.
    sync_->watchSyncClosely(false);
}

}  // namespace ui::settings

#include "moc_SettingsView.cpp"  // meta-object code, compiled with this file
