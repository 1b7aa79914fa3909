// Carrying speaker namings across a re-diarization, and the user's own edits.
#include "sessions/SpeakerAttributionRules.h"

#include "core/Text.h"
#include "sessions/SpeakerLabels.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace sessions {
namespace {

using State = SpeakerAttribution::State;

// Compares by full Unicode case folding, so "STRASSE" equals "Straße". Nothing is normalized, so a
// composed and a decomposed accent still differ. The UnicodeStrings alias the QString buffers
// instead of copying them, which holds only while both arguments stay alive and unchanged.
bool equalIgnoringCase(const QString& a, const QString& b) {
    const icu::UnicodeString ua(false, reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()));
    const icu::UnicodeString ub(false, reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

// A dismissed entry with an empty name is not a refused suggestion but a block on automatic naming
// of that speaker. recordUserRename adds and lifts it, and merge obeys it.
bool isBlocking(const SpeakerAttribution& d, std::int64_t speakerId) {
    return d.speakerId == speakerId && d.name.isEmpty();
}

// Stable, so namings that share a speaker number keep their order; bySpeaker takes the first of
// them.
void sortBySpeaker(SpeakerAttributionRules::Attributions& list) {
    std::stable_sort(list.begin(), list.end(), [](const SpeakerAttribution& a, const SpeakerAttribution& b) {
        return a.speakerId < b.speakerId;
    });
}

}  // namespace

// Each far-end line found in both transcripts votes for one old-to-new pair. If old speaker 1 has
// three lines now under 2 and one under 5, the result is 1 to 2. Old speakers without a usable
// vote are left out, and two old speakers may map to the same new one.
SpeakerAttributionRules::ClusterMapping SpeakerAttributionRules::clusterMapping(const Segments& from,
                                                                                const Segments& to) {
    QHash<QUuid, std::optional<std::int64_t>> newSpeaker;
    for (const Session::Segment& s : to)
        if (!newSpeaker.contains(s.id)) newSpeaker.insert(s.id, s.speakerId);

    std::map<std::int64_t, std::map<std::int64_t, int>> votes;
    for (const Session::Segment& s : from) {
        if (s.track != Session::Track::them || !s.speakerId || *s.speakerId < 0) continue;
        auto it = newSpeaker.constFind(s.id);
        // No vote when the line is gone, has no speaker now, or has a negative number.
        if (it == newSpeaker.cend() || !*it || **it < 0) continue;
        ++votes[*s.speakerId][**it];
    }

    ClusterMapping mapping;
    for (const auto& [oldId, counts] : votes) {
        // Ascending new numbers, so a tie keeps the smaller one.
        auto best = counts.begin();
        // An entry in votes is created only by adding a vote, so counts is never empty and begin()
        // can be dereferenced.
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it->second > best->second) best = it;
        mapping.emplace(oldId, best->first);
    }
    return mapping;
}

// Moves namings of every state and drops those whose speaker has no mapping. When two old speakers
// merged, the result holds two namings for one number; nothing is resolved here, unlike in
// reconcile.
SpeakerAttributionRules::Attributions SpeakerAttributionRules::remap(const Attributions& attributions,
                                                                     const ClusterMapping& mapping) {
    Attributions out;
    for (const SpeakerAttribution& a : attributions) {
        auto it = mapping.find(a.speakerId);
        if (it == mapping.end()) continue;
        SpeakerAttribution moved = a;
        moved.speakerId = it->second;
        out.push_back(std::move(moved));
    }
    return out;
}

