#pragma once
// Paints the notes list's rows: day headers, note rows (kind square, title,
// preview, the recording dot, the time) and the empty states, all scaled by
// the text zoom, in a column at most 700 wide centred in the view.
#include <QStyledItemDelegate>

#include <memory>

namespace ui::main {

class NotesListDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kColumnMaxWidth = 700;
    static constexpr int kColumnPadding = 20;
    static constexpr int kEmptyTextWidth = 320;

    explicit NotesListDelegate(QObject* parent = nullptr);
    ~NotesListDelegate() override;

    void setZoom(double factor);
    double zoom() const { return zoom_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row's content column inside the view's row rectangle.
    static QRect column(const QRect& rowRect);

private:
    void paintHeader(QPainter& p, const QRect& r, const QString& title) const;
    void paintNote(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintEmpty(QPainter& p, const QRect& r, const QString& symbol, const QString& title,
                    const QString& hint) const;
    int emptyHeight(int width, const QString& hint) const;

    double zoom_ = 1.0;
    struct Metrics;
    std::unique_ptr<Metrics> metrics_;
    void refreshMetrics();
};

}  // namespace ui::main
