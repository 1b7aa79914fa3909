#pragma once
// Tells whether a scroll view is scrolled away from its end: after each scroll
// or change of the content's size it measures once on the next turn of the
// event loop, and once more 0.2 s after the last change, and reports only a
// change of the answer. A value the owner sets itself is taken as known and
// not reported back.
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QScrollBar;
class QTimer;

namespace ui::common {

class ScrollTailProbe final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 200;

    // `threshold` in pixels: further than that from the end counts as away.
    ScrollTailProbe(QScrollBar* bar, int threshold, std::function<void(bool away)> onChange, QObject* parent = nullptr);

    // The owner's own belief; a measurement queued before it is dropped.
    void adopt(bool away);
    std::optional<bool> held() const { return held_; }
    // Distance from the end, in pixels.
    int distanceToTail() const;

private:
    void measure();
    void schedulePublish();
    void publish();

    QPointer<QScrollBar> bar_;
    int threshold_;
    std::function<void(bool)> onChange_;
    std::optional<bool> held_;
    bool publishQueued_ = false;
    int publishGeneration_ = 0;
    QTimer* settle_;
};

}  // namespace ui::common
