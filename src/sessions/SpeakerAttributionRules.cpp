/*
 * Decides which person each far-end speaker is and writes that onto the transcript lines.
 * structural proposes at most one naming from the invitation, and merge folds proposals into the
 * current namings, keeping one per speaker. In merge, strength settles conflicts and identityKey
 * tells whether two namings mean the same person; unapplyLost then cleans up speakers that lost
 * their naming, and apply writes labels and person keys. The Session::Transcript overloads run the
 * same rules on a vector copy and assign it back only when a line differs.
 */
#include "sessions/SpeakerAttributionRules.h"

#include "core/Text.h"
#include "sessions/PersonIdentity.h"
#include "sessions/SpeakerLabels.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace sessions {
namespace {

using State = SpeakerAttribution::State;

constexpr double kOneToOneConfidence = 0.99;
constexpr double kOnlyInviteeLeftConfidence = 0.7;

// Steps of 10 let the state outrank any confidence between 0 and 1: a suggestion at 1.0 scores 11,
// still below an automatic naming at 0.0, which scores 20. The confidence is not clamped, so a
// value outside that range could cross a step.
double weight(State state) {
    switch (state) {
    case State::confirmed: return 30;
    case State::automatic: return 20;
    case State::suggested: break;
    }
    return 10;
}

SpeakerAttribution structuralNaming(std::int64_t speakerId, const Participant& invitee, State state, double confidence,
                                    const QString& evidence) {
    SpeakerAttribution a;
    a.speakerId = speakerId;
    a.name = invitee.name;
    if (invitee.email) a.email = Participant::normalizedEmail(*invitee.email);
    a.source = SpeakerAttribution::Source::structural;
    a.state = state;
    a.confidence = confidence;
    a.evidence = evidence;
    return a;
}

}  // namespace

bool SpeakerAttributionRules::isApplied(const SpeakerAttribution& a) {
    return a.state != State::suggested && !a.name.isEmpty();
}

double SpeakerAttributionRules::strength(const SpeakerAttribution& a) {
    return weight(a.state) + a.confidence.value_or(1.0);
}

QString SpeakerAttributionRules::identityKey(const QString& name, const std::optional<QString>& email) {
    // The prefixes keep an email key from ever equalling a name key. As a result, a naming with an
    // email never matches one that has only a name, even when the names are equal. An email that
    // cannot be normalized is compared in lower case.
    if (email)
        return QStringLiteral("email:") + Participant::normalizedEmail(*email).value_or(core::text::lowercased(*email));
    return QStringLiteral("name:") + core::text::lowercased(name);
}

QString SpeakerAttributionRules::identityKey(const SpeakerAttribution& a) { return identityKey(a.name, a.email); }

// This key goes onto the lines; comparisons between namings use identityKey instead.
QString SpeakerAttributionRules::personKey(const SpeakerAttribution& a) {
    return PersonIdentity::identity(a.name, a.email);
}

SpeakerAttributionRules::BySpeaker SpeakerAttributionRules::bySpeaker(const Attributions& attributions) {
    BySpeaker map;
    for (const SpeakerAttribution& a : attributions) map.emplace(a.speakerId, a);  // first one wins
    return map;
}

// Filters before asking for speakers, so lines of other tracks affect neither the set nor its
// order.
std::vector<std::int64_t> SpeakerAttributionRules::remoteClusters(const Segments& segments) {
    Segments them;
    for (const Session::Segment& s : segments)
        if (s.track == Session::Track::them) them.push_back(s);
    std::vector<std::int64_t> out;
    for (const SpeakerLabels::Speaker& sp : SpeakerLabels::speakers(them)) out.push_back(sp.speakerId);
    return out;
}

