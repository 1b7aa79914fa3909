/*
 * Builds the settings page's widgets on Qt, with colours resolved from theme tokens. Labels and
 * tinted buttons store the colour in their palette and write it again on a palette change, while
 * the painted widgets look the token up in paintEvent. Rows and footnotes are put together from
 * labels, and a section stacks its heading over a card whose layout takes the rows. Children are
 * mostly created without a parent and receive one from the layout they are added to. The sheet
 * helper prepares a dialog owned by the caller and returns the layout to continue in.
 */
#include "ui/settings/SettingsParts.h"

#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"

#include <QDialog>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ui::settings {

namespace palette = core::theme::palette;

// ---- labels

ToneLabel::ToneLabel(const QString& text, qreal pixels, QFont::Weight weight, core::theme::DynamicColor tone,
                     QWidget* parent)
    : QLabel(text, parent),
      tone_(tone) {
    // QLabel's automatic detection would render text that looks like HTML as markup; this shows it
    // as written.
    setTextFormat(Qt::PlainText);
    setFont(ui::common::uiFont(pixels, weight));
    applyTone();
}

void ToneLabel::setTone(core::theme::DynamicColor tone) {
    tone_ = tone;
    applyTone();
}

void ToneLabel::applyTone() {
    // Works on a copy of the current palette and changes one role, the one QLabel draws its text
    // with.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ui::common::color(tone_));
    setPalette(p);
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // setPalette() sends a PaletteChange itself, so this is entered again from applyTone(); it
    // stops there because setting an equal palette sends no further event.
    if (event->type() == QEvent::PaletteChange) applyTone();
}

// ---- the chip

IconChip::IconChip(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
    setFixedSize(30, 30);
}

void IconChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the 1 pixel border on pixel centres, so it stays sharp: 0
    // to 30 becomes 0.5 to 29.5.
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ui::common::color(palette::border), 1));
    p.setBrush(ui::common::color(palette::surface));
    p.drawRoundedRect(tile, 8, 8);
    // Centred in the tile: 8 + 14 + 8 = 30.
    const QRectF symbol(QPointF(8, 8), QSizeF(14, 14));
    ui::common::Artwork::paint(p, symbol, symbol_, ui::common::color(palette::mutedText));
}

// ---- the switch

SettingsToggle::SettingsToggle(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

void SettingsToggle::setOn(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    // The repaint connected to toggled does not run while signals are blocked, so it is requested
    // here.
    update();
}

void SettingsToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    if (!isEnabled()) p.setOpacity(0.45);
    p.setPen(isChecked() ? Qt::NoPen : QPen(ui::common::color(palette::border), 1));
    p.setBrush(isChecked() ? ui::common::color(palette::accent) : ui::common::color(palette::surface));
    p.drawRoundedRect(track, radius, radius);
    // At 34 by 20 the track runs from 1 to 33 and is 18 high, so the knob is 14 wide. It starts at
    // 1 + 2 = 3 when off and at 33 - 2 - 14 = 17 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Qt::white));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    p.setOpacity(1);
    if (hasFocus() && keyboardFocus_) ui::common::paintFocusRing(p, QRectF(rect()), height() / 2.0);
}

void SettingsToggle::focusInEvent(QFocusEvent* event) {
    // Only this event carries the focus reason, so the answer is kept for paintEvent to decide on
    // the ring.
    keyboardFocus_ = ui::common::isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void SettingsToggle::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

// ---- buttons

SettingsButton::SettingsButton(const QString& text, std::optional<core::theme::DynamicColor> tint, Style style,
                               QWidget* parent)
    : QPushButton(text, parent),
      tint_(tint) {
    setAccessibleName(text);
    // Push buttons in a QDialog are auto-default, which would let Enter press this one from
    // elsewhere in a sheet.
    setAutoDefault(false);
    if (style == Style::link) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyTint();
}

// Changes both texts together; setText() alone would leave assistive technology reading the
// constructor's label.
void SettingsButton::setLabel(const QString& text) {
    setText(text);
    setAccessibleName(text);
}

void SettingsButton::applyTint() {
    // Without a tint the palette is left alone and the style's own text colour stays.
    if (!tint_) return;
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, ui::common::color(*tint_));
    setPalette(p);
}

void SettingsButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyTint();
}

// ---- a row

SettingsRow::SettingsRow(const QString& symbol, const QString& title, const QString& description, QWidget* control,
                         QWidget* parent)
    : QWidget(parent),
      title_(new ToneLabel(title, 13, QFont::Medium, palette::text)),
      description_(new ToneLabel(description, 11.5, QFont::Normal, palette::mutedText)),
      controls_(new QHBoxLayout) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 11, 0, 11);
    line->setSpacing(12);
    line->addWidget(new IconChip(symbol), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(title_);
    description_->setWordWrap(true);
    // A hidden label takes no room in the layout, whereas an empty visible one would still take a
    // line.
    description_->setVisible(!description.isEmpty());
    texts->addWidget(description_);
    // The text column gets all the spare width, which pushes the controls to the right edge.
    line->addLayout(texts, 1);
    line->addSpacing(4);  // with the spacing, at least 16 before the control
    controls_->setSpacing(8);
    controls_->setContentsMargins(0, 0, 0, 0);
    // A null control is allowed: the row then starts with an empty controls layout that can be
    // filled through controls().
    if (control) controls_->addWidget(control);
    line->addLayout(controls_);
}

void SettingsRow::setTitle(const QString& title) { title_->setText(title); }

void SettingsRow::setDescription(const QString& description) {
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

// ---- the note under a row

Footnote::Footnote(const QString& text, Tone tone, QWidget* parent)
    : QWidget(parent),
      label_(new ToneLabel(text, 11, QFont::Normal, palette::mutedText)),
      tone_(tone) {
    auto* layout = new QVBoxLayout(this);
    // 42 lines the note up with the row's title: the 30 wide chip plus the row's spacing of 12.
    layout->setContentsMargins(42, 0, 0, 10);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    setTone(tone);
}

void Footnote::setText(const QString& text) { label_->setText(text); }

void Footnote::setTone(Tone tone) {
    tone_ = tone;
    label_->setTone(tone == Tone::warning ? palette::warning : palette::mutedText);
}

// The divider has no parent yet; adding it to a card's layout gives it one.
QWidget* rowDivider() { return new ui::common::Divider; }

// ---- the card and its section

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(16, 4, 16, 4);
    rows_->setSpacing(0);
}

void SettingsCard::addWidget(QWidget* widget) { rows_->addWidget(widget); }

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ui::common::color(palette::border), 1));
    p.setBrush(ui::common::color(palette::surfaceRaised));
    p.drawRoundedRect(frame, 12, 12);
}

SettingsSection::SettingsSection(const QString& heading, QWidget* parent)
    : QWidget(parent),
      heading_(new ToneLabel(heading, 12, QFont::Medium, palette::mutedText)),
      card_(new SettingsCard) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    heading_->setContentsMargins(4, 0, 0, 0);
    // With an empty heading the label is hidden, so the card starts at the top of the section.
    heading_->setVisible(!heading.isEmpty());
    stack->addWidget(heading_);
    stack->addWidget(card_);
}

// ---- the sheet

QVBoxLayout* sheetColumn(QDialog& sheet, const QString& objectName, const QString& title, const QString& lead,
                         int width) {
    sheet.setObjectName(objectName);
    sheet.setWindowTitle(title);
    sheet.setAccessibleName(title);
    // Blocks only the sheet's parent window, not the whole application; showing the sheet is left
    // to the caller.
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setFixedWidth(width);
    sheet.setAutoFillBackground(true);

    // The column belongs to the sheet, so the returned pointer is valid only as long as the
    // dialog.
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(20, 20, 20, 20);
    // 24 separates the header from whatever the caller adds; the title and lead sit in a nested
    // layout with their own spacing of 6.
    column->setSpacing(24);
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(new ToneLabel(title, 17, QFont::DemiBold, core::theme::palette::text));
    auto* leadLabel = new ToneLabel(lead, 12, QFont::Normal, core::theme::palette::mutedText);
    leadLabel->setWordWrap(true);
    header->addWidget(leadLabel);
    column->addLayout(header);
    return column;
}

}  // namespace ui::settings

#include "moc_SettingsParts.cpp"  // meta-object code, compiled with this file
