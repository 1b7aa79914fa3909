/*
 * Sizes and paints the rows of the notes list, choosing by the row kind the model reports. Fonts
 * and heights are worked out once per zoom factor in refreshMetrics and shared by sizeHint and the
 * painting methods. Both sides also use the same column and spacing constants, so a change to what
 * is painted must be matched in the height, or rows get cut off or leave gaps. setZoom emits no
 * signal, so the view has to be told separately to lay out its rows again.
 */
#include "ui/main/NotesListDelegate.h"

#include "sessions/Session.h"
#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/main/NoteRowLook.h"
#include "ui/main/NotesListModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace ui::main {

namespace {

using ui::common::color;
using ui::common::uiFont;
namespace palette = core::theme::palette;

// These distances are used as they are, without the zoom factor; only the fonts, the kind square
// and its symbol grow with it.
constexpr int kHeaderTop = 26;
constexpr int kHeaderBottom = 2;
constexpr int kRowPadX = 10;
constexpr int kRowPadY = 7;
constexpr int kRowSpacing = 18;
constexpr int kMinSpacer = 12;
constexpr int kLiveDot = 7;
constexpr int kEmptyTop = 80;
constexpr int kEmptySpacing = 6;
constexpr int kEmptySymbol = 34;
const QString kEmptyHistoryHint =
    QStringLiteral("Start one from the tray icon, or join a meeting and Quillmere will offer to take notes.");
const QString kEmptySearchHint = QStringLiteral("Search looks at titles, attendees, notes, summaries and transcripts.");

}  // namespace

// Held through a pointer and defined only here. The values are placeholders until refreshMetrics
// fills them.
struct NotesListDelegate::Metrics {
    QFont header, title, preview, time, marker, emptyTitle, emptyHint;
    int headerHeight = 0, noteHeight = 0, chip = 28;
};

// Metrics must exist from the start, because sizing and painting dereference them without a check.
NotesListDelegate::NotesListDelegate(QObject* parent) : QStyledItemDelegate(parent) { refreshMetrics(); }

// Defined here because destroying the unique_ptr needs the complete Metrics type.
NotesListDelegate::~NotesListDelegate() = default;

void NotesListDelegate::setZoom(double factor) {
    zoom_ = factor;
    refreshMetrics();
}

void NotesListDelegate::refreshMetrics() {
    metrics_ = std::make_unique<Metrics>();
    Metrics& m = *metrics_;
    m.header = uiFont(12 * zoom_);
    m.title = uiFont(14.5 * zoom_);
    m.preview = uiFont(12 * zoom_);
    m.time = uiFont(12 * zoom_);
    m.marker = uiFont(12 * zoom_);
    // Small capitals affect lower-case letters, which is why paintNote lower-cases the marker
    // before measuring and drawing it.
    m.marker.setCapitalization(QFont::SmallCaps);
    m.emptyTitle = uiFont(14.5 * zoom_);
    m.emptyHint = uiFont(12 * zoom_);
    m.chip = qRound(28 * zoom_);
    m.headerHeight = kHeaderTop + QFontMetrics(m.header).height() + kHeaderBottom;
    const int texts = QFontMetrics(m.title).height() + QFontMetrics(m.preview).height();
    // The taller of the square and the two text lines decides. With a square of 28 and texts of
    // 34, the row is 14 + 34 = 48 high.
    m.noteHeight = 2 * kRowPadY + std::max(m.chip, texts);
}

// Centres a column of limited width in the row and takes the padding off inside it. With a limit
// of 700 and a padding of 20, a row 1000 wide gives a left edge of 150 + 20 = 170 and a width of
// 660. A very narrow row gives width 0, never a negative one.
QRect NotesListDelegate::column(const QRect& rowRect) {
    const int width = std::min(rowRect.width(), kColumnMaxWidth);
    const int left = rowRect.left() + (rowRect.width() - width) / 2 + kColumnPadding;
    return QRect(left, rowRect.top(), std::max(0, width - 2 * kColumnPadding), rowRect.height());
}

// Adds up the same steps paintEmpty walks down, plus 24 below the hint. The hint is measured in a
// box 10000 high, so only the width limits its wrapping; width and flags must match those used for
// drawing.
int NotesListDelegate::emptyHeight(int width, const QString& hint) const {
    const Metrics& m = *metrics_;
    const QRect hintBox = QFontMetrics(m.emptyHint)
                              .boundingRect(QRect(0, 0, std::min(width, kEmptyTextWidth), 10000),
                                            Qt::AlignHCenter | Qt::TextWordWrap, hint);
    return kEmptyTop + kEmptySymbol + kEmptySpacing + QFontMetrics(m.emptyTitle).height() + kEmptySpacing +
           hintBox.height() + 24;
}

