/*
 * Measures, paints and arranges the capsules of the note page's top row. One width function serves
 * both the size hints and the painter, so layout and drawing agree. PillsRow::setInputs first
 * derives what is visible, then hands the mode to the switcher and builds the items of the
 * metadata and template pills. A click on a segment only travels outward as modeChosen; the
 * highlight moves when setInputs comes back with the new mode.
 */
#include "ui/sessiondetail/PillsRow.h"

#include "core/CalendarDays.h"
#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/GhostGlyph.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"
#include "ui/sessiondetail/PillButton.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QTimeZone>
#include <QVariantAnimation>

namespace ui::sessiondetail {

namespace {

// PillButton fixes its height at 28 with a number of its own, so a change here has to be made
// there too.
constexpr qreal kPillHeight = 28;
constexpr qreal kPillSide = 11;
constexpr qreal kPillGap = 5;
constexpr qreal kPillSymbol = 12;

// A capsule's outline and fill, the 1 px border drawn inside it.
void paintCapsule(QPainter& p, const QRectF& bounds, const core::theme::DynamicColor& fill) {
    const qreal r = bounds.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(ui::common::color(fill));
    p.drawRoundedRect(bounds, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ui::common::color(core::theme::palette::border), 1));
    // A 1 px pen spreads half a pixel to each side of its line. In a capsule 28 high the outline
    // is therefore 27 high, with a radius of 13.5.
    const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
}

// Goes clockwise from the top left. arcTo takes the box of the whole ellipse, hence twice the
// radius, and counts angles anticlockwise from three o'clock, so -90 turns clockwise. The radii
// must already fit the rectangle; shape() sees to that.
QPainterPath roundedCorners(const QRectF& r, const PillSegmentHover::Corners& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.arcTo(
        QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight, 2 * c.bottomRight), 0,
        -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

QFont pillTextFont(const Pill::Item& item) {
    return ui::common::uiFont(item.pixels, item.semibold ? QFont::DemiBold : QFont::Normal);
}

// Symbols and ghosts are as wide as they are high. Text widths stay fractional here, so that
// rounding happens once, on the sum.
qreal pillItemWidth(const Pill::Item& item) {
    switch (item.kind) {
    case Pill::Item::Kind::symbol:
    case Pill::Item::Kind::ghost: return item.pixels;
    case Pill::Item::Kind::text: return QFontMetricsF(pillTextFont(item)).horizontalAdvance(item.value);
    }
    return 0;
}

}  // namespace

// ---- the hover highlight

PillSegmentHover::Corners PillSegmentHover::corners() const {
    const qreal r = cornerRadius();
    switch (side) {
    case Side::leading: return {r, 4, 4, r};
    case Side::trailing: return {4, r, r, 4};
    case Side::whole: break;
    }
    return {r, r, r, r};
}

// The order is left, top, right, bottom. A leading shape has no inset on its right and a trailing
// one none on its left, so the two meet where their bounds touch.
QMarginsF PillSegmentHover::margins() const {
    switch (side) {
    case Side::leading: return {inset, inset, 0, inset};
    case Side::trailing: return {0, inset, inset, inset};
    case Side::whole: break;
    }
    return {inset, inset, inset, inset};
}

QPainterPath PillSegmentHover::shape(const QRectF& bounds) const {
    const QRectF r = bounds.marginsRemoved(margins());
    Corners c = corners();
    // A corner never takes more than half the shape.
    const qreal most = std::min(r.width(), r.height()) / 2;
    // In a shape of 100 by 26 the limit is 13: a radius of 14 becomes 13, and one of 4 stays.
    for (qreal* v : {&c.topLeft, &c.topRight, &c.bottomRight, &c.bottomLeft}) *v = std::clamp(*v, 0.0, most);
    return roundedCorners(r, c);
}

void PillSegmentHover::paint(QPainter& painter, const QRectF& bounds, const QColor& fill, qreal opacity) const {
    if (opacity <= 0) return;
    QColor c = fill;
    // The opacity scales the fill's own alpha: a half transparent fill at opacity 0.5 is painted
    // at 0.25. Anything above 1 counts as 1.
    c.setAlphaF(c.alphaF() * std::min<qreal>(opacity, 1));
    // Callers go on painting with the same painter, so its pen, brush and hints are put back
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawPath(shape(bounds));
    painter.restore();
}

// ---- what shows

PillsVisibility PillsVisibility::of(const SessionDetailInputs& in) {
    PillsVisibility v;
    // Without a session the flags keep their defaults.
    if (!in.session) return v;
    const sessions::Session& s = *in.session;
    v.modeSwitcher = s.summary || s.summaryError || in.isSummarizing;
    // The last condition matters in the row only after a failed summary, because without a
    // summary, an error or a running one the whole switcher is hidden. The summary segment then
    // shows if summarizing is possible and there are segments to work from; otherwise the switcher
    // has the notes segment alone.
    v.summarySegment = s.summary || in.isSummarizing || (in.canSummarize && !s.segments.empty());
    v.templatePill = !in.templates.empty();
    v.incognitoPill = s.incognito;
    return v;
}

QString relativeDay(core::Date date, core::Date now) {
    // Local calendar days are compared, not hours: at 00:10, a note from 23:50 is already from
    // yesterday. A date after today is formatted like an older one.
    const QDate day = date.toQDateTime().toLocalTime().date();
    const QDate today = now.toQDateTime().toLocalTime().date();
    if (day == today) return QStringLiteral("Today");
    if (day == today.addDays(-1)) return QStringLiteral("Yesterday");
    return core::localizedDate(date, u"MMMd", QLocale(), QTimeZone::systemTimeZone());
}

QString currentTemplateName(const SessionDetailInputs& inputs) {
    // A note without a template counts as using the general one. Where identifiers repeat, the
    // first match gives the name, and an identifier that is not in the list falls back to the
    // fixed word below.
    const QString current =
        inputs.session && inputs.session->templateID ? *inputs.session->templateID : llm::NoteTemplate::kGeneralID;
    for (const llm::NoteTemplate& t : inputs.templates)
        if (t.id == current) return t.name;
    return QStringLiteral("General");
}

// ---- Pill

Pill::Pill(QWidget* parent) : QWidget(parent) { setFixedHeight(int(kPillHeight)); }

void Pill::setItems(std::vector<Item> items) {
    items_ = std::move(items);
    setAccessibleName(text());
    // The width follows from the items, so the layout has to ask for the size again; a repaint
    // alone would draw them in the old width.
    updateGeometry();
    update();
}

// Symbols and ghosts are left out, so a screen reader gets the words only.
QString Pill::text() const {
    QStringList parts;
    for (const Item& item : items_)
        if (item.kind == Item::Kind::text) parts << item.value;
    return parts.join(QLatin1Char(' '));
}

QSize Pill::sizeHint() const { return pillItemsSize(items_); }

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPillCapsule(p, QRectF(rect()), core::theme::palette::background);
    paintPillItems(p, QRectF(rect()), items_);
}

