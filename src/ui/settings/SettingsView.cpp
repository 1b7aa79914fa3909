#include "ui/settings/SettingsView.h"

#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/DeveloperAccess.h"
#include "app/ServiceInterfaces.h"
#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/settings/SettingsParts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

const QString kSignOutMessage = QStringLiteral(
    "Your notes stay on this computer unless you choose to erase them. Erasing removes them here only - notes "
    "already synced to your other devices are untouched, and this computer stays signed up for sync, so they "
    "download again when you sign back in.");

}  // namespace

SettingsView::SettingsView(app::AppState& state, account::AccountManager& account, Options options, QWidget* parent)
    : QScrollArea(parent),
      state_(state),
      account_(account),
      options_(std::move(options)) {
    if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!options_.developer)
        options_.developer = [](const account::SessionUser& user) {
            return app::DeveloperAccess::qualifies(user.id, user.email);
        };
    setObjectName(QStringLiteral("settingsPage"));
    setAccessibleName(QStringLiteral("Settings"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buildPage();
    ui::common::useOverlayScrollers(this);

    // Presence follows the account, the notes, the backfill, the login item and the services.
    connect(&account_, &account::AccountManager::stateChanged, this, &SettingsView::refreshPresence);
    connect(&state_, &app::AppState::servicesChanged, this, &SettingsView::refreshPresence);
    connect(&state_, &app::AppState::loginItemStateChanged, this, &SettingsView::refreshGeneralCard);
    // The Summaries card is the one whose presence follows the notes.
    app::Library& library = state_.library();
    for (auto signal : {&app::Library::sessionRemoved, &app::Library::sessionAdded})
        connect(&library, signal, this, &SettingsView::refreshSummariesCard);
    connect(&library, &app::Library::sessionUpdated, this, &SettingsView::refreshSummariesCard);
    connect(&library, &app::Library::sessionsReset, this, &SettingsView::refreshSummariesCard);
    connect(&library, &app::Library::isBackfillingSummariesChanged, this, &SettingsView::refreshSummariesCard);
    connect(&library, &app::Library::backfillRemainingChanged, this, &SettingsView::refreshSummariesCard);
    // A control that takes the focus (by Tab, or from assistive technology) is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != this && isAncestorOf(now)) ensureWidgetVisible(now, 0, 40);
    });
    if (const auto& people = state_.peopleSources())
        connect(people.get(), &app::PeopleSourcesService::changed, this, &SettingsView::refreshAccountCard);
    refreshPresence();
}

SettingsView::~SettingsView() {
    // A page closed while shown gets no hide event of its own: its watch ends here.
    if (releaseWatch_) releaseWatch_();
}

QString SettingsView::versionLine() {
    const QString version = QApplication::applicationVersion();
    if (version.isEmpty()) return QStringLiteral("Development build.");
    return QStringLiteral("Quillmere v") + version + QStringLiteral(".");
}

void SettingsView::buildPage() {
    canvas_ = new QWidget;
    canvas_->setObjectName(QStringLiteral("settingsCanvas"));
    canvas_->setAutoFillBackground(true);
    auto* centre = new QHBoxLayout(canvas_);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setMaximumWidth(kColumnWidth);
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(20, 6, 20, 24);
    column_->setSpacing(26);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto* title = new ToneLabel(QStringLiteral("Settings"), 22, QFont::DemiBold, core::theme::palette::text);
    title->setAccessibleName(QStringLiteral("Settings"));
    column_->addWidget(title);

    buildAccountCard();
    buildSummariesCard();
    buildSyncCard();
    buildAiConnectionsCard();
    buildMeetingsCard();
    buildCalendarsCard();
    buildTranscriptionCard();
    buildAppearanceCard();
    buildGeneralCard();
    buildSignOutCard();
    for (SettingsSection* s : std::as_const(sections_)) column_->addWidget(s);
    column_->addStretch(1);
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
    if (event->type() == QEvent::PaletteChange && canvas_) applyBackground();
}

QStringList SettingsView::presentSections() const {
    QStringList out;
    for (SettingsSection* s : sections_)
        if (!s->isHidden()) out.append(s->heading());
    return out;
}

SettingsSection* SettingsView::section(const QString& heading) const {
    for (SettingsSection* s : sections_)
        if (s->heading() == heading) return s;
    return nullptr;
}

void SettingsView::refreshPresence() {
    refreshAccountCard();
    refreshSummariesCard();
    refreshSyncCard();
    refreshAiConnectionsCard();
    refreshMeetingsCard();
    refreshCalendarsCard();
    refreshTranscriptionCard();
    refreshAppearanceCard();
    refreshGeneralCard();
    signOutSection_->setVisible(account_.isSignedIn());
}

// ---- sign-out

void SettingsView::confirmSignOut() {
    if (signOutBox_) signOutBox_->deleteLater();
    auto* box = new QMessageBox(this);
    signOutBox_ = box;
    box->setObjectName(QStringLiteral("signOutConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Sign out?"));
    box->setText(QStringLiteral("Sign out?"));
    box->setInformativeText(kSignOutMessage);
    QPushButton* signOut = box->addButton(QStringLiteral("Sign out"), QMessageBox::AcceptRole);
    // "&&" shows one ampersand; a single one would mark a mnemonic.
    QPushButton* erase = box->addButton(QStringLiteral("Sign out && erase history"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    signOut->setObjectName(QStringLiteral("signOut"));
    erase->setObjectName(QStringLiteral("signOutAndErase"));
    signOut->setAccessibleName(signOut->text());
    erase->setAccessibleName(QStringLiteral("Sign out & erase history"));
    cancel->setAccessibleName(cancel->text());
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, signOut, erase] {
        QAbstractButton* chosen = box->clickedButton();
        if (chosen == signOut) {
            account_.signOut();
        } else if (chosen == erase) {
            account_.signOut();
            state_.eraseLocalHistory();
        }
    });
    box->open();
}

// ---- the developer unlock

void SettingsView::versionRowClicked() {
    if (!account_.isSignedIn() || !account_.state().user) return;
    if (!options_.developer(*account_.state().user)) return;
    if (unlock_.click(state_.clock().monotonicMs())) state_.windows().requestDeveloperWindow();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == versionRow_ && event->type() == QEvent::MouseButtonRelease) versionRowClicked();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace ui::settings

#include "moc_SettingsView.cpp"  // meta-object code, compiled with this file
