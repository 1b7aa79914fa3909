#pragma once
// Health statistics that every transcription engine keeps per track. They are
// plain values: an engine updates its own copy under its lock and hands out
// copies, and the views turn the latest copy into short warnings.
#include "core/Date.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace transcription {

enum class SttStreamState { idle, opening, live, restarting, failed, ended };

QString rawValue(SttStreamState state);
// Exact raw values only ("Live" gives nothing).
std::optional<SttStreamState> sttStreamStateFromRaw(const QString& raw);

struct SttTrackStats {
    std::int64_t chunksReceived = 0;
    double audioSeconds = 0;
    std::optional<core::Date> lastChunkAt;
    float level = 0;  // smoothed normalized RMS
    std::int64_t resultsReceived = 0;
    std::int64_t segmentsConfirmed = 0;
    std::int64_t hypothesisChars = 0;
    std::optional<core::Date> lastResultAt;
    std::optional<double> lastResultGapSeconds;
    SttStreamState streamState = SttStreamState::idle;
    std::int64_t restarts = 0;
    double audibleSecondsSinceLastResult = 0;

    // The track's health text, if anything is wrong.
    std::optional<QString> warning(core::Date now) const;

    friend bool operator==(const SttTrackStats&, const SttTrackStats&) = default;
};

struct SttStats {
    SttTrackStats you;   // microphone
    SttTrackStats them;  // system audio
    friend bool operator==(const SttStats&, const SttStats&) = default;
};

struct SttHealth {
    // Both tracks' warnings, microphone first, each prefixed with its track.
    static QStringList warnings(const SttStats& stats, core::Date now);
};

}  // namespace transcription
