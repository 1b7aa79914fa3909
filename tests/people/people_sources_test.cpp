// The people sources over the fake server: the directory loop, the debounced
// and retried account linking, and the forgetting between users.
#include "people/PeopleServerFixtures.h"
#include "people/PeopleSources.h"
#include "platform/SleepWakeSignals.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using fakes::FakePeopleServer;
using fakes::FakeResponse;
using people::OrgDirectoryStatus;
using people::PeopleSources;
using testsupport::runTask;
using testsupport::waitUntil;

// Six hours, 6 × 3600 × 1000 ms, the gap between two directory fetches. Tests step to one
// millisecond short of it to show that the loop does not fetch early.
constexpr std::int64_t kSixHoursMs = 21600000;

// The server, the clock and the folder come from the base, so they exist before the members here
// are built. `wake` is declared ahead of `sources` because makeSources() hands out its address: it
// must be built first and destroyed last.
class PeopleSourcesTest : public ::testing::Test, public peopletest::PeopleServerBed {
protected:
    PeopleSourcesTest() {
        server.directory.people = {FakePeopleServer::person("p1", address("ann@acme.test"), QStringLiteral("Ann")),
                                   FakePeopleServer::person("p2", address("sam@acme.test"), QStringLiteral("Sam"))};
        server.addAccount(QStringLiteral("sam@acme.test"), {{"userId", "sam-id"}, {"handle", "sam"}});
        // Records what a listener would read at the moment of each change, not just the final
        // state. The connection belongs to this first `sources`; a replacement made later by a
        // test is not recorded.
        QObject::connect(sources.get(), &PeopleSources::directoryChanged, [this] { published.append(namesNow()); });
    }
    ~PeopleSourcesTest() override {
        sources.reset();
        // A fetch still in flight was cancelled as the people thread ended;
        // the loop waiting for it here ends once its answer is delivered.
        idle();
        checkPrivacy();
    }

    QString linksPath() const { return dir.file(QStringLiteral("people-account-links.json")); }
    QString directoryPath() const { return dir.file(QStringLiteral("org-directory.json")); }
    // Every call builds new clients and stores over the same two files, the same server and the
    // same clock, so a second object meets whatever the first left on disk.
    std::unique_ptr<PeopleSources> makeSources() {
        auto transport = server.transport();
        return std::make_unique<PeopleSources>(
            std::make_shared<people::PeopleAccountLinker>(
                transport, std::make_shared<people::FileAccountLinkStore>(linksPath()), clock),
            std::make_shared<people::OrgDirectoryClient>(
                transport, std::make_shared<people::FileOrgDirectoryStore>(directoryPath())),
            clock, &wake);
    }
    QStringList namesNow() const {
        QStringList names;
        // A person without a name is listed as "-", so an entry still counts in the comparison.
        for (const auto& p : sources->directory()) names.append(p.name.value_or(QStringLiteral("-")));
        return names;
    }
    int discoveries() const { return int(server.discoverRequests().size()); }
    int directoryFetches() const { return int(server.directoryRequests().size()); }
    // Signed in and the first directory fetch applied.
    void signIn(const QString& user = QStringLiteral("u1")) {
        // Counted before signing in, so the wait needs a new fetch even when an earlier one had
        // already made the status `connected`. The status is checked too, because the server sees
        // the request before its answer is applied.
        const int before = directoryFetches();
        sources->signedIn(user);
        ASSERT_TRUE(waitUntil(
            [&] { return directoryFetches() > before && sources->org().kind == OrgDirectoryStatus::Kind::connected; }));
    }
    // Runs the event loop a little, for work that should not happen.
    static void idle() {
        // The condition never holds, so the loop runs for the whole 100 ms.
        waitUntil([] { return false; }, 100);
    }

    platform::ManualSleepWakeSignals wake;
    std::unique_ptr<PeopleSources> sources = makeSources();
    QList<QStringList> published;
};

TEST_F(PeopleSourcesTest, TwoSignInsRunOneDirectoryLoopEverySixHours) {
    signIn();
    // The same user again: this must not fetch at once, nor start a second loop that would show up
    // as a third fetch six hours later.
    sources->signedIn(QStringLiteral("u1"));
    idle();
    EXPECT_EQ(directoryFetches(), 1);
    EXPECT_EQ(namesNow(), QStringList({"Ann", "Sam"}));
    EXPECT_EQ(sources->org(), OrgDirectoryStatus::connected({"org-1", "Acme", QStringLiteral("dir-1")}, 2));
    // At 21599999 ms nothing is due; the single millisecond added below reaches the deadline.
    clock.advance(kSixHoursMs - 1);
    idle();
    EXPECT_EQ(directoryFetches(), 1);
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return directoryFetches() == 2; }));
    idle();
    EXPECT_EQ(directoryFetches(), 2);
}

