#pragma once
// The people list: everyone named, invited or heard by name in the notes (the
// live one included), and the signed-in user. The owner's people refresh
// builds it again once per turn of the main loop after a change of the notes,
// the account or the people sources; only the notes that changed are read
// again. Main thread.
#include "people/Person.h"

#include <QObject>
#include <QString>

#include <memory>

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

Q_SIGNALS:
    void peopleChanged();

private:
    Services services_;
    std::unique_ptr<people::PeopleMemo> memo_;
    people::PersonList people_;
};

}  // namespace app