// Makes the file-local paintCapsule available to PillButton.
void paintPillCapsule(QPainter& painter, const QRectF& bounds, const core::theme::DynamicColor& fill) {
    paintCapsule(painter, bounds, fill);
}

QSize pillItemsSize(const std::vector<Pill::Item>& items) {
    // The two sides make 22 px. With a 12 px symbol, the 5 px gap and a text of 40.3 px, and no
    // extra space, the sum is 79.3 and the width 80. An empty list still gives 22 by 28.
    qreal w = 2 * kPillSide;
    for (std::size_t i = 0; i < items.size(); ++i)
        w += pillItemWidth(items[i]) + items[i].spaceBefore + (i > 0 ? kPillGap : 0);
    return {int(std::ceil(w)), int(kPillHeight)};
}

void paintPillItems(QPainter& p, const QRectF& bounds, const std::vector<Pill::Item>& items) {
    qreal x = bounds.left() + kPillSide;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Pill::Item& item = items[i];
        // The same steps as in pillItemsSize; if one changes without the other, the items no
        // longer fit their pill.
        x += item.spaceBefore + (i > 0 ? kPillGap : 0);
        const qreal w = pillItemWidth(item);
        const QColor c = ui::common::color(item.color);
        // Centred by height: a 12 px symbol in a 28 px pill starts 8 px down.
        const QRectF box(x, bounds.top() + (bounds.height() - item.pixels) / 2, w, item.pixels);
        switch (item.kind) {
        case Pill::Item::Kind::symbol: ui::common::Artwork::paint(p, box, item.value, c); break;
        case Pill::Item::Kind::ghost: ui::common::paintGhost(p, box, item.pixels, true, c); break;
        case Pill::Item::Kind::text:
            p.setPen(c);
            p.setFont(pillTextFont(item));
            // The text gets the full height and centres itself. The extra pixel keeps rounding
            // from cutting off the last letter.
            p.drawText(QRectF(x, bounds.top(), w + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft, item.value);
            break;
        }
        x += w;
    }
}

