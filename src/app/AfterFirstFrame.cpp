#include "app/AfterFirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace app {
namespace {

// A window that is showing and whose first frame the display has not asked for yet.
bool awaitsFirstFrame() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](const QWindow* w) { return w->isVisible() && !w->isExposed(); });
}

// Waits for the first expose of a window (the window draws while it handles
// it), or for the time limit, then queues the work once.
class FirstFrameWait final : public QObject {
public:
    FirstFrameWait(QObject* context, std::function<void()> work) : context_(context), work_(std::move(work)) {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(kLimitMs, this, [this] { finish(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType()) finish();
        return false;
    }

private:
    static constexpr int kLimitMs = 1000;

    void finish() {
        if (done_) return;
        done_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: runs after the expose that is being handled, so after its frame.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [context = context_, work = std::move(work_)] {
                if (context) work();
            },
            Qt::QueuedConnection);
        deleteLater();
    }

    QPointer<QObject> context_;
    std::function<void()> work_;
    bool done_ = false;
};

}  // namespace

void runAfterFirstFrame(QObject* context, std::function<void()> work) {
    QPointer<QObject> guard(context);
    // Asked from the event loop: by then the windows of the launch have been shown.
    QMetaObject::invokeMethod(
        context,
        [guard, work = std::move(work)]() mutable {
            if (!guard) return;
            if (awaitsFirstFrame())
                new FirstFrameWait(guard, std::move(work));
            else
                work();
        },
        Qt::QueuedConnection);
}

}  // namespace app
