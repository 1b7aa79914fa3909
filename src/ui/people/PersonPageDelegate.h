#pragma once
// Paints one person's page rows in a column at most 600 wide, centred:
// section titles, meetings (title, the waveform where they spoke, the date),
// quotations with their caption, mentions as links, and the sentence for no
// meetings. The header row's height is its widget's.
#include <QPointer>
#include <QStyledItemDelegate>

namespace ui::peopleview {

class PersonPageDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kSpokeIconSize = 10;

    // `view` is the list whose viewport gives the rows their width.
    PersonPageDelegate(QWidget* viewport, QObject* parent = nullptr);

    void setHeaderWidget(QWidget* widget) { header_ = widget; }
    void setHoveredRow(int row) { hoveredRow_ = row; }
    int hoveredRow() const { return hoveredRow_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A meeting row's title as it fits beside its date, and where the
    // waveform goes after it (when they spoke there).
    struct MeetingLayout {
        QString title;
        QRectF spokeIcon;
    };
    static MeetingLayout meetingLayout(const QRect& rowRect, const QString& title, const QString& date, bool spoke);

private:
    int rowWidth() const;

    QPointer<QWidget> viewport_;
    QPointer<QWidget> header_;
    int hoveredRow_ = -1;
};

}  // namespace ui::peopleview
