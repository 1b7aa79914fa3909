#pragma once
// Connects voices with people: proposes invitees for a finished meeting's
// far-end speakers from the voice memory, chooses the person a confirmed
// speaker's voice is learned under, and reconciles voice namings with those
// of the transcript. Pure and deterministic; the memory is read through a
// copy taken under its lock.
#include "sessions/Participant.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttribution.h"
#include "speakers/VoiceMemoryStore.h"
#include "speakers/VoiceVector.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace speakers {

struct VoiceMatcher {
    VoiceMatcher() = delete;

    using Attribution = sessions::SpeakerAttribution;
    using Attributions = std::vector<sessions::SpeakerAttribution>;
    using People = VoiceMemoryStore::People;
    using Voices = std::map<std::int64_t, VoiceVector>;

    static constexpr double kMatchFloor = 0.6;
    static constexpr double kAutomaticScore = 0.75;
    static constexpr double kAutomaticMargin = 0.1;
    static constexpr double kLearningFloor = 0.6;

    // Voice namings (source voice) for the session's unconfirmed far-end
    // speakers, by speaker number.
    static Attributions proposals(const sessions::Session& session, const Voices& embeddings,
                                  const VoiceMemoryStore& store);
    static Attributions proposals(const sessions::Session& session, const Voices& embeddings, const People& people);

    // The invitees who may have spoken: not the user, not declined; or the
    // attendee names when there are no participants.
    static std::vector<sessions::Participant> candidatePeople(const sessions::Session& session);
    // The remembered person of a participant.
    static std::optional<VoiceMemoryStore::Person> print(const sessions::Participant& participant,
                                                         const People& people);
    // The best of the cosines against the person's centroid and exemplars.
    static double score(std::span<const float> voice, const VoiceMemoryStore::Person& person);

    struct LearningKey {
        QString key;
        std::optional<QString> adopt;  // a key whose person moves to `key` first
        friend bool operator==(const LearningKey&, const LearningKey&) = default;
    };
    static LearningKey learningKey(const Attribution& confirmed, const std::optional<VoiceVector>& voice,
                                   const People& people);

    struct Arbitration {
        Attributions demotions;
        Attributions proposals;
    };
    static Arbitration arbitrate(const Attributions& transcript, const Attributions& current);
    // Automatic voice namings the transcript contradicts, as suggestions.
    static Attributions demotions(const Attributions& current, const Attributions& transcript);
    // The transcript namings that say more than the voice namings already there.
    static Attributions withoutAgreeing(const Attributions& transcript, const Attributions& current);

    // Folds non-empty proposals into the session (then the calendar's guess)
    // and notes "[end] Voices: <a> named, <b> suggested from voice memory".
    // Returns whether the session changed.
    static bool apply(const Attributions& proposals, sessions::Session& session);
    static QString diagnosticLine(const Attributions& proposals);
};

}  // namespace speakers
