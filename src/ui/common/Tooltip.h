#pragma once
// The application's own tooltips: a bubble with a label and, where the control
// has one, its keyboard shortcut, next to the control under the pointer. One
// controller owns the one bubble window: the first bubble comes 0.1 s after
// the pointer settles on a control, the next ones at once while the pointer
// moves on within 0.4 s of the last one going away; a click, a key, the wheel
// or the application going inactive hides it, and it stays away from that
// control until the pointer leaves it and comes back; a control that the
// change slid under the still pointer gets none until the pointer moves.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace core {
class Clock;
}

namespace ui::common {

enum class TooltipEdge { bottom, top };  // the side of the control the bubble prefers

struct TooltipContent {
    std::optional<QString> label;
    std::optional<QString> shortcut;  // native text, e.g. "Ctrl+F"
    // Label and shortcut, those present, joined with one space.
    QString accessibilityHint() const;
    friend bool operator==(const TooltipContent&, const TooltipContent&) = default;
};

// Gives `widget` a tooltip (and the hint as its accessible description);
// called again, it changes the content, at once when the bubble shows it.
void setTooltip(QWidget* widget, std::optional<QString> label, std::optional<QString> shortcut = std::nullopt,
                TooltipEdge edge = TooltipEdge::bottom);

class TooltipBubble;

class TooltipController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kShowDelayMs = 100;
    static constexpr int kQuickFollowMs = 400;
    static constexpr int kScreenMargin = 4;
    static constexpr int kGap = 4;

    static TooltipController& shared();
    // Tests drive the timing with a virtual clock.
    void setClock(core::Clock& clock);

    void attach(QWidget* widget, const TooltipContent& content, TooltipEdge edge);

    // What is on screen, for tests and the screenshots.
    bool isShowing() const { return showing_; }
    QWidget* shownFor() const { return shownFor_.data(); }
    QWidget* bubbleWindow() const;
    TooltipContent hoveredContent() const { return hoveredContent_; }

    // Where a bubble of `size` goes for a control at `anchor` (global
    // coordinates) on a screen whose free area is `screen`.
    static QRect placement(const QRect& anchor, const QSize& size, const QRect& screen, TooltipEdge edge);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TooltipController();
    void prepareIfNeeded();
    void hoverBegan(QWidget* widget);
    void hoverEnded(QWidget* widget);
    void contentChanged(QWidget* widget);
    void schedule();
    void present();
    void hide();
    // A click, a key, the wheel: the bubble goes, and none comes back until
    // the pointer moves from `pointer` (what slides under a still pointer as
    // the window changes is not being pointed at).
    void interrupted(const QPoint& pointer);
    void pointerAt(const QPoint& pointer);
    void cancelPending();

    core::Clock* clock_;
    bool prepared_ = false;
    bool showing_ = false;
    std::optional<std::int64_t> lastHiddenAtMs_;
    std::optional<std::uint64_t> pending_;
    QPointer<QWidget> hovered_;
    QPointer<QWidget> shownFor_;
    QPointer<QWidget> suppressed_;
    std::optional<QPoint> heldAt_;  // where the pointer was at the last interruption, until it moves
    TooltipContent hoveredContent_;
    TooltipEdge hoveredEdge_ = TooltipEdge::bottom;
    TooltipBubble* bubble_ = nullptr;
};

}  // namespace ui::common
