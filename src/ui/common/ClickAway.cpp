/*
 * Watches the mouse presses of the whole application through an event filter that is installed
 * only while active. A left press goes through a check for repeats, then a test of its place, and
 * then ends editing and runs the action.
 */
#include "ui/common/ClickAway.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace ui::common {

ClickAway::ClickAway(QWidget* watched, std::function<void()> action, bool otherWindowsCount)
    : QObject(watched),
      watched_(watched),
      action_(std::move(action)),
      otherWindowsCount_(otherWindowsCount) {}

ClickAway::~ClickAway() { setActive(false); }

void ClickAway::setActive(bool active) {
    // Keeps the filter and the flag in step, and makes a repeated call do nothing.
    if (active == active_) return;
    active_ = active;
    if (active)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ClickAway::eventFilter(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !watched_) return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton) return false;
    // The address alone does not identify a press, since a later event may reuse it, so the time
    // is compared too. The pointer is never followed.
    if (event == lastPress_ && press->timestamp() == lastPressTime_) return false;
    lastPress_ = event;
    lastPressTime_ = press->timestamp();
    if (!isAway(receiver, press->globalPosition())) return false;
    endEditingInside();
    if (action_) action_();
    return false;
}

bool ClickAway::isAway(QObject* receiver, const QPointF& globalPosition) const {
    if (!watched_->window() || QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    QWindow* clickWindow = nullptr;
    if (auto* w = qobject_cast<QWidget*>(receiver))
        clickWindow = w->window()->windowHandle();
    else
        clickWindow = qobject_cast<QWindow*>(receiver);
    // In the same window the position decides. A popup is a window of its own, so a press in it
    // counts by the flag below, even if it was opened from inside the widget.
    if (clickWindow && clickWindow == watched_->window()->windowHandle()) {
        const QPointF local = watched_->mapFromGlobal(globalPosition);
        return !QRectF(watched_->rect()).contains(local);
    }
    return otherWindowsCount_;
}

void ClickAway::endEditingInside() {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != watched_->window()) return;
    // Runs before the action, so a field's focus-out handling is done by the time the action
    // starts.
    if (focused == watched_ || watched_->isAncestorOf(focused)) focused->clearFocus();
}

}  // namespace ui::common

#include "moc_ClickAway.cpp"  // meta-object code, compiled with this file
