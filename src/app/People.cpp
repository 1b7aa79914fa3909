/*
 * Builds the list of people from the notes, the live one included, and publishes it when
 * refreshed. refresh() passes the notes and the signed-in user through the memo, then adds what
 * the optional sources know. Separately, livePeopleChanged() tells whether the live note changed
 * in a way that concerns people.
 */
#include "app/People.h"

#include "account/AccountManager.h"
#include "app/AppStateCallbacks.h"
#include "app/NoteUpdates.h"
#include "app/ServiceInterfaces.h"
#include "people/PeopleMemo.h"
#include "sessions/SpeakerLabels.h"

#include <algorithm>

namespace app {

namespace {

// The signed-in user; none while nobody is signed in.
std::optional<people::PeopleDirectory::SelfIdentity> signedInSelf(const account::AccountManager* account) {
    if (!account || !account->isSignedIn() || !account->state().user) return std::nullopt;
    const account::SessionUser& user = *account->state().user;
    return people::PeopleDirectory::SelfIdentity{user.name, user.email};
}

}  // namespace

People::People(Services services) : services_(services), memo_(std::make_unique<people::PeopleMemo>()) {}

People::~People() = default;

void People::refresh() {
    const std::optional<people::PeopleDirectory::SelfIdentity> me = signedInSelf(services_.account);
    people::PersonList built = memo_->build(services_.notes.sessionsIncludingLive(), me);
    // Without a sources service the list from the notes is published as it is.
    if (const PeopleSourcesService* sources = services_.sources)
        built = people::PeopleDirectory::enrich(std::move(built), sources->directory(), sources->accounts(),
                                                me ? me->email : std::nullopt);
    assignProperty(this, people_, std::move(built), &People::peopleChanged);
}

void People::noteChanged(const QString& sessionID) { memo_->noteChanged(sessionID); }

// Takes from the live note what bears on its people and leaves the spoken text out, so further
// words from a known voice give an equal key. A voice with speakerId 2 and label "Ann" becomes
// "2:Ann", so a new label alone changes the key.
People::LiveKey People::LiveKey::of(const sessions::Session& live) {
    LiveKey key{live.id, live.participants, live.speakerAttributions, {}, false};
    for (const sessions::SpeakerLabels::Speaker& voice : sessions::SpeakerLabels::speakers(live.segments))
        key.voices.append(QString::number(voice.speakerId) + QLatin1Char(':') + voice.label);
    key.userSpoke = std::any_of(live.segments.begin(), live.segments.end(), [](const sessions::Session::Segment& s) {
        return s.track == sessions::Session::Track::you;
    });
    return key;
}

// Remembers the key it was given, so asking twice about the same note reports a change at most
// once; a live note ending counts as a change too.
bool People::livePeopleChanged(const sessions::Session* live) {
    std::optional<LiveKey> key = live ? std::optional(LiveKey::of(*live)) : std::nullopt;
    if (key == livePeople_) return false;
    livePeople_ = std::move(key);
    return true;
}

}  // namespace app

#include "moc_People.cpp"
