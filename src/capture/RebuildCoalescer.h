#pragma once
// The pending deadline of a coalesced rebuild: a burst of requests yields one
// rebuild once the last request's settle time has passed.
#include <optional>

namespace capture {

struct RebuildCoalescer {
    std::optional<double> deadline;  // continuous-clock seconds; absent = nothing pending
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
