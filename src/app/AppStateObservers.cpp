// The state object's observers of the account and of the services that follow
// it (sync, the agent mirror and connections, the people sources, the chat),
// and the open-at-login switch.
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/AppStateCallbacks.h"
#include "app/LoginItemManager.h"
#include "app/ServiceInterfaces.h"

#include <QCoreApplication>
#include <QPointer>

namespace app {

namespace {

using ObservedAccountState = account::AccountManager::State;

const QString kSignedOutBeforeAnswer = QStringLiteral("Signed out before this answer arrived.");

// Calls `observer` with the account's state now and with every new state. No
// account service means signed out for good.
void observeAccountState(AppState* state, account::AccountManager* account,
                         const std::function<void(const ObservedAccountState&)>& observer) {
    if (!account) {
        observer(ObservedAccountState::signedOut());
        return;
    }
    QObject::connect(account, &account::AccountManager::stateChanged, state,
                     [account, observer] { observer(account->state()); });
    observer(account->state());
}

// Runs `work` on the main thread: at once when called there, else queued; not
// at all once the state object is gone.
void onStateThread(const QPointer<AppState>& state, const std::function<void(AppState&)>& work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [state, work] {
        if (state) work(*state);
    });
}

}  // namespace

std::optional<QString> AppState::signedInUserID() const {
    if (!deps_.account || !deps_.account->isSignedIn() || !deps_.account->state().user) return std::nullopt;
    return deps_.account->state().user->id;
}

void AppState::wireSync() {
    if (servicesWired_) return;
    servicesWired_ = true;
    AgentMirrorService* mirror = deps_.agentMirror.get();
    AgentConnectionsService* connections = deps_.agentConnections.get();
    PeopleSourcesService* people = deps_.peopleSources.get();
    ChatConversationService* chat = deps_.chat.get();
    SyncService* sync = deps_.sync.get();

    // The user is on the people list while signed in.
    if (deps_.account)
        observeAccountState(this, deps_.account, [this](const ObservedAccountState&) { schedulePeopleRefresh(); });
    if (mirror) connect(mirror, &AgentMirrorService::changed, this, &AppState::servicesChanged);
    if (connections) connect(connections, &AgentConnectionsService::changed, this, &AppState::servicesChanged);
    // Records go up only for an agent the user approved.
    if (connections && deps_.agentMirror)
        connections->onAgentConnected = [weakMirror =
                                             std::weak_ptr<AgentMirrorService>(deps_.agentMirror)](bool connected) {
            if (const std::shared_ptr<AgentMirrorService> m = weakMirror.lock()) m->setAgentConnected(connected);
        };
    if (people) {
        connect(people, &PeopleSourcesService::changed, this, [this] {
            Q_EMIT servicesChanged();
            schedulePeopleRefresh();
        });
        observeAccountState(this, deps_.account, [people](const ObservedAccountState& state) {
            switch (state.kind) {
            case ObservedAccountState::Kind::signedIn: people->signedIn(state.user ? state.user->id : QString()); break;
            case ObservedAccountState::Kind::error:
            case ObservedAccountState::Kind::signedOut: people->signedOut(); break;
            case ObservedAccountState::Kind::signingIn: break;
            }
        });
    }
    if (mirror || connections || chat) {
        observeAccountState(this, deps_.account, [mirror, connections, chat](const ObservedAccountState& state) {
            switch (state.kind) {
            case ObservedAccountState::Kind::signedIn:
                if (mirror) mirror->start();
                if (connections) connections->start();
                break;
            case ObservedAccountState::Kind::error:
            case ObservedAccountState::Kind::signedOut:
                if (mirror) mirror->forgetAccount();
                if (chat) chat->stopInFlight(kSignedOutBeforeAnswer);
                if (connections) connections->forgetAccount();
                break;
            case ObservedAccountState::Kind::signingIn: break;
            }
        });
    }
    if (!sync) return;
    if (!deps_.syncActions) deps_.syncActions = makeOwnSyncActions();

    // The coordinator may call from elsewhere: hop to the main thread, and do
    // nothing once the state object is gone.
    QPointer<AppState> self(this);
    sync->onRemoteChanges = [self](const QStringList& applied, const QStringList& deleted) {
        onStateThread(self, [applied, deleted](AppState& s) {
            // Only what the pull touched: a full reload reads every note on this thread.
            s.library().reloadFromStore(applied, deleted);
            if (s.agentMirror()) s.agentMirror()->scheduleRun(false);
        });
    };
    connect(sync, &SyncService::changed, this, &AppState::servicesChanged);
    sync->onEnrollmentChecked = [self] {
        onStateThread(self, [](AppState& s) {
            if (s.deps_.syncActions) s.deps_.syncActions->offerSyncOnceIfUnenrolled();
            // Then, in a task of its own on the main thread.
            QPointer<AppState> later(&s);
            QMetaObject::invokeMethod(
                &s,
                [later] {
                    if (later && later->deps_.syncActions)
                        later->deps_.syncActions->refreshPendingSyncDevices(later->signedInUserID());
                },
                Qt::QueuedConnection);
        });
    };
    observeAccountState(this, deps_.account, [this, sync](const ObservedAccountState& state) {
        switch (state.kind) {
        case ObservedAccountState::Kind::signedIn: {
            const QString uid = state.user ? state.user->id : QString();
            sync->start(uid);
            if (deps_.syncActions) deps_.syncActions->startPendingSyncPoll(uid);
            break;
        }
        case ObservedAccountState::Kind::error:
        case ObservedAccountState::Kind::signedOut: forgetSyncAccount(); break;
        case ObservedAccountState::Kind::signingIn: break;
        }
    });
}

