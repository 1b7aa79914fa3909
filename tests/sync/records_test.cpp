// Record push and pull between enrolled computers over the loopback server:
// what is sent, what is taken in, conflicts, deletions, and records the
// server spoiled, which change no note.
#include "SyncCoreSupport.h"
#include "core/DescribedError.h"
#include "server/SyncTransport.h"

#include "sessions/SessionStore.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "sync/SessionSyncMapper.h"

#include <gtest/gtest.h>

#include <functional>

using sessions::Session;
using syncing::SyncEngine;
using synctest::PhaseKind;
using synctest::TestDevice;
using testsupport::runTask;

namespace {

// Both computers and the fake server use this one account id. It also goes into the sealing of a
// record, so envelopes the tests seal by hand must name the same id.
const QString kRecordsUid = QStringLiteral("user-records");
// The zero point for edit times. Tests give minutes after it, so which edit wins depends on the
// numbers in the test and never on the clock.
const core::Date kDay = *core::Date::parseIso8601(QStringLiteral("2026-03-04T09:00:00Z"));

// Two computers of one account, both holding the vault key of epoch 1.
struct Enrolled {
    // Declared before the computers because both are built from it; it is therefore also destroyed
    // after them.
    fakes::FakeSyncServer server;
    TestDevice a{server, kRecordsUid};
    TestDevice b{server, kRecordsUid};

    // The order matters: A has to create the vault before it can let B in. The checks are EXPECT
    // because gtest's ASSERT macros return from the function, which a constructor does not allow.
    Enrolled() {
        EXPECT_EQ(a.bootstrap().kind, PhaseKind::pendingEnrollment);
        EXPECT_EQ(runTask(a.engine().createVault(std::nullopt), 30000).kind, PhaseKind::ready);
        EXPECT_EQ(synctest::letIn(a, b).kind, PhaseKind::ready);
    }
};

// Builds a note with one spoken line and both tracks, so a comparison covers nested lists too.
// With minutesAfter 1 the edit stamp is 09:01. The line gets no identifier here, which
// asReceivedBy has to allow for.
Session note(const QString& id, const QString& title, double minutesAfter, const QString& device) {
    Session s;
    s.id = id;
    s.title = title;
    s.createdAt = kDay;
    s.editedAt = kDay.addingSeconds(minutesAfter * 60);
    s.editDeviceId = device;
    s.tracks = {Session::Track::you, Session::Track::them};
    s.notes = title + QStringLiteral(" notes");
    Session::Segment line;
    line.speaker = QStringLiteral("You");
    line.text = QStringLiteral("hello from ") + title;
    line.startMs = 1000;
    line.endMs = 2000;
    s.segments = std::vector<Session::Segment>{line};
    return s;
}

// Works on a copy, so the caller's note stays as it was. The minutes count from kDay, not from the
// note's last edit: 10 means 09:10 even for a note edited at 09:01.
Session edited(Session s, const QString& notes, double minutesAfter, const QString& device) {
    s.notes = notes;
    s.editedAt = kDay.addingSeconds(minutesAfter * 60);
    s.editDeviceId = device;
    return s;
}

// The result is not the number of records uploaded: an older edit that the server keeps out is
// sent and yet counts 0.
std::int64_t push(TestDevice& d) { return runTask(d.engine().push(), 30000); }
SyncEngine::PullResult pull(TestDevice& d) { return runTask(d.engine().pull(), 30000); }

// Counts upload requests, one for each batch, since the fake server's log was last cleared.
// Refused uploads would count too, so the tests that use it refuse none.
int recordUploads(fakes::FakeSyncServer& server) {
    return int(server.http().requests("POST", QStringLiteral("/sync/records")).size());
}

// The fields a payload carries, with the receiver's own for the rest.
// Lines new to the receiver get identifiers of their own; `got` lends them.
Session asReceivedBy(const Session& sent, const std::optional<Session>& local, const std::optional<Session>& got) {
    Session want = sent;
    // Identifiers are borrowed only when the number of lines agrees. If it differs, the lines stay
    // as sent and the caller's comparison fails, as it should.
    if (got && got->segments.size() == want.segments.size()) {
        std::vector<Session::Segment> lines = want.segments.toVector();
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].id = got->segments[i].id;
        want.segments = lines;
    }
    // Tracks, diagnostics and the incognito mark belong to the computer that holds the note. A
    // note already held keeps its own; a new one starts with both tracks and no diagnostics.
    if (local) {
        want.tracks = local->tracks;
        want.diagnostics = local->diagnostics;
        want.incognito = local->incognito;
    } else {
        want.tracks = {Session::Track::you, Session::Track::them};
        want.diagnostics.clear();
    }
    return want;
}

// ---- push ---------------------------------------------------------------------------------------

