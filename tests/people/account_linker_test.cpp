// The account linker against the fake discovery: the hash, the batches, the
// day-long answers, the quiet period and the owner.
#include "people/PeopleAccountLinker.h"
#include "people/PeopleServerFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using fakes::FakePeopleServer;
using fakes::FakeResponse;
using people::PeopleAccountLinker;
using testsupport::runTask;

// These tests run an account linker against a fake server that records each discovery request. The
// fixture shares one clock, one log and one link file between all linkers of a test, so a second
// linker can pick up what the first one saved. A test queues answers in the order the batches will
// be sent; with nothing queued, the fake answers from its registered accounts, here Sam alone.
// Checks then compare the number of requests, the returned links, the saved entries and the retry
// delay. Time moves only through the test clock, which lets day and minute limits be met exactly.
class AccountLinker : public ::testing::Test, public peopletest::PeopleServerBed {
protected:
    AccountLinker() {
        server.addAccount(address("sam@acme.test"), {{"userId", "sam-id"}, {"handle", "sam"}, {"name", "Sam"}});
    }
    ~AccountLinker() override { checkPrivacy(); }

    // Built from dir before the constructor body runs. The tests also read it directly, to see
    // what reached the file.
    std::shared_ptr<people::FileAccountLinkStore> store =
        std::make_shared<people::FileAccountLinkStore>(dir.file(QStringLiteral("people-account-links.json")));
    // Each call gives a linker with no memory of its own, but with the same file and clock as the
    // others.
    std::unique_ptr<PeopleAccountLinker> makeLinker() {
        return std::make_unique<PeopleAccountLinker>(server.transport(), store, clock);
    }
    // Addresses are numbered from 0, so many(1201) ends with person1200. None of them has an
    // account, so their stored answers are all "no match".
    QStringList many(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) out.append(address(QStringLiteral("person%1@acme.test").arg(i)));
        return out;
    }
};

