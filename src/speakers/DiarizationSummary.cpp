/*
 * Turns a diarization status and a voice count into a short label, where the count matters only
 * for the idle and ready kinds.
 */
#include "speakers/DiarizationSummary.h"

namespace speakers {

std::optional<QString> DiarizationSummary::label(const transcription::DiarizationStatus& status, int speakerCount) {
    using Kind = transcription::DiarizationStatus::Kind;
    // Called only with a positive count, since both callers handle zero and below first.
    const auto voices = [&]() -> std::optional<QString> {
        if (speakerCount == 1) return QStringLiteral("1 voice");
        return QString::number(speakerCount) + QStringLiteral(" voices");
    };
    switch (status.kind) {
    case Kind::idle: return speakerCount <= 0 ? std::nullopt : voices();
    case Kind::ready: return speakerCount <= 0 ? std::optional<QString>(QStringLiteral("On")) : voices();
    case Kind::loading: return QStringLiteral("Preparing…");
    case Kind::afterMeeting: return QStringLiteral("When this meeting ends");
    case Kind::readyNextSession: return QStringLiteral("On from your next meeting");
    case Kind::unsupported: return QStringLiteral("Not supported on this computer");
    case Kind::failed: return QStringLiteral("Failed");
    }
    // Reached only by a value that has no case above.
    return std::nullopt;
}

}  // namespace speakers