QSize NotesListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = ListRow::Kind(index.data(NotesListModel::KindRole).toInt());
    const Metrics& m = *metrics_;
    switch (kind) {
    case ListRow::Kind::header: return {option.rect.width(), m.headerHeight};
    case ListRow::Kind::note: return {option.rect.width(), m.noteHeight};
    case ListRow::Kind::emptyHistory:
        return {option.rect.width(), emptyHeight(column(option.rect).width(), kEmptyHistoryHint)};
    case ListRow::Kind::emptySearch:
        return {option.rect.width(), emptyHeight(column(option.rect).width(), kEmptySearchHint)};
    }
    return {};
}

void NotesListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = ListRow::Kind(index.data(NotesListModel::KindRole).toInt());
    // The painter is shared with the view's other drawing, so pen, font and opacity must be put
    // back. The cases therefore break rather than return, to reach restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case ListRow::Kind::header: paintHeader(*painter, option.rect, index.data(Qt::DisplayRole).toString()); break;
    case ListRow::Kind::note: paintNote(*painter, option, index); break;
    case ListRow::Kind::emptyHistory:
        paintEmpty(*painter, option.rect, QStringLiteral("doc.text"), QStringLiteral("No notes yet"),
                   kEmptyHistoryHint);
        break;
    case ListRow::Kind::emptySearch:
        paintEmpty(*painter, option.rect, QStringLiteral("magnifyingglass"), index.data(Qt::DisplayRole).toString(),
                   kEmptySearchHint);
        break;
    }
    painter->restore();
}

void NotesListDelegate::paintHeader(QPainter& p, const QRect& r, const QString& title) const {
    // Takes off the same top and bottom space that headerHeight added, which leaves one line of
    // the header font.
    const QRect col = column(r).adjusted(kRowPadX, kHeaderTop, -kRowPadX, -kHeaderBottom);
    p.setFont(metrics_->header);
    p.setPen(color(palette::mutedText));
    p.drawText(col, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(metrics_->header).elidedText(title, Qt::ElideRight, col.width()));
}

