/*
 * Lays out one row of buttons and turns their clicks into the toolbar's own signals, so the bar
 * decides nothing itself. The window pushes state in: showListTools() picks which controls are
 * visible, while setHistory() and setTranscribing() set which are enabled. Visibility and enabling
 * are independent, so the calls may come in either order and a hidden button keeps its enabled
 * state.
 */
#include "ui/main/MainToolbar.h"

#include "ui/common/Buttons.h"
#include "ui/common/Tooltip.h"
#include "ui/main/SearchControl.h"

#include <QHBoxLayout>
#include <QKeySequence>

namespace ui::main {

MainToolbar::MainToolbar(QWidget* parent)
    : QWidget(parent),
      back_(new ui::common::IconButton(QStringLiteral("chevron.left"), QStringLiteral("Back"))),
      forward_(new ui::common::IconButton(QStringLiteral("chevron.right"), QStringLiteral("Forward"))),
      settings_(new ui::common::IconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"))),
      people_(new ui::common::IconButton(QStringLiteral("person.2"), QStringLiteral("People"))),
      search_(new SearchControl),
      incognito_(new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::ghost,
                                               QStringLiteral("New incognito note"))),
      newNote_(
          new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"))) {
    setObjectName(QStringLiteral("toolbar"));
    // The row is kept in a member so that setPageTools() can still append to it after
    // construction.
    auto* row = row_ = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(4);
    for (ui::common::IconButton* b : {back_, forward_}) {
        b->setSymbolColor(core::theme::palette::text);
        b->setDimsWhenDisabled(true);
        row->addWidget(b);
    }
    row->addWidget(settings_);
    row->addWidget(people_);
    row->addWidget(search_);
    // Everything added after this stretch sits at the right end, including page tools that arrive
    // later.
    row->addStretch(1);
    row->addWidget(incognito_);
    row->addSpacing(4);
    row->addWidget(newNote_);

    ui::common::setTooltip(back_, QStringLiteral("Back"));
    ui::common::setTooltip(forward_, QStringLiteral("Forward"));
    ui::common::setTooltip(settings_, QStringLiteral("Settings"));
    ui::common::setTooltip(people_, QStringLiteral("People"));
    ui::common::setTooltip(incognito_, QStringLiteral("New incognito note (end-to-end encrypted)"));
    // Only the shortcut is given, as the capsule already shows its text. This is a label: the
    // working keys are set on the newNote command in MainWindow::buildCommands(), and the two must
    // be changed together.
    ui::common::setTooltip(newNote_, std::nullopt,
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N).toString(QKeySequence::NativeText));

    connect(back_, &QAbstractButton::clicked, this, &MainToolbar::backClicked);
    connect(forward_, &QAbstractButton::clicked, this, &MainToolbar::forwardClicked);
    connect(settings_, &QAbstractButton::clicked, this, &MainToolbar::settingsClicked);
    connect(people_, &QAbstractButton::clicked, this, &MainToolbar::peopleClicked);
    // Both capsules share one signal; the flag alone tells an incognito note from an ordinary one.
    connect(incognito_, &QAbstractButton::clicked, this, [this] { Q_EMIT newNoteClicked(true); });
    connect(newNote_, &QAbstractButton::clicked, this, [this] { Q_EMIT newNoteClicked(false); });
    showListTools(true);
}

// Back and Forward swap places with the search and the capsules. Settings and People are left as
// they are.
void MainToolbar::showListTools(bool list) {
    back_->setVisible(!list);
    forward_->setVisible(!list);
    search_->setVisible(list);
    incognito_->setVisible(list);
    newNote_->setVisible(list);
}

// Null means the page has no tools and adds nothing. There is no removal here: a page's tools
// leave the row when they are deleted.
void MainToolbar::setPageTools(QWidget* tools) {
    if (tools) row_->addWidget(tools);
}

void MainToolbar::setHistory(bool canGoBack, bool canGoForward) {
    back_->setEnabled(canGoBack);
    forward_->setEnabled(canGoForward);
}

void MainToolbar::setTranscribing(bool transcribing) {
    incognito_->setEnabled(!transcribing);
    newNote_->setEnabled(!transcribing);
}

}  // namespace ui::main

#include "moc_MainToolbar.cpp"  // meta-object code, compiled with this file