TEST(Push, SendsChangesOnceAndKeepsIncognitoHome) {
    Enrolled e;
    EXPECT_EQ(push(e.a), 0);  // nothing stored: no upload
    EXPECT_EQ(recordUploads(e.server), 0);

    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    // The id is chosen to be easy to find in a request. Ids travel as a plain field of the
    // envelope, so a leaked note would show even though its payload is sealed.
    Session hidden = note(QStringLiteral("private-note-2"), QStringLiteral("Hidden"), 1, e.a.id());
    hidden.incognito = true;
    ASSERT_TRUE(e.a.store().save(hidden));
    Session noDevice = note(QStringLiteral("N3"), QStringLiteral("Three"), 1, QString());
    ASSERT_TRUE(e.a.store().save(noDevice));
    // Edited twice before a push: sent once, with the later stamp.
    ASSERT_TRUE(e.a.store().save(
        edited(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id()), QStringLiteral("twice"), 2, e.a.id())));

    // N1 and N3 go out. N1 was saved twice but counts once, and the incognito note is not counted.
    EXPECT_EQ(push(e.a), 2);
    EXPECT_EQ(e.server.recordCount(kRecordsUid), 2u);
    for (const auto& request : e.server.http().requests())
        EXPECT_FALSE(request.body.contains("private-note-2")) << "the incognito note left the computer";
    const syncing::SyncState state = e.a.savedState();
    // 120 seconds is the second edit of N1, at 09:02. Had the stamp of the first save been kept,
    // the next push would see N1 as changed and send it again.
    EXPECT_EQ(state.pushed.at(QStringLiteral("N1")), syncing::SessionSyncMapper::stamp(kDay.addingSeconds(120)));
    EXPECT_FALSE(state.pushed.contains(QStringLiteral("private-note-2")));

    // Nothing changed: no core call reaches the server, nothing saved.
    const std::optional<QByteArray> before = e.a.stateBytes();
    EXPECT_EQ(push(e.a), 0);
    // Still the single upload of the first push, because the log has not been cleared in between.
    EXPECT_EQ(recordUploads(e.server), 1);
    EXPECT_EQ(e.a.stateBytes(), before);

    // The note without a device went out under this computer's id.
    const SyncEngine::PullResult got = pull(e.b);
    EXPECT_EQ(got.applied, 2);
    EXPECT_EQ(e.b.store().load(QStringLiteral("N3"))->editDeviceId, e.a.id());
}

TEST(Push, DeletionsTravelAndAFailedUploadKeepsEverything) {
    Enrolled e;
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N2"), QStringLiteral("Two"), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 2);
    EXPECT_EQ(pull(e.b).applied, 2);

    // Deleted locally: a tombstone, sent with no payload.
    ASSERT_TRUE(e.a.store().deleteSession(QStringLiteral("N1")));
    // Deleting takes two steps: the store drops the note, and the engine is told so that it can
    // pass the deletion on. The deletion at 09:10 is later than the edit at 09:01, so it wins.
    runTask(e.a.engine().markDeleted(QStringLiteral("N1"), kDay.addingSeconds(600)));
    EXPECT_EQ(e.a.savedState().pendingTombstones.size(), 1u);

    // The upload fails: nothing of the push is kept.
    e.server.refuseNext("POST", QStringLiteral("/sync/records"), fakes::FakeResponse::json(500, "{}"));
    // Taken after the deletion is marked, so the comparison below shows that the failed push left
    // the waiting tombstone and the pushed stamps exactly as they were.
    const syncing::SyncState before = e.a.savedState();
    EXPECT_TRUE(synctest::failureOf(e.a.engine().push(), 30000));
    EXPECT_EQ(e.a.savedState(), before);

    // The one record is N1's tombstone, sent again after the failure. N2 has not changed since its
    // first push and stays out.
    EXPECT_EQ(push(e.a), 1);
    EXPECT_TRUE(e.a.savedState().pendingTombstones.empty());
    const SyncEngine::PullResult got = pull(e.b);
    EXPECT_EQ(got.deleted, 1);
    EXPECT_EQ(got.deletedIds, QStringList{QStringLiteral("N1")});
    EXPECT_FALSE(e.b.store().load(QStringLiteral("N1")));
    EXPECT_TRUE(e.b.store().load(QStringLiteral("N2")));

    // A tombstone that loses to the note still stored is dropped; the note goes.
    ASSERT_TRUE(
        e.a.store().save(edited(*e.a.store().load(QStringLiteral("N2")), QStringLiteral("newer"), 30, e.a.id())));
    // The deletion is stamped 09:01 and the stored note 09:30, so the note is the later of the
    // two. The push below counts 1 for the note and clears the tombstone without deleting anything
    // on B.
    runTask(e.a.engine().markDeleted(QStringLiteral("N2"), kDay.addingSeconds(60)));
    EXPECT_EQ(push(e.a), 1);
    EXPECT_TRUE(e.a.savedState().pendingTombstones.empty());
    EXPECT_EQ(pull(e.b).applied, 1);
    EXPECT_EQ(e.b.store().load(QStringLiteral("N2"))->notes, QStringLiteral("newer"));
}

