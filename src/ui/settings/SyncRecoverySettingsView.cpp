/*
 * Lets the user add, change or remove a recovery passphrase and wipe the vault, in one dialog
 * whose blocks follow a three-valued configured_: unknown, not set or set. The buttons that act
 * hand a coroutine to run(), which admits one at a time, and its end comes back through
 * operationEnded() on success and failure alike. A finished action does not itself change
 * configured_; the owner reports that through setConfigured(). refresh() turns these states and
 * the two fields into what is visible and enabled, so a change of them must end there.
 */
#include "ui/settings/SyncRecoverySettingsView.h"

#include "core/DescribedError.h"
#include "core/Graphemes.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"
#include "ui/settings/SettingsParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace ui::settings {

namespace palette = core::theme::palette;

// An operation outlives a closed sheet; its end reaches the sheet only while it exists.
struct SyncRecoverySettingsTasks {
    // Taking run by value keeps the callable, with the passphrase a lambda may have captured,
    // alive in the coroutine frame until the operation ends.
    static QCoro::Task<> operation(QPointer<SyncRecoverySettingsView> sheet, std::function<QCoro::Task<>()> run) {
        std::optional<QString> failure;
        try {
            co_await run();
        } catch (...) {
            failure = core::describe(std::current_exception());
        }
        // Called after a success too, with an empty failure: this is what ends the working state
        // and empties the fields.
        if (sheet) sheet->operationEnded(failure);
    }
};

namespace {

ToneLabel* recoveryExplanation(const QString& text, qreal pixels = 12) {
    auto* label = new ToneLabel(text, pixels, QFont::Normal, palette::mutedText);
    label->setWordWrap(true);
    return label;
}

// The accessible name repeats the placeholder, which disappears from view once something is typed.
// For the first field refresh() later replaces both together.
QLineEdit* recoveryField(const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    return field;
}

// Builds a container so that a whole group of rows can be hidden with one call. The layout goes
// back through the reference, which is pointed at the new block; its margins are zero because the
// sheet's own layout already insets the content.
QWidget* recoveryBlock(QVBoxLayout*& stack) {
    auto* block = new QWidget;
    stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    return block;
}

}  // namespace

