/*
 * Draws the chat's small buttons by hand and keeps tinted labels in step with the theme. The
 * buttons look up their palette colours inside paintEvent, together with their current enabled,
 * focus, hover or fade state, so a repaint is enough to show a new theme. A label instead carries
 * a resolved colour in its QPalette; tintLabel therefore also stores the light and dark values on
 * the label, and retintLabels reads them back to resolve the colour again. The jump button adds an
 * animation that drives its opacity and hides the widget once a fade-out has ended.
 */
#include "ui/chat/ChatControls.h"

#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace ui::chat {

namespace {

// Property names shared by the two functions below. The light one also marks a label as tinted.
const char* const kTintLight = "quillmereTintLight";
const char* const kTintDark = "quillmereTintDark";

}  // namespace

void tintLabel(QLabel* label, const core::theme::DynamicColor& token) {
    label->setProperty(kTintLight, token.light);
    label->setProperty(kTintDark, token.dark);
    // Starting from the label's own palette leaves its other roles as they were.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::common::color(token));
    label->setPalette(pal);
    // Inside a button a label would take the button's text role.
    label->setForegroundRole(QPalette::WindowText);
}

void retintLabels(QWidget* root) {
    // The search is recursive but covers descendants only, so a label passed as `root` itself is
    // not retinted.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        const QVariant light = label->property(kTintLight);
        // A label that never went through tintLabel has no such property and keeps its own colour.
        if (!light.isValid()) continue;
        tintLabel(label, core::theme::DynamicColor{light.value<std::uint32_t>(),
                                                   label->property(kTintDark).value<std::uint32_t>()});
    }
}

ChatTextButton::ChatTextButton(const QString& text, const core::theme::DynamicColor& color, qreal pixelSize,
                               QWidget* parent)
    : QAbstractButton(parent),
      color_(color),
      pixelSize_(pixelSize),
      hover_(new ui::common::HoverFade(this)) {
    setText(text);
    setAccessibleName(text);
    setFont(ui::common::uiFont(pixelSize));
    // Tab reaches the button, but a click does not pull the keyboard focus away from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
}

QSize ChatTextButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The 2 px extra each way are the 1 px inset that paintEvent leaves around the text.
    return {fm.horizontalAdvance(text()) + 2, fm.height() + 2};
}

void ChatTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    QFont f = font();
    // The underline goes on a copy of the font, so hovering changes neither font() nor the size
    // hint.
    f.setUnderline(isEnabled() && hover_->hovering());
    p.setFont(f);
    p.setPen(ui::common::color(color_));
    p.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignCenter, text());
    if (hasFocus()) ui::common::paintFocusRing(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3);
}

ChatPill::ChatPill(const QString& symbol, const QString& title, QWidget* parent)
    : QToolButton(parent),
      symbol_(symbol),
      hover_(new ui::common::HoverFade(this)) {
    setText(title);
    setAccessibleName(title);
    setFont(ui::common::uiFont(13));
    setCursor(Qt::PointingHandCursor);
}

QSize ChatPill::sizeHint() const {
    const QFontMetrics fm(font());
    // Side, symbol, gap, title, side: a title 60 px wide gives 100 by 26. paintEvent repeats these
    // numbers, so change both together.
    return {12 + 9 + 7 + fm.horizontalAdvance(text()) + 12, 26};
}

void ChatPill::paintEvent(QPaintEvent*) {
    namespace palette = core::theme::palette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    // The half-pixel inset puts the 1 px border on whole pixels. At 26 px high the rectangle is 25
    // high and the radius 12.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    // An open menu keeps the pill highlighted even when the pointer has moved off it.
    const bool open = isDown() || (menu() && menu()->isVisible());
    const QColor fill = open ? ui::common::color(palette::rowHighlight)
                             : hover_->blend(ui::common::color(palette::background),
                                             ui::common::color(palette::rowHighlight), isEnabled());
    p.setPen(QPen(ui::common::color(palette::border), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    const QColor ink = ui::common::color(palette::text);
    // At 26 px high the symbol sits at y 8.5 and spans x 12 to 21, so the title starts at x 28.
    const QRectF symbol(12, (height() - 9) / 2.0, 9, 9);
    ui::common::Artwork::paint(p, symbol, symbol_, ink);
    p.setFont(font());
    p.setPen(ink);
    p.drawText(QRectF(symbol.right() + 7, 0, width() - symbol.right() - 7 - 12, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) ui::common::paintFocusRing(p, r, radius);
}

ChatSendButton::ChatSendButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void ChatSendButton::paintEvent(QPaintEvent*) {
    namespace palette = core::theme::palette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    // Fixed to the size hint and the top left corner; a larger widget would not enlarge the
    // circle.
    const QRectF r(0, 0, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::common::color(palette::accent));
    p.drawEllipse(r);
    ui::common::Artwork::paint(p, r.adjusted(5.5, 5.5, -5.5, -5.5), QStringLiteral("arrow.up"),
                               ui::common::color(palette::background));
    if (hasFocus()) ui::common::paintFocusRing(p, r, 11);
}

ChatJumpButton::ChatJumpButton(QWidget* parent) : QAbstractButton(parent), animation_(new QVariantAnimation(this)) {
    animation_->setDuration(kFadeMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fade_ = v.toReal();
        update();
    });
    // This also fires at the end of a fade-in, hence the check: only a finished fade-out hides the
    // button.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) hide();
    });
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    hide();
}

void ChatJumpButton::setShown(bool shown) {
    // Repeated calls with the same value must not restart a running fade.
    if (shown == shown_) return;
    shown_ = shown;
    // Disabled as soon as the fade-out starts, so the fading button takes no clicks.
    setEnabled(shown);
    if (shown) {
        show();
        raise();
    }
    // Stopping early does not emit finished(), so an interrupted fade-out cannot hide the button.
    // The new fade starts from the current opacity: reversed at 0.4, it goes on from 0.4 without a
    // jump.
    animation_->stop();
    animation_->setStartValue(fade_);
    animation_->setEndValue(shown ? 1.0 : 0.0);
    animation_->start();
}

void ChatJumpButton::paintEvent(QPaintEvent*) {
    namespace palette = core::theme::palette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fade_);
    const QRectF circle(kShadowRoom, kShadowRoom, kDiameter, kDiameter);
    // A soft shadow: black at 12 % spread over about 6 px, 2 px down.
    p.setPen(Qt::NoPen);
    // Each ellipse has alpha int(5.1) = 5, and all six overlap under the circle for about 30 of
    // 255. The widest reaches 3 px out, 5 px at the bottom with the shift, which fits in
    // kShadowRoom.
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, int(255 * 0.12 / 6)));
        p.drawEllipse(circle.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
    }
    p.setPen(QPen(ui::common::color(palette::border), 1));
    p.setBrush(ui::common::color(palette::surfaceRaised));
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    ui::common::Artwork::paint(p, circle.adjusted(9.5, 9.5, -9.5, -9.5), QStringLiteral("arrow.down"),
                               ui::common::color(palette::text));
    if (hasFocus()) ui::common::paintFocusRing(p, circle, kDiameter / 2.0);
}

}  // namespace ui::chat

#include "moc_ChatControls.cpp"  // meta-object code, compiled with this file