// A push looks only at the notes saved since the last one found everything
// sent; an upload that failed still goes out.
TEST(Push, OnlyNotesSavedSinceAreLookedAtYetNoneIsLeftBehind) {
    Enrolled e;
    const Session n1 = note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id());
    const Session n2 = note(QStringLiteral("N2"), QStringLiteral("Two"), 1, e.a.id());
    ASSERT_TRUE(e.a.store().save(n1));
    ASSERT_TRUE(e.a.store().save(n2));
    EXPECT_EQ(push(e.a), 2);
    EXPECT_EQ(pull(e.b).applied, 2);

    ASSERT_TRUE(e.a.store().save(edited(n1, QStringLiteral("five"), 5, e.a.id())));
    e.server.refuseNext("POST", QStringLiteral("/sync/records"), fakes::FakeResponse::json(500, "{}"));
    // This is the case at risk: if a failed push also moved the mark of what has been looked at,
    // the edit at 09:05 would never be found again. The next push must send it, and the one after
    // that must send nothing.
    EXPECT_TRUE(synctest::failureOf(e.a.engine().push(), 30000));
    EXPECT_EQ(push(e.a), 1);
    EXPECT_EQ(push(e.a), 0);

    // A sends its edit; B, not having pulled it, sends an older one, which
    // the server keeps out. B takes A's at its next pull; nobody sends again.
    ASSERT_TRUE(e.a.store().save(edited(n2, QStringLiteral("ten"), 10, e.a.id())));
    EXPECT_EQ(push(e.a), 1);
    ASSERT_TRUE(e.b.store().save(edited(n2, QStringLiteral("three"), 3, e.b.id())));
    // B's edit is stamped 09:03 and the server already holds A's from 09:10, so nothing is
    // accepted. B must not count its edit as the current version, and the pull below replaces it.
    EXPECT_EQ(push(e.b), 0);
    pull(e.a);
    EXPECT_EQ(e.a.store().load(QStringLiteral("N2"))->notes, QStringLiteral("ten"));
    EXPECT_EQ(push(e.a), 0);
    pull(e.b);
    EXPECT_EQ(e.b.store().load(QStringLiteral("N2"))->notes, QStringLiteral("ten"));
    EXPECT_EQ(e.b.store().load(QStringLiteral("N1"))->notes, QStringLiteral("five"));

    // What other threads read is what was saved, entry for entry.
    runTask(e.a.engine().markDeleted(QStringLiteral("N9"), kDay.addingSeconds(60)));
    // Compares the state each engine holds in memory with the one it has stored, after pushes that
    // failed, pushes that were kept out, and pulls.
    for (TestDevice* d : {&e.a, &e.b}) EXPECT_EQ(d->engine().state(), d->savedState());
}

