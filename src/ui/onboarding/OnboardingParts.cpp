/*
 * Draws the small widgets the onboarding pages are made of: pill buttons, text links, toned notes
 * and a four-colour ring glyph. The buttons leave clicks and keyboard presses to QAbstractButton
 * and add just their size, look and busy state. A page button paints its own label but holds the
 * glyph and spinner as child widgets, so painting and child placement must work out the same
 * positions. Theme colours used in painting are looked up on each paint.
 */
#include "ui/onboarding/OnboardingParts.h"

#include "ui/common/Artwork.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Buttons.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace ui::onboarding {

using ui::common::color;
using ui::common::uiFont;
namespace palette = core::theme::palette;

namespace {

// Shared by the glyph's fixed size and the button's layout. They have to agree, since a fixed-size
// widget ignores a geometry of another size.
constexpr int kGlyphSide = 18;
constexpr int kSpinnerSide = 14;

// Measuring and painting both take the font from here; with different fonts the label would sit
// off centre or be cut.
QFont pageButtonFont(PageButton::Kind kind) {
    switch (kind) {
    case PageButton::Kind::primary: return uiFont(14, QFont::DemiBold);
    case PageButton::Kind::provider: return uiFont(14, QFont::Medium);
    case PageButton::Kind::secondary: return uiFont(13, QFont::Medium);
    }
    return uiFont(14);
}

}  // namespace

// Returns the theme token and not a finished colour, so callers resolve it with color() when they
// need it.
const core::theme::DynamicColor& toneColor(Tone tone) {
    switch (tone) {
    case Tone::warning: return palette::warning;
    case Tone::success: return palette::online;
    case Tone::neutral: return palette::mutedText;
    }
    return palette::mutedText;
}

// ---- PageButton

PageButton::PageButton(Kind kind, const QString& label, QWidget* glyph, QWidget* parent)
    : QAbstractButton(parent),
      kind_(kind),
      glyph_(glyph),
      hover_(new ui::common::HoverFade(this)) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button now owns the glyph. This happens before the button is first shown, so the glyph
    // appears along with it.
    if (glyph_) glyph_->setParent(this);
    // A secondary button has no spinner, which is why setBusy() turns back for that kind and
    // placeInnerWidgets() tests the pointer.
    if (kind_ != Kind::secondary) {
        spinner_ = new ui::common::BusyIndicator(kSpinnerSide, this);
        if (kind_ == Kind::primary) spinner_->setTickColor(Qt::white);
        // Hidden explicitly, or the spinner would appear together with the button.
        spinner_->hide();
    }
}

void PageButton::setBusy(bool busy) {
    // Past this line the spinner exists, so it is used below without a test. Repeated calls with
    // the same value change nothing.
    if (kind_ == Kind::secondary || busy == busy_) return;
    busy_ = busy;
    // A busy button refuses presses.
    setEnabled(!busy);
    spinner_->setVisible(busy);
    if (glyph_) glyph_->setVisible(!busy);
    // Busy can change the width of the centred block without any resize event, so the children are
    // placed here and the label is repainted.
    placeInnerWidgets();
    update();
}

int PageButton::labelWidth() const { return QFontMetrics(pageButtonFont(kind_)).horizontalAdvance(text()); }

QSize PageButton::sizeHint() const {
    const int pad = kind_ == Kind::secondary ? 10 : 12;
    const int height = QFontMetrics(pageButtonFont(kind_)).height() + 2 * pad;
    int width = labelWidth() + 48;
    // Room for the spinner is counted even while idle, so going busy does not change the hint. A
    // primary label 100 wide asks for 100 + 48 + 18 + 10 = 176.
    if (glyph_ || spinner_) width += kGlyphSide + 10;
    return {width, height};
}

void PageButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeInnerWidgets();
}

void PageButton::placeInnerWidgets() {
    // The label is centred; the glyph or spinner stands before it.
    const int gap = kind_ == Kind::primary ? 8 : 10;
    const bool leading = busy_ || glyph_;
    // With a glyph, the spinner uses the glyph's wider slot, so the label stays put when they
    // swap. Without one, a label 100 wide in a primary button 300 wide starts at 100 when idle and
    // at 89 + 14 + 8 = 111 when busy.
    const int side = glyph_ ? kGlyphSide : kSpinnerSide;
    const int block = labelWidth() + (leading ? side + gap : 0);
    const int left = (width() - block) / 2;
    const QRect box(left, (height() - side) / 2, side, side);
    if (glyph_) glyph_->setGeometry(box);
    if (spinner_) {
        // QRect::center() rounds down, hence the + 1. In an 18 pixel box the centre is at 8, so
        // the spinner starts at 8 - 7 + 1 = 2, leaving 2 on each side; in a 14 pixel box it starts
        // at 0.
        const QRect spin(box.center().x() - kSpinnerSide / 2 + 1, (height() - kSpinnerSide) / 2, kSpinnerSide,
                         kSpinnerSide);
        spinner_->setGeometry(spin);
    }
}

void PageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, the 1 pixel outline falls on whole pixels and stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    QColor textColor = color(palette::text);
    switch (kind_) {
    case Kind::primary:
        p.setPen(Qt::NoPen);
        p.setBrush(hover_->blend(color(palette::accent), color(palette::accentLight), isEnabled()));
        p.drawRoundedRect(r, radius, radius);
        textColor = Qt::white;
        break;
    case Kind::provider:
        p.setPen(QPen(color(palette::border), 1));
        p.setBrush(hover_->blend(color(palette::surfaceRaised), color(palette::surfaceHover), isEnabled()));
        p.drawRoundedRect(r, radius, radius);
        break;
    case Kind::secondary:
        p.setPen(QPen(color(palette::border), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
        break;
    }
    if (hasFocus()) ui::common::paintFocusRing(p, r, radius);
    // Repeats the arithmetic of placeInnerWidgets(); a change to a gap or side in one place must
    // be made in the other, or the label drifts from its glyph.
    const bool leading = busy_ || glyph_;
    const int side = glyph_ ? kGlyphSide : kSpinnerSide;
    const int gap = kind_ == Kind::primary ? 8 : 10;
    const int block = labelWidth() + (leading ? side + gap : 0);
    const int textLeft = (width() - block) / 2 + (leading ? side + gap : 0);
    p.setFont(pageButtonFont(kind_));
    p.setPen(textColor);
    // drawText() clips to its rectangle, so two spare pixels keep the last letter from being cut.
    p.drawText(QRect(textLeft, 0, labelWidth() + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- SkipLink

SkipLink::SkipLink(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(uiFont(12));
}

QSize SkipLink::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 4, m.height() + 4};
}

void SkipLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color(palette::mutedText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The same words are drawn again in the same place with an underline, so focus shows without
    // changing the link's size.
    if (hasFocus()) {
        QFont underlined = font();
        underlined.setUnderline(true);
        p.setFont(underlined);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

// ---- NoteLine

NoteLine::NoteLine(const QString& text, const QString& symbol, Tone tone, QWidget* parent)
    : QWidget(parent),
      symbol_(symbol),
      tone_(tone),
      label_(new QLabel(text)) {
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(uiFont(12));
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, color(toneColor(tone)));
    label_->setPalette(pal);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout(this);
    // The symbol is 13 wide, which leaves 7 pixels between it and the text.
    row->setContentsMargins(20, 0, 0, 0);  // room for the symbol
    row->setSpacing(0);
    row->addWidget(label_, 1);
    setAccessibleName(text);
}

QString NoteLine::text() const { return label_->text(); }

void NoteLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int line = QFontMetrics(uiFont(12)).height();
    const QRectF box(0, (line - 13) / 2.0, 13, 13);
    if (ui::common::Artwork::exists(symbol_)) ui::common::Artwork::paint(p, box, symbol_, color(toneColor(tone_)));
}

// ---- GoogleGlyph

GoogleGlyph::GoogleGlyph(QWidget* parent) : QWidget(parent) {
    // Lets presses and hovering pass through to the button the glyph sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kGlyphSide, kGlyphSide);
}

const std::array<GoogleGlyph::Arc, 4>& GoogleGlyph::arcs() {
    // Degrees clockwise from the rightmost point. Each arc starts where the one before ends, and
    // -35 + 360 = 325 closes the ring.
    static const std::array<Arc, 4> table{{
        {-35, 90, QColor::fromRgbF(0.92f, 0.26f, 0.21f)},
        {90, 200, QColor::fromRgbF(0.98f, 0.74f, 0.02f)},
        {200, 290, QColor::fromRgbF(0.20f, 0.66f, 0.33f)},
        {290, 325, QColor::fromRgbF(0.26f, 0.52f, 0.96f)},
    }};
    return table;
}

QColor GoogleGlyph::barColor() { return QColor::fromRgbF(0.26f, 0.52f, 0.96f); }

void GoogleGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(width(), height());
    const qreal lineWidth = 0.22 * s;
    const QRectF square((width() - s) / 2, (height() - s) / 2, s, s);
    // The pen is centred on its path, so the ring is pulled in by half the line width to keep the
    // stroke inside the square.
    const QRectF ring = square.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    // Clockwise on screen from the rightmost point is Qt's negative angle.
    for (const Arc& arc : arcs()) {
        // Flat caps end each arc exactly at its angle; square or round ones would run into the
        // next colour.
        p.setPen(QPen(arc.color, lineWidth, Qt::SolidLine, Qt::FlatCap));
        // Qt counts in sixteenths of a degree: the first arc starts at 35 * 16 = 560 and spans
        // -125 * 16 = -2000.
        p.drawArc(ring, int(-arc.from * 16), int(-(arc.to - arc.from) * 16));
    }
    // The bar is as thick as the ring and runs from 0.05 s to 0.35 s right of the centre. The
    // ring's inner edge lies at 0.5 s - 0.22 s = 0.28 s, so the two overlap without a gap.
    const QRectF bar(square.center().x() + 0.2 * s - 0.15 * s, square.center().y() - 0.11 * s, 0.3 * s, 0.22 * s);
    p.fillRect(bar, barColor());
}

}  // namespace ui::onboarding

#include "moc_OnboardingParts.cpp"  // meta-object code, compiled with this file
