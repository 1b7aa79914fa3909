#pragma once
// Switches read from the environment once per process.
#include "app/StateTypes.h"

namespace app {

struct FeatureFlags {
    FeatureFlags() = delete;
    // Chat over meetings is shown: QUILLMERE_CHAT is "1", "true", "yes" or
    // "on" (any letter case, spaces and tabs around it ignored).
    static bool chat();
    // The rule itself, for a value of the variable (none: not set).
    static bool chatFrom(const OptionalText& value);
};

}  // namespace app