// Handles two cases: one speaker with one invitee, or exactly one of each left over once the
// applied namings are set aside. Anything more ambiguous gives an empty list.
SpeakerAttributionRules::Attributions SpeakerAttributionRules::structural(const Session& session) {
    const std::vector<std::int64_t> clusters = remoteClusters(session.segments.toVector());
    if (clusters.empty()) return {};
    std::vector<Participant> invitees;
    for (const Participant& p : Participant::byLikelihood(session.participants))
        if (p.role == Participant::Role::attendee && p.rsvp != Participant::RSVP::declined) invitees.push_back(p);
    if (invitees.empty()) return {};

    // Automatic, so merge can write it onto the lines. Existing namings are not consulted here;
    // merge keeps a confirmed one.
    if (invitees.size() == 1 && clusters.size() == 1)
        return {structuralNaming(clusters.front(), invitees.front(), State::automatic, kOneToOneConfidence,
                                 QStringLiteral("1:1 with ") + invitees.front().name)};

    // Only applied namings claim a speaker or a person; a mere suggestion leaves both available.
    QSet<std::int64_t> claimedSpeakers;
    QSet<QString> claimedKeys;
    for (const SpeakerAttribution& a : session.speakerAttributions) {
        if (!isApplied(a)) continue;
        claimedSpeakers.insert(a.speakerId);
        claimedKeys.insert(identityKey(a));
    }
    std::vector<std::int64_t> unclaimedClusters;
    for (std::int64_t c : clusters)
        if (!claimedSpeakers.contains(c)) unclaimedClusters.push_back(c);
    // With three speakers of whom two are named, one is left and the search goes on; with two left
    // there is no telling who is who.
    if (unclaimedClusters.size() != 1) return {};

    // Points into invitees, which must not change while these pointers are in use. This case is
    // stricter than the first: the invitee must have accepted, not just not declined.
    std::vector<const Participant*> unclaimedInvitees;
    for (const Participant& p : invitees)
        if (p.rsvp == Participant::RSVP::accepted && !claimedKeys.contains(identityKey(p.name, p.email)))
            unclaimedInvitees.push_back(&p);
    if (unclaimedInvitees.size() != 1) return {};

    return {structuralNaming(unclaimedClusters.front(), *unclaimedInvitees.front(), State::suggested,
                             kOnlyInviteeLeftConfidence, QStringLiteral("The only accepted invitee not yet matched"))};
}

bool SpeakerAttributionRules::apply(const Attributions& attributions, Session::Transcript& segments) {
    Segments lines = segments.toVector();
    if (!apply(attributions, lines)) return false;
    segments = std::move(lines);
    return true;
}

bool SpeakerAttributionRules::merge(const Attributions& incoming, Attributions& current, const Attributions& dismissed,
                                    Session::Transcript& segments) {
    Segments lines = segments.toVector();
    const bool changed = merge(incoming, current, dismissed, lines);
    // Compares the lines instead of using changed, which is also true when only the list changed,
    // for example when a new suggestion was added.
    if (!(segments == lines)) segments = std::move(lines);
    return changed;
}

void SpeakerAttributionRules::recordUserRename(std::int64_t speakerId, const QString& name,
                                               const std::vector<Participant>& candidates, Attributions& attributions,
                                               Attributions& dismissed, Session::Transcript& segments) {
    Segments lines = segments.toVector();
    recordUserRename(speakerId, name, candidates, attributions, dismissed, lines);
    if (!(segments == lines)) segments = std::move(lines);
}

