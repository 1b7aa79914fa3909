/*
 * Rebuilds the popup's whole body from a Content value on each present(), sizes it to that content
 * and places it beside the anchor. Typed text is mirrored into content_.draft, while choices call
 * the owner's std::function callbacks, each skipped when unset. The click handlers never close the
 * form themselves, so after a commit the owner can either hide it or call showError() on the same
 * body.
 */
#include "ui/sessiondetail/SpeakerRenameForm.h"

#include "sessions/SpeakerLabels.h"
#include "ui/common/Look.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ui::sessiondetail {

namespace {

// Returns a label without a parent; the layout it is added to gives it one. Plain text keeps names
// and evidence from being read as rich text. The accessible name is a copy that later setText()
// calls don't update.
QLabel* renameFormLabel(const QString& text, qreal pixels, QFont::Weight weight,
                        const core::theme::DynamicColor& colour, bool wraps = false) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::common::uiFont(pixels, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::common::color(colour));
    label->setPalette(pal);
    label->setAccessibleName(text);
    if (wraps) {
        label->setWordWrap(true);
        label->setFixedWidth(SpeakerRenameForm::kFieldWidth);
    }
    return label;
}

QPushButton* renameFormLink(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui::common::uiFont(11.5));
    button->setAccessibleName(text);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; color: %1; }")
                              .arg(ui::common::color(core::theme::palette::accent).name()));
    return button;
}

}  // namespace

// Qt::Popup makes a click outside close the form. column_ has no margins because build() pads the
// body by 14 itself.
SpeakerRenameForm::SpeakerRenameForm(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("speakerRenameForm"));
    setAccessibleName(QStringLiteral("Rename speaker"));
    setFrameShape(QFrame::StyledPanel);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
}

void SpeakerRenameForm::present(const Content& content, const QRect& anchor) {
    content_ = content;
    // The previous showing ended in setFixedSize(), so the limits are lifted before the new
    // content is measured.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    build();
    adjustSize();
    setFixedSize(sizeHint());
    QPoint at(anchor.left(), anchor.bottom() + 4);
    // The form opens 4 pixels under the anchor and is then kept on its screen. With a room of 0 to
    // 1919 and a width of 250, an anchor at x 1800 gives 1669. The inner max keeps the clamp's
    // bounds in order when the form is wider than the room. If the bottom doesn't fit, the form
    // flips above: anchor top 900 and height 200 give y 696. With no screen under the anchor's
    // centre the position stays unadjusted.
    if (const QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect room = screen->availableGeometry();
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        if (at.y() + height() > room.bottom()) at.setY(anchor.top() - height() - 4);
    }
    move(at);
    show();
    raise();
    name_->setFocus(Qt::PopupFocusReason);
}

