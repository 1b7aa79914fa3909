/*
 * Compares the voices of a session's unconfirmed far-end speakers with remembered people and pairs
 * them greedily, best score first. A pair becomes an automatic or a suggested naming, depending on
 * its score, its lead over rival pairs and what the transcript says. arbitrate() covers the
 * opposite direction, where transcript namings meet voice namings already in place. Two namings
 * mean the same person when their identity keys are equal, so the comparisons of people go through
 * keyOf(). apply() changes the session it is given; the other methods return new values.
 */
#include "speakers/VoiceMatcher.h"

#include "core/Text.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/VoiceMath.h"

#include <algorithm>
#include <set>

namespace speakers {

using sessions::Participant;
using sessions::Session;
using Rules = sessions::SpeakerAttributionRules;
using AttributionState = sessions::SpeakerAttribution::State;
using Source = sessions::SpeakerAttribution::Source;

namespace {

QString keyOf(const VoiceMatcher::Attribution& a) { return Rules::identityKey(a); }

// Ranks the states for withoutAgreeing(), where just the order of the weights counts. A value
// outside the three cases weighs 0.
int stateWeight(AttributionState state) {
    switch (state) {
    case AttributionState::confirmed: return 3;
    case AttributionState::automatic: return 2;
    case AttributionState::suggested: return 1;
    }
    return 0;
}

// Names the speaker as someone else, or names that person as another speaker.
bool contradicts(const VoiceMatcher::Attribution& other, std::int64_t speakerId, const QString& key) {
    const QString otherKey = keyOf(other);
    // With speaker 2 named A, both "speaker 2 is B" and "speaker 3 is A" contradict; "speaker 2 is
    // A" agrees and "speaker 3 is B" is unrelated.
    return (other.speakerId == speakerId && otherKey != key) || (other.speakerId != speakerId && otherKey == key);
}

// The e-mail-keyed people with this name (lower-cased), when there is exactly one.
std::optional<std::pair<QString, VoiceMemoryStore::Person>> onlyEmailPersonNamed(const QString& name,
                                                                                 const VoiceMatcher::People& people) {
    const QString lowered = core::text::lowercased(name);
    std::optional<std::pair<QString, VoiceMemoryStore::Person>> found;
    int count = 0;
    for (const auto& [key, person] : people) {
        if (!key.startsWith(QStringLiteral("email:")) || core::text::lowercased(person.name) != lowered) continue;
        // A second match ends the search with nothing, since a shared name cannot tell two people
        // apart.
        if (++count > 1) return std::nullopt;
        found.emplace(key, person);
    }
    return found;
}

// An invitee with a remembered voice. `key` is the invitee's own identity key and can differ from
// the key `person` is stored under, because print() also falls back to names.
struct Candidate {
    QString key;
    std::u32string orderKey;  // code points of the NFC form
    QString name;
    std::optional<QString> email;
    VoiceMemoryStore::Person person;
};

// QString orders by UTF-16 unit, which puts characters above U+FFFF before those from U+E000 to
// U+FFFF. Code points avoid that, and NFC gives composed and decomposed spellings the same place.
std::u32string codePoints(const QString& text) {
    const QList<uint> ucs4 = core::text::nfc(text).toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

}  // namespace

double VoiceMatcher::score(std::span<const float> voice, const VoiceMemoryStore::Person& person) {
    const std::optional<std::vector<float>> centroid = person.centroid();
    // Without a centroid the search starts at 0. One close meeting is enough for a high score: a
    // centroid at 0.70 with exemplars at 0.65 and 0.80 gives 0.80.
    double best = centroid ? VoiceMath::cosine(voice, *centroid) : 0.0;
    for (const VoiceMemoryStore::Exemplar& e : person.exemplars)
        best = std::max(best, VoiceMath::cosine(voice, e.voice.vector));
    return best;
}

std::vector<Participant> VoiceMatcher::candidatePeople(const Session& session) {
    std::vector<Participant> out;
    // A non-empty participant list decides alone. If it holds just the user and people who
    // declined, the result is empty and the attendee names are not consulted.
    if (!session.participants.empty()) {
        for (const Participant& p : session.participants)
            if (p.role != Participant::Role::self && p.rsvp != Participant::RSVP::declined) out.push_back(p);
        return out;
    }
    for (const QString& attendee : session.attendees) {
        Participant p;
        p.name = attendee;
        p.role = Participant::Role::attendee;
        out.push_back(p);
    }
    return out;
}

std::optional<VoiceMemoryStore::Person> VoiceMatcher::print(const Participant& participant, const People& people) {
    const QString nameKey = QStringLiteral("name:") + core::text::lowercased(participant.name);
    if (participant.email) {
        const QString emailKey =
            QStringLiteral("email:") +
            Participant::normalizedEmail(*participant.email).value_or(core::text::lowercased(*participant.email));
        if (auto it = people.find(emailKey); it != people.end()) return it->second;
        if (auto it = people.find(nameKey); it != people.end()) return it->second;
        // People of the same name stored under another e-mail address are not considered here: a
        // different address counts as a different person.
        return std::nullopt;
    }
    if (auto it = people.find(nameKey); it != people.end()) return it->second;
    if (auto only = onlyEmailPersonNamed(participant.name, people)) return only->second;
    return std::nullopt;
}

VoiceMatcher::Attributions VoiceMatcher::proposals(const Session& session, const Voices& embeddings,
                                                   const VoiceMemoryStore& store) {
    return proposals(session, embeddings, store.people());
}

VoiceMatcher::Attributions VoiceMatcher::proposals(const Session& session, const Voices& embeddings,
                                                   const People& people) {
    // A confirmed naming takes both its speaker and its person out of the matching, so neither is
    // proposed again.
    std::set<std::int64_t> confirmedSpeakers;
    std::set<QString> confirmedKeys;
    for (const Attribution& a : session.speakerAttributions) {
        if (a.state != AttributionState::confirmed) continue;
        confirmedSpeakers.insert(a.speakerId);
        confirmedKeys.insert(keyOf(a));
    }

    const std::vector<std::int64_t> remote = Rules::remoteClusters(session.segments.toVector());
    // Points into `embeddings` instead of copying vectors; the caller's map outlives this call.
    std::map<std::int64_t, const VoiceVector*> clusters;
    for (const auto& [speaker, voice] : embeddings)
        if (std::find(remote.begin(), remote.end(), speaker) != remote.end() && !confirmedSpeakers.contains(speaker))
            clusters.emplace(speaker, &voice);

    std::vector<Candidate> candidates;
    std::set<QString> seen;
    for (const Participant& p : candidatePeople(session)) {
        const QString key = Rules::identityKey(p.name, p.email);
        // An invitee listed twice must count once. Two entries for one person would score alike,
        // each would be the other's runner-up with a lead of 0, and the naming could never be
        // automatic.
        if (confirmedKeys.contains(key) || !seen.insert(key).second) continue;
        std::optional<VoiceMemoryStore::Person> person = print(p, people);
        if (!person) continue;
        candidates.push_back(Candidate{key, codePoints(key), p.name, p.email, std::move(*person)});
    }
    if (clusters.empty() || candidates.empty()) return {};

    struct Triple {
        std::int64_t speaker;
        std::size_t candidate;
        double score;
    };
    std::map<std::int64_t, std::vector<double>> scores;  // speaker → score per candidate
    std::vector<Triple> triples;
    for (const auto& [speaker, voice] : clusters) {
        std::vector<double>& row = scores[speaker];
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            row.push_back(score(voice->vector, candidates[c].person));
            triples.push_back(Triple{speaker, c, row.back()});
        }
    }
    // Ties go to the lower speaker number, then to the larger key, because std::sort promises no
    // order for equal elements. cosine() never returns NaN, which would break the comparison.
    std::sort(triples.begin(), triples.end(), [&](const Triple& a, const Triple& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.speaker != b.speaker) return a.speaker < b.speaker;
        return candidates[a.candidate].orderKey > candidates[b.candidate].orderKey;
    });

