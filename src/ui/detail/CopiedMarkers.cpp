/*
 * Gives each copy a new generation number and schedules its own reset, so that only the latest
 * copy's reset clears the flags.
 */
#include "ui/detail/CopiedMarkers.h"

#include "core/Clock.h"

namespace ui::detail {

void clearCopiedMarkers(SessionDetailState& state, core::Clock& clock, QObject* context,
                        std::function<void()> cleared) {
    const int generation = ++state.copyGeneration;
    // The state is captured by reference and must outlive the context.
    clock.schedule(kCopiedTickMs, context, [&state, generation, cleared = std::move(cleared)] {
        if (generation != state.copyGeneration) return;
        state.didCopyTranscript = false;
        state.didCopyFromMenu = false;
        if (cleared) cleared();
    });
}

}  // namespace ui::detail
