/*
 * Measures and paints the rows of the people list: section headers, people, and an empty end row
 * that leaves space at the bottom. sizeHint fixes each row's height from the same fonts and
 * paddings that paint insets by, so they must change together. A person's row is laid out from
 * both edges inwards, the avatar on the left and the count on the right, and the name and subtitle
 * are elided to what remains.
 */
#include "ui/people/PersonRowDelegate.h"

#include "ui/common/Look.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PersonAvatar.h"
#include "ui/people/PhotoLoader.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace ui::peopleview {

namespace {

constexpr int kHeaderExtraAbove = 8;
constexpr int kEndPadding = 24;

QFont personNameFont() { return common::uiFont(13, QFont::Medium); }
QFont personSubtitleFont() { return common::uiFont(11); }
QFont organisationHeaderFont() { return common::uiFont(12, QFont::DemiBold); }

}  // namespace

PersonRowDelegate::PersonRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRect PersonRowDelegate::column(const QRect& rowRect) {
    // A row 1000 wide gives a column of 600 at 200, and one 400 wide gives 360 at 20. Below 40 the
    // width stops at 0 instead of going negative.
    const int width = std::min(kColumnMaxWidth, std::max(0, rowRect.width() - 2 * kColumnPadding));
    return QRect(rowRect.left() + (rowRect.width() - width) / 2, rowRect.top(), width, rowRect.height());
}

QSize PersonRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = option.rect.width();
    switch (PeopleListModel::Kind(index.data(PeopleListModel::KindRole).toInt())) {
    case PeopleListModel::Kind::header:
        return {width, kHeaderExtraAbove + QFontMetrics(organisationHeaderFont()).height() + 2 * kRowPaddingY};
    case PeopleListModel::Kind::end: return {width, kEndPadding};
    case PeopleListModel::Kind::person: break;
    }
    // Room for the subtitle is counted even when a person has none, so all person rows are equally
    // high: at least 42, from the avatar's 28 and the padding.
    const int text = QFontMetrics(personNameFont()).height() + 2 + QFontMetrics(personSubtitleFont()).height();
    return {width, std::max(kAvatarSize, text) + 2 * kRowPaddingY};
}

void PersonRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = PeopleListModel::Kind(index.data(PeopleListModel::KindRole).toInt());
    const QRect col = column(option.rect);
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == PeopleListModel::Kind::header) {
        p.setFont(organisationHeaderFont());
        p.setPen(common::color(common::palette::mutedText));
        // The extra space goes above the text only, setting the header apart from the people
        // before it.
        const QRect text = col.adjusted(kRowPaddingX, kHeaderExtraAbove + kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        p.restore();
        return;
    }
    if (kind != PeopleListModel::Kind::person) {
        // The end row draws nothing, but the save above still has to be matched.
        p.restore();
        return;
    }
    // Focus lights the row as the pointer does, so moving by keyboard shows where it is.
    const bool hovered = index.row() == hoveredRow_ || (option.state & QStyle::State_HasFocus);
    if (hovered) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(col), 8, 8);
        p.fillPath(fill, common::color(common::palette::rowHighlight));
    }
    const QRect inner = col.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
    const QRectF avatar(inner.left(), inner.center().y() - kAvatarSize / 2.0 + 0.5, kAvatarSize, kAvatarSize);
    const QString name = index.data(PeopleListModel::NameRole).toString();
    // Under any other model the cast gives null; the row then shows initials from NameRole and no
    // photo.
    const auto* model = qobject_cast<const PeopleListModel*>(index.model());
    const people::Person* person = model ? model->personAt(index.row()) : nullptr;
    QImage photo;
    if (photos_ && person && person->photoURL) {
        // Asked for on each paint, in the device's own pixels: 56 at a ratio of 2. A null image
        // leaves the initials.
        photo = photos_->photo(*person->photoURL, qRound(kAvatarSize * p.device()->devicePixelRatioF()));
    }
    paintPersonAvatar(p, avatar, person ? person->displayName : name, photo);

    int right = inner.right();
    // The count comes first because its width, plus the spacing, moves the right edge the name may
    // reach. With no count the name can run to the padding.
    const QString count = index.data(PeopleListModel::CountRole).toString();
    if (!count.isEmpty()) {
        p.setFont(personSubtitleFont());
        p.setPen(common::color(common::palette::mutedText));
        const int w = QFontMetrics(p.font()).horizontalAdvance(count);
        p.drawText(QRect(right - w, inner.top(), w, inner.height()), Qt::AlignRight | Qt::AlignVCenter, count);
        right -= w + kSpacing;
    }
    const int left = inner.left() + kAvatarSize + kSpacing;
    // In a very narrow row the count and avatar can use up everything, so the width stops at 0.
    const int textWidth = std::max(0, right - left);
    const QString subtitle = index.data(PeopleListModel::SubtitleRole).toString();
    const QFontMetrics nameMetrics(personNameFont());
    const QFontMetrics subMetrics(personSubtitleFont());
    // Only the lines present are counted, so a name without a subtitle sits in the middle of the
    // row. With one, the pair is centred as a block with 2 pixels between.
    const int textHeight = nameMetrics.height() + (subtitle.isEmpty() ? 0 : 2 + subMetrics.height());
    int y = inner.top() + (inner.height() - textHeight) / 2;
    p.setFont(personNameFont());
    p.setPen(common::color(common::palette::text));
    p.drawText(QRect(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
    if (!subtitle.isEmpty()) {
        y += nameMetrics.height() + 2;
        p.setFont(personSubtitleFont());
        p.setPen(common::color(common::palette::mutedText));
        p.drawText(QRect(left, y, textWidth, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   subMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
    }
    p.restore();
}

}  // namespace ui::peopleview

#include "moc_PersonRowDelegate.cpp"
