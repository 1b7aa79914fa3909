#include "ui/sessiondetail/NoteControls.h"

#include "core/Clock.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"
#include "ui/main/ShareLinkSheet.h"
#include "ui/sessiondetail/DiagnosticsSheet.h"
#include "ui/sessiondetail/MetadataPopover.h"
#include "ui/sessiondetail/NewTemplateSheet.h"
#include "ui/sessiondetail/PillButton.h"
#include "ui/sessiondetail/StatsPopover.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

namespace ui::sessiondetail {

namespace {
constexpr int kPopoverWindowMargin = 8;  // a popover keeps this far inside its window
constexpr int kPopoverMinimumRoom = 160;
}  // namespace

NoteControls::NoteControls(QWidget* window, PillsRow* pills, const SessionDetailInputs& inputs,
                           SessionDetailState& state, core::Clock& clock)
    : QObject(window),
      window_(window),
      pills_(pills),
      inputs_(inputs),
      state_(state),
      clock_(clock),
      templateMenu_(new QMenu(window)) {
    templateMenu_->setObjectName(QStringLiteral("templateMenu"));
    templateMenu_->setAccessibleName(QStringLiteral("Templates"));
    pills_->templatePill()->setMenu(templateMenu_);
    pills_->templatePill()->setPopupMode(QToolButton::InstantPopup);
    connect(pills_->metadataPill(), &QAbstractButton::clicked, this,
            [this] { setMetadataShown(!state_.showMetadata); });

    actionsButton_ = new ui::common::IconButton(QStringLiteral("ellipsis"), QStringLiteral("Actions"));
    actionsButton_->setObjectName(QStringLiteral("noteActions"));
    actionsButton_->setSymbolPixels(14);
    actionsButton_->setSymbolColor(core::theme::palette::text);
    ui::common::setTooltip(actionsButton_, QStringLiteral("More"));
    connect(actionsButton_, &QAbstractButton::clicked, this, &NoteControls::showMenu);
}

NoteControls::~NoteControls() {
    // The toolbar holds the button; it goes with the page.
    delete actionsButton_.data();
    for (QWidget* w : std::initializer_list<QWidget*>{newTemplate_, metadata_, shareLink_, diagnostics_, stats_,
                                                      devStats_, actionsMenu_})
        delete w;
}

NewTemplateSheet* NoteControls::newTemplateSheet() const { return newTemplate_; }
MetadataPopover* NoteControls::metadataPopover() const { return metadata_; }
ui::common::IconButton* NoteControls::actionsButton() const { return actionsButton_; }
ui::main::ShareLinkSheet* NoteControls::shareLinkSheet() const { return shareLink_; }
DiagnosticsSheet* NoteControls::diagnosticsSheet() const { return diagnostics_; }
StatsPopover* NoteControls::statsPopover() const { return stats_; }
StatsPopover* NoteControls::devStatsPopover() const { return devStats_; }

void NoteControls::refresh() {
    rebuildTemplateMenu();
    refreshActionsButton();
    if (!inputs_.session) return;
    if (metadata_ && metadata_->isVisible()) metadata_->setSession(*inputs_.session);
    if (shareLink_) {
        shareLink_->setSharedNote(inputs_.session->sharedNote);
    }
    if (diagnostics_ && diagnostics_->isVisible()) fillDiagnostics();
    refreshStatistics();
}

void NoteControls::refreshStatistics() {
    if (!inputs_.session) return;
    if (stats_ && stats_->isVisible()) {
        stats_->setLinkEnabled(bool(inputs_.onOpenSoundSettings));
        stats_->refresh();
    }
    if (devStats_ && devStats_->isVisible()) devStats_->refresh();
}

// ---- template

void NoteControls::rebuildTemplateMenu() {
    const QString current =
        inputs_.session && inputs_.session->templateID ? *inputs_.session->templateID : llm::NoteTemplate::kGeneralID;
    // Rebuilt only when what it shows changed: the page redraws on every
    // keystroke, and an open menu keeps its highlighted item.
    QStringList shown{current, inputs_.onCreateTemplate ? QStringLiteral("create") : QString()};
    for (const llm::NoteTemplate& t : inputs_.templates) shown << t.id << t.name;
    if (shown == templateMenuShows_) return;
    templateMenuShows_ = shown;
    templateMenu_->clear();
    // Identifiers may repeat, so the items are not exclusive: each one checks its own.
    for (const llm::NoteTemplate& t : inputs_.templates) {
        QAction* item = templateMenu_->addAction(ui::common::actionText(t.name));
        item->setCheckable(true);
        item->setChecked(t.id == current);
        const QString id = t.id;
        // The check follows the note's template, not the click. The choice
        // runs after the menu's own handling: it may rebuild this menu.
        connect(item, &QAction::triggered, this, [item] { item->setChecked(!item->isChecked()); });
        connect(
            item, &QAction::triggered, this, [this, id] { chooseTemplate(id); }, Qt::QueuedConnection);
    }
    if (inputs_.onCreateTemplate) {
        templateMenu_->addSeparator();
        QAction* create = templateMenu_->addAction(QStringLiteral("New template\u2026"));
        connect(
            create, &QAction::triggered, this, [this] { setNewTemplateShown(true); }, Qt::QueuedConnection);
    }
}

void NoteControls::chooseTemplate(const QString& templateID) {
    if (inputs_.onSelectTemplate) runInputCallback(inputs_.onSelectTemplate, templateID);
}

void NoteControls::setNewTemplateShown(bool shown) {
    state_.showNewTemplate = shown;
    if (!shown) {
        if (newTemplate_) newTemplate_->hide();
        return;
    }
    if (newTemplate_) return;
    // Each opening is a new sheet over the page's two texts.
    auto* sheet = new NewTemplateSheet(state_.newTemplateName, state_.newTemplateFragment, window_->window());
    newTemplate_ = sheet;
    connect(sheet, &NewTemplateSheet::nameChanged, this, [this](const QString& t) { state_.newTemplateName = t; });
    connect(sheet, &NewTemplateSheet::guidanceChanged, this,
            [this](const QString& t) { state_.newTemplateFragment = t; });
    connect(sheet, &NewTemplateSheet::created, this, [this](const QString& name, const QString& guidance) {
        state_.newTemplateName.clear();
        state_.newTemplateFragment.clear();
        if (inputs_.onCreateTemplate) runInputCallback(inputs_.onCreateTemplate, name, guidance);
    });
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        state_.showNewTemplate = false;
        newTemplate_.clear();
        sheet->deleteLater();
    });
    sheet->open();
}

