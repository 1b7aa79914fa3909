#pragma once
// Naming far-end speakers from what was said: builds the question for a
// language model (which invitee is each unnamed "Speaker N"?) and reads its
// JSON answer back, keeping only answers whose quoted evidence is really in
// the transcript. Pure; nothing here talks to the network.
#include "sessions/Participant.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttribution.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace speakers {

struct TranscriptAttribution {
    TranscriptAttribution() = delete;

    struct Candidate {
        QString key;  // "C1", "C2", ... in prompt order
        sessions::Participant participant;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    struct Request {
        QString system;
        QString user;
        std::vector<Candidate> candidates;
        std::map<QString, std::int64_t> labels;  // "Speaker N" -> N - 1, for the speakers asked about
        friend bool operator==(const Request&, const Request&) = default;
    };

    // A quote found in the transcript and the start of the line that holds it.
    struct Evidence {
        QString quote;
        std::int64_t startMs = 0;
        friend bool operator==(const Evidence&, const Evidence&) = default;
    };

    static constexpr int kMaxCandidates = 20;
    static constexpr int kLinesPerSpeaker = 4;
    static constexpr int kExcerptBudget = 14000;
    static constexpr int kLineOverhead = 24;
    static constexpr double kMinConfidence = 0.5;
    static constexpr double kAutomaticConfidence = 0.85;
    static constexpr double kOffInviteCap = 0.8;
    // Longest name taken from the model when it is not a candidate.
    static constexpr int kMaxOffInviteNameLength = 80;

    // The fixed instructions to the model.
    static const QString& systemPrompt();
    // First names that are also common words, untrusted at a sentence start.
    static const QSet<QString>& ambiguousNames();

    // Nothing when no far-end speaker is left unnamed or no candidate remains.
    // `roles` maps an e-mail address, as stored, to a role line.
    static std::optional<Request> request(const sessions::Session& session,
                                          const std::vector<sessions::Participant>& candidates,
                                          const std::optional<QString>& selfName,
                                          const std::map<QString, QString>& roles, bool fromInvite);

    // The checked answers of a reply, in the reply's order; empty when the reply
    // holds no readable answer.
    static std::vector<sessions::SpeakerAttribution> attributions(const QString& reply, const Request& request,
                                                                  const sessions::Session& session);

    // ---- the pieces, each pure ----
    // Indices (ascending) of the time-sorted segments to show the model.
    static std::vector<std::size_t> sample(const std::vector<sessions::Session::Segment>& segments,
                                           const std::vector<std::int64_t>& openClusters,
                                           const std::vector<Candidate>& candidates);
    static bool mentionsCandidate(const QString& text, const std::vector<Candidate>& candidates);
    // Every quote must be found; the result holds the first.
    static std::optional<Evidence> locate(const QStringList& quotes,
                                          const std::vector<sessions::Session::Segment>& segments);
    static bool containsWords(const QString& haystack, const QString& needle);
    static QString normalise(const QString& text);
    static std::optional<QString> extractJSONObject(const QString& text);
};

}  // namespace speakers
