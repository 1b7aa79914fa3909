/*
 * Waits for a widget to be shown, then looks outwards from it for a line field to focus. The event
 * filter starts the search, and focus() repeats it by timer until a field turns up or the tries
 * run out. Each show raises generation_, and a timer carrying an older number does nothing, so one
 * search runs at a time.
 */
#include "ui/common/FocusTextFieldInWindow.h"

#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

namespace ui::common {

namespace {

// Depth first, with the root tested before its children; child windows are left out, as focus must
// stay in this window.
QLineEdit* firstEditableField(QWidget* root) {
    if (auto* field = qobject_cast<QLineEdit*>(root); field && !field->isReadOnly() && field->isEnabled()) return field;
    for (QObject* child : root->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            if (QLineEdit* found = firstEditableField(w)) return found;
    return nullptr;
}

}  // namespace

FocusTextFieldInWindow::FocusTextFieldInWindow(QWidget* probe) : QObject(probe), probe_(probe) {
    probe->installEventFilter(this);
}

bool FocusTextFieldInWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == probe_ && event->type() == QEvent::Show) {
        const int generation = ++generation_;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_) focus(0);
        });
    }
    return false;
}

QLineEdit* FocusTextFieldInWindow::nearestField(QWidget* probe) {
    for (QWidget* ancestor = probe ? probe->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (QLineEdit* field = firstEditableField(ancestor)) return field;
        // The window itself is searched before the climb stops.
        if (ancestor->isWindow()) break;
    }
    return nullptr;
}

void FocusTextFieldInWindow::focus(int attempt) {
    if (!probe_ || !probe_->window() || !probe_->isVisible()) return;
    if (QLineEdit* field = nearestField(probe_)) {
        field->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Attempts run from 0 to 5, so the last look comes about 250 ms after the first.
    if (attempt + 1 >= kTries) return;
    const int generation = generation_;
    QTimer::singleShot(kRetryMs, this, [this, attempt, generation] {
        if (generation == generation_) focus(attempt + 1);
    });
}

}  // namespace ui::common

#include "moc_FocusTextFieldInWindow.cpp"  // meta-object code, compiled with this file
