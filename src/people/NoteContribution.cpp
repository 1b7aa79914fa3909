#include "people/NoteContribution.h"

#include "core/Text.h"
#include "sessions/SpeakerLabels.h"

#include <QHash>

#include <algorithm>
#include <cstdint>

namespace people {

using sessions::Session;
using sessions::SpeakerLabels;

int PersonKeys::number(const QString& key) {
    int& number = numbers_[key];  // one more than the number, 0 when new
    if (!number) {
        keys_.push_back(key);
        number = int(keys_.size());
    }
    return number - 1;
}

void NoteContribution::numberKeys(PersonKeys& keys) {
    for (Mention& m : mentions) m.person = keys.number(m.key);
}

std::optional<QString> inviteeAddressNamed(const Session& note, const QString& name) {
    if (name.isEmpty() || SpeakerLabels::isPlaceholder(name)) return std::nullopt;
    const QString lower = core::text::lowercased(name);
    std::optional<QString> found;
    for (const sessions::Participant& p : note.participants) {
        if (p.role == sessions::Participant::Role::self || !p.email) continue;
        const std::optional<QString> address = sessions::Participant::normalizedEmail(*p.email);
        if (!address || core::text::lowercased(core::text::trimmed(p.name)) != lower) continue;
        // Two invitees of one name: the label cannot say which.
        if (found && *found != *address) return std::nullopt;
        found = address;
    }
    return found;
}

NoteContribution NoteContribution::of(const Session& note) {
    NoteContribution c;
    c.sessionID = note.id;
    c.createdAt = note.createdAt;
    const auto mention = [&c](const QString& name, const std::optional<QString>& email, bool spoke) {
        c.mentions.push_back(
            {PeopleDirectory::identity(name, email), -1, name, name.contains(QLatin1Char('@')), spoke});
    };

    // Attributions the user or a rule settled; their voices are accounted for
    // even when the name is only a placeholder.
    std::vector<std::int64_t> attributed;
    for (const sessions::SpeakerAttribution& a : note.speakerAttributions) {
        if (a.state == sessions::SpeakerAttribution::State::suggested || a.name.isEmpty()) continue;
        attributed.push_back(a.speakerId);
        const QString name = core::text::trimmed(a.name);
        if (!SpeakerLabels::isPlaceholder(name)) mention(name, a.email, true);
    }
    // Invitees: the participants, else the attendee texts (never an e-mail key).
    if (!note.participants.empty()) {
        for (const sessions::Participant& p : note.participants) {
            if (p.role == sessions::Participant::Role::self) continue;
            const QString name = core::text::trimmed(p.name);
            if (!SpeakerLabels::isPlaceholder(name)) mention(name, p.email, false);
        }
    } else {
        for (const QString& text : note.attendees) {
            const QString name = core::text::trimmed(text);
            if (!SpeakerLabels::isPlaceholder(name)) mention(name, std::nullopt, false);
        }
    }
    // Speakers known only by the transcript's label; the outline has every
    // label of every voice, in order, which is all this reads of the lines.
    // A label that is an invitee's name is that invitee, known by address.
    const std::vector<Session::Segment> outline = note.outline();
    for (const SpeakerLabels::Speaker& speaker : SpeakerLabels::speakers(outline)) {
        if (std::find(attributed.begin(), attributed.end(), speaker.speakerId) != attributed.end()) continue;
        const QString name = core::text::trimmed(speaker.label);
        if (!SpeakerLabels::isPlaceholder(name)) mention(name, inviteeAddressNamed(note, name), true);
    }
    c.userSpoke = std::any_of(outline.begin(), outline.end(),
                              [](const Session::Segment& s) { return s.track == Session::Track::you; });
    return c;
}

namespace {

// One person while the notes are merged; notes are named by their place in
// the sorted order, turned into identifiers at the end.
struct PersonInMerge {
    int key = 0;
    QString name;
    bool nameIsAddress = false;
    core::Date lastSeen;
    std::vector<int> sessions;  // each once, in order
    std::vector<int> spoke;
};

class PeopleMerge {
public:
    PeopleMerge(const std::vector<const NoteContribution*>& notes, const PersonKeys& keys, bool idsMayRepeat)
        : notes_(notes),
          keys_(keys),
          placeOfKey_(std::size_t(keys.size()), -1) {
        if (!idsMayRepeat) return;
        // A note's place stands for its identifier: two notes with one
        // identifier share the place of the first.
        QHash<QString, int> first;  // one more than the place, 0 while unseen
        first.reserve(qsizetype(notes.size()));
        sessionOf_.reserve(notes.size());
        for (int i = 0; i < int(notes.size()); ++i) {
            int& place = first[notes[std::size_t(i)]->sessionID];
            if (!place)
                place = i + 1;
            else
                sharedIDs_ = true;
            sessionOf_.push_back(place - 1);
        }
    }