TEST(Push, LargeLibrariesGoInBatches) {
    Enrolled e;
    for (int i = 0; i < 230; ++i)
        ASSERT_TRUE(e.a.store().save(note(QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0')),
                                          QStringLiteral("Batch %1").arg(i), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 230);
    EXPECT_EQ(recordUploads(e.server), 3);  // 100, 100 and 30
    EXPECT_EQ(e.server.recordCount(kRecordsUid), 230u);

    // Edits of 150 of them: two batches again.
    for (int i = 0; i < 150; ++i) {
        const QString id = QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(e.a.store().save(edited(*e.a.store().load(id), QStringLiteral("again"), 5, e.a.id())));
    }
    EXPECT_EQ(push(e.a), 150);
    // The log was not cleared: the 3 uploads from before, plus one of 100 and one of 50.
    EXPECT_EQ(recordUploads(e.server), 5);
    EXPECT_EQ(push(e.a), 0);
}

TEST(Pull, PagesCursorAndNotReady) {
    Enrolled e;
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(e.a.store().save(note(QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')),
                                          QStringLiteral("Page %1").arg(i), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 150);
    const SyncEngine::PullResult got = pull(e.b);
    // The 150 notes span more than one page, so this count also shows that a pull goes on by
    // itself until the stream ends.
    EXPECT_EQ(got.applied, 150);
    EXPECT_EQ(got.appliedIds.size(), 150);
    // Two pages of records and the empty one that ends the stream.
    EXPECT_EQ(e.server.http().requests("GET", QStringLiteral("/sync/records")).size(), 3);
    const std::optional<QString> cursor = e.b.savedState().cursor;
    ASSERT_TRUE(cursor);
    // Nothing new: an empty page with the same cursor saves nothing.
    const std::optional<QByteArray> before = e.b.stateBytes();
    // A default PullResult stands for nothing applied, deleted, skipped or kept. Comparing the
    // stored bytes as well catches a save that would write the same state again.
    EXPECT_EQ(pull(e.b), SyncEngine::PullResult{});
    EXPECT_EQ(e.b.stateBytes(), before);
    // Applied records are not sent back.
    EXPECT_EQ(push(e.b), 0);

    // This computer never enrolled and so has no vault key. Its pull ends with an empty result and
    // does not fail.
    TestDevice stranger(e.server, kRecordsUid);
    EXPECT_EQ(pull(stranger), SyncEngine::PullResult{});
}

TEST(Pull, AnOlderEditPushedLateLosesEverywhere) {
    Enrolled e;
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 1);
    EXPECT_EQ(pull(e.b).applied, 1);
    // A's older edit reaches the server after B's newer one: the server keeps B's.
    ASSERT_TRUE(
        e.b.store().save(edited(*e.b.store().load(QStringLiteral("N1")), QStringLiteral("B late"), 20, e.b.id())));
    // B's edit is from 09:20 and A's from 09:10. B pushes first, so the server meets the older
    // edit last; arrival order must not decide.
    ASSERT_TRUE(
        e.a.store().save(edited(*e.a.store().load(QStringLiteral("N1")), QStringLiteral("A early"), 10, e.a.id())));
    EXPECT_EQ(push(e.b), 1);
    EXPECT_EQ(push(e.a), 0);
    const SyncEngine::PullResult onB = pull(e.b);  // its own version coming back
    EXPECT_EQ(onB.applied, 0);
    // B meets its own 09:20 version again. It counts as kept, not applied, and the push below
    // shows that this does not mark the note for sending.
    EXPECT_EQ(onB.keptLocal, 1);
    EXPECT_EQ(e.b.store().load(QStringLiteral("N1"))->notes, QStringLiteral("B late"));
    EXPECT_EQ(push(e.b), 0);
    EXPECT_EQ(pull(e.a).applied, 1);
    EXPECT_EQ(e.a.store().load(QStringLiteral("N1"))->notes, QStringLiteral("B late"));
}

TEST(Pull, ThisComputersOwnRecordComingBackIsNotOpened) {
    Enrolled e;
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 1);
    // Spoiled on the server: had A opened its own record, it would count it unreadable.
    e.server.tamper(QStringLiteral("N1"), fakes::FakeSyncServer::Tamper::flipCtByte);
    const Session sent = *e.a.store().load(QStringLiteral("N1"));
    const SyncEngine::PullResult onA = pull(e.a);
    // One kept and none skipped, read together, show that the spoiled text was never decrypted: an
    // attempt would have failed and counted as skipped.
    EXPECT_EQ(onA.keptLocal, 1);
    EXPECT_EQ(onA.skipped, 0);
    EXPECT_EQ(onA.applied, 0);
    EXPECT_EQ(e.a.store().load(QStringLiteral("N1")), sent);
    EXPECT_EQ(push(e.a), 0);
    // Every other computer opens it, and finds it spoiled.
    EXPECT_EQ(pull(e.b).skipped, 1);
    EXPECT_FALSE(e.b.store().load(QStringLiteral("N1")));
}

// ---- two devices ----------------------------------------------------------------------------------

TEST(TwoDeviceRecords, NotesEditsConflictsAndDeletionsSettle) {
    Enrolled e;
    TestDevice& a = e.a;
    TestDevice& b = e.b;

    // 1. Three notes on A, one incognito; B receives two.
    Session n1 = note(QStringLiteral("N1"), QStringLiteral("Standup"), 1, a.id());
    n1.summary = QStringLiteral("Short.");
    n1.participants = {sessions::Participant{QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                                             sessions::Participant::Role::peer, std::nullopt, false, false}};
    // Set on A alone. Diagnostics do not travel, so B must receive none, and step 3 checks that A
    // still has them after taking in B's version of this note.
    n1.diagnostics = {QStringLiteral("a's own")};
    Session n2 = note(QStringLiteral("N2"), QStringLiteral("Review"), 2, a.id());
    Session n3 = note(QStringLiteral("private-note-3"), QStringLiteral("Private"), 3, a.id());
    n3.incognito = true;
    for (const Session& s : {n1, n2, n3}) ASSERT_TRUE(a.store().save(s));
    EXPECT_EQ(push(a), 2);
    EXPECT_EQ(pull(b).applied, 2);
    const std::optional<Session> b1 = b.store().load(QStringLiteral("N1"));
    const std::optional<Session> b2 = b.store().load(QStringLiteral("N2"));
    // The expected note is built from what A sent, not from what B holds; only the line
    // identifiers come from b1, since B gives new lines its own.
    EXPECT_EQ(b1, asReceivedBy(n1, std::nullopt, b1));
    EXPECT_EQ(b2, asReceivedBy(n2, std::nullopt, b2));
    EXPECT_FALSE(b.store().load(QStringLiteral("private-note-3")));
    for (const auto& request : e.server.http().requests()) EXPECT_FALSE(request.body.contains("private-note-3"));

    // 2. B edits N2's notes; A takes the edit in.
    ASSERT_TRUE(b.store().save(edited(*b.store().load(QStringLiteral("N2")), QStringLiteral("B's notes"), 10, b.id())));
    EXPECT_EQ(push(b), 1);
    SyncEngine::PullResult onA = pull(a);
    EXPECT_EQ(onA.applied, 1);
    EXPECT_EQ(onA.appliedIds, QStringList{QStringLiteral("N2")});
    EXPECT_EQ(a.store().load(QStringLiteral("N2"))->notes, QStringLiteral("B's notes"));

    // 3. Both edit N1 offline; the later edit wins on both.
    ASSERT_TRUE(a.store().save(edited(*a.store().load(QStringLiteral("N1")), QStringLiteral("A offline"), 20, a.id())));
    ASSERT_TRUE(b.store().save(edited(*b.store().load(QStringLiteral("N1")), QStringLiteral("B offline"), 25, b.id())));
    // A's 09:20 version goes up first and B's 09:25 one replaces it. The second round gives a
    // wrong version the chance to travel back, so the checks below look at the settled state and
    // not at single counts.
    push(a);
    push(b);
    pull(a);
    pull(b);
    push(a);
    push(b);
    pull(a);
    pull(b);
    EXPECT_EQ(a.store().load(QStringLiteral("N1"))->notes, QStringLiteral("B offline"));
    EXPECT_EQ(b.store().load(QStringLiteral("N1"))->notes, QStringLiteral("B offline"));
    // A's copy now has B's notes but still its own diagnostics: taking in a record fills in what
    // the payload carries and leaves the local fields alone.
    EXPECT_EQ(a.store().load(QStringLiteral("N1"))->diagnostics, QStringList{QStringLiteral("a's own")});

    // 4. B deletes N2: A's copy goes. A deletes N1, which B edits later: B's edit wins.
    ASSERT_TRUE(b.store().deleteSession(QStringLiteral("N2")));
    // The deletion at 09:30 is later than B's edit of N2 at 09:10, so A gives up its copy.
    runTask(b.engine().markDeleted(QStringLiteral("N2"), kDay.addingSeconds(30 * 60)));
    EXPECT_EQ(push(b), 1);
    onA = pull(a);
    EXPECT_EQ(onA.deleted, 1);
    EXPECT_FALSE(a.store().load(QStringLiteral("N2")));

    ASSERT_TRUE(a.store().deleteSession(QStringLiteral("N1")));
    // A's deletion is stamped 09:40 and B's edit 09:50. A has not pushed yet, so its pull meets
    // the later edit while the tombstone is still waiting.
    runTask(a.engine().markDeleted(QStringLiteral("N1"), kDay.addingSeconds(40 * 60)));
    ASSERT_TRUE(b.store().save(edited(*b.store().load(QStringLiteral("N1")), QStringLiteral("B later"), 50, b.id())));
    EXPECT_EQ(push(b), 1);
    onA = pull(a);
    EXPECT_EQ(onA.applied, 1);
    EXPECT_EQ(a.store().load(QStringLiteral("N1"))->notes, QStringLiteral("B later"));
    // The losing tombstone has to go along with the note's return. Left waiting, it would still
    // stand against a note that A now holds, and the push below would have it to deal with.
    EXPECT_TRUE(a.savedState().pendingTombstones.empty());
    push(a);
    pull(b);
    EXPECT_EQ(b.store().load(QStringLiteral("N1"))->notes, QStringLiteral("B later"));
}

TEST(TwoDeviceRecords, FieldsOfANewerDeviceSurviveTheTrip) {
    Enrolled e;
    // 5. A record sealed by a newer device, with keys this program does not know.
    const QString key = e.a.storedKeyring().at(1);
    syncing::SyncCrypto crypto(std::make_shared<syncing::SyncRuntime>());
    // There are two unknown keys at different depths: hologram at the top, and room inside
    // meeting, next to the known attendees. Keeping only unknown top-level keys would lose the
    // room.
    const QString payload = QStringLiteral(
        R"({"kind":"meeting","title":"From the future","startedAt":"2026-03-04T09:00:00.000Z","segments":[],)"
        R"("notes":"n","speakerAttributions":[],"hologram":{"depth":3},"meeting":{"attendees":[],"room":"4B"}})");
    const syncing::SyncEnvelope sealed = runTask(
        crypto.encryptRecord({key, kRecordsUid, QStringLiteral("F1"), payload, 1,
                              QStringLiteral("2026-03-04T09:05:00.000Z"), QStringLiteral("newer-device"), false}));
    core::json::Writer w;
    sealed.write(w);
    // Puts the envelope on the server directly, since no engine here would write a payload with
    // these keys.
    e.server.storeRaw(kRecordsUid, core::json::parse(w.take()));

    // B takes it in and edits it; A receives B's edit with both unknown keys.
    EXPECT_EQ(pull(e.b).applied, 1);
    const syncing::SyncState onB = e.b.savedState();
    ASSERT_TRUE(onB.extras.contains(QStringLiteral("F1")));
    ASSERT_TRUE(
        e.b.store().save(edited(*e.b.store().load(QStringLiteral("F1")), QStringLiteral("edited on B"), 30, e.b.id())));
    EXPECT_EQ(push(e.b), 1);
    EXPECT_EQ(pull(e.a).applied, 1);
    EXPECT_EQ(e.a.store().load(QStringLiteral("F1"))->notes, QStringLiteral("edited on B"));
    const syncing::SyncState onA = e.a.savedState();
    const auto& kept = onA.extras.at(QStringLiteral("F1"));
    // Only what the program does not know is kept aside. The known attendees is absent from
    // meeting here, because known fields are held in the note itself.
    const syncing::SessionSyncMapper::Payload want =
        *syncing::SessionSyncMapper::decode(R"({"hologram":{"depth":3},"meeting":{"room":"4B"}})");
    EXPECT_EQ(kept, want);
}

// ---- bad input from the server ---------------------------------------------------------------------

// A holds N1 (sent again at a later stamp) and N2; B holds the first N1 and N2.
struct Spoiled : Enrolled {
    // The base constructor has enrolled both computers by now. The reference copies are read from
    // B's store and not from A's, because the received lines carry identifiers that B gave them.
    Spoiled() {
        EXPECT_TRUE(a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, a.id())));
        EXPECT_TRUE(a.store().save(note(QStringLiteral("N2"), QStringLiteral("Two"), 1, a.id())));
        EXPECT_EQ(push(a), 2);
        EXPECT_EQ(pull(b).applied, 2);
        bN1 = *b.store().load(QStringLiteral("N1"));
        bN2 = *b.store().load(QStringLiteral("N2"));
    }
    // A's later version of N1, sealed as A's engine would, then changed by `spoil`.
    void storeSpoiledN1(const std::function<void(core::Json&)>& spoil, std::optional<QString> vaultKey = {}) {
        syncing::SyncCrypto crypto(std::make_shared<syncing::SyncRuntime>());
        const QString key = vaultKey ? *vaultKey : a.storedKeyring().at(1);
        const Session later = edited(*a.store().load(QStringLiteral("N1")), QStringLiteral("later"), 9, a.id());
        const std::string text = syncing::SessionSyncMapper::payloadText(later);
        const syncing::SyncEnvelope sealed =
            runTask(crypto.encryptRecord({key, kRecordsUid, QStringLiteral("N1"), QString::fromStdString(text), 1,
                                          syncing::SessionSyncMapper::stamp(later.editedAt), a.id(), false}));
        core::json::Writer w;
        sealed.write(w);
        core::Json envelope = core::json::parse(w.take());
        spoil(envelope);
        server.storeRaw(kRecordsUid, envelope);
    }
    // Both notes are checked, as a record relabelled from N1 to N2 would harm the one it was not
    // sealed for.
    void expectUnchanged() {
        EXPECT_EQ(b.store().load(QStringLiteral("N1")), bN1);
        EXPECT_EQ(b.store().load(QStringLiteral("N2")), bN2);
    }
    Session bN1, bN2;
};