TEST_F(AccountLinker, HashesTheTrimmedLowerCaseAddressOnly) {
    // A digest written out in full pins the algorithm and its lower-case hex form. Comparing only
    // with the fake's hashOf would not notice if both changed together.
    EXPECT_EQ(PeopleAccountLinker::hash(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // U+2003 is a space outside ASCII, so trimming has to know Unicode white space.
    EXPECT_EQ(PeopleAccountLinker::normalized(QStringLiteral("\u2003 SAM@Acme.TEST\n")),
              QStringLiteral("sam@acme.test"));
    // One character becomes two here, i and a combining dot, so the result can be longer than the
    // input.
    EXPECT_EQ(PeopleAccountLinker::normalized(QStringLiteral("İ@x.test")), QStringLiteral("i\u0307@x.test"))
        << "full lower-casing, whatever the locale";
    EXPECT_FALSE(PeopleAccountLinker::normalized(QStringLiteral("sam at acme")));

    auto linker = makeLinker();
    // Two spellings fall together after normalizing and the third entry has no "@", so three
    // inputs make one request with one hash.
    const auto links = runTask(
        linker->link({QStringLiteral("  SAM@Acme.test "), QStringLiteral("sam@acme.test"), address("no-at-sign")},
                     QStringLiteral("u1")));
    ASSERT_EQ(server.discoverRequests().size(), 1);
    EXPECT_EQ(FakePeopleServer::hashesIn(server.discoverRequests()[0]),
              QStringList({FakePeopleServer::hashOf(QStringLiteral("sam@acme.test"))}));
    // Links are keyed by the normalized address, not by the spelling the caller passed.
    ASSERT_EQ(links.keys(), QStringList({"sam@acme.test"}));
    EXPECT_EQ(links.value("sam@acme.test"),
              (people::QuillmereAccount{"sam-id", QStringLiteral("sam"), QStringLiteral("Sam"), std::nullopt}));
    // An empty delay means the call is settled. The 600 is the caller's fallback, handed back only
    // when a batch failed without starting a quiet period.
    EXPECT_FALSE(linker->retryDelay(600).has_value());

    // An empty list sends nothing and stays settled.
    EXPECT_TRUE(runTask(linker->link({}, QStringLiteral("u1"))).isEmpty());
    EXPECT_EQ(server.discoverRequests().size(), 1);
    EXPECT_FALSE(linker->retryDelay(600).has_value());
}

TEST_F(AccountLinker, AsksInBatchesOf500AndReusesAnswersForADay) {
    auto linker = makeLinker();
    // 1201 splits into 500, 500 and 201, which covers two full batches and a remainder.
    const QStringList emails = many(1201);
    runTask(linker->link(emails, QStringLiteral("u1")));
    const auto sent = server.discoverRequests();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(FakePeopleServer::hashesIn(sent[0]).size(), 500);
    EXPECT_EQ(FakePeopleServer::hashesIn(sent[1]).size(), 500);
    EXPECT_EQ(FakePeopleServer::hashesIn(sent[2]).size(), 201);
    // The last hash belongs to the last address, so the split keeps the input at its end.
    EXPECT_EQ(FakePeopleServer::hashesIn(sent[2]).last(), FakePeopleServer::hashOf(emails.last()));

    // 86,399 s is one second short of a day. The further 1000 ms below make exactly 86,400 s, and
    // at that age an answer already counts as old.
    clock.advance(86399000);
    runTask(linker->link(emails, QStringLiteral("u1")));
    EXPECT_EQ(server.discoverRequests().size(), 3) << "answers younger than a day";
    clock.advance(1000);
    // Two addresses fit one batch, so the count rises from 3 to 4.
    runTask(makeLinker()->link(emails.mid(0, 2), QStringLiteral("u1")));
    EXPECT_EQ(server.discoverRequests().size(), 4) << "a day old, from the file";
}

TEST_F(AccountLinker, FailedBatchesLeaveTheCallUnsettled) {
    // 404 on the first batch: nothing saved, nothing logged, retried after the fallback.
    auto linker = makeLinker();
    server.queueDiscover({FakeResponse::json(404, "{}")});
    runTask(linker->link(many(3), QStringLiteral("u1")));
    // The file may be absent or hold no entries. The existence test comes first, so load() is not
    // dereferenced when there is no file.
    EXPECT_FALSE(QFile::exists(store->path()) && store->load()->entries.size() > 0);
    EXPECT_TRUE(log.messages("People").isEmpty());
    EXPECT_EQ(linker->retryDelay(600), 600);

    // 429 on the second batch: the first is kept and saved; a 60 s quiet period.
    server.queueDiscover({FakeResponse::json(200, R"({"matches":[]})"), FakeResponse::json(429, "{}")});
    // The 404 stored nothing for person0 to person2, so all 700 are asked: 500, then 200.
    const QStringList emails = many(700);
    runTask(linker->link(emails, QStringLiteral("u1")));
    EXPECT_EQ(store->load()->entries.size(), 500);
    EXPECT_EQ(log.count("People", "account links: server said 429"), 1);
    // The quiet period wins over the 600 passed in.
    EXPECT_NEAR(*linker->retryDelay(600), 60, 1);

    // During the quiet period nothing is sent, and old matches still come back.
    const int before = int(server.discoverRequests().size());
    // At 30 s, 200 addresses and Sam are still unanswered, yet the quiet period holds them all
    // back.
    clock.advance(30000);
    runTask(linker->link(emails + QStringList{"sam@acme.test"}, QStringLiteral("u1")));
    EXPECT_EQ(int(server.discoverRequests().size()), before);
    // 61 s have now passed since the 429. The quiet period is over, but the call is still
    // unsettled, so the delay returns to the fallback.
    clock.advance(31000);
    EXPECT_EQ(linker->retryDelay(600), 600);
    EXPECT_FALSE(linker->quietUntil().has_value());
}

TEST_F(AccountLinker, AQuietPeriodSendsNothingAndStillReturnsOldMatches) {
    auto linker = makeLinker();
    const QStringList emails = {QStringLiteral("sam@acme.test"), address("new@acme.test")};
    runTask(linker->link(emails.mid(0, 1), QStringLiteral("u1")));
    // A stale answer is asked for again but not thrown away, so it can still serve when the new
    // request is refused.
    clock.setNow(clock.now().addingSeconds(2 * 86400));  // Sam's answer is two days old
    server.queueDiscover({FakeResponse::json(429, "{}")});
    EXPECT_TRUE(runTask(linker->link(emails, QStringLiteral("u1"))).contains(QStringLiteral("sam@acme.test")));
    ASSERT_EQ(server.discoverRequests().size(), 2);
    // 59 s is the last whole second of quiet; at exactly 60 s the next call sends again.
    clock.advance(59000);
    const auto links = runTask(linker->link(emails, QStringLiteral("u1")));
    EXPECT_EQ(server.discoverRequests().size(), 2) << "nothing is sent while the server wants quiet";
    EXPECT_EQ(links.value(QStringLiteral("sam@acme.test")).userId, QStringLiteral("sam-id"));
    clock.advance(1000);
    runTask(linker->link(emails, QStringLiteral("u1")));
    EXPECT_EQ(server.discoverRequests().size(), 3);
}

TEST_F(AccountLinker, ReadsRepliesAsTheyCome) {
    auto linker = makeLinker();
    const QString upper = FakePeopleServer::hashOf("sam@acme.test").toUpper();
    // The first match has an upper-case hash and a number as handle, the second a hash nobody
    // asked for, and the third no hash at all.
    server.queueDiscover({FakeResponse::json(
        200, QByteArray(R"({"matches":[{"hash":")") + upper.toUtf8() +
                 R"(","userId":"sam-id","handle":7},{"hash":"ffff","userId":"stranger"},{"userId":"x"}]})")});
    const auto links = runTask(linker->link({QStringLiteral("sam@acme.test")}, QStringLiteral("u1")));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.value("sam@acme.test").userId, QStringLiteral("sam-id"));
    // A field of the wrong type is dropped by itself and the match around it is kept.
    EXPECT_FALSE(links.value("sam@acme.test").handle.has_value());
    EXPECT_FALSE(linker->cache().entries.contains(QStringLiteral("ffff"))) << "foreign hashes are ignored";

    // A 2xx body that is not JSON: answered without an account, for a day.
    server.queueDiscover({FakeResponse::text(200, "ok")});
    const QString other = address("other@acme.test");
    EXPECT_TRUE(runTask(linker->link({other}, QStringLiteral("u1"))).isEmpty());
    EXPECT_FALSE(linker->retryDelay(600).has_value());
    EXPECT_TRUE(linker->cache().entries.contains(FakePeopleServer::hashOf(other)));
}

TEST_F(AccountLinker, AnotherOwnerEmptiesTheCacheFirst) {
    auto linker = makeLinker();
    runTask(linker->link({QStringLiteral("sam@acme.test")}, QStringLiteral("u1")));
    // With the request refused, a link for Sam could come only from the first user's entries, so
    // an empty result shows they were gone before the request.
    server.queueDiscover({FakeResponse::json(404, "{}")});
    const auto links = runTask(linker->link({QStringLiteral("sam@acme.test")}, QStringLiteral("u2")));
    EXPECT_TRUE(links.isEmpty()) << "nothing found for the previous user";
    // The new owner is saved even though their first request failed.
    EXPECT_EQ(store->load()->ownerUserId, QStringLiteral("u2"));
    EXPECT_TRUE(store->load()->entries.isEmpty());
    // Forgetting also clears the unsettled state the 404 left behind.
    linker->forget();
    EXPECT_EQ(store->load(), people::AccountLinkCache{});
    EXPECT_FALSE(linker->retryDelay(600).has_value());
}

}  // namespace
