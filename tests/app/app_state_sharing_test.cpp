// Share links through the state object: the real publisher against the
// loopback server, the links recorded on notes in a SQLite store.
#include "RecordingServices.h"
#include "fakes/FakeHttpServer.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"

#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <variant>

using app::AppState;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using sessions::Session;
using SharedNote = Session::SharedNote;
using Ttl = sharing::NotePublisher::Ttl;

namespace {

// The token the fixture is signed in with from the start. The tests look for it in the
// authorization header and make sure that it never turns up in a log line.
const QString kSharingToken = QStringLiteral("tok-share-1");

// One arg() call replaces both %1 marks, so publishReply("abc") gives the noteId "abc" and a url
// ending in /n/abc. The preset and the expiry are fixed, whatever lifetime the test asked for.
QByteArray publishReply(const QString& noteId) {
    return QStringLiteral(R"({"noteId":"%1","url":"https://share.example.test/n/%1","ttlPreset":"7d",)"
                          R"("expiresAt":"2026-03-12T08:05:00Z"})")
        .arg(noteId)
        .toUtf8();
}

// The database, holding the store queue's saves back while closed (a save on
// the main thread would go straight through).
class SharingGatedStore final : public sessions::SessionStore {
public:
    // Shares the inner store with the fixture, which can then write to the database directly, past
    // the gate.
    explicit SharingGatedStore(std::shared_ptr<sessions::SessionStore> inner) : inner_(std::move(inner)) {}
    bool save(const Session& session) override {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            std::unique_lock lock(mutex_);
            // The lock is held from here to the decrement unless the wait gives it up. With the
            // gate open the predicate holds at once, so aSaveIsWaiting() can't mistake a save that
            // is passing through for a blocked one.
            ++waiting_;
            changed_.notify_all();
            // Bounded, so a save on the main thread fails the test instead of hanging it.
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !closed_; });
            --waiting_;
        }
        // Runs after the gate's lock is released, so a slow write doesn't block close(), open() or
        // aSaveIsWaiting(). The wait's result is ignored: a save that times out is late, not lost.
        return inner_->save(session);
    }
    // Deletions and loads ignore the gate. While a save waits, a load still returns the row as it
    // was before that save.
    bool deleteSession(const QString& id) override { return inner_->deleteSession(id); }
    std::vector<Session> loadAllThrowing() const override { return inner_->loadAllThrowing(); }
    bool isDurable() const override { return true; }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        // Wakes the blocked saves, which would otherwise sleep until their 20 seconds ran out.
        changed_.notify_all();
    }
    bool aSaveIsWaiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::shared_ptr<sessions::SessionStore> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int waiting_ = 0;
};

struct AppStateSharing : ::testing::Test, apptest::AppStateTestBed {
    FakeHttpServer server;
    // Read through the sessionToken callback whenever it is called, so a test signs out or in
    // again by assigning here, without building a new state object.
    std::optional<QString> token = kSharingToken;
    // Handed to both the sync recorder and the mirror recorder: an empty list means that neither
    // was told anything.
    QStringList heard;
    std::shared_ptr<sessions::SessionStore> database;
    std::shared_ptr<SharingGatedStore> gate;
    // Declared last and so destroyed first, while the token and the list that its dependencies
    // refer to still exist.
    std::unique_ptr<AppState> state;