TEST_F(PeopleSourcesTest, AWakeAfterTheLoopsDeadlineRefreshesAtOnce) {
    signIn();
    // Time asleep passes on the wall clock only.
    clock.setNow(clock.now().addingSeconds(3 * 3600));
    // Three of the six hours have passed, so this wake finds the deadline still ahead. The second
    // jump makes it six, and the next wake must fetch although no timer was advanced.
    wake.simulateWake();
    idle();
    EXPECT_EQ(directoryFetches(), 1) << "not due yet";
    clock.setNow(clock.now().addingSeconds(3 * 3600));
    wake.simulateWake();
    EXPECT_TRUE(waitUntil([&] { return directoryFetches() == 2; }));
}

TEST_F(PeopleSourcesTest, DebouncesLinkingAndSkipsTheSameList) {
    signIn();
    const QStringList list = {QStringLiteral("ann@acme.test"), QStringLiteral("sam@acme.test")};
    // The lists alternate between one and two addresses and end with Ann alone. The five steps add
    // up to 2500 ms, short of the 3000 ms quiet period, so no request may have gone out by the
    // check below.
    for (int i = 0; i < 5; ++i) {
        sources->peopleChanged(list.mid(0, i % 2 + 1));
        clock.advance(500);
    }
    idle();
    EXPECT_EQ(discoveries(), 0);
    sources->peopleChanged(list);
    clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return sources->accounts().contains(QStringLiteral("sam@acme.test")); }));
    EXPECT_EQ(discoveries(), 1) << "one run, with the last list";
    // Two hashes show that the run used the final list, since the last one sent inside the loop
    // had a single address.
    EXPECT_EQ(FakePeopleServer::hashesIn(server.discoverRequests()[0]).size(), 2);

    // The quiet period is allowed to pass in full, so a count that stays at 1 means the list was
    // skipped and not merely still waiting.
    sources->peopleChanged(list);
    clock.advance(3000);
    idle();
    EXPECT_EQ(discoveries(), 1) << "the same list again";

    // After the next directory refresh the same list is linked again (the
    // answers are a day old by then, so it asks).
    clock.setNow(clock.now().addingSeconds(86400));
    // The jump above aged the answers; this advance is what releases the directory loop from its
    // six-hour wait.
    clock.advance(kSixHoursMs);
    ASSERT_TRUE(waitUntil([&] { return directoryFetches() == 2; }));
    idle();  // the answer applied, the link run waits its 3 s
    // This has to follow the idle() above: the 3 s wait begins once the directory answer is
    // applied, and time advanced earlier would not count towards it.
    clock.advance(3000);
    EXPECT_TRUE(waitUntil([&] { return discoveries() == 2; }));
}

TEST_F(PeopleSourcesTest, ChangesBeforeSignInAreLinkedByTheFirstPass) {
    sources->peopleChanged({QStringLiteral("sam@acme.test")});
    // The quiet period ends with nobody signed in, so no request is made, but the list must be
    // kept: after signIn() it is linked without another peopleChanged().
    clock.advance(3000);
    idle();
    EXPECT_EQ(discoveries(), 0);
    signIn();
    clock.advance(3000);
    EXPECT_TRUE(waitUntil([&] { return sources->accounts().size() == 1; }));
}

TEST_F(PeopleSourcesTest, RetriesAfterTheQuietPeriodOrTenMinutes) {
    struct Case {
        const char* what;
        FakeResponse answer;
        std::int64_t retryMs;
    };
    // The wait depends on the status: one minute after a 429, ten minutes after a 404. For the
    // 429, the steps below are 59000 ms without a request, then 1000 ms more to reach 60000.
    const Case cases[] = {{"429", FakeResponse::json(429, "{}"), 60000},
                          {"404", FakeResponse::json(404, "{}"), 600000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sources = makeSources();
        signIn();
        // Cleared so that the discovery counts start from zero in both cases.
        server.http().clearRequests();
        // Only one failure is queued, so the retry gets the server's normal answer and finds Sam's
        // account.
        server.queueDiscover({c.answer});
        sources->peopleChanged({QStringLiteral("sam@acme.test")});
        clock.advance(3000);
        ASSERT_TRUE(waitUntil([&] { return discoveries() == 1; }));
        // Lets the failure arrive, so the retry wait has begun before the clock moves.
        idle();
        clock.advance(c.retryMs - 1000);
        idle();
        EXPECT_EQ(discoveries(), 1);
        clock.advance(1000);
        EXPECT_TRUE(waitUntil([&] { return sources->accounts().size() == 1; }));
        EXPECT_EQ(discoveries(), 2);
        sources->signedOut();
        idle();
    }
}

TEST_F(PeopleSourcesTest, ALinkResultAfterSignOutIsDropped) {
    signIn();
    // A valid match, held back for 300 ms: it would fill accounts() if it were applied, so an
    // empty result shows that it was dropped.
    server.queueDiscover(
        {FakeResponse::json(200, QByteArray(R"({"matches":[{"hash":")") +
                                     FakePeopleServer::hashOf("sam@acme.test").toUtf8() + R"(","userId":"sam-id"}]})")
             .withDelay(300)});
    sources->peopleChanged({QStringLiteral("sam@acme.test")});
    clock.advance(3000);
    // The request must have reached the server before the sign-out; otherwise this would only test
    // a link run that never started.
    ASSERT_TRUE(waitUntil([&] { return discoveries() == 1; }));
    sources->signedOut();
    // Twice the answer's delay, so the late result has had time to arrive.
    waitUntil([] { return false; }, 600);
    EXPECT_TRUE(sources->accounts().isEmpty());
}