    // Transcript namings of every state count as contradictions below, suggestions included.
    Attributions transcript;
    for (const Attribution& a : session.speakerAttributions)
        if (a.source == Source::transcript) transcript.push_back(a);

    Attributions out;
    std::set<std::int64_t> usedSpeakers;
    std::set<std::size_t> usedCandidates;
    for (const Triple& t : triples) {
        // Walking down the sorted list makes the pairing greedy. With 1-A 0.90, 2-A 0.85, 1-B 0.80
        // and 2-B 0.62, speaker 1 gets A, the next two pairs are skipped, and speaker 2 gets B.
        if (t.score < kMatchFloor || usedSpeakers.contains(t.speaker) || usedCandidates.contains(t.candidate)) continue;
        const Candidate& candidate = candidates[t.candidate];
        usedSpeakers.insert(t.speaker);
        usedCandidates.insert(t.candidate);

        // The runner-up is the best rival for either side: this speaker with another person, or
        // this person with another speaker. Pairs already used still count. In the example above
        // 1-A has the runner-up 0.85, a lead of 0.05, and is merely suggested. Without rivals the
        // runner-up is 0.
        double second = 0;
        for (std::size_t c = 0; c < candidates.size(); ++c)
            if (c != t.candidate) second = std::max(second, scores[t.speaker][c]);
        for (const auto& [speaker, row] : scores)
            if (speaker != t.speaker) second = std::max(second, row[t.candidate]);

        const bool contradicted = std::any_of(transcript.begin(), transcript.end(), [&](const Attribution& a) {
            return contradicts(a, t.speaker, candidate.key);
        });
        // A score of 0.82 against 0.70 is automatic; 0.74 is a suggestion whatever its lead, and
        // so is a naming the transcript contradicts.
        const bool automatic = !contradicted && t.score - second >= kAutomaticMargin && t.score >= kAutomaticScore;

        Attribution a;
        a.speakerId = t.speaker;
        a.name = candidate.name;
        a.email = candidate.email ? Participant::normalizedEmail(*candidate.email) : std::nullopt;
        a.source = Source::voice;
        a.state = automatic ? AttributionState::automatic : AttributionState::suggested;
        a.confidence = t.score;
        const int meetings = candidate.person.meetings();
        // Concatenated: a name holding "%1" must not take the placeholders' place.
        a.evidence = QStringLiteral("sounds like ") + candidate.name + QStringLiteral(" (") +
                     QString::number(meetings) + QStringLiteral(" earlier meeting") +
                     (meetings == 1 ? QString() : QStringLiteral("s")) + u')';
        out.push_back(std::move(a));
    }
    // Pairs were taken in score order; callers get them by speaker number, which is unique here.
    std::sort(out.begin(), out.end(),
              [](const Attribution& a, const Attribution& b) { return a.speakerId < b.speakerId; });
    return out;
}

