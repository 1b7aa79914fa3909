// The people sources on the state object: the company directory and the
// account links reach the people list, and sign-out forgets them.
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "app/PeopleSourcesAdapter.h"
#include "core/AtomicFile.h"
#include "core/Http.h"
#include "fakes/FakePeopleServer.h"
#include "people/PeopleFixtures.h"
#include "people/PeopleSources.h"
#include "platform/SleepWakeSignals.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using fakes::FakePeopleServer;
using fakes::FakeResponse;
using testsupport::waitUntil;

// Runs the real people sources and account manager against a fake server with a manually moved
// clock. Its destructor adds a check to each test: no address may have reached the server or the
// log in plain text.
struct AppStatePeopleSources : ::testing::Test, apptest::AppStateTestBed {
    FakePeopleServer server;
    core::HttpClient http{clock};
    platform::ManualSleepWakeSignals wake;
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;
    std::shared_ptr<app::PeopleSourcesAdapter> sources;
    testsupport::LogLines log;
    // Written on the thread that runs the factory and read by the test after the clients' first
    // results have shown up, so the write has already happened by then.
    QString madeOn;  // the thread the clients were made on

    AppStatePeopleSources() {
        useDatabase();
        // Written before the manager is constructed, so the account starts signed in as u1 and
        // wiring the state starts the sources.
        tokens->write(apptest::sessionTokenFor(QStringLiteral("u1"), clock.now().unixSeconds(), QStringLiteral("Me")));
        account::AccountManager::Dependencies d;
        d.clock = &clock;
        d.wakeWatcher = &wake;
        d.flushCrashReport = [](const QString&) {};
        const account::TokenServerConfig config{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), d);
        server.directory.people = {FakePeopleServer::person("p1", "sam@acme.test", QStringLiteral("Sam Stone")),
                                   FakePeopleServer::person("p2", "nia@acme.test", QStringLiteral("Nia New"))};
        // Sam alone gets an account on the server. Nia is in the directory without one.
        server.addAccount(QStringLiteral("sam@acme.test"), {{"userId", "sam-id"}, {"handle", "sam"}});
    }
    ~AppStatePeopleSources() override {
        // Checked at the end of each test, after all its requests: matching people to accounts may
        // send hashes of addresses, not the addresses.
        EXPECT_TRUE(server.discoverySentOnlyHashes());
        for (const char* address : {"sam@acme.test", "nia@acme.test", "u1@example.com"}) {
            EXPECT_FALSE(server.anyRequestHolds(QString::fromLatin1(address))) << address;
            for (const QString& line : log.messages())
                EXPECT_FALSE(line.contains(QLatin1String(address))) << line.toStdString();
        }
    }

    // The clients and the tests share these two paths: a test can put a cache file there before
    // make(), or read what the sources have written.
    QString linksPath() const { return dir.file(QStringLiteral("people-account-links.json")); }
    QString directoryPath() const { return dir.file(QStringLiteral("org-directory.json")); }

    // The sources read their cache files as they are made.
    std::unique_ptr<app::AppState> make() {
        // The clients are handed over as a factory, so they are made on the thread that will use
        // them and not on the test's thread. The factory refers to the fixture, which must
        // therefore outlive its run.
        std::function<people::PeopleClients()> makeClients = [this] {
            madeOn = QThread::currentThread()->objectName();
            auto transport = server.transport();
            return people::PeopleClients{
                std::make_shared<people::PeopleAccountLinker>(
                    transport, std::make_shared<people::FileAccountLinkStore>(linksPath()), clock),
                std::make_shared<people::OrgDirectoryClient>(
                    transport, std::make_shared<people::FileOrgDirectoryStore>(directoryPath()))};
        };
        // Kept in the fixture as well as in the state object, so a test can read the sources' own
        // values beside the resulting people list.
        sources = std::make_shared<app::PeopleSourcesAdapter>(
            std::make_unique<people::PeopleSources>(std::move(makeClients), clock, &wake));
        app::AppState::Dependencies d = dependencies();
        d.peopleSources = sources;
        d.account = account.get();
        auto state = build(std::move(d));
        return state;
    }
    // The pointer leads into the state's current list and is good until that list is rebuilt. Look
    // the person up again after each wait instead of keeping the pointer.
    static const people::Person* find(const app::AppState& state, const QString& key) {
        for (const people::Person& p : state.people().people())
            if (p.id == key) return &p;
        return nullptr;
    }
    // A file that cannot be opened reads as empty, so a wait for certain content goes on polling
    // until the file is there.
    static QByteArray contentOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(AppStatePeopleSources, SignInPublishesTheCachedDirectoryThenTheFreshOneThenTheLinks) {
    // What the last run cached for this user.
    ASSERT_TRUE(core::writeFileAtomically(
        directoryPath(),
        R"json({"org":{"id":"org-1","name":"Acme","directoryId":"dir-1"},"ownerUserId":"u1","people":{"p1":{"id":"p1","email":"sam@acme.test","name":"Sam (cached)","state":"active"}},"serverTime":"w0"})json"));
    // The delay leaves time to see the cached name. With an immediate answer "Sam Stone" could
    // replace "Sam (cached)" before the first wait looked.
    server.queueDirectory({FakeResponse::json(200, FakePeopleServer::page(server.directory, false)).withDelay(300)});
    sessions::Session met = peopletest::note("n1", 1);
    // The participant's name is just the address, so a proper display name in the list can come
    // from the directory alone.
    met.participants = {peopletest::participant("sam@acme.test", QStringLiteral("sam@acme.test"))};
    store->save(met);

    auto state = make();
    state->wireSync();
    ASSERT_TRUE(waitUntil([&] {
        return find(*state, "email:sam@acme.test") &&
               find(*state, "email:sam@acme.test")->displayName == "Sam (cached)";
    }));
    // Nia is missing from the cache file, so her appearance proves that the server's directory has
    // arrived and makes the checks on Sam's fresh name valid.
    ASSERT_TRUE(waitUntil([&] { return find(*state, "email:nia@acme.test"); }));
    const people::Person* sam = find(*state, "email:sam@acme.test");
    EXPECT_EQ(sam->displayName, QStringLiteral("Sam Stone"));
    // The directory entry and the note's participant share an address and become one person, who
    // keeps the link to note n1.
    EXPECT_EQ(sam->sessionIDs, QStringList({"n1"}));
    const people::Person* nia = find(*state, "email:nia@acme.test");
    EXPECT_TRUE(nia->sessionIDs.isEmpty()) << "a colleague not met yet";
    EXPECT_EQ(sources->org().kind, people::OrgDirectoryStatus::Kind::connected);
    EXPECT_EQ(madeOn, QStringLiteral("ai.quillmere.people"));

    // The rebuilt list's addresses are linked 3 s later, once.
    waitUntil([] { return false; }, 100);
    // The wait above has a condition that is never true, so it is a pause of 100 ms with events
    // running. No request may go out in it, because the test's clock has not moved.
    EXPECT_TRUE(server.discoverRequests().isEmpty());
    // Moves the test's clock by the full 3000 ms delay, which lets the pending link request go out
    // without really waiting.
    clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return find(*state, "email:sam@acme.test")->quillmereUserId.has_value(); }));
    EXPECT_EQ(find(*state, "email:sam@acme.test")->quillmereUserId, QStringLiteral("sam-id"));
    EXPECT_EQ(find(*state, "email:sam@acme.test")->handle, QStringLiteral("sam"));
    EXPECT_EQ(server.discoverRequests().size(), 1);
    // The links rebuilt the list, which hands over its addresses again. A second full delay passes
    // to show that addresses already looked up cause no further request: the count stays at 1.
    clock.advance(3000);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.discoverRequests().size(), 1) << "the rebuild the links caused links nothing new";
}

