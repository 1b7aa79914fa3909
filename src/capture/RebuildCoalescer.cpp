/*
 * Holds one deadline and one timer; a request can only push the deadline later, and each push
 * replaces the timer under a new generation.
 */
#include "capture/RebuildCoalescer.h"

#include <algorithm>
#include <cmath>

namespace capture {

RebuildCoalescer::RebuildCoalescer(core::Clock& clock, QObject* context, std::function<void()> rebuild)
    : clock_(clock),
      context_(context),
      rebuild_(std::move(rebuild)) {}

RebuildCoalescer::~RebuildCoalescer() { cancel(); }

void RebuildCoalescer::request(double settleSeconds) {
    const std::int64_t deadline = clock_.monotonicMs() + std::llround(std::max(settleSeconds, 0.0) * 1000.0);
    // With 1.5 s just requested, a 0.3 s request changes nothing.
    if (deadlineMs_ && *deadlineMs_ >= deadline) return;
    deadlineMs_ = deadline;
    arm();
}

void RebuildCoalescer::cancel() {
    deadlineMs_.reset();
    ++generation_;
    if (timer_) clock_.cancel(*timer_);
    timer_.reset();
}

void RebuildCoalescer::arm() {
    if (timer_) clock_.cancel(*timer_);
    const std::uint64_t generation = ++generation_;
    timer_ = clock_.schedule(*deadlineMs_ - clock_.monotonicMs(), context_, [this, generation] {
        if (generation != generation_) return;
        // Cleared before the callback, so that rebuild_ can request another rebuild.
        timer_.reset();
        deadlineMs_.reset();
        rebuild_();
    });
}

}  // namespace capture