// ---- the switcher

SwitcherSegment::SwitcherSegment(QString symbol, const QString& label, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)) {
    // The label is kept as the button's text even while only the symbol shows; sizeHint and
    // paintEvent use it once the segment is active.
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(int(kPillHeight));
}

void SwitcherSegment::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    setAccessibleDescription(active ? QStringLiteral("selected") : QString());
    // Only an active segment shows its label, so its width changes with the state.
    updateGeometry();
    update();
}

QSize SwitcherSegment::sizeHint() const {
    // An inactive segment is 34 px wide: two sides of 11 and the 12 px symbol.
    qreal w = 2 * kPillSide + kPillSymbol;
    if (active_) w += kPillGap + QFontMetricsF(ui::common::uiFont(13)).horizontalAdvance(text());
    return {int(std::ceil(w)), int(kPillHeight)};
}

void SwitcherSegment::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = ui::common::isKeyboardFocusReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void SwitcherSegment::paintEvent(QPaintEvent*) {
    // No background is drawn here: the highlight that ModeSwitcher paints shows through from
    // below.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = ui::common::color(core::theme::palette::text);
    ui::common::Artwork::paint(p, QRectF(kPillSide, (height() - kPillSymbol) / 2, kPillSymbol, kPillSymbol), symbol_,
                               c);
    if (active_) {
        p.setPen(c);
        p.setFont(ui::common::uiFont(13));
        // The rectangle reaches past the right edge, which does not matter for left-aligned text
        // that sizeHint has made room for.
        p.drawText(QRectF(kPillSide + kPillSymbol + kPillGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
    if (hasFocus() && keyboardFocus_) ui::common::paintFocusRing(p, QRectF(rect()), height() / 2.0);
}

ModeSwitcher::ModeSwitcher(QWidget* parent)
    : QWidget(parent),
      notes_(new SwitcherSegment(QStringLiteral("scribble.variable"), rawValue(BodyMode::notes))),
      summary_(new SwitcherSegment(QStringLiteral("sparkles"), rawValue(BodyMode::summary))),
      slide_(new QVariantAnimation(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Created without a parent, the segments become the switcher's children when they join its
    // layout.
    row->addWidget(notes_);
    row->addWidget(summary_);
    setFixedHeight(int(kPillHeight));
    ui::common::setTooltip(notes_,
                           QStringLiteral("What you typed during the meeting. Never overwritten, and the summary "
                                          "reads it to learn what matters to you."));
    ui::common::setTooltip(summary_,
                           QStringLiteral("A summary of the transcript, weighted toward the points you noted."));
    // A critically damped spring of 0.2 s settles without overshoot: an ease-out over that time.
    slide_->setDuration(kSwitchMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        highlight_ = v.toRectF();
        update();
    });
    // The click changes nothing in the switcher itself: mode_ is set in setState alone.
    connect(notes_, &QAbstractButton::clicked, this, [this] { Q_EMIT modeChosen(BodyMode::notes); });
    connect(summary_, &QAbstractButton::clicked, this, [this] { Q_EMIT modeChosen(BodyMode::summary); });
}

QRectF ModeSwitcher::targetHighlight() const {
    // With the summary segment hidden there is nothing to highlight, and the empty rectangle makes
    // paintEvent leave the highlight out.
    if (mode_ == BodyMode::summary && !hasSummarySegment_) return {};
    const SwitcherSegment* active = mode_ == BodyMode::notes ? notes_ : summary_;
    return QRectF(active->geometry());
}

void ModeSwitcher::setState(BodyMode mode, bool summarySegment, bool animated) {
    const bool changed = mode != mode_ || summarySegment != hasSummarySegment_;
    mode_ = mode;
    hasSummarySegment_ = summarySegment;
    summary_->setVisible(summarySegment);
    notes_->setActive(mode == BodyMode::notes);
    summary_->setActive(mode == BodyMode::summary && summarySegment);
    // Visibility and active state change the segments' widths. The layout has to run now, since
    // the target is read from their geometry and would otherwise be the old place.
    layout()->activate();
    adjustSize();
    const QRectF target = targetHighlight();
    slide_->stop();
    // A slide needs a change and a rectangle at both ends; in other cases the highlight is set at
    // once. A call that changes nothing thus ends a running slide at its target.
    if (animated && changed && !highlight_.isEmpty() && !target.isEmpty()) {
        slide_->setStartValue(highlight_);
        slide_->setEndValue(target);
        slide_->start();
    } else {
        highlight_ = target;
        update();
    }
}

void ModeSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The segments may have moved with the new size, so a resting highlight is placed again.
    // During a slide the animation's values stand.
    if (slide_->state() != QAbstractAnimation::Running) highlight_ = targetHighlight();
}

void ModeSwitcher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A parent paints before its children, so capsule and highlight lie beneath the segments'
    // symbols and labels.
    paintCapsule(p, QRectF(rect()), core::theme::palette::background);
    if (!highlight_.isEmpty()) paintCapsule(p, highlight_, core::theme::palette::surfaceRaised);
}

// ---- the row

PillsRow::PillsRow(QWidget* parent)
    : QWidget(parent),
      switcher_(new ModeSwitcher),
      metadata_(new PillButton),
      template_(new PillButton),
      incognito_(new Pill) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(switcher_);
    row->addWidget(metadata_);
    row->addWidget(template_);
    row->addWidget(incognito_);
    // The stretch takes up the spare width, so the pills keep their own size and stay together at
    // the leading edge.
    row->addStretch(1);
    metadata_->setObjectName(QStringLiteral("metadataPill"));
    template_->setObjectName(QStringLiteral("templatePill"));
    incognito_->setObjectName(QStringLiteral("incognitoPill"));
    ui::common::setTooltip(metadata_, QStringLiteral("Meeting details"));
    ui::common::setTooltip(template_, QStringLiteral("Choose the template that shapes this note's summary"));
    ui::common::setTooltip(incognito_, kIncognitoTooltip);
    using Item = Pill::Item;
    // These items never change, so they are set once; setInputs only shows or hides the pill.
    incognito_->setItems({Item{Item::Kind::ghost, {}, 12}, Item{Item::Kind::text, QStringLiteral("Incognito")}});
    connect(switcher_, &ModeSwitcher::modeChosen, this, &PillsRow::modeChosen);
}

