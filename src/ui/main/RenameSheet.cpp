/*
 * Shows a small dialog with one text field for a note's title and reports the outcome through
 * signals, without renaming anything itself. Each edit passes through one blank check, which sets
 * the Rename button's state, and is then sent on as draftChanged. The button and the Return key
 * meet in commit(), which sends the text and then closes the dialog.
 */
#include "ui/main/RenameSheet.h"

#include "ui/common/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::main {

RenameSheet::RenameSheet(const QString& draft, QWidget* parent)
    : QDialog(parent),
      field_(new QLineEdit(draft)),
      cancel_(new QPushButton(QStringLiteral("Cancel"))),
      rename_(new QPushButton(QStringLiteral("Rename"))) {
    setObjectName(QStringLiteral("renameSheet"));
    setWindowTitle(QStringLiteral("Rename note"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Rename note"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(ui::common::uiFont(15, QFont::DemiBold));
    column->addWidget(heading);
    auto* label = new QLabel(QStringLiteral("Title"));
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field_);
    column->addWidget(label);
    field_->setAccessibleName(QStringLiteral("Title"));
    field_->setPlaceholderText(QStringLiteral("Title"));
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(rename_);
    column->addSpacing(4);
    column->addLayout(buttons);
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take the
    // default from Rename.
    cancel_->setAutoDefault(false);
    rename_->setDefault(true);
    rename_->setAutoDefault(true);
    QPalette accent = rename_->palette();
    accent.setColor(QPalette::Button, ui::common::color(core::theme::palette::accent));
    accent.setColor(QPalette::ButtonText, ui::common::color(core::theme::palette::background));
    rename_->setPalette(accent);
    // The field got its text before textChanged was connected, so the first state has to be set by
    // hand.
    rename_->setEnabled(isValid(draft));
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        rename_->setEnabled(isValid(text));
        Q_EMIT draftChanged(text);
    });
    connect(field_, &QLineEdit::returnPressed, this, &RenameSheet::commit);
    connect(rename_, &QPushButton::clicked, this, &RenameSheet::commit);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    field_->selectAll();
}

QString RenameSheet::draft() const { return field_->text(); }

// Trimming serves the test alone: " Plan " passes and is sent with its spaces, while three spaces
// fail.
bool RenameSheet::isValid(const QString& draft) { return !draft.trimmed().isEmpty(); }

// Return in the field comes here without going through the button, so the disabled button alone
// can't hold back a blank title.
void RenameSheet::commit() {
    if (!isValid(field_->text())) return;
    Q_EMIT committed(field_->text());
    accept();
}

}  // namespace ui::main

#include "moc_RenameSheet.cpp"  // meta-object code, compiled with this file
