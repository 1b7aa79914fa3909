#pragma once
// What the central state object uses of the long-lived services that sign in
// and out with the account: encrypted sync and its actions, the agent mirror
// and connections, the people sources and the chat conversation. Each service
// implements its interface; the state object holds each as an optional
// member, none while the service does not exist. All of them live on the
// main thread.
#include "core/Date.h"
#include "people/AccountLinks.h"
#include "people/DirectoryRecords.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace syncing {
class SyncCoordinator;
}

namespace app {

// Encrypted sync of the sessions between the user's devices.
class SyncService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts sync for the signed-in user.
    virtual void start(const QString& uid) = 0;
    // Stops sync and has the engine forget the account's keys and state.
    virtual void forgetAccount() = 0;
    // A note was saved here: a debounced push follows.
    virtual void localChange() = 0;
    // A note was deleted here at `at`: the deletion travels to the other
    // devices, then a push follows unless the account changed meanwhile.
    virtual void recordDeletedLocally(const QString& id, core::Date at) = 0;
    // The coordinator behind the service, through which the state object
    // reaches the sync actions and the engine; none for a double.
    virtual syncing::SyncCoordinator* coordinator() { return nullptr; }

    // After a pull changed stored sessions: the notes saved and the notes deleted.
    std::function<void(const QStringList& appliedIds, const QStringList& deletedIds)> onRemoteChanges;
    // Once this device's enrollment is known.
    std::function<void()> onEnrollmentChecked;

Q_SIGNALS:
    void changed();
};

// The plaintext mirror of the meeting records for paired agents.
class AgentMirrorService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    // Stops mirroring and has the uploader forget the account.
    virtual void forgetAccount() = 0;
    // A debounced upload pass after a change; unless forced, ignored while mirroring is off.
    virtual void scheduleRun(bool force) = 0;
    // A note was deleted here: the mirror's copy goes, then a forced run
    // follows unless the account changed meanwhile.
    virtual void recordDeletedLocally(const QString& id) = 0;
    // Whether the account has an approved agent connection: records go up
    // only while one exists.
    virtual void setAgentConnected(bool /*connected*/) {}

Q_SIGNALS:
    void changed();
};

// Pairing of agents and their grants.
class AgentConnectionsService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void forgetAccount() = 0;

    // Whether the account's grants list holds an agent, each time an applied
    // list changes the answer (the first list of a sign-in always tells).
    std::function<void(bool)> onAgentConnected;

Q_SIGNALS:
    void changed();
};

// The company directory and the account links behind the people list.
class PeopleSourcesService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void signedIn(const QString& userId) = 0;
    virtual void signedOut() = 0;
    // Every known e-mail address after a people refresh.
    virtual void peopleChanged(const QStringList& emails) = 0;

    // What the people refresh enriches the list with; empty while signed out.
    virtual people::DirectoryList directory() const { return {}; }
    virtual people::AccountLinks accounts() const { return {}; }
    // For the settings' status line.
    virtual people::OrgDirectoryStatus org() const { return {}; }
    // The organisation's directory portal (https). Fails with the sentence to show.
    virtual QCoro::Task<QUrl> portalLink();
    // Creates an organisation with the name the user typed and answers its
    // portal. Fails with the sentence to show.
    virtual QCoro::Task<QUrl> createOrg(QString name);

Q_SIGNALS:
    void changed();
};

// What the account observers ask of the sync side: the one-time offer to
// turn sync on, and the devices waiting for access with their poll.
class SyncActions {
public:
    virtual ~SyncActions() = default;
    virtual void offerSyncOnceIfUnenrolled() = 0;
    virtual void refreshPendingSyncDevices(const std::optional<QString>& uid) = 0;
    virtual void startPendingSyncPoll(const QString& uid) = 0;
    virtual void stopPendingSyncPoll() = 0;
};

// The chat over meetings.
class ChatConversationService {
public:
    virtual ~ChatConversationService() = default;
    // Ends an answer in progress with `reason`; nothing when none is.
    virtual void stopInFlight(const QString& reason) = 0;
    // Ends an answer in progress, starts an empty conversation and erases
    // every saved one.
    virtual void clear() = 0;
};

}  // namespace app
