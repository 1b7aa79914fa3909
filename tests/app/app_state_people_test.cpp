// The people list on the state object: one refresh per turn of the main loop,
// the signed-in user, the live note's invitees, the addresses handed to the
// people sources, and the remembered build against the pure one while notes
// change in place.
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/ServiceInterfaces.h"
#include "core/Http.h"
#include "people/PeopleDirectory.h"
#include "people/PeopleFixtures.h"
#include "platform/SleepWakeSignals.h"
#include "support/AppStateTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using app::AppState;
using peopletest::attribution;
using peopletest::Me;
using peopletest::participant;
using peopletest::Person;
using peopletest::said;
using peopletest::Segment;
using peopletest::Track;
using sessions::Participant;
using sessions::Session;

// Takes the place of the real people sources and keeps each address list it is handed, so the
// length of `handed` counts the refreshes and its last entry is the newest list. Sign-in and
// sign-out are ignored, as the tests look only at the addresses.
class RecordingPeopleSources final : public app::PeopleSourcesService {
public:
    void signedIn(const QString&) override {}
    void signedOut() override {}
    void peopleChanged(const QStringList& emails) override {
        handed.append(emails);
        // Runs after the append, so a hook already sees the new entry. Calling an empty
        // std::function would throw, hence the check.
        if (onRefresh) onRefresh();
    }
    QList<QStringList> handed;  // one entry per refresh
    std::function<void()> onRefresh;
};

// The note comes in by value: a caller passing a local keeps its own copy, and later changes to
// that local don't reach the snapshot.
std::shared_ptr<const Session> asSnapshot(Session s) { return std::make_shared<const Session>(std::move(s)); }

// Keeps the list's order, so comparing the result checks the sorting as well as who is present.
QStringList keysOf(const people::PersonList& list) {
    QStringList keys;
    for (const Person& p : list) keys.append(p.id);
    return keys;
}

// The test bed is a base class, so its clock exists before `http` is built from it. `account` is
// declared last and therefore destroyed first, while the tokens, the client and the wake signals
// it was given are still alive.
struct AppStatePeople : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<RecordingPeopleSources> sources = std::make_shared<RecordingPeopleSources>();
    core::HttpClient http{clock};
    platform::ManualSleepWakeSignals wake;
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;

    AppStatePeople() { useDatabase(); }

    // Signed in at launch as `user`, named `name`, when a user is given.
    void makeAccount(std::optional<QString> user, std::optional<QString> name = std::nullopt) {
        // The token has to be in the store before the manager is constructed, since no sign-in
        // call follows. Without a user the store stays empty.
        if (user) tokens->write(apptest::sessionTokenFor(*user, clock.now().unixSeconds(), name));
        account::AccountManager::Dependencies d;
        d.clock = &clock;
        d.wakeWatcher = &wake;
        d.flushCrashReport = [](const QString&) {};
        // The loopback address keeps this client's requests on the machine.
        const account::TokenServerConfig config{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), d);
    }

    // Call makeAccount() first when a test needs a user: the pointer is taken here, and is null if
    // no account was made. The fixture keeps ownership, so the account must outlive the state.
    std::unique_ptr<AppState> make(AppState::Dependencies d) {
        d.peopleSources = sources;
        d.account = account.get();
        return build(std::move(d));
    }
};

TEST_F(AppStatePeople, TwoNoteChangesInOneTurnGiveOneRefresh) {
    auto state = make(dependencies());
    settle();  // the refresh at launch
    // The baseline for the counts below. Without the settle() above, the launch refresh would
    // still be pending and would absorb the changes under test.
    ASSERT_EQ(sources->handed.size(), 1);
    QSignalSpy changed(&state->people(), &app::People::peopleChanged);

    Session a = peopletest::note("A", 1);
    a.attendees = {"Ann"};
    Session b = peopletest::note("B", 2);
    b.attendees = {"Bob"};
    state->library().setSessions({asSnapshot(a)});
    state->library().setSessions({asSnapshot(a), asSnapshot(b)});
    // The event loop has not run since the two changes, so nothing more was handed over yet; both
    // are answered by the single refresh in the next settle().
    EXPECT_EQ(sources->handed.size(), 1);
    settle();
    EXPECT_EQ(sources->handed.size(), 2);
    EXPECT_EQ(changed.count(), 1);
    // Someone without an address is keyed by lower-cased name, "Ann" giving "name:ann". Bob, from
    // the note made with 2, comes before Ann, from the one made with 1.
    EXPECT_EQ(keysOf(state->people().people()), QStringList({"name:bob", "name:ann"}));

    // A refresh that changes nothing publishes nothing.
    state->refreshPeople();
    EXPECT_EQ(changed.count(), 1);
}

