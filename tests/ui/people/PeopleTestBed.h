#pragma once
// The people screens' tests: the views' test bed with a people source that
// hands out a fixed company directory and account links, and notes with
// invitees, named speakers and lines at given times.
#include "../UiTestBed.h"
#include "app/ServiceInterfaces.h"
#include "people/PeopleLinks.h"

#include <QStringList>

namespace peopleuitest {

class FixedPeopleSources final : public app::PeopleSourcesService {
public:
    void signedIn(const QString&) override {}
    void signedOut() override {}
    void peopleChanged(const QStringList& emails) override { handed.append(emails); }
    people::DirectoryList directory() const override { return colleagues; }
    people::AccountLinks accounts() const override { return links; }

    people::DirectoryList colleagues;
    people::AccountLinks links;
    QList<QStringList> handed;
};

inline people::DirectoryPerson colleague(const QString& id, const QString& name, const QString& email,
                                         std::optional<QString> title = std::nullopt,
                                         std::optional<QString> department = std::nullopt) {
    people::DirectoryPerson p;
    p.id = id;
    p.name = name;
    p.email = email;
    p.title = std::move(title);
    p.department = std::move(department);
    p.state = QStringLiteral("active");
    return p;
}

inline sessions::Participant invitee(const QString& name, std::optional<QString> email = std::nullopt) {
    sessions::Participant p;
    p.name = name;
    p.email = std::move(email);
    return p;
}

// A line of one voice (by default on the far-end track) under a speaker's name, `atSeconds` into the note.
inline sessions::Session::Segment saidBy(const QString& speaker, const QString& text, double atSeconds,
                                         sessions::Session::Track track = sessions::Session::Track::them,
                                         std::int64_t voice = 1) {
    sessions::Session::Segment s;
    s.speakerId = voice;
    s.track = track;
    s.speaker = speaker;
    s.text = text;
    s.startMs = std::int64_t(atSeconds * 1000);
    s.endMs = s.startMs + 2000;
    return s;
}

// A note made `hoursAgo` before noon with these invitees (by name).
inline sessions::Session meeting(const QString& title, double hoursAgo, const QStringList& attendees = {}) {
    sessions::Session s = uitest::noteAt(title, hoursAgo);
    s.attendees = attendees;
    return s;
}

struct PeopleScreenBed : uitest::UiTestBed {
    std::shared_ptr<FixedPeopleSources> sources = std::make_shared<FixedPeopleSources>();

    PeopleScreenBed() { peopleSources = sources; }

    // Starts the state object over the notes and lets its first people refresh run.
    app::AppState& startWith(const std::vector<sessions::Session>& notes, bool signedIn = false) {
        app::AppState& s = start(notes, signedIn);
        settle();
        return s;
    }
    const people::Person* personNamed(const QString& name) const {
        for (const people::Person& p : state->people().people())
            if (p.displayName == name) return &p;
        return nullptr;
    }
};

}  // namespace peopleuitest
