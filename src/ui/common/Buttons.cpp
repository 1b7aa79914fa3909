/*
 * Paints two self-drawn buttons in layers: hover fill, then glyph or text, then the focus ring.
 * Both fetch the theme's colours at each paint, so a repaint is enough to follow a change of
 * appearance. Both also remember how the focus arrived, since the ring is drawn only for focus
 * that came by keyboard.
 */
#include "ui/common/Buttons.h"

#include "ui/common/Artwork.h"
#include "ui/common/GhostGlyph.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui::common {

namespace {

constexpr int kCapsuleHeight = 26;
constexpr int kCapsulePadding = 12;
constexpr int kCapsuleSpacing = 7;
constexpr qreal kCapsuleFontPixels = 13;
constexpr qreal kPlusPixels = 9;
constexpr qreal kGhostSide = 13;
constexpr qreal kDisabledCapsuleOpacity = 0.4;
constexpr qreal kDisabledIconOpacity = 0.3;

}  // namespace

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(palette::accent), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen's 1.5 width, so the stroke's outer edge meets the rect's edge and
    // is not clipped by the widget.
    painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    painter.restore();
}

bool isKeyboardFocusReason(Qt::FocusReason reason) {
    // Other reasons, such as a mouse click, a call to setFocus() without a reason or the window
    // becoming active again, do not count.
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void IconButton::focusInEvent(QFocusEvent* event) {
    // Recorded at each arrival of focus, so a later arrival by other means takes the ring away
    // again.
    keyboardFocus_ = isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void CapsuleButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

IconButton::IconButton(QString symbol, const QString& label, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      hover_(new HoverFade(this)) {
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, while a click leaves the focus where it was, for example in a text
    // field.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(28, 28);
}

void IconButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // Set before anything is drawn, so that it dims the fill and the glyph alike.
    if (!enabled && dimsWhenDisabled_) p.setOpacity(kDisabledIconOpacity);
    const QColor fill = hover_->blend(Qt::transparent, color(palette::rowHighlight), enabled);
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(rect()));
    }
    // A square in the middle of the button: 13 pixels in a 28 wide button start at 7.5.
    const QRectF glyph(QPointF(width() / 2.0 - symbolPixels_ / 2, height() / 2.0 - symbolPixels_ / 2),
                       QSizeF(symbolPixels_, symbolPixels_));
    Artwork::paint(p, glyph, symbol_, color(symbolColor_));
    if (hasFocus() && keyboardFocus_) paintFocusRing(p, QRectF(rect()), width() / 2.0);
}

CapsuleButton::CapsuleButton(Content content, const QString& text, QWidget* parent)
    : QAbstractButton(parent),
      content_(content),
      hover_(new HoverFade(this)) {
    // The text has to be in place before sizeHint() is asked below, because the fixed width is
    // worked out from it.
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(kCapsuleHeight);
    setFixedWidth(sizeHint().width());
}

QSize CapsuleButton::sizeHint() const {
    // The ghost capsule ignores the text, which then serves as the accessible name alone: 13 plus
    // twice 12 makes it 37 wide.
    if (content_ == Content::ghost) return {int(kGhostSide) + 2 * kCapsulePadding, kCapsuleHeight};
    const QFontMetricsF metrics(uiFont(kCapsuleFontPixels));
    const qreal width = kPlusPixels + kCapsuleSpacing + metrics.horizontalAdvance(text());
    // Rounded up so that the text is not cut: an advance of 40.2 gives 9 + 7 + 40.2 = 56.2, so 57,
    // and 81 with the padding. The font must be the one paintEvent() draws with.
    return {int(std::ceil(width)) + 2 * kCapsulePadding, kCapsuleHeight};
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    if (!enabled) p.setOpacity(kDisabledCapsuleOpacity);
    // Half a pixel in on each side centres the 1 pixel outline on whole pixels and keeps it inside
    // the widget. At 26 high this leaves 25, so a radius of 12.5 makes the ends half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    p.setPen(QPen(color(palette::border), 1));
    p.setBrush(hover_->blend(color(palette::background), color(palette::rowHighlight), enabled));
    p.drawRoundedRect(r, radius, radius);
    const QColor ink = color(palette::text);
    if (content_ == Content::ghost) {
        paintGhost(p, QRectF(rect()), kGhostSide, false, ink);
    } else {
        const QFont font = uiFont(kCapsuleFontPixels);
        const QFontMetricsF metrics(font);
        qreal x = kCapsulePadding;
        Artwork::paint(p, QRectF(x, height() / 2.0 - kPlusPixels / 2, kPlusPixels, kPlusPixels), QStringLiteral("plus"),
                       ink);
        // The text starts at 12 + 9 + 7 = 28, the same sums as in sizeHint(); change the two
        // together.
        x += kPlusPixels + kCapsuleSpacing;
        p.setFont(font);
        p.setPen(ink);
        // The 2 spare pixels keep rounding in the text layout from clipping the last letter.
        p.drawText(QRectF(x, 0, metrics.horizontalAdvance(text()) + 2, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }
    if (hasFocus() && keyboardFocus_) {
        // The ring is drawn at full strength, whatever opacity the capsule was given above.
        p.setOpacity(1);
        paintFocusRing(p, QRectF(rect()), radius);
    }
}

}  // namespace ui::common

#include "moc_Buttons.cpp"  // meta-object code, compiled with this file