// Building the people reads every note: at launch that waits until the
// window shown meanwhile has drawn its first frame; changes in between join it.
TEST_F(AppStatePeople, TheRefreshAtLaunchWaitsForTheWindowsFirstFrame) {
    auto state = make(dependencies());
    QWindow window;
    window.resize(200, 100);
    window.show();  // the display exposes it from the event loop
    bool exposedFirst = false;
    // Samples the window at the moment of the refresh. Asking after the wait would prove nothing,
    // as the window could have been exposed in between.
    sources->onRefresh = [&] { exposedFirst = window.isExposed(); };
    state->library().setSessions({asSnapshot(peopletest::note("A", 1))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sources->handed.isEmpty(); }));
    EXPECT_TRUE(exposedFirst);
    settle();
    // Still one: the setSessions() call made before the first frame was covered by the launch
    // refresh and left no second one queued.
    EXPECT_EQ(sources->handed.size(), 1);
}

TEST_F(AppStatePeople, LiveNoteChangesRefreshOnlyForWhoIsInIt) {
    auto state = make(dependencies());
    settle();
    // Leaves out the launch refresh, so the counts below start from zero.
    const auto refreshes = [&] { return sources->handed.size() - 1; };
    state->live().setActiveSession(asSnapshot(peopletest::note("L", 1)));
    settle();
    ASSERT_EQ(refreshes(), 1);

    // A voice heard for the first time: that person spoke in the live note at once.
    state->live().updateActiveSession([](Session& s) { s.segments.push_back(said(Track::them, 0, "Dana", 0)); });
    settle();
    EXPECT_EQ(refreshes(), 2) << "a new voice";
    ASSERT_EQ(keysOf(state->people().people()), QStringList({"name:dana"}));
    EXPECT_TRUE(state->people().people()[0].spokeInSessionIDs.contains("L"));
    // Same speaker and name at a later time: the note grows, but nobody new is in it, so the count
    // must stay at 2.
    state->live().updateActiveSession([](Session& s) { s.segments.push_back(said(Track::them, 0, "Dana", 900)); });
    settle();
    EXPECT_EQ(refreshes(), 2) << "more lines of a voice already heard";

    state->live().updateActiveSession([](Session& s) { s.participants.push_back(participant("Ivy")); });
    settle();
    EXPECT_EQ(refreshes(), 3) << "a participant";
    EXPECT_EQ(keysOf(state->people().people()), QStringList({"name:dana", "name:ivy"}));

    // The attribution is for speaker 0, whose lines were heard as Dana, so "name:dana" gives way
    // to "name:dee" instead of a third person appearing.
    state->live().updateActiveSession([](Session& s) { s.speakerAttributions.push_back(attribution(0, "Dee")); });
    settle();
    EXPECT_EQ(refreshes(), 4) << "an attribution";
    EXPECT_EQ(keysOf(state->people().people()), QStringList({"name:dee", "name:ivy"}));

    // Only the identifier differs from the live note. That is enough for a refresh, because each
    // person carries the identifiers of their notes.
    Session other = *state->live().activeSession();
    other.id = "M";
    state->live().setActiveSession(asSnapshot(other));
    settle();
    EXPECT_EQ(refreshes(), 5) << "another identifier";
}

TEST_F(AppStatePeople, TheSignedInUserIsOnTheListWithoutNotes) {
    makeAccount(QStringLiteral("u1"), QStringLiteral("Ann Lee"));
    ASSERT_TRUE(account->isSignedIn());
    auto state = make(dependencies());
    settle();
    ASSERT_EQ(state->people().people().size(), 1u);
    // A reference into the current list; don't read it after the sign-out below, which replaces
    // that list.
    const Person& you = state->people().people().front();
    EXPECT_EQ(you.id, "email:u1@example.com");
    EXPECT_EQ(you.displayName, "Ann Lee");
    EXPECT_TRUE(you.isSelf);
    // No note supplies a date for the user, so the earliest possible one stands in.
    EXPECT_EQ(you.lastSeen, core::Date::distantPast());
    EXPECT_EQ(sources->handed.back(), QStringList({"u1@example.com"}));

    // Signing out takes the user off the list (the account observer is part of the wiring).
    state->wireSync();
    account->signOut();
    settle();
    EXPECT_TRUE(state->people().people().empty());
}

TEST_F(AppStatePeople, ALiveNotesInviteeAppearsWhileRecording) {
    auto state = make(recordingDependencies());
    settle();
    meetings::CalendarEvent event;
    event.id = QStringLiteral("event-1");
    event.title = QStringLiteral("Planning");
    event.attendees = {QStringLiteral("Ivy Invitee")};
    // The invitee is given both as a bare name and as a participant with an address, yet one
    // person must result, keyed by the lower-cased address.
    event.participants = std::vector<Participant>{participant("Ivy Invitee", QStringLiteral("Ivy@Example.com"))};
    state->live().startSession(event, std::nullopt);
    ASSERT_TRUE(state->live().activeSession());
    settle();
    ASSERT_EQ(state->people().people().size(), 1u);
    const Person& ivy = state->people().people().front();
    EXPECT_EQ(ivy.id, "email:ivy@example.com");
    EXPECT_EQ(ivy.sessionIDs, QStringList({state->live().activeSession()->id}));
    // Being invited links Ivy to the note, but only a line of speech would count as having spoken.
    EXPECT_TRUE(ivy.spokeInSessionIDs.isEmpty());
    state->live().cancelActiveSession();
}

