#pragma once
// One rebuild for a burst of requests: every request moves the deadline to its
// own settle time from now unless one already pending is later, and the
// rebuild runs once the deadline has passed. Timers run on core::Clock; the
// coalescer is used on its context's thread only.
#include "core/Clock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace capture {

class RebuildCoalescer {
public:
    static constexpr double kRebuildSettleSeconds = 0.3;  // after a device, stream or server change
    static constexpr double kWakeSettleSeconds = 1.5;     // after the system woke

    // `rebuild` runs on the thread of `context`, and never once `context` is gone.
    RebuildCoalescer(core::Clock& clock, QObject* context, std::function<void()> rebuild);
    ~RebuildCoalescer();
    RebuildCoalescer(const RebuildCoalescer&) = delete;
    RebuildCoalescer& operator=(const RebuildCoalescer&) = delete;

    void request(double settleSeconds);
    // Drops the pending rebuild, if any.
    void cancel();
    bool isPending() const { return deadlineMs_.has_value(); }

private:
    void arm();

    core::Clock& clock_;
    QObject* const context_;
    const std::function<void()> rebuild_;
    std::optional<std::int64_t> deadlineMs_;  // continuous clock
    std::optional<core::Clock::TimerId> timer_;
    std::uint64_t generation_ = 0;  // a timer of an earlier arming does nothing
};

// Causes of a rebuild of one or both tracks.
enum class CaptureDisruption {
    systemWoke,
    defaultOutputChanged,
    inputDeviceChanged,
    engineConfigurationChanged,
    tapWentQuiet,
    tapConversionBroke
};

// Whether a tap rebuild counts against the limit or restores the budget first.
enum class TapRebuildBudget { charge, reset };

}  // namespace capture