    // The order matters. useDatabase() sets `store`, which is kept as `database` and then replaced
    // by the gate around it, and note A is saved before build(), so the state object starts with A
    // in its library.
    AppStateSharing() {
        useDatabase();
        database = store;
        gate = std::make_shared<SharingGatedStore>(database);
        store = gate;
        // The device differs from the one running the test, so a link that was wrongly recorded as
        // an edit would show as a changed editDeviceId.
        Session a = Session::makeNew(core::Date(1'700'000'000.0), QStringLiteral("EARLIER-DEVICE"));
        a.id = QStringLiteral("A");
        a.title = QStringLiteral("Budget review");
        a.notes = QStringLiteral("approve the budget");
        a.endedAt = core::Date(1'700'000'600.0);
        database->save(a);

        QProcessEnvironment env;
        // The base address ends in /api, which is why the routes below start with /api/notes.
        env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), server.url(QStringLiteral("/api")).toString());
        AppState::Dependencies d = recordingDependencies(env);
        d.sessionToken = [this] { return token; };
        d.sync = std::make_shared<apptest::SyncRecorder>(heard);
        d.agentMirror = std::make_shared<apptest::MirrorRecorder>(heard);
        state = build(std::move(d));
    }

    // The link, or the failure's sentence.
    std::variant<SharedNote, QString> publish(const QString& id) {
        // Runs the task to its end. Only a DescribedError becomes a sentence; another exception
        // escapes and fails the test.
        try {
            return testsupport::runTask(state->publishNoteLink(id, Ttl::week));
        } catch (const core::DescribedError& e) {
            return e.description();
        }
    }
    // Empty when withdrawn, else the failure's sentence.
    QString unpublish(const QString& id) {
        try {
            testsupport::runTask(state->unpublishNoteLink(id));
            return {};
        } catch (const core::DescribedError& e) {
            return e.description();
        }
    }
    // Gives nullopt both for a note that isn't listed and for a listed note without a link, so a
    // test that must tell them apart checks the library as well.
    std::optional<SharedNote> recordedLink(const QString& id = QStringLiteral("A")) const {
        const app::SessionSnapshot note = state->library().session(id);
        return note ? note->sharedNote : std::nullopt;
    }
    // Flushes first, because saves go through a queue and the database could otherwise still hold
    // the older row. It reads the database itself, not the library's copy.
    std::optional<Session> storedNote(const QString& id = QStringLiteral("A")) {
        state->flushJournal();
        for (Session& s : database->loadAll())
            if (s.id == id) return s;
        return std::nullopt;
    }
    // The replies are used in order: with {"first", "second"} the first publish is answered with
    // "first" and the next with "second".
    void publishAnswers(const QList<QString>& noteIds) {
        QList<FakeResponse> replies;
        for (const QString& noteId : noteIds) replies.append(FakeResponse::json(200, publishReply(noteId)));
        server.routeSequence("POST", QStringLiteral("/api/notes/publish"), replies);
    }
};

TEST_F(AppStateSharing, PublishingChecksTheSignInFirstThenTheNote) {
    struct Case {
        const char* name;
        bool signedIn;
        QString id;
        const char* sentence;
    };
    // Gives the last case a real id that belongs to the live session and not to a listed note.
    state->live().startSession(QStringLiteral("Live"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString live = state->live().activeSession()->id;
    const Case cases[] = {
        {"signed out, a listed note", false, "A", "Sign in to share notes."},
        {"signed out, an unknown id", false, "NOPE", "Sign in to share notes."},
        {"an unknown id", true, "NOPE", "This note is empty - there's nothing to share yet."},
        {"the live note", true, live, "This note is empty - there's nothing to share yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        token = c.signedIn ? std::optional<QString>(kSharingToken) : std::nullopt;
        try {
            testsupport::runTask(state->publishNoteLink(c.id, Ttl::day));
            // Without this a publish that succeeded would skip the catch block, and the case would
            // pass with nothing checked.
            ADD_FAILURE() << "no error";
        } catch (const sharing::NotePublisher::PublishError& e) {
            EXPECT_EQ(e.kind(), c.signedIn ? sharing::NotePublisher::PublishError::Kind::emptyNote
                                           : sharing::NotePublisher::PublishError::Kind::signedOut);
            EXPECT_EQ(e.description(), c.sentence);
        }
    }
    // Covers the four cases together: both kinds of refusal come before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
    state->live().cancelActiveSession();
}

TEST_F(AppStateSharing, APublishedLinkIsRecordedWithoutAnEditOrANotice) {
    publishAnswers({"abc"});
    // A copy, taken before publishing, so the edit time and device can be compared afterwards.
    const Session before = *state->library().session("A");
    const auto link = publish("A");
    ASSERT_TRUE(std::holds_alternative<SharedNote>(link));
    EXPECT_EQ(std::get<SharedNote>(link).noteId, "abc");
    EXPECT_EQ(recordedLink(), std::get<SharedNote>(link));
    const Session after = *state->library().session("A");
    EXPECT_EQ(after.editedAt, before.editedAt);
    EXPECT_EQ(after.editDeviceId, before.editDeviceId);
    EXPECT_TRUE(heard.isEmpty()) << heard.join(", ").toStdString();
    const std::optional<Session> stored = storedNote();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sharedNote, std::get<SharedNote>(link));
    EXPECT_EQ(stored->editDeviceId, "EARLIER-DEVICE");
    // The link of a listed note goes to the store; the crash journal serves the live session and
    // must not appear here.
    EXPECT_FALSE(journalExists());
}

TEST_F(AppStateSharing, ANoteDeletedWhilePublishingGetsItsLinkRecordedNowhere) {
    // The 200 ms delay keeps the reply back long enough for the note to be deleted while the
    // request is under way.
    server.route("POST", QStringLiteral("/api/notes/publish"),
                 FakeResponse::json(200, publishReply("abc")).withDelay(200));
    // A QCoro task starts running when it is called, so the request goes out before anything
    // awaits the task.
    QCoro::Task<SharedNote> publishing = state->publishNoteLink("A", Ttl::forever);
    // Makes sure the server has the request before the deletion. Otherwise the test might delete
    // the note before publishing had read it.
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(state->deleteSession("A"));
    // The caller still gets its link, since the server did publish the note; only the recording is
    // skipped.
    const SharedNote link = testsupport::runTask(std::move(publishing));
    EXPECT_EQ(link.noteId, "abc");
    EXPECT_FALSE(state->library().session("A"));
    // Saving the link on the old copy would bring the deleted row back.
    EXPECT_FALSE(storedNote());
}

TEST_F(AppStateSharing, WithdrawingNothingSendsNoRequestSignedInOrNot) {
    for (const bool signedIn : {true, false})
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("NOPE")}) {
            SCOPED_TRACE((id + (signedIn ? " signed in" : " signed out")).toStdString());
            token = signedIn ? std::optional<QString>(kSharingToken) : std::nullopt;
            // Even signed out the answer is empty and not the sign-in sentence, so the check for a
            // recorded link comes before the check for a token.
            EXPECT_EQ(unpublish(id), QString());
        }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AppStateSharing, AFailedWithdrawalKeepsTheLinkAndASuccessfulOneRemovesIt) {
    publishAnswers({"abc"});
    ASSERT_TRUE(std::holds_alternative<SharedNote>(publish("A")));
    const std::optional<SharedNote> link = recordedLink();

    token.reset();
    // Refused before a request is sent, which is why only two deletions are counted at the end for
    // three attempts.
    EXPECT_EQ(unpublish("A"), "Sign in to share notes.");
    token = kSharingToken;
    server.route("DELETE", QStringLiteral("/api/notes/abc"), FakeResponse::json(500, R"({"error":"boom"})"));
    EXPECT_EQ(unpublish("A"), "The server couldn't complete that (error 500).");
    // Checked after both failures, the missing sign-in and the server's error 500: neither may
    // drop the link, or the note could no longer be withdrawn.
    EXPECT_EQ(recordedLink(), link);
    server.route("DELETE", QStringLiteral("/api/notes/abc"), FakeResponse::empty(204));
    EXPECT_EQ(unpublish("A"), QString());
    EXPECT_FALSE(recordedLink());
    const std::optional<Session> stored = storedNote();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->sharedNote);
    EXPECT_EQ(server.requests("DELETE", QStringLiteral("/api/notes/abc")).size(), 2);
    // The requests are the publish and the two deletions; the failed one must carry the token as
    // well.
    for (const fakes::RecordedRequest& r : server.requests())
        EXPECT_EQ(r.header("authorization"), "Bearer " + kSharingToken.toUtf8());
}