// Works on a map by speaker number, so duplicates in current collapse to the first and the
// rewritten list comes out in ascending order.
bool SpeakerAttributionRules::merge(const Attributions& incoming, Attributions& current, const Attributions& dismissed,
                                    Segments& segments) {
    BySpeaker map = bySpeaker(current);
    const BySpeaker before = map;

    QSet<std::int64_t> blocked;
    for (const SpeakerAttribution& d : dismissed)
        if (d.name.isEmpty()) blocked.insert(d.speakerId);

    // Strongest first, with equal strengths in incoming order.
    Attributions ordered = incoming;
    std::stable_sort(ordered.begin(), ordered.end(), [](const SpeakerAttribution& a, const SpeakerAttribution& b) {
        return strength(a) > strength(b);
    });

    for (SpeakerAttribution candidate : ordered) {
        // A block does not discard the proposal; it turns into a suggestion, which is never
        // written onto the lines.
        if (candidate.state == State::automatic && blocked.contains(candidate.speakerId))
            candidate.state = State::suggested;
        // Computed after the demotion: an automatic naming at 0.99 on a blocked speaker now counts
        // 10.99, not 20.99, although its place in the order still reflects the higher value.
        const double candidateStrength = strength(candidate);
        const QString key = identityKey(candidate);

        // A dismissal covers this person on this speaker only; the same person may still be
        // proposed for another speaker.
        const bool dismissedBefore = std::any_of(dismissed.begin(), dismissed.end(), [&](const SpeakerAttribution& d) {
            return !d.name.isEmpty() && d.speakerId == candidate.speakerId && identityKey(d) == key;
        });
        if (dismissedBefore) continue;

        if (auto held = map.find(candidate.speakerId); held != map.end()) {
            if (held->second.state == State::confirmed) continue;
            // The same person is refreshed even by a weaker naming. A different person needs at
            // least equal strength: against a held 20.8, another 20.8 replaces it and 20.7 does
            // not.
            if (identityKey(held->second) != key && candidateStrength < strength(held->second)) continue;
        }

        // The same person named on another speaker moves only to a strictly
        // stronger naming, and never away from a confirmed one.
        auto other = std::find_if(map.begin(), map.end(), [&](const auto& entry) {
            return entry.first != candidate.speakerId && identityKey(entry.second) == key;
        });
        if (other != map.end()) {
            if (other->second.state == State::confirmed) continue;
            if (!(candidateStrength > strength(other->second))) continue;
            // The other speaker is now unnamed unless a later candidate names it; unapplyLost
            // clears its lines if its old naming was applied.
            map.erase(other);
        }

        map.insert_or_assign(candidate.speakerId, candidate);
    }

    current.clear();
    for (const auto& [speakerId, a] : map) current.push_back(a);

    bool changed = map != before;
    // The |= operator evaluates both calls whatever changed already holds; a short-circuiting ||
    // would skip the writes to the lines.
    changed |= unapplyLost(before, map, segments);
    changed |= apply(current, segments);
    return changed;
}

// Expects the complete list of namings. Every far-end line whose speaker has no applied naming
// here loses its person link, so passing only the new namings would unlink the others.
bool SpeakerAttributionRules::apply(const Attributions& attributions, Segments& segments) {
    bool changed = false;
    QHash<std::int64_t, QString> keys;
    for (const SpeakerAttribution& a : attributions) {
        if (!isApplied(a)) continue;
        changed |= SpeakerLabels::rename(a.speakerId, a.name, segments);
        keys.insert(a.speakerId, personKey(a));
    }
    for (Session::Segment& s : segments) {
        if (s.track != Session::Track::them) continue;
        std::optional<QString> wanted;
        if (s.speakerId)
            if (auto it = keys.constFind(*s.speakerId); it != keys.cend()) wanted = *it;
        // Assigns only on a difference, so a second run with the same namings does not count these
        // links as a change.
        if (s.personId != wanted) {
            s.personId = wanted;
            changed = true;
        }
    }
    return changed;
}

bool SpeakerAttributionRules::unapplyLost(const BySpeaker& before, const BySpeaker& after, Segments& segments) {
    bool changed = false;
    for (const auto& [speakerId, a] : before) {
        if (!isApplied(a)) continue;
        // A speaker that passed to another person is skipped, since apply overwrites both its
        // label and its link.
        if (auto kept = after.find(speakerId); kept != after.end() && isApplied(kept->second)) continue;
        changed |= SpeakerLabels::rename(speakerId, QString(), segments);
        // Goes by speaker number alone, without the track test that apply makes.
        for (Session::Segment& s : segments) {
            if (s.speakerId != speakerId || !s.personId) continue;
            s.personId.reset();
            changed = true;
        }
    }
    return changed;
}

}  // namespace sessions
