/*
 * Stacks three text labels in a column and fills them from a session snapshot. The labels are made
 * once, and showNote can be called again for another note or for none.
 */
#include "ui/main/NotePagePlaceholder.h"

#include "app/NotePreview.h"
#include "sessions/Session.h"
#include "ui/common/Look.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui::main {

NotePagePlaceholder::NotePagePlaceholder(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel),
      detail_(new QLabel),
      status_(new QLabel) {
    setObjectName(QStringLiteral("notePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 24, 40, 24);
    column->setSpacing(8);
    // Status comes first, then title and detail. Plain text keeps a title such as "<b>Plan</b>"
    // from being read as markup. Adding a label to the column also gives it this widget as its
    // parent.
    for (QLabel* label : {status_, title_, detail_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(label);
    }
    title_->setObjectName(QStringLiteral("noteTitle"));
    title_->setFont(ui::common::uiFont(24, QFont::DemiBold));
    detail_->setFont(ui::common::uiFont(14));
    status_->setFont(ui::common::uiFont(12));
    column->addStretch(1);
}

void NotePagePlaceholder::showNote(const app::SessionSnapshot& session, bool live) {
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, ui::common::color(core::theme::palette::mutedText));
    detail_->setPalette(muted);
    status_->setPalette(muted);
    // Has to return here, since the lines below dereference the session.
    if (!session) {
        status_->clear();
        title_->setText(QStringLiteral("Note not found"));
        detail_->setText(QStringLiteral("It may have been deleted."));
        return;
    }
    status_->setText(live ? QStringLiteral("\u25CF Recording") : QString());
    // Hidden, not just emptied, so the layout keeps no blank line above the title.
    status_->setVisible(live);
    title_->setText(session->title);
    title_->setAccessibleName(session->title);
    detail_->setText(app::notePreview(*session));
}

QString NotePagePlaceholder::titleText() const { return title_->text(); }

}  // namespace ui::main

#include "moc_NotePagePlaceholder.cpp"  // meta-object code, compiled with this file
