#pragma once
// The people list: everyone named, invited or heard by name in the notes (the
// live one included), and the signed-in user. The owner's people refresh
// builds it again once per turn of the main loop after a change of the notes,
// the account or the people sources; only the notes that changed are read
// again. Main thread.
#include "people/Person.h"
#include "sessions/Session.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace account {
class AccountManager;
}
namespace people {
class PeopleMemo;
}

namespace app {

class NoteUpdates;
class PeopleSourcesService;

class People final : public QObject {
    Q_OBJECT
    Q_PROPERTY(people::PersonList people READ people NOTIFY peopleChanged)

public:
    struct Services {
        const account::AccountManager* account;  // none: nobody signed in
        const PeopleSourcesService* sources;     // none: no directory to enrich from
        const NoteUpdates& notes;
    };
    explicit People(Services services);
    ~People() override;

    // Others before the user, the most recently seen first, then by name.
    const people::PersonList& people() const { return people_; }

    // Builds the list from the notes with the live one and the signed-in
    // user, and publishes it when it changed.
    void refresh();
    // A note changed in place: it is read again at the next refresh.
    void noteChanged(const QString& sessionID);
    // The live note changed (or went): whether its people did — another
    // identifier or none, other participants or speaker attributions, or
    // someone heard for the first time — so a refresh is due.
    bool livePeopleChanged(const sessions::Session* live);

Q_SIGNALS:
    void peopleChanged();

private:
    // What of the live note the people list depends on.
    struct LiveKey {
        QString id;
        std::vector<sessions::Participant> participants;
        std::vector<sessions::SpeakerAttribution> attributions;
        // Who has been heard so far: each voice's number and label, and whether the user spoke.
        QStringList voices;
        bool userSpoke = false;
        static LiveKey of(const sessions::Session& live);
        friend bool operator==(const LiveKey&, const LiveKey&) = default;
    };

    Services services_;
    std::unique_ptr<people::PeopleMemo> memo_;
    people::PersonList people_;
    // The live note's people as of its last change; none while nothing records.
    std::optional<LiveKey> livePeople_;
};

}  // namespace app
