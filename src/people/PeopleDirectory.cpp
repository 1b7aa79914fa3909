/*
 * Builds the people list from notes and finds a person's traces in them. build() turns each note
 * into a contribution, numbers its keys and leaves the joining to mergeContributions(). lines()
 * and mentions() go the other way, from a person back to the notes, and rest on person.id: one
 * compares it with freshly made identities, the other looks for it in link text.
 */
#include "people/PeopleDirectory.h"

#include "core/Text.h"
#include "people/NoteContribution.h"
#include "people/PeopleLinks.h"
#include "sessions/PersonIdentity.h"
#include "sessions/SpeakerLabels.h"

#include <QStringMatcher>

#include <algorithm>
#include <cstdint>

namespace people {

using sessions::Session;

QString PeopleDirectory::identity(const QString& name, const std::optional<QString>& email) {
    return sessions::PersonIdentity::identity(name, email);
}

PersonList PeopleDirectory::build(const NoteList& notes, const std::optional<SelfIdentity>& me) {
    // One numbering for all the notes: the merge compares numbers, so the same key must get the
    // same number in each contribution.
    PersonKeys keys;
    std::vector<NoteContribution> contributions;
    contributions.reserve(std::size_t(notes.size()));
    for (const auto& note : notes) {
        if (!note) continue;
        contributions.push_back(NoteContribution::of(*note));
        contributions.back().numberKeys(keys);
    }
    // The pointers lead into `contributions`, so they are taken only after it has stopped growing.
    std::vector<const NoteContribution*> inOrder;
    inOrder.reserve(contributions.size());
    for (const NoteContribution& c : contributions) inOrder.push_back(&c);
    return mergeContributions(inOrder, keys, me, true);
}

std::vector<Session::Segment> PeopleDirectory::lines(const Person& person, const Session& note) {
    std::vector<Session::Segment> out;
    if (person.isSelf) {
        std::copy_if(note.segments.begin(), note.segments.end(), std::back_inserter(out),
                     [](const Session::Segment& s) { return s.track == Session::Track::you; });
        return out;
    }
    // The voices an attribution gives to this person (a placeholder name counts here).
    std::vector<std::int64_t> voices;
    // A merely suggested attribution gives no voice to the person.
    for (const sessions::SpeakerAttribution& a : note.speakerAttributions)
        if (a.state != sessions::SpeakerAttribution::State::suggested && !a.name.isEmpty() &&
            identity(a.name, a.email) == person.id)
            voices.push_back(a.speakerId);
    // Evidence is tried from strongest to weakest: an attributed voice, the line's own personId,
    // then its label. A personId settles the matter even when it names someone else. Once the
    // person has a voice here, labels no longer count: with voice 2 attributed, a line of voice 3
    // without a personId is left out even if its label has the same name.
    const auto belongs = [&](const Session::Segment& s) {
        const bool them = s.track == Session::Track::them;
        if (them && s.speakerId && std::find(voices.begin(), voices.end(), *s.speakerId) != voices.end()) return true;
        if (s.personId) return *s.personId == person.id;
        if (!voices.empty() || !them || sessions::SpeakerLabels::isPlaceholder(s.speaker)) return false;
        const QString label = core::text::trimmed(s.speaker);
        // A label that names an invitee takes that invitee's address, so it can match a person
        // whose identity comes from an e-mail address.
        return identity(label, inviteeAddressNamed(note, label)) == person.id;
    };
    std::copy_if(note.segments.begin(), note.segments.end(), std::back_inserter(out), belongs);
    return out;
}

NoteList PeopleDirectory::mentions(const Person& person, const NoteList& notes) {
    // The closing brackets keep a key from matching a longer key that begins with it.
    const QStringMatcher link(PeopleLinks::linkID(person.id) + QStringLiteral("]]"), Qt::CaseSensitive);
    NoteList out;
    // Keeps the order of the notes, and lists a note once however often it links to the person.
    for (const auto& note : notes)
        if (note && link.indexIn(note->notes) >= 0) out.append(note);
    return out;
}

}  // namespace people
