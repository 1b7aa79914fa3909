/*
 * Sizes and draws the transcript's rows, doing the costly text layout as rarely as it can. A
 * view's size request ends in height(), which answers from the heights kept by row or works out a
 * cheap guess; measure() later replaces the guess with the result of a real text layout. Painting
 * goes through geometry(), which uses the same layouts, kept by line identifier. A new width or
 * zoom clears neither store: an entry records what it was made for and is passed over when that no
 * longer matches. The model's signals move the kept heights along with their rows.
 */
#include "ui/sessiondetail/TranscriptDelegate.h"

#include "core/TextZoom.h"
#include "sessions/Timecode.h"
#include "ui/common/Look.h"
#include "ui/sessiondetail/TranscriptLineModel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <cmath>

namespace ui::sessiondetail {

QFont TranscriptLook::bubbleFont(double zoom, bool live) {
    QFont f = ui::common::uiFont(13.5 * zoom);
    // Italic text runs to a different width, so a kept height also records whether its line was
    // live.
    f.setItalic(live);
    return f;
}

QFont TranscriptLook::stampFont(double zoom) { return ui::common::uiFont(11 * zoom); }

// The speaker's name uses the medium weight and the marker after it the normal one, so the two
// widths have to be measured separately.
QFont TranscriptLook::badgeFont(double zoom, bool medium) {
    return ui::common::uiFont(10.5 * zoom, medium ? QFont::Medium : QFont::Normal);
}

qreal TranscriptLook::badgePixels(int zoomLevel) { return 10.5 * core::TextZoom::factorFor(zoomLevel); }

QString badgeTooltip(const sessions::SpeakerAttribution* a) {
    using State = sessions::SpeakerAttribution::State;
    // No attribution reads the same as a confirmed one: there is nothing to explain, only a name
    // to change.
    if (!a || a->state == State::confirmed) return QStringLiteral("Rename this speaker");
    if (a->state == State::automatic)
        return QStringLiteral("Named automatically: ") + a->evidence.value_or(QStringLiteral("click to correct"));
    // Both values go into one arg() call, so a "%2" inside a name is left as text and not replaced
    // by the evidence.
    return QStringLiteral("Might be %1: %2").arg(a->name, a->evidence.value_or(QStringLiteral("click to decide")));
}

QString badgeMarker(const sessions::SpeakerAttribution* a) {
    using State = sessions::SpeakerAttribution::State;
    // An empty marker also tells geometry() and paint() to leave out the gap after the name.
    if (!a || a->state == State::confirmed) return {};
    if (a->state == State::suggested) return QStringLiteral("\u00B7 %1?").arg(a->name);
    return QStringLiteral("\u2726\u2726\u2726");
}

QColor transcriptBubbleFill(const sessions::TranscriptLayout::Line& line, bool showLabels) {
    namespace palette = core::theme::palette;
    const bool you = line.track() == sessions::Session::Track::you;
    // Live lines return here, because the code below reads the segment without a null check.
    if (line.isHypothesis())
        return ui::common::color(you ? palette::bubbleYou : palette::bubbleThem, TranscriptLook::kLiveOpacity);
    if (you) return ui::common::color(palette::bubbleYou);
    const sessions::Session::Segment* s = line.segment();
    // A missing or negative speaker number falls through to the plain far-side colour, the same
    // test by which the model decides on a badge.
    if (showLabels && s->speakerId && *s->speakerId >= 0)
        return ui::common::color(palette::bubbleForSpeaker(*s->speakerId));
    return ui::common::color(palette::bubbleThem);
}

TranscriptDelegate::TranscriptDelegate(TranscriptLineModel& model, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model) {
    // Fills in the font metrics, so that an estimate asked for before the owner sets a zoom uses
    // real ones.
    setZoom(1, 0);
    // The kept heights follow their rows. Made before the list, the delegate
    // hears of a change before the list lays the rows out again.
    connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // With rows 5 to 6 inserted, two blank entries go in at 5 and the old entry 5 becomes 7. A
        // blank has height 0, which cached() rejects. Rows past the end of the vector need
        // nothing, since keep() grows it on demand.
        if (std::size_t(first) <= heights_.size())
            heights_.insert(heights_.begin() + first, std::size_t(last - first + 1), Height{});
    });
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // The vector may be shorter than the model, so the end of the erased range is held to its
        // size.
        if (std::size_t(first) < heights_.size())
            heights_.erase(heights_.begin() + first, heights_.begin() + std::ptrdiff_t(std::min<std::size_t>(
                                                                            std::size_t(last) + 1, heights_.size())));
    });
    // A reset (a speaker renamed) keeps the heights of the lines still there, found by identifier.
    auto byId = std::make_shared<QHash<QString, Height>>();
    // The model still has its old rows at this point, so the row numbers still lead to the right
    // identifiers. Both reset handlers share the one table.
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, [this, byId] {
        byId->clear();
        for (std::size_t row = 0; row < heights_.size(); ++row)
            if (heights_[row].height > 0 && model_.lineAt(int(row))) byId->insert(model_.idAt(int(row)), heights_[row]);
        heights_.clear();
    });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this, byId] {
        // Rows without a match stay blank. A restored entry is still checked by cached(), so a
        // renamed line whose text, stamp and badge height are unchanged keeps its height.
        heights_.assign(std::size_t(model_.rowCount()), Height{});
        if (!byId->isEmpty())
            for (int row = 0; row < model_.rowCount(); ++row)
                if (model_.lineAt(row))
                    if (const auto it = byId->constFind(model_.idAt(row)); it != byId->cend())
                        heights_[std::size_t(row)] = *it;
        byId->clear();
    });
    // Rows may have changed places without saying which, so no entry can be tied to its row any
    // more.
    connect(&model_, &QAbstractItemModel::layoutChanged, this, [this] { heights_.clear(); });
}