    // The person under `key`, made from this note when new.
    PersonInMerge& upsert(int key, const QString& name, bool nameIsAddress, int note) {
        int& place = placeOfKey_[std::size_t(key)];
        if (place < 0) {
            place = int(people_.size());
            people_.push_back({key, name, nameIsAddress, notes_[std::size_t(note)]->createdAt, {}, {}});
            return people_.back();
        }
        PersonInMerge& p = people_[std::size_t(place)];
        // A proper name beats an address used as a name; otherwise the newest note's name stays.
        if (p.nameIsAddress && !nameIsAddress) {
            p.name = name;
            p.nameIsAddress = false;
        }
        return p;
    }
    PersonInMerge* find(int key) {
        const int place = placeOfKey_[std::size_t(key)];
        return place < 0 ? nullptr : &people_[std::size_t(place)];
    }
    PersonInMerge& add(PersonInMerge person) {
        placeOfKey_[std::size_t(person.key)] = int(people_.size());
        people_.push_back(std::move(person));
        return people_.back();
    }

    void takesPart(PersonInMerge& p, int note, bool spoke) {
        const int session = sessionOf_.empty() ? note : sessionOf_[std::size_t(note)];
        const bool listed =
            !p.sessions.empty() &&
            (p.sessions.back() == session ||
             (sharedIDs_ && std::find(p.sessions.begin(), p.sessions.end(), session) != p.sessions.end()));
        if (!listed) p.sessions.push_back(session);
        if (spoke && (p.spoke.empty() || p.spoke.back() != session)) p.spoke.push_back(session);
        p.lastSeen = std::max(p.lastSeen, notes_[std::size_t(note)]->createdAt);
    }

    PersonList people(std::optional<int> selfKey, MergedLists* lists) const {
        if (lists) {
            lists->sessionIDs.resize(std::size_t(keys_.size()));
            lists->spoke.resize(std::size_t(keys_.size()));
            lists->spokeFrom.resize(std::size_t(keys_.size()));
        }
        PersonList out;
        out.reserve(people_.size());
        for (const PersonInMerge& p : people_) {
            Person person;
            person.id = keys_.key(p.key);
            person.displayName = p.name;
            // The key holds the only address a source could have given.
            if (person.id.startsWith(QLatin1String("email:"))) person.emails.append(person.id.mid(6));
            person.lastSeen = p.lastSeen;
            person.isSelf = selfKey && p.key == *selfKey;
            // The lists of the last merge when made of the same identifiers'
            // texts: the kept lists hold those texts, so a text at the same
            // address is the same text.
            const std::size_t k = std::size_t(p.key);
            if (lists && sameTexts(lists->sessionIDs[k], p.sessions)) {
                person.sessionIDs = lists->sessionIDs[k];
            } else {
                person.sessionIDs.reserve(qsizetype(p.sessions.size()));
                for (int s : p.sessions) person.sessionIDs.append(id(s));
                if (lists) lists->sessionIDs[k] = person.sessionIDs;
            }
            if (lists && sameTexts(lists->spokeFrom[k], p.spoke)) {
                person.spokeInSessionIDs = lists->spoke[k];
            } else {
                person.spokeInSessionIDs.reserve(qsizetype(p.spoke.size()));
                for (int s : p.spoke) person.spokeInSessionIDs.insert(id(s));
                if (lists) {
                    lists->spoke[k] = person.spokeInSessionIDs;
                    lists->spokeFrom[k].clear();
                    for (int s : p.spoke) lists->spokeFrom[k].append(id(s));
                }
            }
            out.push_back(std::move(person));
        }
        // Let go of the lists of people no longer there.
        if (lists)
            for (std::size_t k = 0; k < placeOfKey_.size(); ++k)
                if (placeOfKey_[k] < 0 && !(lists->sessionIDs[k].isEmpty() && lists->spokeFrom[k].isEmpty())) {
                    lists->sessionIDs[k] = {};
                    lists->spoke[k] = {};
                    lists->spokeFrom[k] = {};
                }
        return out;
    }

private:
    const QString& id(int note) const { return notes_[std::size_t(note)]->sessionID; }
    bool sameTexts(const QStringList& listed, const std::vector<int>& notes) const {
        if (listed.size() != qsizetype(notes.size())) return false;
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (listed[qsizetype(i)].constData() != id(notes[i]).constData()) return false;
        return true;
    }

