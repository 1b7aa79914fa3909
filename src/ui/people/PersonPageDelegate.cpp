/*
 * Measures and paints the rows of a person's page and shows the tooltip on a meeting's waveform.
 * The row's kind, read from the model, picks the branch in both sizeHint and paint, and the two
 * must use the same fonts, paddings and column or wrapped text would be cut off. The header and
 * end rows only take up height here. meetingLayout serves both paint and helpEvent, so the spot
 * that answers the pointer is the spot where the icon was drawn.
 */
#include "ui/people/PersonPageDelegate.h"

#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/people/PersonPageModel.h"
#include "ui/people/PersonRowDelegate.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace ui::peopleview {

namespace {

constexpr int kPagePadX = 8;  // inside the column, around a row's content
constexpr int kPagePadY = 6;
constexpr int kBetweenSections = 22;  // above a section title (the first follows the header)
constexpr int kWithinSection = 6;     // below a section title
constexpr int kCaptionGap = 3;
constexpr int kPageEnd = 24;

QFont pageSectionFont() { return common::uiFont(12, QFont::DemiBold); }
QFont pageRowFont() { return common::uiFont(13); }
QFont pageCaptionFont() { return common::uiFont(11); }

// Borrows the people list's column so that both pages line up: a row 1000 wide gets 600, starting
// at 200.
QRect pageColumn(const QRect& rowRect) { return PersonRowDelegate::column(rowRect); }

// The height given is only a bound large enough not to matter; the width is kept at 1 or more so a
// very narrow view still gives a valid rectangle to wrap in.
int wrappedHeight(const QFont& font, int width, const QString& text) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text).height();
}

}  // namespace

PersonPageDelegate::PersonPageDelegate(QWidget* viewport, QObject* parent)
    : QStyledItemDelegate(parent),
      viewport_(viewport) {}

// The viewport is held weakly, so 600 stands in once it is gone.
int PersonPageDelegate::rowWidth() const { return viewport_ ? viewport_->width() : 600; }

PersonPageDelegate::MeetingLayout PersonPageDelegate::meetingLayout(const QRect& rowRect, const QString& title,
                                                                    const QString& date, bool spoke) {
    const QRect inner = pageColumn(rowRect).adjusted(kPagePadX, kPagePadY, -kPagePadX, -kPagePadY);
    const int dateWidth = QFontMetrics(pageCaptionFont()).horizontalAdvance(date);
    // The title gets what the date, a gap of 12 and the icon with its gap leave over. In a full
    // column the inner width is 584, so a date 70 wide leaves 502, or 486 with the icon.
    const int room = std::max(0, inner.width() - dateWidth - 12 - (spoke ? kSpokeIconSize + 6 : 0));
    const QFontMetrics metrics(pageRowFont());
    MeetingLayout layout{metrics.elidedText(title, Qt::ElideRight, room), {}};
    // The icon follows the end of the elided title rather than standing at a fixed place. The 0.5
    // is there because QRect's centre is a whole pixel: for a height of 17 from 0 it gives 8,
    // while the middle is 8.5.
    if (spoke)
        layout.spokeIcon = QRectF(inner.left() + metrics.horizontalAdvance(layout.title) + 6,
                                  inner.center().y() - kSpokeIconSize / 2.0 + 0.5, kSpokeIconSize, kSpokeIconSize);
    return layout;
}

QSize PersonPageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = rowWidth();
    // Must match the width paint wraps in, which is the column less the padding on both sides.
    const int textWidth = pageColumn(QRect(0, 0, width, 1)).width() - 2 * kPagePadX;
    const QString text = index.data(Qt::DisplayRole).toString();
    switch (PersonPageRow::Kind(index.data(PersonPageModel::KindRole).toInt())) {
    case PersonPageRow::Kind::header: {
        // Until a header widget is set the row takes no height. Afterwards a widget whose height
        // depends on its width is asked for the full row width, not the column's.
        if (!header_) return {width, 0};
        return {width, header_->hasHeightForWidth() ? header_->heightForWidth(width) : header_->sizeHint().height()};
    }
    case PersonPageRow::Kind::section:
        return {width, kBetweenSections + QFontMetrics(pageSectionFont()).height() + kWithinSection};
    case PersonPageRow::Kind::meeting:
    case PersonPageRow::Kind::mention: return {width, QFontMetrics(pageRowFont()).height() + 2 * kPagePadY};
    case PersonPageRow::Kind::noMeetings: return {width, wrappedHeight(pageRowFont(), textWidth, text) + 2 * kPagePadY};
    // The wrapped quote, the gap and one line of caption; paint takes the same amounts off again
    // to place the two.
    case PersonPageRow::Kind::quote:
        return {width, wrappedHeight(pageRowFont(), textWidth, text) + kCaptionGap +
                           QFontMetrics(pageCaptionFont()).height() + 2 * kPagePadY};
    case PersonPageRow::Kind::end: return {width, kPageEnd};
    }
    return {width, 0};
}

void PersonPageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = PersonPageRow::Kind(index.data(PersonPageModel::KindRole).toInt());
    // These leave before the save, so there is nothing to restore.
    if (kind == PersonPageRow::Kind::header || kind == PersonPageRow::Kind::end) return;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect col = pageColumn(option.rect);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (kind == PersonPageRow::Kind::section) {
        p.setFont(pageSectionFont());
        p.setPen(common::color(common::palette::mutedText));
        p.drawText(col.adjusted(kPagePadX, kBetweenSections, -kPagePadX, -kWithinSection),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
        p.restore();
        return;
    }
    // Only rows that carry a note id get the fill, the same test the model's flags use to make a
    // row selectable. Keyboard focus lights a row just as the pointer does.
    const bool opens = !index.data(PersonPageModel::NoteIDRole).toString().isEmpty();
    if (opens && (index.row() == hoveredRow_ || (option.state & QStyle::State_HasFocus))) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(col), 8, 8);
        p.fillPath(fill, common::color(common::palette::rowHighlight));
    }
    const QRect inner = col.adjusted(kPagePadX, kPagePadY, -kPagePadX, -kPagePadY);
    p.setFont(pageRowFont());
    switch (kind) {
    case PersonPageRow::Kind::noMeetings:
        p.setPen(common::color(common::palette::mutedText));
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        break;
    case PersonPageRow::Kind::meeting: {
        const QString date = index.data(PersonPageModel::DetailRole).toString();
        const bool spoke = index.data(PersonPageModel::SpokeRole).toBool();
        // Takes the whole row rectangle, since it works out the column and padding itself; passing
        // inner would inset twice.
        const MeetingLayout layout = meetingLayout(option.rect, text, date, spoke);
        p.setFont(pageCaptionFont());
        p.setPen(common::color(common::palette::mutedText));
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, date);
        p.setFont(pageRowFont());
        p.setPen(common::color(common::palette::text));
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, layout.title);
        if (spoke)
            common::Artwork::paint(p, layout.spokeIcon, QStringLiteral("waveform"),
                                   common::color(common::palette::mutedText));
        break;
    }
    case PersonPageRow::Kind::quote: {
        const QString caption = index.data(PersonPageModel::DetailRole).toString();
        const int captionHeight = QFontMetrics(pageCaptionFont()).height();
        p.setPen(common::color(common::palette::text));
        // Keeps the quote clear of the caption line and gap that sizeHint added below it.
        p.drawText(inner.adjusted(0, 0, 0, -(captionHeight + kCaptionGap)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        p.setFont(pageCaptionFont());
        p.setPen(common::color(common::palette::mutedText));
        // QRect's bottom is its last pixel, hence the 1: with bottom at 50 and a caption 14 high,
        // the caption covers 37 to 50.
        p.drawText(QRect(inner.left(), inner.bottom() - captionHeight + 1, inner.width(), captionHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(caption, Qt::ElideRight, inner.width()));
        break;
    }
    case PersonPageRow::Kind::mention: {
        QFont link = pageRowFont();
        // The underline follows the pointer only; a focused row shows just the fill.
        link.setUnderline(index.row() == hoveredRow_);
        p.setFont(link);
        p.setPen(common::color(common::palette::accent));
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(link).elidedText(text, Qt::ElideRight, inner.width()));
        break;
    }
    default: break;
    }
    p.restore();
}

bool PersonPageDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    // The model sets SpokeRole only on meeting rows, so the display and detail texts here are a
    // title and a date, as meetingLayout expects.
    if (event->type() == QEvent::ToolTip && index.data(PersonPageModel::SpokeRole).toBool()) {
        const MeetingLayout layout = meetingLayout(option.rect, index.data(Qt::DisplayRole).toString(),
                                                   index.data(PersonPageModel::DetailRole).toString(), true);
        // Three pixels of slack on each side turn the 10 pixel icon into a 16 pixel target.
        if (layout.spokeIcon.adjusted(-3, -3, 3, 3).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), QStringLiteral("Spoke in this meeting"), view);
            return true;
        }
    }
    // A help request anywhere else on the row takes down a tip that is still showing.
    QToolTip::hideText();
    event->ignore();
    return true;
}

}  // namespace ui::peopleview

#include "moc_PersonPageDelegate.cpp"