TEST_F(AppStatePeople, ThePeopleSourcesGetEveryAddressInListOrder) {
    makeAccount(QStringLiteral("me"));
    Session older = peopletest::note("older", 1);
    older.participants = {participant("Zed", QStringLiteral("zed@example.com")), participant("No Address"),
                          participant("Amy", QStringLiteral("AMY@example.com "))};
    Session newer = peopletest::note("newer", 2);
    newer.speakerAttributions = {attribution(0, "Bea", QStringLiteral("bea@example.com"))};
    newer.participants = {participant("Me Too", QStringLiteral("me@example.com"))};
    // Saved before the state is built, so these notes arrive through the load at launch and not
    // through a change to the library.
    store->save(older);
    store->save(newer);
    auto state = make(dependencies());
    settle();
    // The newer note's Bea leads, then the older note's people by name (Amy, No Address, Zed)
    // although they were added in another order. The user is last despite being in the newer note.
    // Amy's address loses its capitals and trailing space.
    ASSERT_EQ(keysOf(state->people().people()),
              QStringList({"email:bea@example.com", "email:amy@example.com", "name:no address", "email:zed@example.com",
                           "email:me@example.com"}));
    // Every person's addresses, person after person, the user's last; none made unique.
    EXPECT_EQ(sources->handed.back(),
              QStringList({"bea@example.com", "amy@example.com", "zed@example.com", "me@example.com"}));
}

TEST_F(AppStatePeople, RefreshEqualsThePureBuildWhileNotesChangeInPlace) {
    makeAccount(QStringLiteral("ann"), QStringLiteral("Ann Lee"));
    peopletest::NoteGenerator gen(64);
    app::SessionList notes;
    for (int i = 0; i < 400; ++i) notes.append(asSnapshot(gen.note(i, 6)));
    auto state = make(recordingDependencies());
    state->library().setSessions(notes);
    notes.clear();  // the library holds them alone, so edits may go in place
    settle();
    const std::optional<Me> me = Me{QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com")};
    // Refreshes directly, without waiting for the event loop, then compares with a build from
    // scratch over the same notes. A failed ASSERT leaves only this lambda, so later steps still
    // run and report their own step and round.
    const auto expectPureBuild = [&](const char* step, int round) {
        state->refreshPeople();
        ASSERT_EQ(state->people().people(), people::PeopleDirectory::build(state->sessionsIncludingLive(), me))
            << step << " in round " << round;
    };
    expectPureBuild("launch", 0);

    int inPlace = 0;
    const auto liveEdit = [&](const std::function<void(Session&)>& change) {
        // A raw pointer on purpose: holding a shared_ptr here would add an owner to the snapshot
        // and so prevent the in-place edit being counted. An unchanged address afterwards means no
        // copy was made.
        const Session* before = state->live().activeSession().get();
        state->live().updateActiveSession(change);
        if (state->live().activeSession().get() == before) ++inPlace;
    };
    for (int round = 0; round < 20; ++round) {
        // Held by value, so the identifier survives the edits that follow to the note it came
        // from.
        const QString id = state->library().sessions()[gen.below(int(state->library().sessions().size()))]->id;
        // A stored note's own text, twice: the second edit goes in place.
        state->library().updateNotes(QStringLiteral("first"), id);
        state->library().updateNotes(QStringLiteral("second"), id);
        expectPureBuild("notes", round);
        // The note reopened: its people, speakers and lines change while it is live.
        state->live().resumeSession(id);
        ASSERT_TRUE(state->live().activeSession());
        settle();
        liveEdit([&](Session& s) { s.participants.push_back(participant(gen.name(), gen.email())); });
        expectPureBuild("a participant", round);
        // Changes names while the number of lines, participants and attributions stays the same,
        // so a remembered build that watched only for growth would go stale here.
        liveEdit([&](Session& s) {
            for (Segment& line : s.segments)
                if (line.speakerId == 0) line.speaker = gen.name();
        });
        expectPureBuild("a speaker renamed", round);
        liveEdit([&](Session& s) { s.speakerAttributions.push_back(attribution(1, gen.name(), gen.email())); });
        expectPureBuild("an attribution", round);
        liveEdit([&](Session& s) { s.segments.push_back(said(Track::you, std::nullopt, "You", 99000)); });
        expectPureBuild("the user's line", round);
        // Back to the list with all of it.
        state->live().cancelActiveSession();
        settle();
        expectPureBuild("the resume cancelled", round);
    }
    // Each full round makes four live edits, 80 over the 20 rounds, and at least 21 must keep
    // their address. Without this the comparisons could pass on copied notes alone and never
    // exercise in-place changes.
    EXPECT_GT(inPlace, 20) << "the live note's edits went in place";
}

}  // namespace
