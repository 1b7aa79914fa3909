#pragma once
// Shows a window and runs the event loop until its list has painted once.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace benchsupport {

inline void showAndPaint(QWidget& window, QAbstractScrollArea& list) {
    bool painted = false;
    struct PaintSpy final : QObject {
        bool* painted;
        explicit PaintSpy(bool* p) : painted(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) *painted = true;
            return false;
        }
    } spy(&painted);
    list.viewport()->installEventFilter(&spy);
    window.show();
    while (!painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    list.viewport()->removeEventFilter(&spy);
}

}  // namespace benchsupport