TEST(BadRecords, SpoiledRecordsAreSkippedAndChangeNothing) {
    using Tamper = fakes::FakeSyncServer::Tamper;
    struct Row {
        const char* name;
        Tamper how;
        const char* field;
    };
    // The first row damages the sealed bytes. The others change a field that anyone can read but
    // that is part of the associated data, so opening fails in the same way.
    const std::vector<Row> rows = {
        {"flipped ct byte", Tamper::flipCtByte, ""},
        {"editedAt", Tamper::changePlainField, "editedAt"},
        {"editDeviceId", Tamper::changePlainField, "editDeviceId"},
        {"deleted", Tamper::changePlainField, "deleted"},
        {"sessionId", Tamper::changePlainField, "sessionId"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh pair for every row, so that neither a moved cursor nor a record spoiled earlier
        // can affect the next.
        Spoiled s;
        ASSERT_TRUE(
            s.a.store().save(edited(*s.a.store().load(QStringLiteral("N1")), QStringLiteral("later"), 9, s.a.id())));
        EXPECT_EQ(push(s.a), 1);
        s.server.tamper(QStringLiteral("N1"), row.how, QString::fromLatin1(row.field));
        testsupport::LogLines log;
        const SyncEngine::PullResult got = pull(s.b);
        EXPECT_EQ(got.skipped, 1);
        EXPECT_EQ(got.applied, 0);
        s.expectUnchanged();
        // The text starts after the record's name, because the sessionId row changes the id that
        // the message shows.
        EXPECT_EQ(log.countContaining(QStringLiteral("Sync"),
                                      QStringLiteral(" failed to decrypt under its own epoch 1 — rejected")),
                  1);
    }
}

TEST(BadRecords, ForeignKeysAndOtherNotesIdsAreRejected) {
    Spoiled s;
    // A well-formed key that belongs to no vault here. The envelope still claims epoch 1, so B
    // tries its own epoch 1 key and the opening fails.
    const QString foreignKey =
        runTask(syncing::SyncCrypto(std::make_shared<syncing::SyncRuntime>()).generateVaultKey());
    s.storeSpoiledN1([](core::Json&) {}, foreignKey);
    testsupport::LogLines log;
    SyncEngine::PullResult got = pull(s.b);
    EXPECT_EQ(got.skipped, 1);
    s.expectUnchanged();
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"),
                                  QStringLiteral("record N1 failed to decrypt under its own epoch 1 — rejected")),
              1);

    // N1's record relabelled as N2: N2 stays as it was.
    s.storeSpoiledN1([](core::Json& e) { e["sessionId"] = "N2"; });
    got = pull(s.b);
    EXPECT_EQ(got.skipped, 1);
    s.expectUnchanged();
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"),
                                  QStringLiteral("record N2 failed to decrypt under its own epoch 1 — rejected")),
              1);
}

