// The state object's observers of the account and of the services that follow
// it (the agent mirror and connections, the people sources, the chat; sync's
// are its own part's).
#include "account/AccountManager.h"
#include "app/AccountObserver.h"
#include "app/AppState.h"
#include "app/AppStateCallbacks.h"
#include "app/ServiceInterfaces.h"

namespace app {

namespace {

using ObservedAccountState = account::AccountManager::State;

const QString kSignedOutBeforeAnswer = QStringLiteral("Signed out before this answer arrived.");

}  // namespace

void AppState::wireSync() {
    // A second pass would register the observers and connections again, so one account change
    // would be handled twice. Later calls therefore return at once.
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
            // The callback holds the mirror weakly: it does not keep the mirror alive, and a
            // report that comes after the mirror is gone is dropped.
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
            // An account error is treated like a sign-out here, while signingIn leaves the people
            // sources as they are until the attempt has an outcome.
            case ObservedAccountState::Kind::error:
            case ObservedAccountState::Kind::signedOut: people->signedOut(); break;
            case ObservedAccountState::Kind::signingIn: break;
            }
        });
    }
    // One observer serves three services, and it is registered when at least one exists, so each
    // is tested for null again inside. The chat has no step at sign-in; it is only told to stop
    // its unfinished answers when the account goes.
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
    // The wiring above does not need sync, so this return has to stay below it; moved up, a state
    // object without sync would lose its mirror, connections, people and chat observers too.
    if (!sync) return;
    connect(sync, &SyncService::changed, this, &AppState::servicesChanged);
    syncSetup_->wire();
}

}  // namespace app

#include "moc_ServiceInterfaces.cpp"  // meta-object code, compiled with this file