void AppState::forgetSyncAccount() {
    deps_.sync->forgetAccount();
    if (deps_.syncActions) deps_.syncActions->stopPendingSyncPoll();
    assignProperty(this, pendingSyncDevices_, QStringList(), &AppState::pendingSyncDevicesChanged);
    assignProperty(this, canApproveSyncRequests_, false, &AppState::canApproveSyncRequestsChanged);
    assignProperty(this, syncOfferError_, OptionalText(), &AppState::syncOfferErrorChanged);
    assignProperty(this, hasAskedForSyncAccess_, false, &AppState::hasAskedForSyncAccessChanged);
    ++syncAskEpoch_;
    dismissedSyncBanner_.reset();
    setSyncBanner(std::nullopt);
    setSyncOffer(std::nullopt);
}

void AppState::setPendingSyncDevices(QStringList devices) {
    assignProperty(this, pendingSyncDevices_, std::move(devices), &AppState::pendingSyncDevicesChanged);
}

void AppState::setCanApproveSyncRequests(bool on) {
    assignProperty(this, canApproveSyncRequests_, on, &AppState::canApproveSyncRequestsChanged);
}

void AppState::setHasAskedForSyncAccess(bool on) {
    assignProperty(this, hasAskedForSyncAccess_, on, &AppState::hasAskedForSyncAccessChanged);
}

void AppState::setSyncOfferError(OptionalText text) {
    assignProperty(this, syncOfferError_, std::move(text), &AppState::syncOfferErrorChanged);
}

// ---- open at login

LoginItemManager& AppState::loginItem() {
    if (!deps_.loginItem) deps_.loginItem = std::make_shared<LoginItemManager>();
    return *deps_.loginItem;
}

void AppState::refreshLoginItem() {
    assignProperty(this, loginItemState_, loginItem().refresh(), &AppState::loginItemStateChanged);
}

void AppState::toggleLoginItem() {
    if (loginItemState_ == LoginItemState::enabled) {
        loginItem().disable();
    } else {
        loginItem().enable();
    }
    refreshLoginItem();
}

}  // namespace app

#include "moc_ServiceInterfaces.cpp"  // meta-object code, compiled with this file