void TranscriptDelegate::setRowWidth(int width) { width_ = std::max(width, 120); }

void TranscriptDelegate::setZoom(double zoom, int level) {
    zoom_ = zoom;
    zoomLevel_ = level;
    // Metrics are taken once per zoom, which spares estimate() and headerHeight() from building
    // fonts for every row.
    const QFontMetricsF fm(TranscriptLook::bubbleFont(zoom, false));
    averageChar_ = fm.averageCharWidth();
    lineHeight_ = fm.height();
    stampHeight_ = QFontMetricsF(TranscriptLook::stampFont(zoom)).height();
    badgeHeight_ = QFontMetricsF(TranscriptLook::badgeFont(zoom)).height();
}

// Marks are keyed by line index, which is the row less one, and all matches share one length.
void TranscriptDelegate::setMarks(Marks marks, qsizetype length) {
    marks_ = std::move(marks);
    markLength_ = length;
}

int TranscriptDelegate::textWidth() const {
    using L = TranscriptLook;
    // A row of 400 leaves 400 - 24 - 40 - 24 = 312 for text. At the narrowest row, 120, the sum
    // gives 32 and the floor of 40 applies.
    return std::max(40, width_ - 2 * L::kSideInset - L::kFarSideRoom - 2 * L::kBubblePadX);
}

// Must add up to the same offsets as geometry(), or the bubble would not fit its row. With a stamp
// 14 high and a badge 13 high: 8 + (4 + 14) + (13 + 2) = 41.
qreal TranscriptDelegate::headerHeight(int row, const TranscriptLineModel::Line& line) const {
    qreal h = TranscriptLook::kRowSpacing;
    if (line.isConfirmed() && model_.isStamped(std::size_t(row - 1))) h += 4 + stampHeight_;
    if (model_.hasBadge(line)) h += badgeHeight_ + 2;
    return h;
}

int TranscriptDelegate::estimate(int row, const TranscriptLineModel::Line& line) const {
    // At least one character per line, which also keeps the next division away from zero. For a
    // width of 312 and an average of 7, this is 44.
    const qreal perLine = std::max<qreal>(1, std::floor(textWidth() / averageChar_));
    const qreal lines = std::max<qreal>(1, std::ceil(line.text().size() / perLine));
    const qreal text = lines * lineHeight_ + (lines - 1) * TranscriptLook::lineSpacing(zoom_);
    return int(std::ceil(headerHeight(row, line) + text + 2 * TranscriptLook::kBubblePadY));
}

// The row must be a line row, as the line is used unchecked. The cache owns the result and may
// drop it when another row is laid out, so use the reference before then.
const TranscriptDelegate::Laid& TranscriptDelegate::laidOut(int row) const {
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    const QString& id = model_.idAt(row);
    const int width = textWidth();
    if (Laid* hit = layouts_.object(id); hit && hit->text == line->text() && hit->width == width && hit->zoom == zoom_)
        return *hit;
    auto* laid = new Laid;
    laid->text = line->text();
    laid->width = width;
    laid->zoom = zoom_;
    laid->layout = std::make_shared<QTextLayout>(laid->text, TranscriptLook::bubbleFont(zoom_, line->isHypothesis()));
    QTextOption wrap;
    // A word longer than the line is broken inside, so it cannot push the bubble wider than its
    // room.
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid->layout->setTextOption(wrap);
    // Keeps the shaped text after endLayout(), which makes repeated drawing cheaper.
    laid->layout->setCacheEnabled(true);
    laid->layout->beginLayout();
    qreal y = 0;
    qreal widest = 0;
    const qreal spacing = TranscriptLook::lineSpacing(zoom_);
    for (QTextLine l = laid->layout->createLine(); l.isValid(); l = laid->layout->createLine()) {
        l.setLineWidth(width);
        l.setPosition(QPointF(0, y));
        y += l.height() + spacing;
        // The width the words really take, so a short line gets a narrow bubble.
        widest = std::max(widest, l.naturalTextWidth());
    }
    laid->layout->endLayout();
    // Spacing was added after the last line too and comes off here: three lines of 17 reach 61.5,
    // less 3.5 is 58. The floor covers a layout without lines.
    laid->size = QSizeF(std::ceil(widest), std::max<qreal>(0, y - spacing));
    // The cache takes ownership and deletes an outdated layout held under the same identifier.
    layouts_.insert(id, laid);
    return *layouts_.object(id);
}

