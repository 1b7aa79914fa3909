// The directory and account links on the people list, and the questions the
// mention picker, the people screen and speaker naming ask of it.
#include "core/Text.h"
#include "people/PeopleDirectory.h"

#include <algorithm>
#include <deque>

namespace people {

namespace {

// An absent text and an empty one count alike, so an empty account name or picture never replaces
// what a person already has.
bool hasContent(const std::optional<QString>& text) { return text && !text->isEmpty(); }

bool isAsciiText(QStringView text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The name part of the search match over an ASCII name, lower-cased letter by
// letter in place (the picker searches on every keystroke).
std::optional<int> asciiNameMatch(QStringView name, QStringView query) {
    // Only the name is folded here, so the query must arrive lower-cased, as search() hands it
    // over. The length check keeps the reads inside the name when the query is longer than what is
    // left of it.
    const auto matchesAt = [&](qsizetype at) {
        if (name.size() - at < query.size()) return false;
        for (qsizetype j = 0; j < query.size(); ++j) {
            char16_t c = name[at + j].unicode();
            if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
            if (c != query[j].unicode()) return false;
        }
        return true;
    };
    if (matchesAt(0)) return 0;
    // A word starts only after a space: in "Ada Byron" the query "by" matches at 4, right after
    // the space, and scores 0, while "yr" is left to the next loop and scores 1.
    for (qsizetype i = 1; i < name.size(); ++i)
        if (name[i - 1] == QLatin1Char(' ') && matchesAt(i)) return 0;
    // Containment gets its own pass because it may occur before a word start: in "Roman Manning"
    // the query "man" is found at 2 already, yet the word at 6 must win with 0.
    for (qsizetype i = 1; i < name.size(); ++i)
        if (matchesAt(i)) return 1;
    return std::nullopt;
}

std::optional<int> nameMatch(const QString& displayName, const QString& query) {
    // An ASCII name is matched in place; any other is lower-cased as a whole first, at the cost of
    // a new text for each call.
    if (isAsciiText(displayName)) return asciiNameMatch(displayName, query);
    const QString name = core::text::lowercased(displayName);
    if (name.startsWith(query)) return 0;
    qsizetype word = 0;
    while (word < name.size()) {
        // After the last word there is no further space, so the end is the size of the name and
        // the next start lies beyond it, which stops the loop. Two spaces in a row give an empty
        // word, which is skipped.
        const qsizetype space = name.indexOf(QLatin1Char(' '), word);
        const qsizetype end = space < 0 ? name.size() : space;
        if (end > word && QStringView(name).sliced(word, end - word).startsWith(query)) return 0;
        word = end + 1;
    }
    if (name.contains(query)) return 1;
    return std::nullopt;
}

// Participant::normalizedEmail without a new text for an address that is
// already trimmed, lower-case ASCII, as directories send them.
std::optional<QString> normalizedAddress(const QString& email) {
    bool plain = !email.isEmpty() && email.front() != QLatin1Char(' ') && email.back() != QLatin1Char(' ');
    bool at = false;
    for (qsizetype i = 0; plain && i < email.size(); ++i) {
        const char16_t c = email[i].unicode();
        plain = c > 0x20 && c < 0x80 && !(c >= u'A' && c <= u'Z');
        at = at || c == u'@';
    }
    // A plain text without "@" is no address. The scan may have stopped before reaching an "@",
    // but then `plain` is false and normalizedEmail decides instead.
    if (plain) return at ? std::optional<QString>(email) : std::nullopt;
    return sessions::Participant::normalizedEmail(email);
}

// Trimming and lower-casing make " Sales" and "sales" one key. sameDepartment() has a shortcut for
// ASCII that must keep giving the same answer as comparing these keys.
QString departmentKey(const QString& department) {
    return core::text::lowercased(core::text::trimmedSpacesAndTabs(department));
}

// Whether a department is `key` (departmentKey of the user's) after the same
// trimming and lower-casing; without new texts for plain ASCII.
bool sameDepartment(const QString& department, const QString& key) {
    if (!isAsciiText(department) || !isAsciiText(key)) return departmentKey(department) == key;
    // Both texts are ASCII from here on, so narrowing a view and comparing without case equals
    // comparing the trimmed, lower-cased texts.
    QStringView d(department);
    while (!d.isEmpty() && (d.front() == QLatin1Char(' ') || d.front() == QLatin1Char('\t'))) d = d.sliced(1);
    while (!d.isEmpty() && (d.back() == QLatin1Char(' ') || d.back() == QLatin1Char('\t'))) d.chop(1);
    return d.compare(key, Qt::CaseInsensitive) == 0;
}

// Whether the text is empty after trimming spaces and tabs (every such
// character lies below U+10000).
bool isSpacesAndTabsOnly(const QString& text) {
    // An empty text passes too, so enrich() shows the address for a colleague whose name is empty
    // or blank. Half of a surrogate pair can be no space, hence the early no.
    for (QChar c : text)
        if (c.isSurrogate() || !core::text::isSpaceOrTab(c.unicode())) return false;
    return true;
}

// 0 for a name or word prefix, 1 for containment or an address prefix, none
// when the person does not match at all.
std::optional<int> searchMatch(const Person& person, const QString& query) {
    if (query.isEmpty()) return 0;
    // This tests whether there is a score, not its value, so a 0 returns as well. Addresses are
    // tried only when the name does not match, and are compared as stored, without folding.
    if (const std::optional<int> byName = nameMatch(person.displayName, query)) return byName;
    for (const QString& email : person.emails)
        if (email.startsWith(query)) return 1;
    return std::nullopt;
}

// The name as plain text order compares it (NFC), made once per person
// rather than in every comparison of a sort; most names are their own key,
// and only the others are kept in `made`.
const QString* plainOrderKey(const QString& name, std::deque<QString>& made) {
    // Characters below U+0300 are left as they are by NFC, so such a name serves as its own key. A
    // deque keeps its elements in place as it grows, so the pointers handed out earlier stay
    // valid; both `made` and the name must outlive them.
    for (QChar c : name)
        if (c.unicode() >= 0x300) return &made.emplace_back(core::text::nfc(name));
    return &name;
}

// Unicode scalar order of two texts (UTF-16 order differs only where a
// surrogate meets U+E000 to U+FFFF).
bool scalarLess(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y) continue;
        // Surrogates move up to 0xF800 to 0xFFFF and the units from 0xE000 move down to 0xD800 to
        // 0xF7FF. U+FF01 becomes 0xF701 and the first unit of U+1F600, 0xD83D, becomes 0xF83D, so
        // U+FF01 rightly comes first.
        const auto fixup = [](char16_t c) -> char16_t {
            return c >= 0xD800 ? (c >= 0xE000 ? c - 0x800 : c + 0x2000) : c;
        };
        return fixup(x) < fixup(y);
    }
    return a.size() < b.size();
}

}  // namespace

