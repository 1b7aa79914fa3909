/*
 * Asks for the name and guidance of a new template and reports them by signal. The fields are
 * filled before anything is connected, so the starting texts are not reported as edits; after that
 * each edit goes out as it happens. The Create button and Return in the name field both end in
 * create(), which checks the name, emits the texts and then closes the sheet, while Cancel just
 * rejects it.
 */
#include "ui/sessiondetail/NewTemplateSheet.h"

#include "ui/common/Look.h"
#include "ui/sessiondetail/NoteSheetColumn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::sessiondetail {

NewTemplateSheet::NewTemplateSheet(const QString& name, const QString& guidance, QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(name)),
      guidance_(new QPlainTextEdit(guidance)),
      cancel_(new QPushButton(QStringLiteral("Cancel"))),
      create_(new QPushButton(QStringLiteral("Create"))) {
    const QString title = QStringLiteral("New template");
    QVBoxLayout* column = noteSheetColumn(*this, QStringLiteral("newTemplateSheet"), title, kWidth, new QLabel(title));
    name_->setPlaceholderText(QStringLiteral("Name (e.g. Investor update)"));
    name_->setAccessibleName(QStringLiteral("Name"));
    column->addWidget(name_);
    auto* caption = new QLabel(QStringLiteral("Guidance: how the AI should shape these notes"));
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(ui::common::uiFont(11));
    caption->setBuddy(guidance_);
    QPalette muted = caption->palette();
    muted.setColor(QPalette::WindowText, ui::common::color(core::theme::palette::mutedText));
    caption->setPalette(muted);
    column->addWidget(caption);
    guidance_->setAccessibleName(QStringLiteral("Guidance"));
    guidance_->setMinimumHeight(kGuidanceMinHeight);
    // Tab moves on to the buttons instead of typing a tab into the guidance.
    guidance_->setTabChangesFocus(true);
    guidance_->setFrameStyle(QFrame::NoFrame);
    QPalette raised = guidance_->palette();
    raised.setColor(QPalette::Base, ui::common::color(core::theme::palette::surfaceRaised));
    guidance_->setPalette(raised);
    guidance_->document()->setDocumentMargin(4);
    column->addWidget(guidance_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    column->addSpacing(4);
    column->addLayout(buttons);
    // Buttons in a dialog are auto-default unless told otherwise; without this, Cancel would
    // become the default on taking focus and Enter would press it.
    cancel_->setAutoDefault(false);
    create_->setDefault(true);
    QPalette accent = create_->palette();
    accent.setColor(QPalette::Button, ui::common::color(core::theme::palette::accent));
    accent.setColor(QPalette::ButtonText, ui::common::color(core::theme::palette::background));
    create_->setPalette(accent);
    // Set by hand because the starting name was in place before textChanged was connected.
    create_->setEnabled(canCreate(name));

    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        create_->setEnabled(canCreate(text));
        Q_EMIT nameChanged(text);
    });
    connect(guidance_, &QPlainTextEdit::textChanged, this,
            [this] { Q_EMIT guidanceChanged(guidance_->toPlainText()); });
    connect(name_, &QLineEdit::returnPressed, this, &NewTemplateSheet::create);
    connect(create_, &QPushButton::clicked, this, &NewTemplateSheet::create);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

bool NewTemplateSheet::canCreate(const QString& name) {
    // One character other than a space or tab is enough: " a" passes, while " " and an empty name
    // do not.
    for (const QChar c : name)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    return false;
}

void NewTemplateSheet::create() {
    // Return in the name field arrives here even when the Create button is disabled.
    if (!canCreate(name_->text())) return;
    // Both texts are copied before the signal, so a slot that changes the fields cannot alter what
    // is sent. The sheet must still exist when the slots return, as accept() follows.
    const QString name = name_->text();
    const QString guidance = guidance_->toPlainText();
    Q_EMIT created(name, guidance);
    accept();
}

}  // namespace ui::sessiondetail

#include "moc_NewTemplateSheet.cpp"  // meta-object code, compiled with this file
