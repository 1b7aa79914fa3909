#pragma once
// The transcript's scrolling list (a QListView, so its rows stay visible to
// assistive tools), with the "Scroll to the latest" button over it. At the end
// it stays at the end while rows grow or are measured; scrolled away it keeps
// its top row where it is.
#include <QAbstractButton>
#include <QListView>

#include <functional>
#include <memory>

class QElapsedTimer;
class QMenu;
class QTimer;
class QVariantAnimation;

namespace ui::common {
class ScrollTailProbe;
}

namespace ui::sessiondetail {

class TranscriptDelegate;
class TranscriptLineModel;

// The round "arrow.down" button; see-through to clicks and to assistive tools while hidden.
class JumpToLatestButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 32;
    static constexpr int kFadeMs = 160;
    explicit JumpToLatestButton(QWidget* parent = nullptr);
    void setShown(bool shown);
    bool isShown() const { return shown_; }
    qreal opacity() const { return opacity_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shown_ = false;
    qreal opacity_ = 0;
    QVariantAnimation* fade_;
};

class TranscriptListView final : public QListView {
    Q_OBJECT
public:
    static constexpr int kTailThreshold = 24;
    static constexpr int kMeasureBudgetMs = 4;
    static constexpr int kMeasureReach = 30;  // rows above and below the viewport measured exactly

    TranscriptListView(TranscriptLineModel& model, TranscriptDelegate& delegate, QWidget* parent = nullptr);

    // To the end at once; the button hides.
    void scrollToLatest();
    // The line's row measured exactly, then centred.
    void centreRow(int row);
    bool isAtEnd() const;
    JumpToLatestButton* jumpButton() const { return jump_; }
    ui::common::ScrollTailProbe* tailProbe() const { return probe_; }
    // Rows near the viewport still carrying an estimate.
    bool hasPendingMeasurements() const;
    // The row's menu: "Copy", and "Rename speaker…" for a row with a badge; none for other rows.
    std::unique_ptr<QMenu> menuForRow(int row);

    std::function<void(bool away)> onScrolledAway;
    std::function<void(int row)> onBadgeClicked;
    std::function<void(int row)> onRenameRequested;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void measureSome();
    void scheduleMeasure();
    void relayoutKeepingPlace();
    // Whether every row from `first` to the end is as tall as it was laid out.
    bool keepsHeightsFrom(int first) const;
    void placeJump();
    int badgeRowAt(const QPoint& viewportPos) const;

    TranscriptLineModel& model_;
    TranscriptDelegate& delegate_;
    JumpToLatestButton* jump_;
    ui::common::ScrollTailProbe* probe_;
    QTimer* measureTimer_;
    bool relayingOut_ = false;
};

}  // namespace ui::sessiondetail