TEST(BadRecords, UnknownEpochIsRememberedForLater) {
    Spoiled s;
    s.storeSpoiledN1([](core::Json& e) { e["keyEpoch"] = 2; });
    const SyncEngine::PullResult got = pull(s.b);
    EXPECT_EQ(got.skipped, 1);
    s.expectUnchanged();
    // B holds only the key of epoch 1. Unlike a record that fails under a key B has, this one is
    // noted with the epoch it needs, so it can be taken in once that key arrives.
    EXPECT_EQ(s.b.savedState().undecryptable.at(QStringLiteral("N1")), 2);
}

TEST(BadRecords, RecordsThatCannotBeOpenedAmidAPageLeaveTheRestApplied) {
    using Tamper = fakes::FakeSyncServer::Tamper;
    Enrolled e;
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(
            e.a.store().save(note(QStringLiteral("N%1").arg(i), QStringLiteral("Note %1").arg(i), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 5);
    e.server.tamper(QStringLiteral("N2"), Tamper::flipCtByte);
    // The relabelled record names epoch 2, which B lacks, while N2 and N5 fail under the key it
    // has. All three count as skipped, but only N3 is remembered for later.
    e.server.tamper(QStringLiteral("N3"), Tamper::relabelEpoch);
    e.server.tamper(QStringLiteral("N5"), Tamper::flipCtByte);
    const SyncEngine::PullResult got = pull(e.b);
    // N1 and N4 remain. N4 stands after two bad records and before a third, so it is lost if the
    // pull gives up at the first failure.
    EXPECT_EQ(got.applied, 2);
    EXPECT_EQ(got.skipped, 3);
    for (const char* id : {"N1", "N4"}) EXPECT_TRUE(e.b.store().load(QString::fromLatin1(id))) << id;
    for (const char* id : {"N2", "N3", "N5"}) EXPECT_FALSE(e.b.store().load(QString::fromLatin1(id))) << id;
    EXPECT_EQ(e.b.savedState().undecryptable.at(QStringLiteral("N3")), 2);
}

TEST(BadRecords, MalformedEnvelopesAreRejectedAndTheRestApplied) {
    using Tamper = fakes::FakeSyncServer::Tamper;
    // These envelopes cannot be read as records at all: ct is absent, the epoch is text, or ct is
    // too large. They are refused as malformed and not as failed decryption, which the log check
    // below tells apart.
    for (const Tamper how : {Tamper::dropCt, Tamper::epochAsText, Tamper::oversizeCt}) {
        SCOPED_TRACE(int(how));
        Spoiled s;
        ASSERT_TRUE(
            s.a.store().save(edited(*s.a.store().load(QStringLiteral("N1")), QStringLiteral("later"), 9, s.a.id())));
        ASSERT_TRUE(s.a.store().save(note(QStringLiteral("N3"), QStringLiteral("Three"), 9, s.a.id())));
        // The later N1 and the new N3. N1 is then spoiled, and N3 shows that the rest of the page
        // still gets through.
        EXPECT_EQ(push(s.a), 2);
        s.server.tamper(QStringLiteral("N1"), how);
        testsupport::LogLines log;
        const SyncEngine::PullResult got = pull(s.b);
        EXPECT_EQ(got.skipped, 1);
        EXPECT_EQ(got.applied, 1);
        EXPECT_TRUE(s.b.store().load(QStringLiteral("N3")));
        s.expectUnchanged();
        EXPECT_EQ(log.countContaining(QStringLiteral("Sync"), QStringLiteral(" is malformed — rejected")), 1);
        // The cursor moved past it: the next pull has nothing.
        EXPECT_EQ(pull(s.b), SyncEngine::PullResult{});
    }
}

TEST(BadRecords, BrokenPagesFailThePullAndKeepTheCursor) {
    // Past the answer's limit, with a length announced and without one: refused
    // as it arrives, never held whole.
    constexpr qint64 kOverTheLimit = server::TokenServerSyncTransport::kMaxResponseBytes + 1024 * 1024;
    struct Row {
        const char* name;
        fakes::FakeResponse response;
        QString error;  // part of the failure's text
    };
    const std::vector<Row> rows = {
        {"500", fakes::FakeResponse::json(500, R"({"error":"down"})"), QStringLiteral("down")},
        {"not JSON", fakes::FakeResponse::text(200, "<html>"), QStringLiteral("returned something unreadable")},
        {"over 256 MiB", fakes::FakeResponse::filler(200, kOverTheLimit), QStringLiteral("response too large")},
        {"over 256 MiB, chunked", fakes::FakeResponse::filler(200, kOverTheLimit, true),
         QStringLiteral("response too large")},
    };
    for (const auto& [name, response, error] : rows) {
        SCOPED_TRACE(name);
        Spoiled s;
        ASSERT_TRUE(
            s.a.store().save(edited(*s.a.store().load(QStringLiteral("N1")), QStringLiteral("later"), 9, s.a.id())));
        EXPECT_EQ(push(s.a), 1);
        const syncing::SyncState before = s.b.savedState();
        // Only the next GET gets this answer, so the pull at the end of the loop reaches the real
        // page.
        s.server.refuseNext("GET", QStringLiteral("/sync/records"), response);
        testsupport::LogLines log;
        const std::exception_ptr failure = synctest::failureOf(s.b.engine().pull(), 60000);
        ASSERT_TRUE(failure);
        // The whole list is compared, so the pull must log exactly one line, and its text must
        // match the description of the failure it throws.
        EXPECT_EQ(log.messages(QStringLiteral("Sync")),
                  QStringList{QStringLiteral("pull failed: ") + core::describe(failure)});
        try {
            // Rethrown to learn its type: the failure must be a DescribedError carrying the row's
            // text, and any other exception is reported as a test failure.
            std::rethrow_exception(failure);
        } catch (const core::DescribedError& e) {
            EXPECT_TRUE(e.description().contains(error)) << e.description().toStdString();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "undescribed failure: " << e.what();
        }
        // A broken page must not move the position. Had the cursor gone on, the later N1 on that
        // page would be passed over for good.
        EXPECT_EQ(s.b.savedState().cursor, before.cursor);
        s.expectUnchanged();
        // The next pull takes the page in.
        EXPECT_EQ(pull(s.b).applied, 1);
    }
}

TEST(BadRecords, ARepeatedCursorEndsThePull) {
    Spoiled s;
    ASSERT_TRUE(
        s.a.store().save(edited(*s.a.store().load(QStringLiteral("N1")), QStringLiteral("later"), 9, s.a.id())));
    EXPECT_EQ(push(s.a), 1);
    // Stays on for both pulls. A loop that only ends at an empty page would ask for the same page
    // without end, so the engine has to notice that the position did not change.
    s.server.repeatNextCursor(true);
    testsupport::LogLines log;
    EXPECT_EQ(pull(s.b).applied, 1);
    EXPECT_EQ(pull(s.b).keptLocal, 1);  // asked again from where it was: the same page, once
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"),
                                  QStringLiteral("the server repeated its record position — stopping this pull")),
              2);
}

