#pragma once
// The developer launch route: QUILLMERE_OPEN_NOTE names a page of the main
// window to open at launch ("resume", "last", "settings", "list" or a note's
// identifier).
#include "app/NavigationHistory.h"
#include "app/StateTypes.h"

#include <optional>

namespace app {

struct DevLaunchRoute {
    DevLaunchRoute() = delete;

    // The page for `request` over the stored notes; `lastOpen` is the note a
    // developer launch last opened. None when nothing matches.
    static std::optional<Route> resolve(const OptionalText& request, const SessionList& sessions,
                                        const OptionalText& lastOpen);
};

}  // namespace app
