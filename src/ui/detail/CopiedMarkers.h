#pragma once
// The copy ticks of the note page (the transcript's copy icon and the actions
// menu) go out 1.5 s after the latest copy of either kind.
#include "ui/detail/SessionDetailInputs.h"

#include <functional>

class QObject;

namespace core {
class Clock;
}

namespace ui::detail {

inline constexpr std::int64_t kCopiedTickMs = 1500;

// Starts the delayed reset of both ticks; a later copy restarts it. `cleared`
// runs when the ticks go out, on `context`'s thread while it lives.
void clearCopiedMarkers(SessionDetailState& state, core::Clock& clock, QObject* context, std::function<void()> cleared);

}  // namespace ui::detail
