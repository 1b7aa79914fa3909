#pragma once
// The notes by identifier, the live one or a listed one: reading them, with or
// without their lines, and the session update rule every result and edit
// lands by. Main thread.
#include "app/StateTypes.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace sessions {
struct Session;
}

namespace app {

class Library;
class LiveMeeting;
class NoteStorage;
class SessionsWithLive;

class NoteUpdates final : public QObject {
    Q_OBJECT

public:
    // A session change that says whether it changed anything.
    using SessionChange = std::function<void(sessions::Session&)>;
    using ReportedSessionChange = std::function<bool(sessions::Session&)>;

    NoteUpdates(Library& library, LiveMeeting& live, NoteStorage& storage, const SessionsWithLive& withLive);

    // The live note first when no stored note has its identifier; kept until
    // the list or the live snapshot changes, so a read is one shared copy.
    SessionList sessionsIncludingLive() const;
    // The live note when it has this identifier, else the listed one (maybe
    // its header only); none when neither.
    SessionSnapshot findSession(const QString& id) const;
    // The same with the lines: the live note, else the listed note made whole
    // (read from the store on this thread when listed as its header).
    SessionSnapshot wholeSession(const QString& id);
    // The same, read on the store's queue while the window goes on.
    QCoro::Task<SessionSnapshot> loadSession(QString id);
    // The live note when it has the identifier (changed, then journalled),
    // else the listed note (made whole, changed, stamped as edited here and
    // saved: one sessionUpdated), else nothing.
    void updateStoredSession(const QString& id, const SessionChange& change);
    // The same, publishing and saving only when `change` reports a change; whether it did.
    bool updateStoredSessionIfChanged(const QString& id, const ReportedSessionChange& change);
    // Replaces the note with `replacement` only while it is still the snapshot `basis`; whether it did.
    bool replaceStoredSession(const QString& id, const SessionSnapshot& basis,
                              std::shared_ptr<sessions::Session> replacement);

private:
    Library& library_;
    LiveMeeting& live_;
    NoteStorage& storage_;
    const SessionsWithLive& withLive_;
};

}  // namespace app
