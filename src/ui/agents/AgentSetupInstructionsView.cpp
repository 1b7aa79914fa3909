/*
 * Fills and runs the dialog that lists setup commands for agent clients. The coordinator's address
 * and error signals both lead to refresh(), which picks one of three states: the command list, the
 * error text or the busy indicator. The list is rebuilt only when the address differs from the one
 * it was built for, and each showing starts a new fetch. The current Copy mark is held in copied_
 * alone; button labels are derived from it. Changes of content or visibility must end in
 * fitHeight(), because the dialog's height is fixed by hand.
 */
#include "ui/agents/AgentSetupInstructionsView.h"

#include "agents/AgentConnectionsCoordinator.h"
#include "core/Clock.h"
#include "ui/agents/AgentSheetParts.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <QCoroTask>

namespace ui::agents {

namespace palette = core::theme::palette;
using ui::common::color;

namespace {

// These dynamic properties tag copy buttons and notes, so later passes can pick them out of the
// entries' widget tree without keeping separate lists.
const char* const kSetupCommandProperty = "agentSetupCommand";
const char* const kSetupNoteProperty = "agentSetupNote";

// Awaits the address for as long as the dialog lives.
QCoro::Task<> refreshSetupAddress(QPointer<::agents::AgentConnectionsCoordinator> connections,
                                  QPointer<AgentSetupInstructionsView> view) {
    // Both pointers are tested before the await and neither is used after it; the outcome reaches
    // the dialog through the coordinator's change signals.
    if (!connections || !view) co_return;
    co_await connections->refreshConnectorURL();
}

}  // namespace

// Child widgets are created without a parent and get one when they join the dialog's layout. The
// closing refresh() is needed because an address the coordinator already holds would not raise a
// signal.
AgentSetupInstructionsView::AgentSetupInstructionsView(::agents::AgentConnectionsCoordinator& connections,
                                                       core::Clock& clock, QWidget* parent,
                                                       std::function<void()> onDismiss)
    : QDialog(parent),
      connections_(&connections),
      clock_(&clock),
      onDismiss_(std::move(onDismiss)),
      title_(sheetLabel(17, QFont::DemiBold, false)),
      subtitle_(sheetLabel(12)),
      list_(new QScrollArea),
      error_(sheetLabel(12)),
      busy_(new ui::common::BusyIndicator(16)),
      done_(linkButton(QStringLiteral("Done"), palette::mutedText)) {
    setObjectName(QStringLiteral("agentSetupInstructions"));
    setWindowTitle(QStringLiteral("Point an agent at Quillmere"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    // The left and right margins, 20 each, are the 40 that fitHeight() subtracts from kWidth;
    // change them together.
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    title_->setText(QStringLiteral("Point an agent at Quillmere"));
    subtitle_->setText(QStringLiteral("Run the command for your agent. It opens a browser page with a pairing code - "
                                      "come back and enter it under AI Connections."));
    header->addWidget(title_);
    header->addWidget(subtitle_);
    column->addLayout(header);

    // The entries follow the viewport's width, so long commands wrap; with the horizontal bar off,
    // anything wider could not be reached.
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);
    column->addWidget(error_);
    column->addWidget(busy_, 0, Qt::AlignLeft);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(done_);
    column->addLayout(bottom);
    // Done goes through reject(), as Escape and the window's close button do, so onDismiss_ has a
    // single place to run from.
    connect(done_, &QPushButton::clicked, this, &AgentSetupInstructionsView::reject);

    connect(&connections, &::agents::AgentConnectionsCoordinator::connectorURLChanged, this,
            &AgentSetupInstructionsView::refresh);
    connect(&connections, &::agents::AgentConnectionsCoordinator::connectorErrorChanged, this,
            &AgentSetupInstructionsView::refresh);

    applyLook();
    refresh();
}

AgentSetupInstructionsView::~AgentSetupInstructionsView() = default;

QWidget* AgentSetupInstructionsView::busyIndicator() const { return busy_; }

QList<QPushButton*> AgentSetupInstructionsView::copyButtons() const {
    QList<QPushButton*> buttons;
    if (!entries_) return buttons;
    // The buttons sit inside their boxes rather than directly under entries_, so the search has to
    // be recursive, as it is by default.
    for (QPushButton* b : entries_->findChildren<QPushButton*>())
        if (b->property(kSetupCommandProperty).isValid()) buttons.append(b);
    return buttons;
}

void AgentSetupInstructionsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each presentation starts unmarked and asks for the address once.
    copied_.reset();
    // Clearing copied_ does not touch the labels; this puts "Copy" back on a button left marked by
    // the previous showing.
    refreshCopyMarks();
    refreshSetupAddress(connections_, QPointer<AgentSetupInstructionsView>(this));
}

void AgentSetupInstructionsView::reject() {
    // Read before QDialog::reject() hides the dialog. A reject() on a dialog that is already
    // hidden therefore does not call onDismiss_ again.
    const bool wasVisible = isVisible();
    QDialog::reject();
    if (wasVisible && onDismiss_) onDismiss_();
}

void AgentSetupInstructionsView::copy(const QString& command) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(command);
    copied_ = command;
    refreshCopyMarks();
    // Each press clears only its own mark: a later Copy moves it elsewhere.
    clock_->schedule(kCopiedMs, this, [this, command] {
        // With A copied at 0 ms and B at 1500 ms, A's timer fires at 2000 ms, finds B in copied_
        // and leaves it; B's own timer clears it at 3500 ms.
        if (copied_ != command) return;
        copied_.reset();
        refreshCopyMarks();
    });
}