TEST(TwoDeviceRecords, ARecordSkippedForWantOfItsKeyIsReplayed) {
    Enrolled e;
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 1);
    EXPECT_EQ(pull(e.b).applied, 1);

    // 6. B is removed; A's key moves on to epoch 2 and a note is sealed under it.
    runTask(e.a.engine().revokeDevice(e.b.id()), 30000);
    // An ASSERT, since the rest of the test rests on N2 being sealed under a key that B does not
    // have.
    ASSERT_EQ(e.a.engine().state().keyEpoch, 2);
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N2"), QStringLiteral("Two"), 5, e.a.id())));
    EXPECT_EQ(push(e.a), 1);
    // B, not yet aware, skips it for want of the key.
    SyncEngine::PullResult got = pull(e.b);
    EXPECT_EQ(got.skipped, 1);
    EXPECT_EQ(e.b.savedState().undecryptable.at(QStringLiteral("N2")), 2);
    EXPECT_FALSE(e.b.store().load(QStringLiteral("N2")));

    // Approved again at epoch 2, it takes the record in.
    EXPECT_EQ(e.b.bootstrap().kind, PhaseKind::revoked);
    runTask(e.b.engine().requestAccessAgain());
    // Approval comes from A, which holds the key of epoch 2. The bootstrap that follows must find
    // B ready before the pull can open N2.
    runTask(e.a.engine().approveDevice(e.b.id()));
    EXPECT_EQ(e.b.bootstrap().kind, PhaseKind::ready);
    got = pull(e.b);
    // N2 comes in although an earlier pull already skipped it, and N1, which B has held all along,
    // is not counted again. The next check makes sure the note of the waiting epoch is cleared
    // once it has served.
    EXPECT_EQ(got.appliedIds, QStringList{QStringLiteral("N2")});
    EXPECT_FALSE(e.b.savedState().undecryptable.contains(QStringLiteral("N2")));
    EXPECT_EQ(e.b.store().load(QStringLiteral("N2"))->title, QStringLiteral("Two"));
}