// ---- meeting details

void NoteControls::setMetadataShown(bool shown) {
    state_.showMetadata = shown;
    if (!shown || !inputs_.session) {
        state_.showMetadata = false;
        if (metadata_) metadata_->hide();
        return;
    }
    if (!metadata_) {
        metadata_ = new MetadataPopover(window_);
        connect(metadata_, &MetadataPopover::dismissed, this, [this] { state_.showMetadata = false; });
    }
    metadata_->setSession(*inputs_.session);
    placePopover(metadata_, pills_->metadataPill());
    metadata_->show();
}

void NoteControls::placePopover(QWidget* popover, QWidget* anchor) {
    if (!anchor) anchor = window_;
    // Never taller than the window it belongs to (the developer statistics
    // while recording are): beyond that its rows scroll.
    const QRect host = anchor->window()->geometry();
    popover->setMaximumHeight(std::max(kPopoverMinimumRoom, host.height() - 2 * kPopoverWindowMargin));
    popover->ensurePolished();
    if (popover->layout()) popover->layout()->activate();
    // The height for the fixed width, so wrapped values get their lines.
    popover->resize(popover->width(), popover->hasHeightForWidth() ? popover->heightForWidth(popover->width())
                                                                   : popover->sizeHint().height());
    // Below the anchor, its leading edge on the anchor's, kept on the screen.
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    // An anchor near the window's trailing edge (the transcript panel's icons)
    // gets the popover's trailing edge on its own, so it stays over the window.
    if (at.x() + popover->width() > host.x() + host.width())
        at.setX(std::max(host.x(), anchor->mapToGlobal(QPoint(anchor->width(), 0)).x() - popover->width()));
    if (const QScreen* screen = anchor->screen()) {
        const QRect free = screen->availableGeometry();
        at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - popover->width())));
        if (at.y() + popover->height() > free.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - popover->height() - 4);
        // Taller than the room above too (the statistics while recording): its top stays on the screen.
        at.setY(std::max(at.y(), free.top()));
    }
    popover->move(at);
}

// ---- statistics

void NoteControls::setStatsShown(bool shown, QWidget* anchor) {
    state_.showStats = shown;
    if (!shown) {
        if (stats_) stats_->hide();
        return;
    }
    if (!stats_) {
        stats_ = new StatsPopover(
            clock_,
            [this](core::Date now) {
                if (!inputs_.isLive) return StatsLines{};
                StatsLines lines = StatsText::liveSections(inputs_, now, sampleRuntime_());
                lines.push_back(StatsLine::divider());
                return lines;
            },
            true, window_);
        connect(stats_, &StatsPopover::dismissed, this, [this] { state_.showStats = false; });
        connect(stats_, &StatsPopover::soundSettingsActivated, this, [this] {
            // The popover goes first, then the settings open.
            setStatsShown(false);
            if (inputs_.onOpenSoundSettings) runInputCallback(inputs_.onOpenSoundSettings);
        });
    }
    stats_->setLinkEnabled(bool(inputs_.onOpenSoundSettings));
    placePopover(stats_, anchor);
    stats_->show();
}

void NoteControls::setRuntimeSampler(std::function<diagnostics::RuntimeStats()> sample) {
    sampleRuntime_ = std::move(sample);
}

void NoteControls::setDevStatsShown(bool shown, QWidget* anchor) {
    state_.showDevStats = shown;
    if (!shown) {
        if (devStats_) devStats_->hide();
        return;
    }
    if (!devStats_) {
        devStats_ = new StatsPopover(
            clock_,
            [this](core::Date now) {
                return StatsText::developerContent(inputs_, now, sampleRuntime_(), StatsText::appVersionLabel());
            },
            false, window_);
        connect(devStats_, &StatsPopover::dismissed, this, [this] { state_.showDevStats = false; });
    }
    placePopover(devStats_, anchor);
    devStats_->show();
}

}  // namespace ui::sessiondetail

#include "moc_NoteControls.cpp"  // meta-object code, compiled with this file