// Works on its own copy in two passes. The directory comes first, updating the person found by
// address or appending a new one; the account links follow, and so reach the appended people too.
// An account's picture replaces a photo, while the directory's only fills a gap.
PersonList PeopleDirectory::enrich(PersonList people, const DirectoryList& directory, const AccountLinks& accounts,
                                   const std::optional<QString>& selfEmail) {
    if (directory.isEmpty() && accounts.isEmpty()) return people;
    // By the address of an "email:" key, viewing the keys' own text.
    static const QString emailPrefix = QStringLiteral("email:");
    // The keys are views into the ids held in `people`, so no id may change while this map is in
    // use.
    QHash<QStringView, qsizetype> byAddress;
    byAddress.reserve(qsizetype(people.size()) + directory.size());
    // Room for the case that every colleague is new, so that appending does not move the people
    // already in the list.
    people.reserve(people.size() + std::size_t(directory.size()));
    for (qsizetype i = 0; i < qsizetype(people.size()); ++i) {
        const QString& key = people[std::size_t(i)].id;
        // Someone keyed by name gets no entry, so a colleague of the same name is appended as
        // another person.
        if (key.startsWith(emailPrefix)) byAddress.insert(QStringView(key).sliced(emailPrefix.size()), i);
    }
    const std::optional<QString> self = selfEmail ? sessions::Participant::normalizedEmail(*selfEmail) : std::nullopt;

    for (const DirectoryPerson& colleague : directory) {
        if (colleague.state != QStringLiteral("active") || !colleague.email) continue;
        const std::optional<QString> address = normalizedAddress(*colleague.email);
        if (!address) continue;
        auto found = byAddress.constFind(QStringView(*address));
        Person* person = nullptr;
        if (found != byAddress.cend()) {
            person = &people[std::size_t(*found)];
            person->directoryId = colleague.id;
            if (colleague.title) person->title = colleague.title;
            if (colleague.department) person->department = colleague.department;
            // A shown name with "@" in it is taken for an address standing in for a name, and only
            // then does the directory's name replace it.
            if (person->displayName.contains(QLatin1Char('@')) && hasContent(colleague.name))
                person->displayName = *colleague.name;
        } else {
            Person added;
            added.id = emailPrefix + *address;
            const bool named = colleague.name && !isSpacesAndTabsOnly(*colleague.name);
            added.displayName = named ? *colleague.name : *address;
            added.emails = {*address};
            // Someone known only from the directory has been seen in no note, so this date puts
            // them behind everyone seen wherever the latest comes first.
            added.lastSeen = core::Date::distantPast();
            added.isSelf = self && *self == *address;
            added.directoryId = colleague.id;
            added.title = colleague.title;
            added.department = colleague.department;
            people.push_back(std::move(added));
            person = &people.back();
            // A later entry with the same address then updates this person instead of adding a
            // second. The view is taken from the id in the list, since `added` is gone after this
            // block.
            byAddress.insert(QStringView(person->id).sliced(emailPrefix.size()), qsizetype(people.size()) - 1);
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
            // The first address with an account decides; accounts of the person's further
            // addresses are not looked at.
            break;
        }
    }
    return people;
}