TEST_F(AppStatePeopleSources, SignOutForgetsBothSources) {
    auto state = make();
    state->wireSync();
    ASSERT_TRUE(waitUntil([&] { return find(*state, "email:nia@acme.test"); }));
    // The links are delayed by 3 s, so the clock has to move before there is anything in them to
    // forget.
    clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return !sources->accounts().isEmpty(); }));

    account->signOut();
    // The values in memory are empty as soon as signOut() returns. The files and the people list
    // follow later, so those are waited for.
    EXPECT_TRUE(sources->directory().isEmpty());
    EXPECT_TRUE(sources->accounts().isEmpty());
    EXPECT_EQ(sources->org(), people::OrgDirectoryStatus::unknown());
    ASSERT_TRUE(waitUntil([&] {
        // Both files are overwritten with an empty document rather than removed, so the next
        // launch finds no entries of the former user.
        return contentOf(directoryPath()) == R"({"people":{}})" && contentOf(linksPath()) == R"({"entries":{}})";
    }));
    ASSERT_TRUE(waitUntil([&] { return !find(*state, "email:nia@acme.test"); }));
    // No session is stored in this test, so the list consisted of directory people and ends up
    // empty.
    EXPECT_TRUE(state->people().people().empty());
}

TEST_F(AppStatePeopleSources, TheSettingsCreateAnOrganisationWithTheNameTrimmedAndCut) {
    // Three emoji of two UTF-16 units each and two joiners make 8 units for one visible character.
    // 101 of them are 808 units and must be cut to 100, which is 800 units; a cut by units would
    // keep far fewer.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character
    QString many;
    for (int i = 0; i < 101; ++i) many += family;
    QString expected;
    for (int i = 0; i < 100; ++i) expected += family;
    struct Case {
        QString typed;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {QStringLiteral("  Acme Corp \n"), QStringLiteral("Acme Corp")},
        {QString(150, QLatin1Char('a')), QString(100, QLatin1Char('a'))},
        {many, expected},
        {QStringLiteral(" \t\n "), std::nullopt},
    };
    // Trimming comes with the cut: 150 letters become 100, and a name of nothing but white space
    // gives no name instead of an empty one.
    for (const Case& c : cases) EXPECT_EQ(app::PeopleSourcesAdapter::organisationName(c.typed), c.name);

    auto state = make();
    state->wireSync();
    ASSERT_TRUE(waitUntil([&] { return sources->org().kind == people::OrgDirectoryStatus::Kind::connected; }));
    EXPECT_EQ(testsupport::runTask(state->peopleSources()->createOrg(QStringLiteral("  Acme Corp\n"))),
              QUrl(QStringLiteral("https://portal.example.test/connect")));
    // The request carries the trimmed name, so the cleaning also applies on the way to the server
    // and not just in the helper.
    EXPECT_EQ(server.http().requests("POST", "/org").last().body, R"({"name":"Acme Corp"})");
    EXPECT_THROW(testsupport::runTask(state->peopleSources()->createOrg(QStringLiteral("  "))), core::DescribedError);
    // Still the one request from before: a blank name is refused with an error before anything is
    // sent.
    EXPECT_EQ(server.http().requests("POST", "/org").size(), 1);
}

}  // namespace
