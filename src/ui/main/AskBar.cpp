/*
 * Builds the question bar, draws its rounded box and turns input into signals. Each edit refreshes
 * the button and sends the text out through draftChanged, while Return and the button both emit
 * submitted, which carries no text, so a receiver takes the question from the last draft or from
 * the field. The same trimmed-text test decides whether the button shows and whether a click opens
 * the chat or places the caret.
 */
#include "ui/main/AskBar.h"

#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/main/SyncBannerCard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

namespace ui::main {

namespace {

constexpr int kAskMarginX = 20;
constexpr int kAskMarginTop = 14;
constexpr int kAskMarginBottom = 4;
constexpr int kAskPadX = 12;
constexpr int kAskPadY = 9;
constexpr qreal kAskRadius = 9;
constexpr int kAskIcon = 13;

}  // namespace

AskBar::AskBar(const QString& draft, QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel),
      field_(new QLineEdit),
      ask_(new AccentTextButton(QStringLiteral("Ask"), false, 13)) {
    setObjectName(QStringLiteral("askBar"));
    setCursor(Qt::IBeamCursor);
    const QString prompt = QStringLiteral("Ask about your meetings\u2026");
    field_->setFrame(false);
    field_->setPlaceholderText(prompt);
    field_->setAccessibleName(prompt);
    field_->setFont(ui::common::uiFont(13.5));
    // Set before textChanged is connected, so restoring a draft does not echo it back as
    // draftChanged.
    field_->setText(draft);
    icon_->setFixedSize(kAskIcon, kAskIcon);
    applyColors();

    auto* row = new QHBoxLayout(this);
    // Outer gap plus inner padding: 20 + 12 = 32 at each side, 23 above and 13 below. paintEvent
    // insets the box by the outer gap alone.
    row->setContentsMargins(kAskMarginX + kAskPadX, kAskMarginTop + kAskPadY, kAskMarginX + kAskPadX,
                            kAskMarginBottom + kAskPadY);
    row->setSpacing(8);
    row->addWidget(icon_);
    row->addWidget(field_, 1);
    row->addWidget(ask_);
    // Has to follow addWidget: showing the button while it had no parent would open it as a
    // separate window.
    updateAskButton();

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        updateAskButton();
        Q_EMIT draftChanged(text);
    });
    connect(field_, &QLineEdit::returnPressed, this, &AskBar::submitted);
    connect(ask_, &QAbstractButton::clicked, this, &AskBar::submitted);
}

void AskBar::applyColors() {
    QPalette palette = field_->palette();
    // Lets the box painted by the bar show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ui::common::color(core::theme::palette::text));
    palette.setColor(QPalette::PlaceholderText, ui::common::color(core::theme::palette::mutedText));
    field_->setPalette(palette);
    // The accent colour is baked into the pixmap, so a palette change needs a new render.
    icon_->setPixmap(ui::common::Artwork::render(QStringLiteral("sparkles"), QSizeF(kAskIcon, kAskIcon),
                                                 ui::common::color(core::theme::palette::accent), devicePixelRatioF()));
}

// The bar stays while the theme changes under it.
void AskBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) applyColors();
}

void AskBar::updateAskButton() { ask_->setVisible(!field_->text().trimmed().isEmpty()); }

void AskBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (field_->text().trimmed().isEmpty()) {
        Q_EMIT openChat();
        return;
    }
    // With a question typed, a click only puts the caret in the field.
    field_->setFocus(Qt::MouseFocusReason);
    // False moves the caret to the end without selecting the text.
    field_->end(false);
}

void AskBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel centres the 1-pixel border on whole pixels, which keeps its straight
    // edges sharp.
    const QRectF box =
        QRectF(rect()).adjusted(kAskMarginX + 0.5, kAskMarginTop + 0.5, -kAskMarginX - 0.5, -kAskMarginBottom - 0.5);
    p.setPen(QPen(ui::common::color(core::theme::palette::border), 1));
    p.setBrush(ui::common::color(core::theme::palette::surface));
    p.drawRoundedRect(box, kAskRadius, kAskRadius);
}

}  // namespace ui::main

#include "moc_AskBar.cpp"  // meta-object code, compiled with this file