void PillsRow::setInputs(const SessionDetailInputs& inputs, BodyMode mode, core::Date now, bool animated) {
    const PillsVisibility v = PillsVisibility::of(inputs);
    switcher_->setVisible(v.modeSwitcher);
    // A hidden switcher is not updated and keeps its last state until it is shown again.
    if (v.modeSwitcher) switcher_->setState(mode, v.summarySegment, animated);
    template_->setVisible(v.templatePill);
    incognito_->setVisible(v.incognitoPill);
    // From here on the items need a session; without one the pills keep the items they had.
    if (!inputs.session) return;
    using Item = Pill::Item;
    std::vector<Item> meta{Item{Item::Kind::symbol, QStringLiteral("calendar"), 12},
                           Item{Item::Kind::text, relativeDay(inputs.session->createdAt, now)}};
    if (!inputs.session->attendees.isEmpty()) {
        // The 3 px come on top of the usual gap, setting the attendees 8 px apart from the day.
        // With three attendees today, the pill's text reads "Today 3".
        meta.push_back(Item{Item::Kind::symbol, QStringLiteral("person.2"), 12, core::theme::palette::text, 3});
        meta.push_back(Item{Item::Kind::text, QString::number(inputs.session->attendees.size())});
    }
    metadata_->setItems(std::move(meta));
    if (v.templatePill) {
        std::vector<Item> items{Item{Item::Kind::symbol, QStringLiteral("doc.text"), 12},
                                Item{Item::Kind::text, currentTemplateName(inputs)}};
        // While the note can still be stopped, the pill says when the template takes effect. As a
        // text item, the remark is part of the accessible name as well.
        if (inputs.onStop)
            items.push_back(Item{Item::Kind::text, QStringLiteral("\u00B7 applies when this ends"), 13,
                                 core::theme::palette::mutedText});
        items.push_back(
            Item{Item::Kind::symbol, QStringLiteral("chevron.down"), 9, core::theme::palette::mutedText, 0, true});
        template_->setItems(std::move(items));
    }
}

}  // namespace ui::sessiondetail

#include "moc_PillsRow.cpp"  // meta-object code, compiled with this file
