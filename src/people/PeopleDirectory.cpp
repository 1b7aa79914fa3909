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
    PersonKeys keys;
    std::vector<NoteContribution> contributions;
    contributions.reserve(std::size_t(notes.size()));
    for (const auto& note : notes) {
        if (!note) continue;
        contributions.push_back(NoteContribution::of(*note));
        contributions.back().numberKeys(keys);
    }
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
    for (const sessions::SpeakerAttribution& a : note.speakerAttributions)
        if (a.state != sessions::SpeakerAttribution::State::suggested && !a.name.isEmpty() &&
            identity(a.name, a.email) == person.id)
            voices.push_back(a.speakerId);
    const auto belongs = [&](const Session::Segment& s) {
        const bool them = s.track == Session::Track::them;
        if (them && s.speakerId && std::find(voices.begin(), voices.end(), *s.speakerId) != voices.end()) return true;
        if (s.personId) return *s.personId == person.id;
        return voices.empty() && them && identity(s.speaker, std::nullopt) == person.id &&
               !sessions::SpeakerLabels::isPlaceholder(s.speaker);
    };
    std::copy_if(note.segments.begin(), note.segments.end(), std::back_inserter(out), belongs);
    return out;
}

NoteList PeopleDirectory::mentions(const Person& person, const NoteList& notes) {
    // The closing brackets keep a key from matching a longer key that begins with it.
    const QStringMatcher link(PeopleLinks::linkID(person.id) + QStringLiteral("]]"), Qt::CaseSensitive);
    NoteList out;
    for (const auto& note : notes)
        if (note && link.indexIn(note->notes) >= 0) out.append(note);
    return out;
}

}  // namespace people

namespace people {

namespace {

// The score of one person for a lower-cased query; none when they do not match.
std::optional<int> searchScore(const Person& person, const QString& query) {
    if (query.isEmpty()) return 0;
    const QString name = person.displayName.toLower();
    if (name.startsWith(query)) return 0;
    for (const QString& word : name.split(QLatin1Char(' ')))
        if (word.startsWith(query)) return 0;
    if (name.contains(query)) return 1;
    for (const QString& email : person.emails)
        if (email.toLower().startsWith(query)) return 1;
    return std::nullopt;
}

}  // namespace

PersonList PeopleDirectory::search(const PersonList& people, const QString& query, const QSet<QString>& preferred) {
    const QString q = query.trimmed().toLower();
    struct Scored {
        int score;
        std::size_t order;
    };
    std::vector<Scored> scored;
    for (std::size_t i = 0; i < people.size(); ++i) {
        const Person& p = people[i];
        std::optional<int> score = searchScore(p, q);
        if (!score) continue;
        if (!preferred.contains(p.id)) *score += 10;
        if (p.sessionIDs.isEmpty() && !p.isSelf) *score += 20;
        scored.push_back({*score, i});
    }
    std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score < b.score;
        const Person& pa = people[a.order];
        const Person& pb = people[b.order];
        if (pa.sessionIDs.size() != pb.sessionIDs.size()) return pa.sessionIDs.size() > pb.sessionIDs.size();
        return pa.displayName < pb.displayName;
    });
    PersonList out;
    out.reserve(scored.size());
    for (const Scored& s : scored) out.push_back(people[s.order]);
    return out;
}

}  // namespace people