void AgentSetupInstructionsView::refresh() {
    // A coordinator that has been destroyed reads as no address and no error.
    const std::optional<QString> address = connections_ ? connections_->connectorURL() : std::nullopt;
    const std::optional<QString> failure = connections_ ? connections_->connectorError() : std::nullopt;
    // A known address wins over an error; an old error stays while a new fetch runs.
    if (address && address != listedFor_) rebuildList(*address);
    // Exactly one of list, error and busy indicator is on show. If the address goes away, the list
    // is only hidden: entries_ and listedFor_ stay, so the same address coming back needs no
    // rebuild.
    list_->setVisible(address.has_value());
    error_->setVisible(!address && failure);
    error_->setText(failure.value_or(QString()));
    busy_->setVisible(!address && !failure);
    // Comes after the visibility changes, since hidden widgets take no room in the layout.
    fitHeight();
}

// Builds the whole replacement first and swaps it in at the end, so entries_ points at the old
// tree or at a finished new one.
void AgentSetupInstructionsView::rebuildList(const QString& connectorURL) {
    listedFor_ = connectorURL;
    auto* entries = new QWidget;
    entries->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(entries);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    for (const ::agents::AgentClientSetup& row : ::agents::AgentClientSetup::all(connectorURL)) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(8);
        QLabel* name = sheetLabel(13, QFont::DemiBold);
        name->setText(row.name);
        name->setObjectName(row.id);
        entry->addWidget(name);
        for (const QString& command : row.commands) {
            auto* box = new SheetBox({palette::surfaceRaised, 1.0, std::nullopt, 1.0});
            QPushButton* copyButton = linkButton(QStringLiteral("Copy"), palette::accent, 11);
            // The mark is matched by this text, so two boxes holding the same command would both
            // read "Copied".
            copyButton->setProperty(kSetupCommandProperty, command);
            copyButton->setAccessibleDescription(command);
            connect(copyButton, &QPushButton::clicked, this, [this, command] { copy(command); });
            // Wide enough for "Copied", so the mark never moves the text.
            copyButton->setFixedWidth(qMax(copyButton->sizeHint().width(),
                                           copyButton->fontMetrics().horizontalAdvance(QStringLiteral("Copied")) + 12));
            auto* boxColumn = new QVBoxLayout(box);
            // The right margin keeps wrapped text clear of the button, which lies outside this
            // layout: a button 50 wide gives 10 + 50 + 8 = 68, leaving 8 px between text and
            // button.
            boxColumn->setContentsMargins(10, 10, 10 + copyButton->width() + 8, 10);
            QLabel* text = sheetLabel(11);
            text->setFont(monospaceFont(11));
            text->setText(command);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            boxColumn->addWidget(text);
            // The button's text on the command's first line, the box tall enough for it.
            const int buttonHeight = copyButton->sizeHint().height();
            // With a text line of 14 and a button of 24, top is 10 + (14 - 24) / 2 = 5 and the box
            // is at least 5 * 2 + 24 = 34 high. A button of 40 would give -3, which is held at 0.
            const int top = qMax(0, 10 + (text->fontMetrics().height() - buttonHeight) / 2);
            box->setCornerWidget(copyButton, 10, top);
            box->setMinimumHeight(top * 2 + buttonHeight);
            entry->addWidget(box);
        }
        QLabel* note = sheetLabel(11);
        note->setText(row.note);  // plain text keeps its line feeds
        note->setProperty(kSetupNoteProperty, true);
        entry->addWidget(note);
        column->addLayout(entry);
    }
    column->addStretch(1);
    // takeWidget() hands the old entries back to the caller, who must delete them; on the first
    // build it returns null and the delete does nothing.
    delete list_->takeWidget();
    entries_ = entries;
    list_->setWidget(entries);
    entries->show();  // a scroll area that is on screen shows a new widget only when told
    // Must follow the assignment to entries_, because applyLook() and copyButtons() search that
    // tree. The mark is applied again too, as copied_ may name a command in the new list.
    applyLook();
    refreshCopyMarks();
}