TEST(Push, ANoteTooLargeToSealStaysHome) {
    Enrolled e;
    Session huge = note(QStringLiteral("H1"), QStringLiteral("Huge"), 1, e.a.id());
    // 25 * 1024 * 1024 letters of one byte each in UTF-8, which is the 25.0 MB the log line names.
    huge.notes = QString(25 * 1024 * 1024, QLatin1Char('a'));
    ASSERT_TRUE(e.a.store().save(huge));
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    testsupport::LogLines log;
    EXPECT_EQ(push(e.a), 1);
    // H1 is still in the store and unsent, yet the second push neither counts it nor logs it
    // again: the log check below expects one line for both pushes.
    EXPECT_EQ(push(e.a), 0);
    EXPECT_EQ(log.countContaining(QStringLiteral("Sync"),
                                  QStringLiteral("session H1 is too large to sync (25.0 MB) — kept on this computer")),
              1);
    // The note is remembered with its edit stamp, which ties the refusal to this version of the
    // note and not to its id alone.
    EXPECT_EQ(e.a.savedState().tooLarge.at(QStringLiteral("H1")), syncing::SessionSyncMapper::stamp(huge.editedAt));
    EXPECT_EQ(e.server.recordCount(kRecordsUid), 1u);
}

TEST(BadRecords, ANullPayloadDeletesOnlyADeletion) {
    Spoiled s;
    syncing::SyncCrypto crypto(std::make_shared<syncing::SyncRuntime>());
    // Sealed properly with the real key and stamped 10:00, later than B's copy, so both the
    // opening and the comparison of stamps would let it through. What must stop it is the
    // contradiction of no payload with deleted set to false.
    const syncing::SyncEnvelope sealed =
        runTask(crypto.encryptRecord({s.a.storedKeyring().at(1), kRecordsUid, QStringLiteral("N1"), std::nullopt, 1,
                                      QStringLiteral("2026-03-04T10:00:00.000Z"), s.a.id(), false}));
    core::json::Writer w;
    sealed.write(w);
    s.server.storeRaw(kRecordsUid, core::json::parse(w.take()));
    testsupport::LogLines log;
    const SyncEngine::PullResult got = pull(s.b);
    EXPECT_EQ(got.skipped, 1);
    // A missing payload must not be read as a deletion: that would remove N1 from B although the
    // envelope says it is not deleted.
    EXPECT_EQ(got.deleted, 0);
    s.expectUnchanged();
    EXPECT_EQ(
        log.countContaining(QStringLiteral("Sync"), QStringLiteral("record N1 carries no payload but is no deletion")),
        1);
}

TEST(Push, ADeletionMadeDuringTheUploadWaitsForTheNextPush) {
    Enrolled e;
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N1"), QStringLiteral("One"), 1, e.a.id())));
    ASSERT_TRUE(e.a.store().save(note(QStringLiteral("N2"), QStringLiteral("Two"), 1, e.a.id())));
    EXPECT_EQ(push(e.a), 2);
    ASSERT_TRUE(e.a.store().deleteSession(QStringLiteral("N1")));
    runTask(e.a.engine().markDeleted(QStringLiteral("N1"), kDay.addingSeconds(600)));

    // The upload is answered late; N2 is deleted while it waits.
    fakes::FakeResponse late = fakes::FakeResponse::json(200, R"({"accepted":1,"ignored":0})");
    late.delayMs = 300;
    e.server.refuseNext("POST", QStringLiteral("/sync/records"), late);
    // Without this, the requests of the earlier push would satisfy waitForRequests at once, and N2
    // might be deleted before the upload had begun.
    e.server.http().clearRequests();
    // The task is kept and not waited for here, so the test can act between the request and its
    // answer; its result is collected further down.
    QCoro::Task<std::int64_t> pushing = e.a.engine().push();
    ASSERT_TRUE(e.server.http().waitForRequests(1));
    ASSERT_TRUE(e.a.store().deleteSession(QStringLiteral("N2")));
    runTask(e.a.engine().markDeleted(QStringLiteral("N2"), kDay.addingSeconds(700)));
    EXPECT_EQ(runTask(std::move(pushing), 30000), 1);
    const syncing::SyncState state = e.a.savedState();
    // When the push ends it may remove only the tombstone it sent, N1's. Clearing the whole list
    // would lose the deletion of N2, and other computers would keep that note.
    EXPECT_EQ(state.pendingTombstones.size(), 1u);
    EXPECT_TRUE(state.pendingTombstones.contains(QStringLiteral("N2")));
    EXPECT_EQ(push(e.a), 1);
    EXPECT_TRUE(e.a.savedState().pendingTombstones.empty());
}

}  // namespace
