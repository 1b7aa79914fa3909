// The directory and account links on the people list, and the questions the
// mention picker, the people screen and speaker naming ask of it.
#include "core/Text.h"
#include "people/PeopleDirectory.h"

#include <algorithm>

namespace people {

namespace {

bool hasContent(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// 0 for a name or word prefix, 1 for containment or an address prefix, none
// when the person does not match at all.
std::optional<int> searchMatch(const Person& person, const QString& query) {
    if (query.isEmpty()) return 0;
    const QString name = core::text::lowercased(person.displayName);
    if (name.startsWith(query)) return 0;
    qsizetype word = 0;
    while (word < name.size()) {
        const qsizetype space = name.indexOf(QLatin1Char(' '), word);
        const qsizetype end = space < 0 ? name.size() : space;
        if (end > word && QStringView(name).sliced(word, end - word).startsWith(query)) return 0;
        word = end + 1;
    }
    if (name.contains(query)) return 1;
    for (const QString& email : person.emails)
        if (email.startsWith(query)) return 1;
    return std::nullopt;
}

}  // namespace

PersonList PeopleDirectory::enrich(PersonList people, const DirectoryList& directory,
                                   const AccountLinks& accounts, const std::optional<QString>& selfEmail) {
    if (directory.isEmpty() && accounts.isEmpty()) return people;
    QHash<QString, qsizetype> byKey;
    byKey.reserve(qsizetype(people.size()) + directory.size());
    for (qsizetype i = 0; i < qsizetype(people.size()); ++i) byKey.insert(people[std::size_t(i)].id, i);
    const std::optional<QString> self = selfEmail ? sessions::Participant::normalizedEmail(*selfEmail) : std::nullopt;

    for (const DirectoryPerson& colleague : directory) {
        if (colleague.state != QStringLiteral("active") || !colleague.email) continue;
        const std::optional<QString> address = sessions::Participant::normalizedEmail(*colleague.email);
        if (!address) continue;
        const QString key = QStringLiteral("email:") + *address;
        auto found = byKey.constFind(key);
        Person* person = nullptr;
        if (found != byKey.cend()) {
            person = &people[std::size_t(*found)];
            person->directoryId = colleague.id;
            if (colleague.title) person->title = colleague.title;
            if (colleague.department) person->department = colleague.department;
            if (person->displayName.contains(QLatin1Char('@')) && hasContent(colleague.name))
                person->displayName = *colleague.name;
        } else {
            Person added;
            added.id = key;
            const bool named = colleague.name && !core::text::trimmedSpacesAndTabs(*colleague.name).isEmpty();
            added.displayName = named ? *colleague.name : *address;
            added.emails = {*address};
            added.lastSeen = core::Date::distantPast();
            added.isSelf = self && *self == *address;
            added.directoryId = colleague.id;
            added.title = colleague.title;
            added.department = colleague.department;
            byKey.insert(key, qsizetype(people.size()));
            people.push_back(std::move(added));
            person = &people.back();
        }
        if (colleague.photoURL && !person->photoURL) person->photoURL = colleague.photoURL;
    }

    if (accounts.isEmpty()) return people;
    for (Person& person : people) {
        for (const QString& email : person.emails) {
            auto account = accounts.constFind(email);
            if (account == accounts.cend()) continue;
            person.quillmereUserId = account->userId;
            person.handle = account->handle;
            if (hasContent(account->picture)) person.photoURL = account->picture;
            if (person.displayName.contains(QLatin1Char('@')) && hasContent(account->name))
                person.displayName = *account->name;
            break;
        }
    }
    return people;
}

PersonList PeopleDirectory::search(const PersonList& people, const QString& query, const QSet<QString>& preferred) {
    const QString q = core::text::lowercased(core::text::trimmed(query));
    struct Scored {
        int score;
        const Person* person;
    };
    std::vector<Scored> scored;
    scored.reserve(people.size());
    for (const Person& person : people) {
        const std::optional<int> match = searchMatch(person, q);
        if (!match) continue;
        const int preference = preferred.contains(person.id) ? 0 : 10;
        const int stranger = person.sessionIDs.isEmpty() && !person.isSelf ? 20 : 0;
        scored.push_back({*match + preference + stranger, &person});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.person->sessionIDs.size() != b.person->sessionIDs.size())
            return a.person->sessionIDs.size() > b.person->sessionIDs.size();
        return core::text::plainLess(a.person->displayName, b.person->displayName);
    });
    PersonList result;
    result.reserve(scored.size());
    for (const Scored& s : scored) result.push_back(*s.person);
    return result;
}

std::vector<sessions::Participant> PeopleDirectory::fallbackCandidates(const PersonList& people, const NoteList& notes,
                                                                       const QString& excluding,
                                                                       const std::optional<QString>& selfDepartment,
                                                                       core::Date now) {
    const core::Date windowStart = now.addingSeconds(-kCandidateWindowSeconds);
    QSet<QString> recent;
    for (const auto& note : notes)
        if (note && note->id != excluding && note->createdAt >= windowStart) recent.insert(note->id);

    struct Counted {
        int count;
        const Person* person;
    };
    std::vector<Counted> met;
    for (const Person& person : people) {
        if (person.isSelf) continue;
        int count = 0;
        for (const QString& id : person.sessionIDs)
            if (recent.contains(id)) ++count;
        if (count > 0) met.push_back({count, &person});
    }
    std::stable_sort(met.begin(), met.end(), [](const Counted& a, const Counted& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.person->lastSeen != b.person->lastSeen) return a.person->lastSeen > b.person->lastSeen;
        return core::text::plainLess(a.person->displayName, b.person->displayName);
    });
    std::vector<const Person*> chosen;
    for (const Counted& c : met) {
        if (int(chosen.size()) == kMostMetCandidates) break;
        chosen.push_back(c.person);
    }

    const auto departmentKey = [](const QString& d) { return core::text::lowercased(core::text::trimmedSpacesAndTabs(d)); };
    const QString ownDepartment = selfDepartment ? departmentKey(*selfDepartment) : QString();
    if (!ownDepartment.isEmpty()) {
        std::vector<const Person*> colleagues;
        for (const Person& person : people) {
            if (person.isSelf || !person.directoryId || !person.department) continue;
            if (std::find(chosen.begin(), chosen.end(), &person) != chosen.end()) continue;
            if (departmentKey(*person.department) == ownDepartment) colleagues.push_back(&person);
        }
        std::stable_sort(colleagues.begin(), colleagues.end(), [](const Person* a, const Person* b) {
            if (a->sessionIDs.size() != b->sessionIDs.size()) return a->sessionIDs.size() > b->sessionIDs.size();
            return core::text::plainLess(a->displayName, b->displayName);
        });
        for (const Person* colleague : colleagues) {
            if (int(chosen.size()) >= kMostCandidates) break;
            chosen.push_back(colleague);
        }
    }

    std::vector<sessions::Participant> candidates;
    candidates.reserve(chosen.size());
    for (const Person* person : chosen) {
        sessions::Participant p;
        p.name = person->displayName;
        if (!person->emails.isEmpty()) p.email = sessions::Participant::normalizedEmail(person->emails.front());
        p.role = sessions::Participant::Role::attendee;
        candidates.push_back(std::move(p));
    }
    return candidates;
}

QHash<QString, QString> PeopleDirectory::roles(const PersonList& people) {
    QHash<QString, QString> byEmail;
    for (const Person& person : people) {
        const std::optional<QString> role = person.role();
        if (!role) continue;
        for (const QString& email : person.emails) byEmail.insert(email, *role);
    }
    return byEmail;
}

}  // namespace people
