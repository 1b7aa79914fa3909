/*
 * Turns the microphone and system-audio states into fixed strings that match the enumerator names,
 * one overload per enum.
 */
#include "capture/CaptureStatus.h"

namespace capture {

QString rawValue(CaptureStatus status) {
    switch (status) {
    case CaptureStatus::starting: return QStringLiteral("starting");
    case CaptureStatus::capturing: return QStringLiteral("capturing");
    case CaptureStatus::micDenied: return QStringLiteral("micDenied");
    case CaptureStatus::micUnavailable: return QStringLiteral("micUnavailable");
    case CaptureStatus::quiet: return QStringLiteral("quiet");
    }
    // Reached only by a value outside the enumerators; with no default case above, a compiler can
    // warn when a new state is left unhandled.
    return {};
}

QString rawValue(SystemAudioStatus status) {
    switch (status) {
    case SystemAudioStatus::capturing: return QStringLiteral("capturing");
    case SystemAudioStatus::unavailable: return QStringLiteral("unavailable");
    case SystemAudioStatus::silent: return QStringLiteral("silent");
    case SystemAudioStatus::wentQuiet: return QStringLiteral("wentQuiet");
    }
    return {};
}

}  // namespace capture