// Decides whether a confirmed voice belongs to a person already remembered under another key. An
// equal name is not enough: the voice must also reach kLearningFloor against that person.
VoiceMatcher::LearningKey VoiceMatcher::learningKey(const Attribution& confirmed,
                                                    const std::optional<VoiceVector>& voice, const People& people) {
    const QString key = keyOf(confirmed);
    // A key already in the memory is used as it is, and without a voice there is nothing to
    // compare.
    if (people.contains(key) || !voice) return {key, std::nullopt};
    const QString nameKey = QStringLiteral("name:") + core::text::lowercased(confirmed.name);
    if (confirmed.email) {
        auto named = people.find(nameKey);
        // The confirmed person has an address but is remembered by name alone. A voice scoring 0.7
        // against "name:anna" returns the address key, with "name:anna" as the key to adopt.
        if (named != people.end() && score(voice->vector, named->second) >= kLearningFloor) return {key, nameKey};
        return {key, std::nullopt};
    }
    // The reverse case: confirmed by name alone while one e-mail-keyed person has that name. The
    // voice is learned under the stored e-mail key, so nothing has to move.
    if (auto only = onlyEmailPersonNamed(confirmed.name, people);
        only && score(voice->vector, only->second) >= kLearningFloor)
        return {only->first, std::nullopt};
    return {key, std::nullopt};
}

