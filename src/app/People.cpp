#include "app/People.h"

#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/AppStateCallbacks.h"
#include "people/PeopleMemo.h"

namespace app {

namespace {

// The signed-in user; none while nobody is signed in.
std::optional<people::PeopleDirectory::SelfIdentity> signedInSelf(const account::AccountManager* account) {
    if (!account || !account->isSignedIn() || !account->state().user) return std::nullopt;
    const account::SessionUser& user = *account->state().user;
    return people::PeopleDirectory::SelfIdentity{user.name, user.email};
}

}  // namespace

People::People(AppState& owner) : owner_(owner), memo_(std::make_unique<people::PeopleMemo>()) {}

People::~People() = default;

void People::refresh() {
    assignProperty(this, people_, memo_->build(owner_.sessionsIncludingLive(), signedInSelf(owner_.account())),
                   &People::peopleChanged);
}

void People::noteChanged(const QString& sessionID) { memo_->noteChanged(sessionID); }

}  // namespace app

#include "moc_People.cpp"
