/*
 * Takes a recovery passphrase in a dialog, runs the caller's coroutine with it and reports a
 * failure in place. Return and the Unlock button meet in recover(), where canRecover() refuses an
 * empty field or a second attempt while working_ is set. The detached coroutine comes back through
 * attemptFailed() when the recovery throws; a success changes nothing here, so closing the sheet
 * is left to the caller. refresh() derives the button, spinner and error line from working_,
 * error_ and the field, so a change of those must end there.
 */
#include "ui/settings/SyncRecoverView.h"

#include "core/DescribedError.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"
#include "ui/settings/SettingsParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ui::settings {

// The attempt outlives a closed sheet; its outcome reaches the sheet only while it exists.
struct SyncRecoverTasks {
    // The parameters are taken by value because the coroutine frame then owns them across the
    // wait. A reference to onRecover_ would dangle if the sheet were deleted meanwhile.
    static QCoro::Task<> attempt(QPointer<SyncRecoverView> sheet, SyncRecoverView::Recover recover,
                                 QString passphrase) {
        std::optional<QString> failure;
        try {
            // An empty std::function throws std::bad_function_call here, inside the try, so a
            // missing callback shows as an ordinary failure.
            co_await recover(std::move(passphrase));
        } catch (...) {
            failure = core::describe(std::current_exception());
        }
        // After a success the sheet stays working until the page closes it.
        if (failure && sheet) sheet->attemptFailed(*failure);
    }
};

SyncRecoverView::SyncRecoverView(Recover onRecover, std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent),
      onRecover_(std::move(onRecover)),
      onCancel_(std::move(onCancel)),
      field_(new QLineEdit),
      errorLine_(new ToneLabel({}, 11, QFont::Normal, core::theme::palette::warning)),
      spinner_(new ui::common::BusyIndicator(14)),
      unlock_(new SettingsButton(QStringLiteral("Unlock"), core::theme::palette::accent)),
      cancel_(
          new SettingsButton(QStringLiteral("Cancel"), core::theme::palette::mutedText, SettingsButton::Style::link)) {
    auto* stack = sheetColumn(
        *this, QStringLiteral("syncRecover"), QStringLiteral("Use your recovery passphrase"),
        QStringLiteral("This unlocks your notes on this computer when no other device is left to hand over the key."),
        380);

    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Recovery passphrase"));
    field_->setAccessibleName(QStringLiteral("Recovery passphrase"));
    stack->addWidget(field_);
    auto* advice = new ToneLabel(QStringLiteral("If another device still has your notes, approving this computer "
                                                "from there is the better option."),
                                 11, QFont::Normal, core::theme::palette::mutedText);
    advice->setWordWrap(true);
    stack->addWidget(advice);
    // Wrapping gives the layout a height that depends on its width, which refresh() measures.
    errorLine_->setWordWrap(true);
    stack->addWidget(errorLine_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(spinner_);
    buttons->addWidget(unlock_);
    stack->addLayout(buttons);

    connect(field_, &QLineEdit::textChanged, this, &SyncRecoverView::refresh);
    connect(field_, &QLineEdit::returnPressed, this, &SyncRecoverView::recover);
    connect(unlock_, &QPushButton::clicked, this, &SyncRecoverView::recover);
    // Without a cancel callback the button does nothing; the sheet does not close itself.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    applyLook();
    refresh();
}

// Emptiness is the sole test on the text and nothing is trimmed, so a single space can be
// submitted.
bool SyncRecoverView::canRecover() const { return !working_ && !field_->text().isEmpty(); }

void SyncRecoverView::recover() {
    if (!canRecover()) return;
    // Must come before the attempt starts: a QCoro task runs at once up to its first wait, so an
    // immediate failure calls attemptFailed() before attempt() returns, and a later assignment
    // would leave the sheet working.
    working_ = true;
    error_.reset();
    refresh();
    // Dropping the returned task does not cancel it. The field keeps its text, so a mistyped
    // passphrase can be corrected after a failure.
    SyncRecoverTasks::attempt(QPointer<SyncRecoverView>(this), onRecover_, field_->text());
}

void SyncRecoverView::attemptFailed(const QString& description) {
    error_ = description;
    // Reset before refresh(), whose canRecover() call would otherwise keep Unlock disabled.
    working_ = false;
    refresh();
}

void SyncRecoverView::refresh() {
    unlock_->setEnabled(canRecover());
    spinner_->setVisible(working_);
    // Set before the height is measured: a hidden widget takes no room, so the sheet grows with a
    // failure and shrinks when the next attempt clears it.
    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_.value_or(QString()));
    // The wrapped lines decide the height at the sheet's fixed width.
    if (QLayout* stack = layout())
        setFixedHeight(stack->hasHeightForWidth() ? stack->totalHeightForWidth(width())
                                                  : stack->totalSizeHint().height());
}

// The zero timer sets the focus once control is back in the event loop, after the show is handled.
// With field_ as its context the call is dropped if the field is destroyed first.
void SyncRecoverView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Typing can start at once.
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

void SyncRecoverView::applyLook() {
    QPalette p = palette();
    p.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
    setPalette(p);
}

void SyncRecoverView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // setPalette() sends this widget a PaletteChange, so reacting to that event instead would make
    // applyLook() trigger itself.
    if (event->type() == QEvent::ApplicationPaletteChange) applyLook();
}

}  // namespace ui::settings

#include "moc_SyncRecoverView.cpp"  // meta-object code, compiled with this file