void AgentSetupInstructionsView::refreshCopyMarks() {
    for (QPushButton* b : copyButtons()) {
        const bool marked = copied_ && *copied_ == b->property(kSetupCommandProperty).toString();
        const QString label = marked ? QStringLiteral("Copied") : QStringLiteral("Copy");
        b->setText(label);
        b->setAccessibleName(label);
    }
}

// isVisibleTo() asks whether the list would show along with the dialog, so the measurement also
// works from the constructor, before anything is on screen.
void AgentSetupInstructionsView::fitHeight() {
    // The list is as tall as its entries up to its limit; the dialog follows
    // the parts on show at its fixed width.
    if (list_->isVisibleTo(this) && entries_) {
        const int width = kWidth - 40;
        QLayout* inner = entries_->layout();
        // Layouts cache their measurements, so the nested ones are cleared before the outer one is
        // asked for its height.
        for (QLayout* nested : entries_->findChildren<QLayout*>()) nested->invalidate();
        inner->invalidate();
        inner->activate();
        // Wrapped labels make the height depend on the width, here 520 - 40 = 480. Entries needing
        // 300 get 300; entries needing 600 get kListMaxHeight, 420, and scroll.
        const int wanted =
            inner->hasHeightForWidth() ? inner->totalHeightForWidth(width) : inner->totalSizeHint().height();
        list_->setFixedHeight(qMin(wanted, kListMaxHeight));
    }
    // Runs last because the dialog's height includes the list height just set.
    fitHeightToWidth(this);
}

void AgentSetupInstructionsView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // applyLook() sets palettes itself, which raises PaletteChange; reacting only to the
    // application-wide event keeps it from triggering itself.
    if (event->type() == QEvent::ApplicationPaletteChange) applyLook();
}

// Palettes hold resolved colours, not roles, so this has to run again after an appearance change
// and after new entries are built.
void AgentSetupInstructionsView::applyLook() {
    QPalette back = palette();
    back.setColor(QPalette::Window, color(palette::background));
    setPalette(back);
    setTextRole(title_, palette::text);
    setTextRole(subtitle_, palette::mutedText);
    setTextRole(error_, palette::alert);
    applyLinkLook(done_, palette::mutedText);
    // There are no entries until the first address arrives.
    if (!entries_) return;
    for (QLabel* label : entries_->findChildren<QLabel*>()) {
        // Names and commands in the text colour, notes muted.
        setTextRole(label, label->property(kSetupNoteProperty).toBool() ? palette::mutedText : palette::text);
    }
    for (QPushButton* b : copyButtons()) applyLinkLook(b, palette::accent);
}

}  // namespace ui::agents

#include "moc_AgentSetupInstructionsView.cpp"  // meta-object code, compiled with this file
