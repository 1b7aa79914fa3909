// The calendar's guesses and the user's own names for a note's far-end
// speakers. Each lands by the session update rule: the live note is journalled,
// a listed one saved.
#include "app/SpeakerNames.h"

#include "app/NoteUpdates.h"
#include "app/Voices.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttributionRules.h"
#include "sessions/SpeakerLabels.h"

#include <algorithm>

namespace app {

using SpeakerRules = sessions::SpeakerAttributionRules;
using NamingState = sessions::SpeakerAttribution::State;

SpeakerNames::SpeakerNames(Services services) : services_(std::move(services)) {}

SessionSnapshot SpeakerNames::wholeSession(const QString& id) const { return services_.notes.wholeSession(id); }

void SpeakerNames::attributeSpeakers(const QString& sessionID) {
    services_.notes.updateStoredSessionIfChanged(sessionID, [](sessions::Session& s) {
        return SpeakerRules::merge(SpeakerRules::structural(s), s.speakerAttributions, s.dismissedAttributions,
                                   s.segments);
    });
}

std::optional<QString> SpeakerNames::renameSpeaker(const QString& sessionID, std::int64_t speakerId,
                                                   const QString& name) {
    if (std::optional<QString> reason = sessions::SpeakerLabels::rejection(name)) return reason;
    services_.notes.updateStoredSessionIfChanged(sessionID, [&](sessions::Session& s) {
        const SpeakerRules::Attributions attributionsBefore = s.speakerAttributions;
        const SpeakerRules::Attributions dismissedBefore = s.dismissedAttributions;
        const bool relabelled = sessions::SpeakerLabels::rename(speakerId, name, s.segments);
        SpeakerRules::recordUserRename(speakerId, name, s.participants, s.speakerAttributions, s.dismissedAttributions,
                                       s.segments);
        // The calendar's guesses for the other speakers follow the user's choice.
        const bool merged = SpeakerRules::merge(SpeakerRules::structural(s), s.speakerAttributions,
                                                s.dismissedAttributions, s.segments);
        return relabelled || merged || s.speakerAttributions != attributionsBefore ||
               s.dismissedAttributions != dismissedBefore;
    });
    // Also unchanged, and also for a note that is gone: the memory follows the user's word.
    services_.voices.learnVoice(sessionID, speakerId);
    return std::nullopt;
}

void SpeakerNames::acceptSpeakerSuggestion(const QString& sessionID, std::int64_t speakerId) {
    std::optional<QString> proposed;
    if (const SessionSnapshot note = services_.notes.findSession(sessionID)) {
        const auto proposal = std::find_if(note->speakerAttributions.cbegin(), note->speakerAttributions.cend(),
                                           [&](const sessions::SpeakerAttribution& a) {
                                               return a.speakerId == speakerId && a.state != NamingState::confirmed;
                                           });
        if (proposal != note->speakerAttributions.cend()) proposed = proposal->name;
    }
    // Let go of the snapshot first, so the rename changes the note in place.
    if (proposed) renameSpeaker(sessionID, speakerId, *proposed);
}

void SpeakerNames::dismissSpeakerSuggestion(const QString& sessionID, std::int64_t speakerId) {
    services_.notes.updateStoredSession(sessionID, [&](sessions::Session& s) {
        SpeakerRules::dismissSuggestion(speakerId, s.speakerAttributions, s.dismissedAttributions);
    });
}

}  // namespace app

#include "moc_SpeakerNames.cpp"  // meta-object code, compiled with this file