TEST_F(PeopleSourcesTest, ASecondUserFindsTheFirstUsersCachesEmptied) {
    signIn();
    sources->peopleChanged({QStringLiteral("sam@acme.test")});
    clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return sources->accounts().size() == 1; }));

    server.directory.people = {FakePeopleServer::person("p9", address("zed@other.test"), QStringLiteral("Zed"))};
    // The delay keeps the second user's answer away while the checks right after signedIn() run.
    // No event loop turns in between, so the emptying has to happen inside that call.
    server.queueDirectory({FakeResponse::json(200, FakePeopleServer::page(server.directory, false)).withDelay(200)});
    sources->signedIn(QStringLiteral("u2"));
    EXPECT_TRUE(sources->directory().isEmpty());
    EXPECT_TRUE(sources->accounts().isEmpty());
    EXPECT_EQ(sources->org(), OrgDirectoryStatus::unknown());
    ASSERT_TRUE(waitUntil([&] { return namesNow() == QStringList({"Zed"}); }));
    EXPECT_EQ(published, QList<QStringList>({{"Ann", "Sam"}, {}, {"Zed"}}))
        << "never the first user's people for the second";
    // Empty accounts in memory say nothing about the disk, so the stored links are read as well.
    QFile links(linksPath());
    ASSERT_TRUE(links.open(QIODevice::ReadOnly));
    EXPECT_EQ(links.readAll(), R"({"entries":{}})");

    sources->signedOut();
    // The file is emptied some time after signedOut() returns, so it is reopened and read on each
    // try.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(directoryPath());
        return file.open(QIODevice::ReadOnly) && file.readAll() == R"({"people":{}})";
    }));
}

TEST_F(PeopleSourcesTest, PublishesTheDirectoryInNameOrderAndKeepsOrgOnUnknown) {
    server.directory.people = {
        FakePeopleServer::person("p5", address("s2@acme.test"), QStringLiteral("Same")),
        FakePeopleServer::person("p3", address("al@acme.test"), QStringLiteral("al")),
        FakePeopleServer::person("p2", address("bea@acme.test"), QStringLiteral("Bea")),
        FakePeopleServer::person("p1", address("anon@acme.test"), std::nullopt),
        FakePeopleServer::person("p4", address("s1@acme.test"), QStringLiteral("Same")),
    };
    signIn();
    QStringList ids;
    for (const auto& p : sources->directory()) ids.append(p.id);
    // The missing name sorts first, capitals come before lower case (so "al" is last), and the two
    // named "Same" are ordered by id, p4 before p5, although the server lists p5 first.
    EXPECT_EQ(ids, QStringList({"p1", "p2", "p4", "p5", "p3"}));

    // A delta of another organisation, twice: the reset gives `unknown`.
    FakePeopleServer::Directory other = server.directory;
    other.orgId = QStringLiteral("org-2");
    server.queueDirectory({FakeResponse::json(200, FakePeopleServer::page(other, true)),
                           FakeResponse::json(200, FakePeopleServer::page(other, true))});
    // Taken before the refresh as the value expected after it: the directory is emptied, but an
    // `unknown` outcome must not replace the last known organisation.
    const OrgDirectoryStatus before = sources->org();
    runTask(sources->refreshDirectory());
    EXPECT_TRUE(sources->directory().isEmpty());
    EXPECT_EQ(sources->org(), before);
}

TEST_F(PeopleSourcesTest, PortalLinkNeedsAConnectedOrganisation) {
    try {
        runTask(sources->portalLink());
        ADD_FAILURE() << "no failure";
    } catch (const people::OrgDirectoryClient::OrgError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Company directories aren't available yet."));
    }
    // The refusal is decided locally, without asking the server.
    EXPECT_TRUE(server.http().requests().isEmpty());
    signIn();
    EXPECT_EQ(runTask(sources->portalLink()), QUrl(QStringLiteral("https://portal.example.test/connect")));
    EXPECT_EQ(runTask(sources->createOrg(QStringLiteral("New"))),
              QUrl(QStringLiteral("https://portal.example.test/connect")));
    // Sign-in made the first fetch. The count is read without waiting, so the refresh must have
    // reached the server before the createOrg() task ends.
    EXPECT_EQ(directoryFetches(), 2) << "creating refreshes the directory";
}

}  // namespace
