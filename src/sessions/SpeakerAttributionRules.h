#pragma once
// The rules over one session's speaker namings: which far-end speakers there
// are, the guess from the invitation, folding proposals from several sources
// into the session and writing the result onto the transcript, and carrying
// namings across a re-diarization and the user's own edits. All pure.
#include "sessions/Participant.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttribution.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace sessions {

struct SpeakerAttributionRules {
    SpeakerAttributionRules() = delete;

    using Attributions = std::vector<SpeakerAttribution>;
    using Segments = std::vector<Session::Segment>;
    // Attributions by speaker number.
    using BySpeaker = std::map<std::int64_t, SpeakerAttribution>;
    // Old speaker number to new speaker number.
    using ClusterMapping = std::map<std::int64_t, std::int64_t>;

    // ---- terms ----
    // Written onto the transcript: not a suggestion, and with a name.
    static bool isApplied(const SpeakerAttribution& attribution);
    // Weight of the state (confirmed 30, auto 20, suggested 10) plus the
    // confidence, 1 when absent.
    static double strength(const SpeakerAttribution& attribution);
    // Whether two namings name the same person.
    static QString identityKey(const SpeakerAttribution& attribution);
    static QString identityKey(const QString& name, const std::optional<QString>& email);
    // The key written into a far-end line's `personId`.
    static QString personKey(const SpeakerAttribution& attribution);
    // The first attribution per speaker number.
    static BySpeaker bySpeaker(const Attributions& attributions);

    // ---- naming ----
    // The speaker numbers of the far-end lines, earliest heard first.
    static std::vector<std::int64_t> remoteClusters(const Segments& segments);
    // The guess from the invitation: zero or one attribution.
    static Attributions structural(const Session& session);
    // Folds incoming namings into `current`, strongest first, respecting
    // confirmed namings and the dismissed list, and writes the result onto the
    // segments. Returns whether anything changed.
    static bool merge(const Attributions& incoming, Attributions& current, const Attributions& dismissed,
                      Segments& segments);
    // The same on a note's shared lines (left shared when no line changes).
    static bool merge(const Attributions& incoming, Attributions& current, const Attributions& dismissed,
                      Session::Transcript& segments);
    // Writes labels and person keys of the applied namings.
    static bool apply(const Attributions& attributions, Segments& segments);
    static bool apply(const Attributions& attributions, Session::Transcript& segments);
    // Puts back the placeholder and clears the person link of speakers that
    // lost their applied naming.
    static bool unapplyLost(const BySpeaker& before, const BySpeaker& after, Segments& segments);

    // ---- carry-over and user edits ----
    // Old to new speaker number by majority over far-end lines paired by id;
    // ties go to the smaller new number.
    static ClusterMapping clusterMapping(const Segments& from, const Segments& to);
    static Attributions remap(const Attributions& attributions, const ClusterMapping& mapping);
    // The applied namings that the relabelled transcript confirms, on their
    // new speaker numbers.
    static Attributions reconcile(const Attributions& attributions, const Segments& from, const Segments& to);
    // Moves the speaker's suggestion to the dismissed list.
    static void dismissSuggestion(std::int64_t speakerId, Attributions& attributions, Attributions& dismissed);
    // Records a name the user typed (or cleared) for a speaker. The caller has
    // relabelled the speaker's lines; the merge it runs next links them.
    static void recordUserRename(std::int64_t speakerId, const QString& name,
                                 const std::vector<Participant>& candidates, Attributions& attributions,
                                 Attributions& dismissed, Segments& segments);
    static void recordUserRename(std::int64_t speakerId, const QString& name,
                                 const std::vector<Participant>& candidates, Attributions& attributions,
                                 Attributions& dismissed, Session::Transcript& segments);
};

// The name the rest of the system knows these rules by.
using SpeakerAttributions = SpeakerAttributionRules;

}  // namespace sessions