const TranscriptDelegate::Height* TranscriptDelegate::cached(int row, const TranscriptLineModel::Line& line) const {
    if (std::size_t(row) >= heights_.size()) return nullptr;
    const Height& h = heights_[std::size_t(row)];
    // Exact comparison of the fractions works because an unchanged row repeats the same
    // calculation. The header height stands in for the stamp and badge, so one appearing or going
    // makes the entry unfit.
    if (h.height <= 0 || h.width != width_ || h.zoom != zoom_ || h.live != line.isHypothesis() ||
        h.header != headerHeight(row, line))
        return nullptr;
    // The kept copy holds the text's data alive: the same data is the same text.
    const QString& text = line.text();
    return h.text.constData() == text.constData() || h.text == text ? &h : nullptr;
}

void TranscriptDelegate::keep(int row, Height height) const {
    // After a clear the vector is empty, and the first height kept brings it to the model's size
    // with blanks.
    if (std::size_t(row) >= heights_.size()) heights_.resize(std::size_t(model_.rowCount()));
    if (std::size_t(row) < heights_.size()) heights_[std::size_t(row)] = std::move(height);
}

bool TranscriptDelegate::isMeasured(int row) const {
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    // Rows that are not lines have no text to lay out, so they count as done and measure() passes
    // them by.
    if (!line) return true;
    const Height* h = cached(row, *line);
    return h && h->exact;
}

bool TranscriptDelegate::measure(int row) {
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    if (!line || isMeasured(row)) return false;
    ++measures_;
    // Has to be read before keep() overwrites the entry; it may itself store an estimate first.
    const int before = height(row);
    const Laid& laid = laidOut(row);
    const qreal header = headerHeight(row, *line);
    const int h = int(std::ceil(header + laid.size.height() + 2 * TranscriptLook::kBubblePadY));
    keep(row, Height{line->text(), width_, zoom_, header, line->isHypothesis(), h, true});
    return h != before;
}

int TranscriptDelegate::height(int row) const {
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    if (line) {
        if (const Height* h = cached(row, *line)) return h->height;
        // Estimates are kept too, so a layout of the whole list works each out once.
        const int guess = estimate(row, *line);
        // Marked as not exact, so isMeasured() still reports the row as open and a later measure()
        // does the real layout.
        keep(row, Height{line->text(), width_, zoom_, headerHeight(row, *line), line->isHypothesis(), guess, false});
        return guess;
    }
    switch (model_.kind(row)) {
    case TranscriptLineModel::RowKind::consent: return consentHeight_;
    case TranscriptLineModel::RowKind::bottom: return TranscriptLook::kBottomMarker;
    case TranscriptLineModel::RowKind::empty:
        // Room for two lines of the message below the 24 pixels that paint() leaves above it.
        return int(std::ceil(24 + QFontMetricsF(ui::common::uiFont(13 * zoom_)).height() * 2));
    case TranscriptLineModel::RowKind::line: break;
    }
    return 0;
}

QSize TranscriptDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {width_, height(index.row())};
}

