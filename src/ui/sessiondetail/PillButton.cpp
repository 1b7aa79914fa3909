/*
 * Draws a tool button as a capsule with the measuring and painting functions that Pill uses too. A
 * new set of items also renews the button's text and accessible name. Painting then layers the
 * capsule, the hover or pressed fill, the items and the focus ring, in that order.
 */
#include "ui/sessiondetail/PillButton.h"

#include "ui/common/Buttons.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"

#include <QFocusEvent>
#include <QPainter>

namespace ui::sessiondetail {

PillButton::PillButton(QWidget* parent) : QToolButton(parent), hover_(new ui::common::HoverFade(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAutoRaise(true);
    setFixedHeight(28);
}

void PillButton::setItems(std::vector<Pill::Item> items) {
    items_ = std::move(items);
    setText(pillText());
    setAccessibleName(pillText());
    updateGeometry();
    update();
}

QString PillButton::pillText() const {
    QStringList parts;
    for (const Pill::Item& item : items_)
        if (item.kind == Pill::Item::Kind::text) parts << item.value;
    return parts.join(QLatin1Char(' '));
}

QSize PillButton::sizeHint() const { return pillItemsSize(items_); }

void PillButton::focusInEvent(QFocusEvent* event) {
    // hasFocus() cannot tell how the focus arrived, so the reason is kept for paintEvent.
    keyboardFocus_ = ui::common::isKeyboardFocusReason(event->reason());
    QToolButton::focusInEvent(event);
}

// The base class does not paint here, so the style adds neither its text nor its menu arrow.
void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    paintPillCapsule(p, bounds, core::theme::palette::background);
    const QColor fill =
        hover_->blend(Qt::transparent, ui::common::color(core::theme::palette::surfaceRaised), isEnabled());
    // A press fills the pill even while the hover fade is still transparent.
    if (fill.alpha() > 0 || isDown()) {
        PillSegmentHover whole;
        whole.height = bounds.height();
        whole.inset = 1;
        whole.paint(p, bounds, isDown() ? ui::common::color(core::theme::palette::rowHighlight) : fill, 1);
    }
    paintPillItems(p, bounds, items_);
    if (hasFocus() && keyboardFocus_) ui::common::paintFocusRing(p, bounds, bounds.height() / 2);
}

}  // namespace ui::sessiondetail

#include "moc_PillButton.cpp"  // meta-object code, compiled with this file
