#pragma once
// Calls an action for each left click outside a widget, while active and
// while the application is the active one: in the widget's own window outside
// its bounds, or in another window of the application when those count. A
// field being edited inside the widget loses the focus first. The click still
// reaches its target.
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace ui::common {

class ClickAway final : public QObject {
    Q_OBJECT
public:
    ClickAway(QWidget* watched, std::function<void()> action, bool otherWindowsCount = true);
    ~ClickAway() override;

    bool isActive() const { return active_; }
    void setActive(bool active);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isAway(QObject* receiver, const QPointF& globalPosition) const;
    void endEditingInside();

    QPointer<QWidget> watched_;
    std::function<void()> action_;
    bool otherWindowsCount_;
    bool active_ = false;
    // One press is offered to the filter once for each widget it travels to.
    const QEvent* lastPress_ = nullptr;
    ulong lastPressTime_ = 0;
};

}  // namespace ui::common