void SpeakerRenameForm::build() {
    using State = sessions::SpeakerAttribution::State;
    namespace palette = core::theme::palette;
    // Deleted later, not now: a callback run by one of this body's buttons may call present()
    // again while that button is still emitting.
    if (body_) body_->deleteLater();
    body_ = new QWidget;
    column_->addWidget(body_);
    // These widgets are built only for some contents, so their pointers are cleared lest they
    // point into the old body.
    accept_ = dismiss_ = person_ = nullptr;
    heading_ = nullptr;
    suggestions_.clear();
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(14, 14, 14, 14);
    col->setSpacing(10);

    title_ = renameFormLabel(QStringLiteral("Who is %1?").arg(content_.current), 12, QFont::DemiBold, palette::text);
    col->addWidget(title_);

    const std::optional<sessions::SpeakerAttribution>& a = content_.attribution;
    // Any other state gets no block, leaving accept_ and dismiss_ null. An automatic name can only
    // be confirmed here; a suggested "Ann" offers both "Yes, Ann" and "Not Ann".
    if (a && (a->state == State::automatic || a->state == State::suggested)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        heading_ = renameFormLabel(a->state == State::automatic ? QStringLiteral("Named automatically")
                                                                : QStringLiteral("Might be %1").arg(a->name),
                                   11, QFont::Medium, palette::text);
        block->addWidget(heading_);
        if (a->evidence) block->addWidget(renameFormLabel(*a->evidence, 11, QFont::Normal, palette::mutedText, true));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        accept_ = new QPushButton(a->state == State::automatic ? QStringLiteral("That's right")
                                                               : QStringLiteral("Yes, %1").arg(a->name));
        accept_->setAccessibleName(accept_->text());
        buttons->addWidget(accept_);
        connect(accept_, &QPushButton::clicked, this, [this] {
            if (onAccept) onAccept();
        });
        if (a->state == State::suggested) {
            dismiss_ = new QPushButton(QStringLiteral("Not %1").arg(a->name));
            dismiss_->setAccessibleName(dismiss_->text());
            buttons->addWidget(dismiss_);
            connect(dismiss_, &QPushButton::clicked, this, [this] {
                if (onDismiss) onDismiss();
            });
        }
        buttons->addStretch(1);
        block->addLayout(buttons);
        col->addLayout(block);
    }

    name_ = new QLineEdit(content_.draft);
    name_->setPlaceholderText(QStringLiteral("Name"));
    name_->setAccessibleName(QStringLiteral("Name"));
    name_->setFixedWidth(kFieldWidth);
    col->addWidget(name_);
    // textEdited fires for the user's typing only, so code that sets the field must update the
    // draft too.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { content_.draft = text; });
    connect(name_, &QLineEdit::returnPressed, this, [this] {
        if (onCommit) onCommit(name_->text());
    });

    error_ = renameFormLabel(QString(), 11, QFont::Normal, palette::alert, true);
    col->addWidget(error_);
    // Called after addWidget(), since showing a label that has no parent would open it as a window
    // of its own.
    showError(content_.error);

    if (!content_.suggestions.isEmpty()) {
        auto* invite = new QVBoxLayout;
        invite->setSpacing(4);
        invite->addWidget(renameFormLabel(QStringLiteral("From the invite"), 10.5, QFont::Normal, palette::mutedText));
        for (const QString& name : content_.suggestions.mid(0, kMostSuggestions)) {
            QPushButton* b = renameFormLink(name);
            invite->addWidget(b);
            suggestions_.push_back(b);
            // The name is captured by value because the loop's list is a temporary.
            connect(b, &QPushButton::clicked, this, [this, name] {
                content_.draft = name;
                name_->setText(name);
                if (onCommit) onCommit(name);
            });
        }
        col->addLayout(invite);
    }

    // The link's text needs the attribution's name, so the flag alone isn't enough.
    if (content_.offersPersonLink && a) {
        person_ = renameFormLink(QStringLiteral("Open %1's page").arg(a->name));
        col->addWidget(person_);
        connect(person_, &QPushButton::clicked, this, [this] {
            if (onOpenPerson) onOpenPerson();
        });
    }

    auto* row = new QHBoxLayout;
    reset_ = new QPushButton(QStringLiteral("Reset"));
    reset_->setAccessibleName(reset_->text());
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setAccessibleName(save_->text());
    save_->setDefault(true);
    auto* rowBox = new QWidget;
    rowBox->setFixedWidth(kFieldWidth);
    rowBox->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(reset_);
    row->addStretch(1);
    row->addWidget(save_);
    reset_->setVisible(!sessions::SpeakerLabels::isPlaceholder(content_.current));
    col->addWidget(rowBox);
    // Added to a form already on screen, the new content shows at once.
    body_->show();
    connect(save_, &QPushButton::clicked, this, [this] {
        if (onCommit) onCommit(name_->text());
    });
    // Reset commits an empty name, the same call that Save makes with an empty field.
    connect(reset_, &QPushButton::clicked, this, [this] {
        content_.draft.clear();
        name_->clear();
        if (onCommit) onCommit(QString());
    });
}

// Before the first build() there is no label and only content_ changes. Without an error the label
// is hidden and takes no room, so a visible form is measured again, with its fixed size lifted
// first.
void SpeakerRenameForm::showError(const std::optional<QString>& error) {
    content_.error = error;
    if (!error_) return;
    error_->setText(error.value_or(QString()));
    error_->setAccessibleName(error.value_or(QString()));
    error_->setVisible(error.has_value());
    if (isVisible()) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        adjustSize();
        setFixedSize(sizeHint());
    }
}

// Runs for every hide, including one made inside onCommit, where onClosed arrives before that hide
// returns.
void SpeakerRenameForm::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (onClosed) onClosed();
}

}  // namespace ui::sessiondetail

#include "moc_SpeakerRenameForm.cpp"  // meta-object code, compiled with this file