void NotesListDelegate::paintNote(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Metrics& m = *metrics_;
    const QRect col = column(option.rect);
    const bool hovered = option.state & QStyle::State_MouseOver;
    // A row that is selected but without keyboard focus gets no outline.
    const bool current = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected);
    if (hovered || current) {
        p.setPen(Qt::NoPen);
        p.setBrush(color(palette::rowHighlight));
        p.drawRoundedRect(QRectF(col), 8, 8);
    }
    if (current) {
        p.setPen(QPen(color(palette::accent), 1.5));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving in by half of 1.5 keeps the whole outline inside
        // the highlight.
        p.drawRoundedRect(QRectF(col).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }
    const QRect inner = col.adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY);

    // The kind square.
    const QRectF chip(inner.left(), inner.center().y() - m.chip / 2.0, m.chip, m.chip);
    p.setPen(QPen(color(palette::border), 1));
    p.setBrush(color(palette::surfaceRaised));
    p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const bool incognito = index.data(NotesListModel::IncognitoRole).toBool();
    const bool call =
        index.data(NotesListModel::SourceTypeRole).toInt() == int(sessions::Session::SourceType::quillmereCall);
    const qreal symbol = 13 * zoom_;
    ui::common::Artwork::paint(p, QRectF(chip.center() - QPointF(symbol / 2, symbol / 2), QSizeF(symbol, symbol)),
                               chipSymbol(incognito, call), color(palette::mutedText));

    // The time on the right, with the recording dot before it.
    const QString time = index.data(NotesListModel::TimeRole).toString();
    const std::optional<DayHalfSplit> split = splitDayHalf(time);
    const QFontMetrics timeMetrics(m.time), markerMetrics(m.marker);
    // Each part is measured in the font it is drawn in, and the space belongs to the time's font.
    // The drawing below has to split the text the same way for the right edge to line up.
    const int timeWidth = split ? timeMetrics.horizontalAdvance(split->time + split->space) +
                                      markerMetrics.horizontalAdvance(split->marker.toLower())
                                : timeMetrics.horizontalAdvance(time);
    // QRect::right() is one less than left plus width, so 1 is added to get the true edge. From
    // here `right` moves leftwards as the time and the dot take their room.
    int right = inner.right() + 1;
    const int timeLeft = right - timeWidth;
    p.setPen(color(palette::mutedText));
    if (split) {
        p.setFont(m.time);
        const QString head = split->time + split->space;
        p.drawText(QRect(timeLeft, inner.top(), timeWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, head);
        p.setFont(m.marker);
        // The box is wider than the marker needs, but left alignment makes the text start just
        // where the time and space end.
        p.drawText(QRect(timeLeft + timeMetrics.horizontalAdvance(head), inner.top(), timeWidth, inner.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, split->marker.toLower());
    } else {
        p.setFont(m.time);
        p.drawText(QRect(timeLeft, inner.top(), timeWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, time);
    }
    right = timeLeft;
    // The dot takes 13 from the texts: with the time starting at 500 it covers 487 to 494, and
    // `right` ends at 487.
    if (index.data(NotesListModel::LiveRole).toBool()) {
        right -= 6;
        p.setPen(Qt::NoPen);
        p.setBrush(color(palette::online));
        p.drawEllipse(QRectF(right - kLiveDot, inner.center().y() - kLiveDot / 2.0 + 0.5, kLiveDot, kLiveDot));
        right -= kLiveDot;
    }

    // Title and preview, one line each.
    const int textLeft = int(chip.right()) + kRowSpacing;
    // With `right` at 487 and the texts starting at 66, 409 remain after the gap of 12. In a
    // narrow row the width stops at 0.
    const int textWidth = std::max(0, right - kMinSpacer - textLeft);
    const QFontMetrics titleMetrics(m.title), previewMetrics(m.preview);
    const int textsHeight = titleMetrics.height() + previewMetrics.height();
    // The two lines are centred as one block, so the title sits above the middle and the preview
    // follows directly below it.
    const int top = inner.center().y() - textsHeight / 2;
    p.setFont(m.title);
    p.setPen(color(palette::text));
    // simplified() turns line breaks and runs of spaces into single spaces, so a title spread over
    // several lines still fits on one.
    p.drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(index.data(Qt::DisplayRole).toString().simplified(), Qt::ElideRight, textWidth));
    p.setFont(m.preview);
    p.setPen(color(palette::mutedText));
    p.drawText(QRect(textLeft, top + titleMetrics.height(), textWidth, previewMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               previewMetrics.elidedText(index.data(NotesListModel::PreviewRole).toString().simplified(),
                                         Qt::ElideRight, textWidth));
}

// `y` walks down through symbol, title and hint in the steps emptyHeight adds up, so a step added
// or changed here belongs there too.
void NotesListDelegate::paintEmpty(QPainter& p, const QRect& r, const QString& symbol, const QString& title,
                                   const QString& hint) const {
    const Metrics& m = *metrics_;
    const QRect col = column(r);
    int y = col.top() + kEmptyTop;
    p.setOpacity(0.6);
    ui::common::Artwork::paint(p, QRectF(col.center().x() - kEmptySymbol / 2.0, y, kEmptySymbol, kEmptySymbol), symbol,
                               color(palette::mutedText));
    // The fading is for the symbol only; without this the title and hint would be drawn faint as
    // well.
    p.setOpacity(1);
    y += kEmptySymbol + kEmptySpacing;
    p.setFont(m.emptyTitle);
    p.setPen(color(palette::text));
    const int titleHeight = QFontMetrics(m.emptyTitle).height();
    // Shortened in the middle, so a title too long for the column keeps both its beginning and its
    // end.
    p.drawText(QRect(col.left(), y, col.width(), titleHeight), Qt::AlignHCenter | Qt::AlignVCenter,
               QFontMetrics(m.emptyTitle).elidedText(title, Qt::ElideMiddle, col.width()));
    y += titleHeight + kEmptySpacing;
    const int hintWidth = std::min(col.width(), kEmptyTextWidth);
    p.setFont(m.emptyHint);
    p.setPen(color(palette::mutedText));
    // The tall box keeps the wrapped hint from being cut; the row already has the room, as its
    // height was measured with the same width.
    p.drawText(QRect(col.center().x() - hintWidth / 2, y, hintWidth, 10000), Qt::AlignHCenter | Qt::TextWordWrap, hint);
}

}  // namespace ui::main

#include "moc_NotesListDelegate.cpp"  // meta-object code, compiled with this file