// The blocks and the lead text are missing from the initializer list and get their values in the
// body. refresh() dereferences them, so it must not run, nor a field be connected to it, before
// they are built.
SyncRecoverySettingsView::SyncRecoverySettingsView(std::optional<bool> configured, Actions actions, QWidget* parent)
    : QDialog(parent),
      configured_(configured),
      actions_(std::move(actions)),
      passphrase_(recoveryField(QStringLiteral("At least 12 characters"))),
      confirmation_(recoveryField(QStringLiteral("Type it again"))),
      mismatch_(new ToneLabel(QStringLiteral("Those don't match."), 11, QFont::Normal, palette::warning)),
      add_(new SettingsButton(QStringLiteral("Add passphrase"), palette::accent)),
      change_(new SettingsButton(QStringLiteral("Change passphrase"), palette::accent)),
      remove_(new SettingsButton(QStringLiteral("Remove passphrase"))),
      checkAgain_(new SettingsButton(QStringLiteral("Check again"), palette::accent, SettingsButton::Style::link)),
      reset_(new SettingsButton(QStringLiteral("Reset sync"), palette::warning)),
      errorLine_(new ToneLabel({}, 11, QFont::Normal, palette::warning)),
      spinner_(new ui::common::BusyIndicator(14)),
      done_(new SettingsButton(QStringLiteral("Done"), palette::mutedText, SettingsButton::Style::link)) {
    setObjectName(QStringLiteral("syncRecoverySettings"));
    setWindowTitle(QStringLiteral("Recovery passphrase"));
    setAccessibleName(QStringLiteral("Recovery passphrase"));
    setWindowModality(Qt::WindowModal);
    // With the 20-pixel margins on both sides this leaves 400 - 20 - 20 = 360 pixels for the
    // wrapped texts. Their line count then decides the height that refresh() fixes.
    setFixedWidth(400);
    setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(24);
    stack->addWidget(new ToneLabel(QStringLiteral("Recovery passphrase"), 17, QFont::DemiBold, palette::text));

    QVBoxLayout* rows = nullptr;
    checking_ = recoveryBlock(rows);
    rows->addWidget(recoveryExplanation(QStringLiteral("Checking whether this account has one\u2026")));
    rows->addWidget(checkAgain_, 0, Qt::AlignLeft);
    stack->addWidget(checking_);

    // From here rows means the editing block, no longer the checking block, so rows must be added
    // before the next recoveryBlock() call moves it on.
    editing_ = recoveryBlock(rows);
    editingLead_ = recoveryExplanation({});
    rows->addWidget(editingLead_);
    rows->addWidget(passphrase_);
    rows->addWidget(confirmation_);
    mismatch_->setWordWrap(true);
    rows->addWidget(mismatch_);
    // Add and Change share this place; refresh() shows one of them at a time.
    rows->addWidget(add_, 0, Qt::AlignLeft);
    rows->addWidget(change_, 0, Qt::AlignLeft);
    stack->addWidget(editing_);

    removing_ = recoveryBlock(rows);
    rows->addWidget(new ui::common::Divider);
    rows->addWidget(recoveryExplanation(
        QStringLiteral("Removing it deletes the encrypted copy we hold. Nothing of yours stays on our servers - but if "
                       "you then lose every device, these notes are gone for good.")));
    rows->addWidget(remove_, 0, Qt::AlignLeft);
    stack->addWidget(removing_);

    stack->addWidget(new ui::common::Divider);
    stack->addWidget(new ToneLabel(QStringLiteral("Start over"), 13, QFont::Medium, palette::text));
    stack->addWidget(recoveryExplanation(
        QStringLiteral("Deletes the vault and everything synced under it. Notes already on other devices stop being "
                       "readable - the key that opens them is gone. There is no undo."),
        11));
    stack->addWidget(reset_, 0, Qt::AlignLeft);
    errorLine_->setWordWrap(true);
    stack->addWidget(errorLine_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(spinner_);
    bottom->addWidget(done_);
    stack->addLayout(bottom);

    // Return in either field submits nothing.
    for (QLineEdit* field : {passphrase_, confirmation_})
        connect(field, &QLineEdit::textChanged, this, &SyncRecoverySettingsView::refresh);
    connect(add_, &QPushButton::clicked, this, [this] {
        // run() refuses a second operation but knows nothing of the fields, so length and match
        // have to be checked here.
        if (!canSetPassphrase()) return;
        const QString typed = passphrase_->text();
        // The text is captured by value because the lambda outlives this slot. The wrapper itself
        // is never empty, so an unset onAdd passes run()'s check and ends as a failure from the
        // empty function call.
        run([add = actions_.onAdd, typed] { return add(typed); });
    });
    connect(change_, &QPushButton::clicked, this, [this] {
        if (!canSetPassphrase()) return;
        const QString typed = passphrase_->text();
        run([change = actions_.onChange, typed] { return change(typed); });
    });
    // Handed over unwrapped, so an unset action reaches run() as an empty function and is ignored
    // there.
    connect(remove_, &QPushButton::clicked, this, [this] { run(actions_.onRemove); });
    connect(checkAgain_, &QPushButton::clicked, this, [this] { run(actions_.onRecheck); });
    connect(reset_, &QPushButton::clicked, this, &SyncRecoverySettingsView::resetTapped);
    // Done is not disabled while an operation runs; leaving the sheet does not stop the operation.
    connect(done_, &QPushButton::clicked, this, [this] {
        if (actions_.onDismiss) actions_.onDismiss();
    });
    QPalette p = palette();
    p.setColor(QPalette::Window, ui::common::color(palette::background));
    setPalette(p);
    refresh();
}

// These getters are defined here because the header merely declares SettingsButton: converting its
// pointer to QPushButton* needs the full class.
QPushButton* SyncRecoverySettingsView::addButton() const { return add_; }
QPushButton* SyncRecoverySettingsView::changeButton() const { return change_; }
QPushButton* SyncRecoverySettingsView::removeButton() const { return remove_; }
QPushButton* SyncRecoverySettingsView::resetButton() const { return reset_; }
QPushButton* SyncRecoverySettingsView::checkAgainButton() const { return checkAgain_; }
QPushButton* SyncRecoverySettingsView::doneButton() const { return done_; }

// Can arrive in the middle of an operation. It switches the blocks but leaves working_, the error
// and the fields alone; operationEnded() deals with those.
void SyncRecoverySettingsView::setConfigured(std::optional<bool> configured) {
    configured_ = configured;
    refresh();
}

// An empty confirmation counts as not typed yet and gives no warning. After that the texts are
// compared in full at each change, so "ab" against "abc" warns until the last letter is in.
bool SyncRecoverySettingsView::showsMismatch() const {
    return !confirmation_->text().isEmpty() && confirmation_->text() != passphrase_->text();
}

// The length is counted in graphemes, since QString::size() counts UTF-16 units: six emoji outside
// the basic plane already have size 12. The comparison works on code units, so two texts that look
// alike but are composed differently do not match.
bool SyncRecoverySettingsView::canSetPassphrase() const {
    return !working_ && core::text::Graphemes::count(passphrase_->text()) >= kMinimumCharacters &&
           confirmation_->text() == passphrase_->text();
}

void SyncRecoverySettingsView::run(std::function<QCoro::Task<>()> operation) {
    if (working_ || !operation) return;
    // Set before the coroutine starts, because it may finish without ever waiting;
    // operationEnded() would then have run already, and setting the flag afterwards would lock the
    // sheet.
    working_ = true;
    error_.reset();
    refresh();
    SyncRecoverySettingsTasks::operation(QPointer<SyncRecoverySettingsView>(this), std::move(operation));
}

// An empty failure also erases an older error. The passphrase has to be typed again after a
// failure, as the fields are cleared in both cases.
void SyncRecoverySettingsView::operationEnded(const std::optional<QString>& failure) {
    error_ = failure;
    working_ = false;
    passphrase_->clear();
    confirmation_->clear();
    // clear() triggers refresh() through textChanged only when a field held text. After a removal
    // or a reset with empty fields, this call is the one that brings the buttons back.
    refresh();
}

// The first tap sets confirmingReset_ and changes the label; the second starts the reset and
// disarms the button. A tap while an operation runs does neither.
void SyncRecoverySettingsView::resetTapped() {
    if (working_) return;
    if (!confirmingReset_) {
        confirmingReset_ = true;
        refresh();
        return;
    }
    run(actions_.onReset);
    // The reset can finish inside run() and close the sheet. The members are still valid here
    // because the settings card deletes a closed sheet through deleteLater().
    confirmingReset_ = false;
    refresh();
}

// Unknown shows the checking block alone; false shows the editing block with Add; true shows it
// with Change, plus the removing block.
void SyncRecoverySettingsView::refresh() {
    checking_->setVisible(!configured_.has_value());
    editing_->setVisible(configured_.has_value());
    // Comparing with true is needed: testing the optional by itself would also accept one that
    // holds false.
    removing_->setVisible(configured_ == true);
    const bool changing = configured_ == true;
    editingLead_->setText(
        changing ? QStringLiteral("Changing it replaces the old passphrase, which then stops working. You don't need "
                                  "the old one to set a new one.")
                 : QStringLiteral("Adding one lets you get back in after losing every device. It means we hold an "
                                  "encrypted copy of a recovery key; a weak passphrase would be the weak point."));
    const QString placeholder =
        changing ? QStringLiteral("New passphrase, at least 12 characters") : QStringLiteral("At least 12 characters");
    passphrase_->setPlaceholderText(placeholder);
    passphrase_->setAccessibleName(placeholder);
    mismatch_->setVisible(showsMismatch());
    add_->setVisible(!changing);
    change_->setVisible(changing);
    // Both buttons are updated although one is hidden, so the right state is there when
    // configured_ swaps them.
    add_->setEnabled(canSetPassphrase());
    change_->setEnabled(canSetPassphrase());
    remove_->setEnabled(!working_);
    checkAgain_->setEnabled(!working_);
    reset_->setEnabled(!working_);
    reset_->setLabel(confirmingReset_ ? QStringLiteral("Tap again to delete everything")
                                      : QStringLiteral("Reset sync"));
    // The visibility changes come before the height is measured, since hidden blocks and labels
    // take no space in the layout.
    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_.value_or(QString()));
    spinner_->setVisible(working_);
    if (QLayout* stack = layout())
        setFixedHeight(stack->hasHeightForWidth() ? stack->totalHeightForWidth(width())
                                                  : stack->totalSizeHint().height());
}

void SyncRecoverySettingsView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Reacts to the application's palette, not to this widget's own PaletteChange, which the
    // setPalette() below sends.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        QPalette p = palette();
        p.setColor(QPalette::Window, ui::common::color(palette::background));
        setPalette(p);
    }
}

}  // namespace ui::settings

#include "moc_SyncRecoverySettingsView.cpp"  // meta-object code, compiled with this file