    const std::vector<const NoteContribution*>& notes_;
    const PersonKeys& keys_;
    std::vector<int> placeOfKey_;  // -1 while the key has no person
    std::vector<int> sessionOf_;   // empty: every note is its own
    bool sharedIDs_ = false;
    std::vector<PersonInMerge> people_;
};

QString selfNameOf(const PeopleDirectory::SelfIdentity& me) {
    for (const std::optional<QString>& candidate : {me.name, me.email}) {
        if (!candidate) continue;
        const QString trimmed = core::text::trimmedSpacesAndTabs(*candidate);
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QStringLiteral("Me");
}

}  // namespace

PersonList mergeContributions(const std::vector<const NoteContribution*>& given, PersonKeys& keys,
                              const std::optional<PeopleDirectory::SelfIdentity>& me, bool idsMayRepeat,
                              MergedLists* lists) {
    std::optional<int> selfKey;
    QString selfName;
    if (me) {
        selfName = selfNameOf(*me);
        selfKey = keys.number(PeopleDirectory::identity(selfName, me->email));
    }
    std::vector<const NoteContribution*> notes = given;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteContribution* a, const NoteContribution* b) { return a->createdAt > b->createdAt; });

    PeopleMerge merge(notes, keys, idsMayRepeat);
    const auto newSelf = [&](core::Date lastSeen) {
        return PersonInMerge{*selfKey, selfName, selfName.contains(QLatin1Char('@')), lastSeen, {}, {}};
    };
    for (int i = 0; i < int(notes.size()); ++i) {
        for (const NoteContribution::Mention& m : notes[std::size_t(i)]->mentions)
            merge.takesPart(merge.upsert(m.person, m.name, m.nameIsAddress, i), i, m.spoke);
        // The user takes part in every note, and spoke where a line is theirs.
        if (selfKey) {
            PersonInMerge* self = merge.find(*selfKey);
            if (!self) self = &merge.add(newSelf(notes[std::size_t(i)]->createdAt));
            merge.takesPart(*self, i, notes[std::size_t(i)]->userSpoke);
        }
    }
    if (selfKey && !merge.find(*selfKey)) merge.add(newSelf(core::Date::distantPast()));

    PersonList people = merge.people(selfKey, lists);
    std::sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
        if (a.isSelf != b.isSelf) return !a.isSelf;
        if (a.lastSeen != b.lastSeen) return a.lastSeen > b.lastSeen;
        if (core::text::plainLess(a.displayName, b.displayName)) return true;
        if (core::text::plainLess(b.displayName, a.displayName)) return false;
        return a.id < b.id;
    });
    return people;
}

}  // namespace people