VoiceMatcher::Attributions VoiceMatcher::demotions(const Attributions& current, const Attributions& transcript) {
    Attributions out;
    for (const Attribution& v : current) {
        if (v.source != Source::voice || v.state != AttributionState::automatic) continue;
        const QString key = keyOf(v);
        if (std::any_of(transcript.begin(), transcript.end(),
                        [&](const Attribution& t) { return contradicts(t, v.speakerId, key); })) {
            // `current` stays as it is; the caller gets a changed copy to fold in.
            Attribution demoted = v;
            demoted.state = AttributionState::suggested;
            out.push_back(std::move(demoted));
        }
    }
    return out;
}

VoiceMatcher::Attributions VoiceMatcher::withoutAgreeing(const Attributions& transcript, const Attributions& current) {
    Attributions out;
    for (const Attribution& t : transcript) {
        const QString key = keyOf(t);
        // Looks for a voice naming of the same speaker as the same person. A transcript naming
        // without one is kept, even if it contradicts another voice naming.
        const auto voice = std::find_if(current.begin(), current.end(), [&](const Attribution& c) {
            return c.source == Source::voice && c.speakerId == t.speakerId && keyOf(c) == key;
        });
        bool keep = true;
        if (voice != current.end()) {
            // In equal states the transcript needs strictly more confidence, and a missing
            // confidence counts as 0: 0.70 against a voice's 0.65 is kept, 0.65 against 0.65 is
            // dropped.
            if (voice->state == t.state)
                keep = voice->confidence.value_or(0) < t.confidence.value_or(0);
            else
                keep = stateWeight(voice->state) < stateWeight(t.state);
        }
        if (keep) out.push_back(t);
    }
    return out;
}

VoiceMatcher::Arbitration VoiceMatcher::arbitrate(const Attributions& transcript, const Attributions& current) {
    Arbitration result;
    result.demotions = demotions(current, transcript);
    for (const Attribution& kept : withoutAgreeing(transcript, current)) {
        const QString key = keyOf(kept);
        // A mere suggestion can demote an automatic voice naming but does not take its place. If
        // the voice names speaker 1 Anna and the transcript suggests Ben, Anna becomes a
        // suggestion and Ben is dropped; an automatic Ben would be kept.
        const bool dropped = kept.state == AttributionState::suggested &&
                             std::any_of(result.demotions.begin(), result.demotions.end(),
                                         [&](const Attribution& d) { return contradicts(d, kept.speakerId, key); });
        if (!dropped) result.proposals.push_back(kept);
    }
    return result;
}

QString VoiceMatcher::diagnosticLine(const Attributions& proposals) {
    // Whatever is not automatic is reported as suggested, so three proposals with one automatic
    // read "1 named, 2 suggested".
    const auto named = std::count_if(proposals.begin(), proposals.end(),
                                     [](const Attribution& a) { return a.state == AttributionState::automatic; });
    return QStringLiteral("[end] Voices: %1 named, %2 suggested from voice memory")
        .arg(named)
        .arg(static_cast<qsizetype>(proposals.size()) - named);
}

bool VoiceMatcher::apply(const Attributions& proposals, Session& session) {
    if (proposals.empty()) return false;
    Rules::merge(proposals, session.speakerAttributions, session.dismissedAttributions, session.segments);
    // Runs after the voices are merged, because structural() works from the session and should see
    // their namings.
    Rules::merge(Rules::structural(session), session.speakerAttributions, session.dismissedAttributions,
                 session.segments);
    session.diagnostics.append(diagnosticLine(proposals));
    return true;
}

}  // namespace speakers
