/*
 * Builds notes and people in memory for tests. The free functions each fill one struct and leave
 * the fields they do not set at their defaults, and snapshots wraps finished notes as a list of
 * shared, read-only copies. NoteGenerator uses the same functions to fill whole notes at random.
 * Its helpers take their choices from one engine, so the seed and the order of calls together
 * decide what comes out.
 */
#pragma once
// Notes for the people tests and benchmarks: small hand-made ones, and
// generated libraries of random attributions, invitees and speaker labels.
#include "people/PeopleDirectory.h"
#include "sessions/Session.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace peopletest {

using people::Person;
using people::PersonList;
using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
using Segment = sessions::Session::Segment;
using Track = sessions::Session::Track;
using Me = people::PeopleDirectory::SelfIdentity;

// Counts in seconds: day(2) is 700000000 + 2 * 86400 = 700172800. A larger n is always a later
// date.
inline core::Date day(int n) { return core::Date(700000000.0 + n * 86400.0); }

inline Session note(const QString& id, int createdOn) {
    Session s;
    s.id = id;
    s.createdAt = day(createdOn);
    s.editedAt = s.createdAt;
    s.tracks = {Track::you, Track::them};
    return s;
}

inline Participant participant(const QString& name, std::optional<QString> email = std::nullopt,
                               Participant::Role role = Participant::Role::attendee) {
    Participant p;
    p.name = name;
    p.email = std::move(email);
    p.role = role;
    return p;
}

inline SpeakerAttribution attribution(std::int64_t speakerId, const QString& name,
                                      std::optional<QString> email = std::nullopt,
                                      SpeakerAttribution::State state = SpeakerAttribution::State::confirmed) {
    SpeakerAttribution a;
    a.speakerId = speakerId;
    a.name = name;
    a.email = std::move(email);
    a.state = state;
    return a;
}

// A line of `label`, heard at `atMs`.
inline Segment said(Track track, std::optional<std::int64_t> speakerId, const QString& label, std::int64_t atMs = 0,
                    std::optional<QString> personId = std::nullopt) {
    Segment s;
    s.track = track;
    s.speakerId = speakerId;
    s.speaker = label;
    s.text = QStringLiteral("so the plan for this week is to finish the migration");
    s.startMs = atMs;
    s.endMs = atMs + 900;
    s.personId = std::move(personId);
    return s;
}

// A person as the build makes them: the key's address, if any, is the one e-mail.
inline Person person(const QString& key, const QString& name, const QStringList& sessionIDs,
                     std::initializer_list<QString> spokeIn, core::Date lastSeen, bool isSelf = false) {
    Person p;
    p.id = key;
    p.displayName = name;
    // Cuts off the six characters of the prefix; a key without it leaves emails empty.
    if (key.startsWith(QLatin1String("email:"))) p.emails = {key.mid(6)};
    p.sessionIDs = sessionIDs;
    p.spokeInSessionIDs = QSet<QString>(spokeIn);
    p.lastSeen = lastSeen;
    p.isSelf = isSelf;
    return p;
}

inline people::NoteList snapshots(const std::vector<Session>& notes) {
    people::NoteList out;
    // Copies the note, so changing the vector afterwards does not reach the snapshot.
    for (const Session& s : notes) out.append(std::make_shared<const Session>(s));
    return out;
}

// Random notes over a small cast, so people recur across notes and every
// rule of the build gets its turn: addresses as names, case and padding,
// placeholders, suggested attributions, self participants, attendee texts.
class NoteGenerator {
public:
    // One seed and one sequence of calls repeat the same notes within a build. The C++ standard
    // leaves the distribution's algorithm to the library, so another library may draw differently.
    explicit NoteGenerator(std::uint32_t seed) : random_(seed) {}

    // Both ends are included, so below(5) gives 0 to 4. n must be at least 1, since the
    // distribution requires a range that is not reversed.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }

    QString name() {
        static const char16_t* names[] = {u"Ann Lee",         u"ann lee",    u"  Ann Lee\t", u"Bob Stone",
                                          u"bob@example.com", u"Carol",      u"CAROL",       u"Dana",
                                          u"Eve Moss",        u"Speaker 2",  u"them",        u"You",
                                          u"Speaker A",       u"",           u"Émile Zola",  u"\U00020000 Wu",
                                          u"Frank",           u"Grace Hall", u"Hiro",        u"Ines"};
        return QString::fromUtf16(names[below(std::size(names))]);
    }
    std::optional<QString> email() {
        static const char* emails[] = {"ann@example.com", " ANN@Example.com ", "bob@example.com", "carol@example.com",
                                       "not an address",  "eve@example.com",   "me@example.com"};
        if (chance(40)) return std::nullopt;
        return QString::fromLatin1(emails[below(std::size(emails))]);
    }
    SpeakerAttribution::State state() {
        static const SpeakerAttribution::State states[] = {SpeakerAttribution::State::confirmed,
                                                           SpeakerAttribution::State::automatic,
                                                           SpeakerAttribution::State::suggested};
        return states[below(3)];
    }

    // Replaces whatever of the note the people list reads.
    void fillPeople(Session& s, int lines) {
        s.createdAt = day(below(400));
        s.participants.clear();
        s.attendees.clear();
        s.speakerAttributions.clear();
        s.segments.clear();
        // At least one speaker, since below(speakers) needs a positive bound and the ids 0 to
        // speakers - 1 also index labels.
        const int speakers = 1 + below(5);
        for (int i = below(3); i > 0; --i)
            s.speakerAttributions.push_back(attribution(below(speakers), name(), email(), state()));
        // When this branch is taken there is at least one participant: its loop runs down to 0
        // inclusive, giving 1 to 5. The loops for attributions and attendees stop above 0 and may
        // add none.
        if (chance(60))
            for (int i = below(5); i >= 0; --i)
                s.participants.push_back(
                    participant(name(), email(), chance(15) ? Participant::Role::self : Participant::Role::attendee));
        for (int i = below(4); i > 0; --i) s.attendees.append(name());
        // Labels are drawn apart from the attributions, so a speaker's label and attributed name
        // can disagree, and two speakers can share a label.
        QStringList labels;
        for (int i = 0; i < speakers; ++i) labels.append(name());
        for (int i = 0; i < lines; ++i) {
            // Lines of the user's own track carry no speaker id, so the label lookup below may
            // dereference speaker only in the other branch.
            const bool mine = chance(30);
            const std::optional<std::int64_t> speaker =
                mine ? std::nullopt : std::optional<std::int64_t>(below(speakers));
            s.segments.push_back(said(mine ? Track::you : Track::them, speaker,
                                      mine ? QStringLiteral("You") : labels[int(*speaker)], i * 1000));
        }
    }

    Session note(int index, int lines) {
        // The qualified name is needed because this member hides the free function. The day 0
        // given here survives in editedAt alone, as fillPeople redraws createdAt.
        Session s = peopletest::note(QStringLiteral("N%1").arg(index), 0);
        fillPeople(s, lines);
        return s;
    }

private:
    std::mt19937 random_;
};

}  // namespace peopletest
