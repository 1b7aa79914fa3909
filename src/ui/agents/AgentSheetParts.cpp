/*
 * Supplies the widgets, colour helpers and sizing that the agent dialogs are assembled from. The
 * button makers set behaviour once and leave colour to the matching apply...Look function, which
 * callers run again when the appearance changes, because palettes and rendered symbols store
 * resolved colours. SheetBox paints its own background and positions one corner child by hand,
 * outside its layout. Widgets are returned without a parent, so the caller owns them until a
 * layout or parent takes them.
 */
#include "ui/agents/AgentSheetParts.h"

#include "ui/common/Artwork.h"
#include "ui/common/Look.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace ui::agents {

namespace palette = core::theme::palette;
using ui::common::color;

QLabel* sheetLabel(qreal pixels, QFont::Weight weight, bool wraps) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::common::uiFont(pixels, weight));
    label->setWordWrap(wraps);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QFont monospaceFont(qreal pixels, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFont rejects pixel sizes of zero or less, so a size such as 0.3, which rounds to 0, becomes
    // 1.
    f.setPixelSize(qMax(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

void setTextRole(QWidget* widget, const core::theme::DynamicColor& role) {
    QPalette p = widget->palette();
    // Both roles are set because labels draw with WindowText while text fields draw with Text.
    p.setColor(QPalette::WindowText, color(role));
    p.setColor(QPalette::Text, color(role));
    widget->setPalette(p);
}

void applyLinkLook(QPushButton* button, const core::theme::DynamicColor& role) {
    QPalette p = button->palette();
    const QColor tint = color(role);
    // Active and Inactive get the same colour, so the text does not change when the window loses
    // focus; disabled text has 0.4 opacity.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, tint);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color(role, 0.4));
    button->setPalette(p);
}

void applyFilledLook(QPushButton* button, const core::theme::DynamicColor& role) {
    // The role's colour half-way to the background while disabled.
    const QColor fill = color(role);
    const QColor behind = color(palette::background);
    QColor faded;
    // A plain average per channel: a fill red of 0.2 over a background red of 1.0 gives 0.6.
    faded.setRgbF((fill.redF() + behind.redF()) / 2, (fill.greenF() + behind.greenF()) / 2,
                  (fill.blueF() + behind.blueF()) / 2);
    QPalette p = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Button, fill);
        p.setColor(group, QPalette::ButtonText, behind);
    }
    p.setColor(QPalette::Disabled, QPalette::Button, faded);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, behind);
    button->setPalette(p);
}

void applyBorderedLook(QPushButton* button, const core::theme::DynamicColor& role) {
    QPalette p = button->palette();
    // The Disabled group is left alone, so a disabled button keeps the platform's own text colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, color(role));
    button->setPalette(p);
}

QPushButton* linkButton(const QString& text, const core::theme::DynamicColor& role, qreal pixels) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // press one the user did not choose.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui::common::uiFont(pixels));
    button->setAccessibleName(text);
    applyLinkLook(button, role);
    return button;
}

QPushButton* filledButton(const QString& text, const core::theme::DynamicColor& role) {
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setAccessibleName(text);
    applyFilledLook(button, role);
    return button;
}

QPushButton* borderedButton(const QString& text, const core::theme::DynamicColor& role) {
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setAccessibleName(text);
    applyBorderedLook(button, role);
    return button;
}

void SheetBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(color(look_.fill, look_.fillOpacity));
    p.drawRoundedRect(box, 8, 8);
    if (look_.stroke) {
        // Inside the edge: the stroke's centre half a pixel in.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color(*look_.stroke, look_.strokeOpacity), 1));
        // The radius shrinks by the same half pixel as the rectangle, 8 - 0.5 = 7.5, so the stroke
        // follows the fill's corners.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }
}

void SheetBox::setCornerWidget(QWidget* corner, int inset, int top) {
    corner_ = corner;
    inset_ = inset;
    top_ = top;
    corner->setParent(this);
    // setParent() hides a widget, so it has to be shown again explicitly.
    corner->show();
    placeCorner();
}

void SheetBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCorner();
}

// Runs on every resize to keep the child at the right edge, since no layout moves it.
void SheetBox::placeCorner() {
    if (!corner_) return;
    // The minimum and maximum make a fixed width win over the hint: a button fixed at 60 with a
    // hint of 45 stays 60. In a box 480 wide with inset 10 its x is 480 - 10 - 60 = 410.
    const QSize size = corner_->sizeHint().expandedTo(corner_->minimumSize()).boundedTo(corner_->maximumSize());
    corner_->setGeometry(width() - inset_ - size.width(), top_, size.width(), size.height());
}

SymbolLabel::SymbolLabel(QString symbol, qreal pixels, const core::theme::DynamicColor& role, QWidget* parent)
    : QLabel(parent),
      symbol_(std::move(symbol)),
      pixels_(pixels),
      role_(role) {
    // Rounded up so a fractional size is not cut off: 13.5 gets a 14 px square.
    setFixedSize(qCeil(pixels), qCeil(pixels));
    refresh();
}

void SymbolLabel::setSymbol(const QString& symbol, const core::theme::DynamicColor& role) {
    symbol_ = symbol;
    role_ = role;
    refresh();
}

void SymbolLabel::refresh() {
    // The colour and the screen's pixel ratio are baked into the pixmap, so a change in either
    // shows only after another refresh().
    QPixmap pixmap = ui::common::Artwork::render(symbol_, QSizeF(pixels_, pixels_), color(role_), devicePixelRatioF());
    setPixmap(pixmap);
}

void fitHeightToWidth(QWidget* dialog) {
    QLayout* column = dialog->layout();
    if (!column) return;
    // Nested layouts keep heights measured for wrapped text before it changed.
    for (QLayout* inner : dialog->findChildren<QLayout*>()) inner->invalidate();
    column->invalidate();
    column->activate();
    // Falls back to the minimum width, which setFixedWidth() also sets, if the dialog has no width
    // yet.
    const int width = dialog->width() > 0 ? dialog->width() : dialog->minimumWidth();
    dialog->setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                                       : column->totalSizeHint().height());
}

QString withoutFormatCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Walks whole code points, not UTF-16 units, so format characters above U+FFFF are recognised
    // too. "a", U+200B, "b" becomes "ab"; the zero-width joiner also goes, so joined emoji come
    // apart.
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) != QChar::Other_Format) out += QString::fromUcs4(&c, 1);
    return out;
}

}  // namespace ui::agents
