/*
 * Names the stream states and turns a track's figures into at most one warning. One table serves
 * both directions of the naming, and SttHealth::warnings asks each track in turn. The caller
 * passes in the time, so nothing here reads a clock.
 */
#include "transcription/SttStats.h"

#include <array>
#include <cmath>

namespace transcription {
namespace {
// A new state needs a row here and a larger count; without its row, rawValue gives an empty string
// and the reverse lookup cannot find it.
constexpr std::array<std::pair<SttStreamState, const char*>, 6> kStates{{
    {SttStreamState::idle, "idle"},
    {SttStreamState::opening, "opening"},
    {SttStreamState::live, "live"},
    {SttStreamState::restarting, "restarting"},
    {SttStreamState::failed, "failed"},
    {SttStreamState::ended, "ended"},
}};

constexpr double kStalledAudioSeconds = 15;
constexpr double kUntranscribedSeconds = 30;

// Cuts the fraction off instead of rounding: 30.9 reads as 30.
QString wholeSeconds(double seconds) { return QString::number(static_cast<std::int64_t>(std::trunc(seconds))); }
}  // namespace

QString rawValue(SttStreamState state) {
    for (const auto& [s, raw] : kStates)
        if (s == state) return QString::fromLatin1(raw);
    return {};
}

std::optional<SttStreamState> sttStreamStateFromRaw(const QString& raw) {
    for (const auto& [s, name] : kStates)
        if (raw == QLatin1String(name)) return s;
    return std::nullopt;
}

// The first match wins, so a failed stream hides stalled audio, and stalled audio hides missing
// results.
std::optional<QString> SttTrackStats::warning(core::Date now) const {
    if (streamState == SttStreamState::failed) return QStringLiteral("transcription stopped");
    // A track that has received no chunk yet has nothing to measure from and gets no stall
    // warning.
    if (lastChunkAt) {
        const double since = now.secondsSince(*lastChunkAt);
        if (since > kStalledAudioSeconds)
            return QStringLiteral("audio stopped flowing %1 s ago").arg(wholeSeconds(since));
    }
    // This limit is inclusive, unlike the one above: exactly 30 s warns here, while exactly 15 s
    // does not there.
    if (audibleSecondsSinceLastResult >= kUntranscribedSeconds)
        return QStringLiteral("hearing audio but nothing transcribed for %1 s")
            .arg(wholeSeconds(audibleSecondsSinceLastResult));
    return std::nullopt;
}

QStringList SttHealth::warnings(const SttStats& stats, core::Date now) {
    QStringList out;
    if (auto w = stats.you.warning(now)) out << QStringLiteral("You: ") + *w;
    if (auto w = stats.them.warning(now)) out << QStringLiteral("Them: ") + *w;
    return out;
}

}  // namespace transcription