SpeakerAttributionRules::Attributions SpeakerAttributionRules::reconcile(const Attributions& attributions,
                                                                         const Segments& from, const Segments& to) {
    const ClusterMapping mapping = clusterMapping(from, to);
    const std::vector<SpeakerLabels::Speaker> speakers = SpeakerLabels::speakers(to);

    // New numbers that a mapped naming points to, gathered up front so that an unmapped naming
    // cannot claim one by label, whatever the list order.
    QSet<std::int64_t> taken;
    for (const SpeakerAttribution& a : attributions)
        if (isApplied(a))
            if (auto it = mapping.find(a.speakerId); it != mapping.end()) taken.insert(it->second);

    BySpeaker result;
    for (const SpeakerAttribution& a : attributions) {
        if (!isApplied(a)) continue;
        std::vector<std::int64_t> sameLabel;
        for (const SpeakerLabels::Speaker& sp : speakers)
            if (sp.label == a.name) sameLabel.push_back(sp.speakerId);

        std::int64_t target;
        if (auto it = mapping.find(a.speakerId); it != mapping.end()) {
            // A naming survives only when the relabelled lines already show it.
            if (std::find(sameLabel.begin(), sameLabel.end(), it->second) == sameLabel.end()) continue;
            target = it->second;
        } else {
            // With no paired lines the label is the only evidence, so it must belong to exactly
            // one speaker, and to one no mapped naming points to.
            if (sameLabel.size() != 1 || taken.contains(sameLabel.front())) continue;
            target = sameLabel.front();
        }

        SpeakerAttribution candidate = a;
        candidate.speakerId = target;
        // Two old speakers can land on one new number. The stronger naming stays, and on a tie the
        // earlier one: confirmed without a confidence is 31 and beats automatic at 0.99, which is
        // 20.99.
        if (auto held = result.find(target); held != result.end()) {
            if (strength(candidate) > strength(held->second)) held->second = std::move(candidate);
        } else {
            result.emplace(target, std::move(candidate));
        }
    }

    Attributions out;
    for (auto& [speakerId, a] : result) out.push_back(std::move(a));
    return out;
}

void SpeakerAttributionRules::dismissSuggestion(std::int64_t speakerId, Attributions& attributions,
                                                Attributions& dismissed) {
    auto it = std::find_if(attributions.begin(), attributions.end(), [&](const SpeakerAttribution& a) {
        return a.speakerId == speakerId && a.state == State::suggested;
    });
    if (it == attributions.end()) return;
    // Copied before the erase, which invalidates the iterator. The name is kept so that merge can
    // refuse this same person for this speaker later.
    dismissed.push_back(*it);
    attributions.erase(it);
}

void SpeakerAttributionRules::recordUserRename(std::int64_t speakerId, const QString& name,
                                               const std::vector<Participant>& candidates, Attributions& attributions,
                                               Attributions& dismissed, Segments& segments) {
    // Taken before any removal, so that unapplyLost can later tell which speakers lost an applied
    // naming.
    BySpeaker before = bySpeaker(attributions);
    std::erase_if(attributions, [&](const SpeakerAttribution& a) { return a.speakerId == speakerId; });

    const QString trimmed = core::text::trimmed(name);
    if (trimmed.isEmpty()) {
        // Cleared: no person on its lines, and no automatic naming from now on.
        for (Session::Segment& s : segments)
            if (s.speakerId == speakerId) s.personId.reset();
        const bool alreadyBlocked = std::any_of(dismissed.begin(), dismissed.end(),
                                                [&](const SpeakerAttribution& d) { return isBlocking(d, speakerId); });
        // One block per speaker is enough, so clearing a name repeatedly does not grow the list.
        if (!alreadyBlocked) {
            SpeakerAttribution block;
            block.speakerId = speakerId;
            block.source = SpeakerAttribution::Source::user;
            block.state = State::suggested;
            dismissed.push_back(std::move(block));
        }
        return;
    }

    // Typing a name lifts the block, but refused suggestions that carry a name stay dismissed.
    std::erase_if(dismissed, [&](const SpeakerAttribution& d) { return isBlocking(d, speakerId); });

    SpeakerAttribution named;
    named.speakerId = speakerId;
    named.name = trimmed;
    // The first candidate with the same name supplies the email. That changes the identity key
    // from name-based to email-based, so the naming matches others that carry the same email.
    auto match = std::find_if(candidates.begin(), candidates.end(),
                              [&](const Participant& p) { return equalIgnoringCase(p.name, trimmed); });
    if (match != candidates.end() && match->email) named.email = Participant::normalizedEmail(*match->email);
    named.source = SpeakerAttribution::Source::user;
    named.state = State::confirmed;

    // The person now belongs to this speaker, unless the user confirmed them elsewhere too.
    const QString key = identityKey(named);
    std::erase_if(attributions, [&](const SpeakerAttribution& a) {
        return a.speakerId != speakerId && a.state != State::confirmed && identityKey(a) == key;
    });
    attributions.push_back(named);
    sortBySpeaker(attributions);

    // Leaves only the other speakers to compare: those that just lost this person get their
    // placeholder back and their person link cleared.
    before.erase(speakerId);
    unapplyLost(before, bySpeaker(attributions), segments);
}

}  // namespace sessions
