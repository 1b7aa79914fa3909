/*
 * Funnels the bar's signals, and a first call from the constructor, through measure(), which
 * restarts the settle timer and queues a zero-delay publish() that compares the distance with the
 * threshold.
 */
#include "ui/common/ScrollTailProbe.h"

#include <QScrollBar>
#include <QTimer>

namespace ui::common {

ScrollTailProbe::ScrollTailProbe(QScrollBar* bar, int threshold, std::function<void(bool)> onChange, QObject* parent)
    : QObject(parent),
      bar_(bar),
      threshold_(threshold),
      onChange_(std::move(onChange)),
      settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &ScrollTailProbe::schedulePublish);
    connect(bar, &QScrollBar::valueChanged, this, &ScrollTailProbe::measure);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollTailProbe::measure);
    measure();
}

int ScrollTailProbe::distanceToTail() const { return bar_ ? bar_->maximum() - bar_->value() : 0; }

void ScrollTailProbe::adopt(bool away) {
    if (held_ && *held_ == away) return;
    // The queued lambda carries the older number and returns early, so it cannot override the
    // adopted answer; clearing the flag lets a new one be queued.
    ++publishGeneration_;  // drops a queued measurement
    publishQueued_ = false;
    held_ = away;
}

void ScrollTailProbe::measure() {
    settle_->start();
    schedulePublish();
}

void ScrollTailProbe::schedulePublish() {
    // A burst of signals within one turn shares a single measurement, taken with the final values.
    if (publishQueued_) return;
    publishQueued_ = true;
    const int generation = publishGeneration_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != publishGeneration_) return;
        publishQueued_ = false;
        publish();
    });
}

void ScrollTailProbe::publish() {
    if (!bar_) return;
    const bool away = distanceToTail() > threshold_;
    // held_ starts empty, so the first measurement is reported whatever it is, unless adopt() came
    // earlier.
    if (held_ && *held_ == away) return;
    held_ = away;
    if (onChange_) onChange_(away);
}

}  // namespace ui::common

#include "moc_ScrollTailProbe.cpp"  // meta-object code, compiled with this file