// Walks down the row in the order of headerHeight(): spacing, stamp, badge, then bubble. Parts
// that are absent keep an empty rectangle, which paint() takes as nothing to draw, and a row
// without a line gets only empty ones.
TranscriptDelegate::RowGeometry TranscriptDelegate::geometry(int row) const {
    using L = TranscriptLook;
    RowGeometry g;
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    if (!line) return g;
    qreal y = L::kRowSpacing;
    if (line->isConfirmed() && model_.isStamped(std::size_t(row - 1))) {
        const qreal h = QFontMetricsF(L::stampFont(zoom_)).height();
        g.stamp = QRectF(0, y + 4, width_, h);
        y += 4 + h;
    }
    if (model_.hasBadge(*line)) {
        const sessions::Session::Segment* s = line->segment();
        const QFontMetricsF label(L::badgeFont(zoom_));
        // hasBadge() has already established that the segment and its speaker number exist.
        const QString marker = badgeMarker(attributionFor(*s->speakerId));
        qreal w = label.horizontalAdvance(s->speaker);
        // The gap of 3 and the normal weight must match how paint() places the marker.
        if (!marker.isEmpty()) w += 3 + QFontMetricsF(L::badgeFont(zoom_, false)).horizontalAdvance(marker);
        g.badge = QRectF(L::kSideInset + 4, y, std::ceil(w) + 2, label.height());
        y += label.height() + 2;
    }
    const Laid& laid = laidOut(row);
    const QSizeF bubble(laid.size.width() + 2 * L::kBubblePadX, laid.size.height() + 2 * L::kBubblePadY);
    const bool you = line->track() == sessions::Session::Track::you;
    // The user's bubbles sit against the right edge. In a row of 400, text 100 wide gives a bubble
    // of 124 starting at 400 - 12 - 124 = 264; the far side starts at 12.
    const qreal x = you ? width_ - L::kSideInset - bubble.width() : L::kSideInset;
    g.bubble = QRectF(QPointF(x, y), bubble);
    g.textAt = QPointF(x + L::kBubblePadX, y + L::kBubblePadY);
    return g;
}

void TranscriptDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    namespace palette = core::theme::palette;
    using L = TranscriptLook;
    const int row = index.row();
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Drawn in the view's coordinates, as the painter has not been moved yet. The row has no line,
    // so it leaves by the return below, which restores the painter.
    if (model_.kind(row) == TranscriptLineModel::RowKind::empty) {
        p->setFont(ui::common::uiFont(13 * zoom_));
        p->setPen(ui::common::color(palette::mutedText));
        p->drawText(QRectF(r.left() + L::kSideInset, r.top() + 24, r.width() - 2 * L::kSideInset, r.height() - 24),
                    Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, model_.emptyMessage());
    }
    const TranscriptLineModel::Line* line = model_.lineAt(row);
    if (!line) {
        p->restore();
        return;
    }
    const RowGeometry g = geometry(row);
    // From here on, positions are relative to the row's top left, as geometry() gives them.
    p->translate(r.topLeft());
    if (!g.stamp.isEmpty()) {
        p->setFont(L::stampFont(zoom_));
        p->setPen(ui::common::color(palette::mutedText));
        // Milliseconds become seconds with the fraction kept: 1500 is passed as 1.5.
        p->drawText(g.stamp, Qt::AlignCenter, sessions::Timecode::format(double(line->segment()->startMs) / 1000));
    }
    if (!g.badge.isEmpty()) {
        const sessions::Session::Segment* s = line->segment();
        p->setFont(L::badgeFont(zoom_));
        p->setPen(ui::common::color(palette::speakerLabel));
        p->drawText(g.badge, Qt::AlignLeft | Qt::AlignVCenter, s->speaker);
        const QString marker = badgeMarker(attributionFor(*s->speakerId));
        if (!marker.isEmpty()) {
            const qreal labelWidth = QFontMetricsF(L::badgeFont(zoom_)).horizontalAdvance(s->speaker);
            p->setFont(L::badgeFont(zoom_, false));
            p->setPen(ui::common::color(palette::mutedText));
            p->drawText(g.badge.adjusted(labelWidth + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, marker);
        }
    }
    p->setPen(Qt::NoPen);
    p->setBrush(transcriptBubbleFill(*line, model_.showLabels()));
    p->drawRoundedRect(g.bubble, L::kBubbleRadius, L::kBubbleRadius);
    // Normally the layout geometry() has just used, found again in the cache.
    const Laid& laid = laidOut(row);
    QList<QTextLayout::FormatRange> marks;
    if (const auto it = marks_.constFind(std::size_t(row - 1)); it != marks_.cend())
        for (const Mark& m : *it) {
            // A match that no longer fits the text (it changed) is skipped.
            if (m.offset < 0 || m.offset + markLength_ > laid.text.size()) continue;
            QTextLayout::FormatRange range;
            range.start = int(m.offset);
            range.length = int(markLength_);
            range.format.setBackground(ui::common::color(m.current ? palette::findCurrent : palette::findMatch));
            marks.push_back(range);
        }
    // The bubble was filled without a pen, so the text colour has to be set again before drawing.
    p->setPen(ui::common::color(line->isHypothesis() ? palette::mutedText : palette::text));
    laid.layout->draw(p, g.textAt, marks);
    p->restore();
}

}  // namespace ui::sessiondetail

#include "moc_TranscriptDelegate.cpp"  // meta-object code, compiled with this file
