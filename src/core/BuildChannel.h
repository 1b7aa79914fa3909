#pragma once
// The build channel, fixed at build time (CMake option QUILLMERE_DISTRIBUTION).
#include <QString>

namespace core {

enum class BuildChannel { local, distribution };

constexpr BuildChannel currentBuildChannel() {
#if QUILLMERE_DISTRIBUTION
    return BuildChannel::distribution;
#else
    return BuildChannel::local;
#endif
}

inline QString buildChannelName(BuildChannel c) {
    return c == BuildChannel::distribution ? QStringLiteral("distribution") : QStringLiteral("local");
}

}  // namespace core
