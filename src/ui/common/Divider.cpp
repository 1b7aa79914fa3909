/*
 * Fixes only the height, so a layout may stretch the line sideways; painting fills whatever
 * rectangle results.
 */
#include "ui/common/Divider.h"

#include "core/Theme.h"
#include "ui/common/Look.h"

#include <QPainter>

namespace ui::common {

Divider::Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color(core::theme::palette::divider));
}

}  // namespace ui::common
