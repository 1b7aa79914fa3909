#pragma once
// Paints the people list's rows in a column at most 600 wide, centred: a
// person (avatar, name, subtitle, count of meetings) with the hover fill,
// and the "Your organisation" header.
#include <QStyledItemDelegate>

namespace ui::peopleview {

class PhotoLoader;

class PersonRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kColumnMaxWidth = 600;
    static constexpr int kColumnPadding = 20;
    static constexpr int kRowPaddingX = 10;
    static constexpr int kRowPaddingY = 7;
    static constexpr int kAvatarSize = 28;
    static constexpr int kSpacing = 10;

    explicit PersonRowDelegate(QObject* parent = nullptr);

    // The row under the pointer (-1: none); its fill shows.
    void setHoveredRow(int row) { hoveredRow_ = row; }
    int hoveredRow() const { return hoveredRow_; }
    // Where rows' photos come from; none: initials only.
    void setPhotoLoader(PhotoLoader* loader) { photos_ = loader; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The content column inside a row rectangle.
    static QRect column(const QRect& rowRect);

private:
    int hoveredRow_ = -1;
    PhotoLoader* photos_ = nullptr;
};

}  // namespace ui::peopleview