PersonList PeopleDirectory::search(const PersonList& people, const QString& query, const QSet<QString>& preferred) {
    // Folded once here, because the match helpers expect a trimmed, lower-cased query.
    const QString q = core::text::lowercased(core::text::trimmed(query));
    struct Scored {
        int score;
        qsizetype notes;
        const QString* nameKey;
        const Person* person;
    };
    std::vector<Scored> scored;
    std::deque<QString> madeKeys;
    scored.reserve(people.size());
    for (const Person& person : people) {
        const std::optional<int> match = searchMatch(person, q);
        if (!match) continue;
        // The steps are wide enough that the match only decides within a group: a preferred person
        // without notes whose name starts with the query gets 0 + 0 + 20 = 20, and comes after
        // someone with notes, not preferred, whose name merely contains it, at 1 + 10 + 0 = 11.
        const int preference = preferred.contains(person.id) ? 0 : 10;
        const int stranger = person.sessionIDs.isEmpty() && !person.isSelf ? 20 : 0;
        scored.push_back({*match + preference + stranger, person.sessionIDs.size(),
                          plainOrderKey(person.displayName, madeKeys), &person});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.notes != b.notes) return a.notes > b.notes;
        return scalarLess(*a.nameKey, *b.nameKey);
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
    // A note created exactly at the start of the window counts. The excluded note is left out, so
    // it cannot vouch for its own people.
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

    const QString ownDepartment = selfDepartment ? departmentKey(*selfDepartment) : QString();
    // Without this test a blank department of the user's would match every colleague whose
    // department is blank.
    if (!ownDepartment.isEmpty()) {
        std::vector<const Person*> colleagues;
        for (const Person& person : people) {
            if (person.isSelf || !person.directoryId || !person.department) continue;
            // Comparing addresses is enough, since both loops point into the same list.
            if (std::find(chosen.begin(), chosen.end(), &person) != chosen.end()) continue;
            if (sameDepartment(*person.department, ownDepartment)) colleagues.push_back(&person);
        }
        std::stable_sort(colleagues.begin(), colleagues.end(), [](const Person* a, const Person* b) {
            if (a->sessionIDs.size() != b->sessionIDs.size()) return a->sessionIDs.size() > b->sessionIDs.size();
            return core::text::plainLess(a->displayName, b->displayName);
        });
        for (const Person* colleague : colleagues) {
            // The limit includes the people met, so colleagues only fill the places left and push
            // nobody out.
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
        // People without a role leave no entry. Where two people share an address, the later one's
        // role replaces the earlier one's.
        for (const QString& email : person.emails) byEmail.insert(email, *role);
    }
    return byEmail;
}

}  // namespace people