// Publishing again records the new link; a new note on the server means the
// old one is withdrawn, after the new link is recorded, or at least logged.
TEST_F(AppStateSharing, ARepublishRecordsTheNewLinkAndWithdrawsAReplacedOne) {
    struct Case {
        const char* name;
        QString second;      // the second publish's noteId
        int withdrawStatus;  // the server's answer to the withdrawal
        bool withdrawn;      // a withdrawal of "first" is sent
    };
    const Case cases[] = {
        {"the same note", "first", 204, false},
        {"a new note", "second", 204, true},
        {"a new note, the old one not withdrawn", "second", 503, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A note of its own, never published.
        const QString id = QStringLiteral("N%1").arg(++n);
        // A is never published in this test, so the copy starts without a link. Only its id is
        // changed.
        Session note = *state->wholeSession("A");
        note.id = id;
        // Written straight to the database, so the library has to reload before it lists the new
        // note.
        database->save(note);
        state->library().reloadFromStore();
        // The server is shared by the cases; clearing it lets the counts below start from zero.
        server.clearRequests();
        testsupport::LogLines log;
        publishAnswers({"first", c.second});
        // Stays nullopt if no withdrawal arrives, while "none" means that one arrived when the
        // note had no link.
        std::optional<QString> linkAtWithdrawal;
        server.route("DELETE", QStringLiteral("/api/notes/*"), [&](const fakes::RecordedRequest&) {
            // Looks at the library at the moment the withdrawal arrives. Finding "second" here
            // proves that the new link was recorded before the old one was withdrawn.
            const std::optional<SharedNote> now = recordedLink(id);
            linkAtWithdrawal = now ? now->noteId : QStringLiteral("none");
            return FakeResponse::empty(c.withdrawStatus);
        });
        ASSERT_TRUE(std::holds_alternative<SharedNote>(publish(id)));
        ASSERT_TRUE(std::holds_alternative<SharedNote>(publish(id)));
        EXPECT_EQ(recordedLink(id)->noteId, c.second);

        if (c.withdrawn) {
            // Two publishes and one withdrawal make three. publish() may return before the
            // withdrawal has arrived, so the test waits for it.
            ASSERT_TRUE(server.waitForRequests(3));
            EXPECT_EQ(server.requests("DELETE", QStringLiteral("/api/notes/first")).size(), 1);
            EXPECT_EQ(linkAtWithdrawal, c.second) << "withdrawn after the new link was recorded";
        } else {
            // Gives an unwanted third request 300 ms to show up.
            EXPECT_FALSE(server.waitForRequests(3, 300));
        }
        EXPECT_EQ(server.requests().size(), c.withdrawn ? 3 : 2);
        if (c.withdrawStatus != 204) {
            // The line is logged only after the server's answer is back, later than the request
            // counted above.
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return log.countContaining(QStringLiteral("Store"), QStringLiteral("status 503")) == 1; }));
            EXPECT_EQ(log.countContaining(QStringLiteral("Store"), QStringLiteral("note ") + id), 1);
        }
        for (const QString& line : log.messages()) EXPECT_FALSE(line.contains(kSharingToken)) << line.toStdString();
        EXPECT_EQ(recordedLink(id)->noteId, c.second) << "a failed withdrawal changes nothing";
        EXPECT_EQ(storedNote(id)->sharedNote->noteId, c.second);
    }
}

TEST_F(AppStateSharing, ALinkSavedBehindAQueuedSaveOfTheSameNoteSurvivesAReopen) {
    publishAnswers({"abc"});
    // Closed before the save is queued. Once that save is seen waiting, the link's own save has to
    // line up behind it.
    gate->close();
    // Queues a copy of A that has no link yet. If it were written after the link's save, it would
    // erase the link.
    state->library().persistFinished("A");
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->aSaveIsWaiting(); }));
    ASSERT_TRUE(std::holds_alternative<SharedNote>(publish("A")));
    gate->open();
    // The state object goes first, so its queued saves are done; then the remaining owners of the
    // database are dropped, the gate among them, so the file is reopened by a store of its own.
    state.reset();
    store.reset();
    gate.reset();
    database.reset();
    const std::vector<Session> reopened = sessions::SQLiteSessionStore(dir.path(), clock).loadAll();
    ASSERT_EQ(reopened.size(), 1u);
    ASSERT_TRUE(reopened.front().sharedNote);
    EXPECT_EQ(reopened.front().sharedNote->noteId, "abc");
}

}  // namespace
