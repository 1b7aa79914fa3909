// Recording a meeting on the state object: start and resume, live segments,
// losing both audio sources, stop and cancel.
#include "capture/LiveAudioLevels.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

using apptest::ScriptedCapture;

// Runs recordings from start to saved note against a database in a test directory, with a scripted
// capture. Audio fed to the capture comes back as segments in the live session, which the journal
// copies to disk; a stop finalises the session into the store, while a cancel drops a fresh one
// and puts a resumed one back. When the store is volatile or refuses the save, the note stays in a
// recovery file that the next launch reads. Segments and finalising are asynchronous, so tests
// wait for them. A test that needs another store sets it before make().
struct RecordingTest : ::testing::Test, apptest::AppStateTestBed {
    RecordingTest() { useDatabase(); }
    std::unique_ptr<AppState> make(QProcessEnvironment env = {}) { return build(recordingDependencies(env)); }
};

TEST_F(RecordingTest, AFreshStartFillsTheSessionAndFollowsTheTapVariable) {
    // The app field is what startSession() is given, expectedApp what the session then records,
    // and kind what the system-audio tap is aimed at.
    struct Case {
        bool tapVariable;
        std::optional<QString> app;
        std::optional<QString> expectedApp;
        capture::SystemAudioTapTarget::Kind kind;
    };
    // The variable makes the tap target a process in both cases that set it, but it names the
    // session's app only when the start gave none: the third case keeps other.app.
    const std::vector<Case> cases{
        {false, std::nullopt, std::nullopt, capture::SystemAudioTapTarget::Kind::systemWide},
        {true, std::nullopt, QStringLiteral("us.zoom.xos"), capture::SystemAudioTapTarget::Kind::process},
        {true, QStringLiteral("other.app"), QStringLiteral("other.app"), capture::SystemAudioTapTarget::Kind::process},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        if (c.tapVariable) env.insert("QUILLMERE_TAP_BUNDLE_ID", "us.zoom.xos");
        auto state = make(env);
        state->live().startSession(QStringLiteral("Standup"), std::nullopt, c.app, std::nullopt, false);
        ASSERT_TRUE(state->live().activeSession());
        const Session& s = *state->live().activeSession();
        EXPECT_EQ(s.title, "Standup");
        EXPECT_EQ(s.appBundleID, c.expectedApp);
        EXPECT_EQ(s.editDeviceId, "DEVICE");
        EXPECT_EQ(s.editedAt, s.createdAt);
        EXPECT_EQ(s.id, s.id.toUpper());
        ASSERT_TRUE(lastTarget);
        EXPECT_EQ(lastTarget->kind, c.kind);
        if (c.kind == capture::SystemAudioTapTarget::Kind::process) {
            EXPECT_TRUE(lastTarget->streamNames().contains("us.zoom.xos"));
            EXPECT_TRUE(lastTarget->streamNames().contains("zoom"));
        }
        ASSERT_GE(s.diagnostics.size(), 2);
        EXPECT_TRUE(s.diagnostics[s.diagnostics.size() - 2].contains("speech-to-text: "));
        EXPECT_TRUE(s.diagnostics.last().endsWith("] end-watch armed: any meeting app"));
        state->live().cancelActiveSession();
        EXPECT_FALSE(state->live().activeSession());
    }
}

TEST_F(RecordingTest, SegmentsReachTheSessionAndAStopSavesTheNote) {
    auto state = make();
    state->live().appendDiagnostic("early");
    state->live().startSession(QStringLiteral("Review"), std::nullopt, std::nullopt, std::nullopt, false);
    // A line logged before there is a session waits, and becomes the first line of the next one,
    // marked as coming from before it.
    EXPECT_EQ(state->live().activeSession()->diagnostics.first(), "[before] early");
    feed(capture, Track::you, 1.0);
    feed(capture, Track::them, 2.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 2; }));
    // The journal is written on a queue of its own, so the file is only sure to be there after a
    // flush.
    state->flushJournal();
    EXPECT_TRUE(journalExists());

    state->live().stopSession();
    // A stop leaves the session in place while it is finalised; it goes away once the note is
    // stored.
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_EQ(state->live().activeSession()->endedAt, state->live().stoppedAt());
    state->live().stopSession();  // a second stop drains nothing more
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
    EXPECT_EQ(transcribers.back()->drains.load(), 1);
    EXPECT_FALSE(state->live().activeSession());
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(store->loadAll().size(), 1u);
    state->flushJournal();
    EXPECT_FALSE(journalExists());
}

TEST_F(RecordingTest, ResumeContinuesAfterTheLastLine) {
    Session old = Session::makeNew(core::Date(700000000.0), "DEVICE");
    old.endedAt = core::Date(700000100.0);
    Session::Segment seg;
    seg.track = Track::you;
    seg.startMs = 60000;
    seg.endMs = 61000;
    seg.text = "before";
    old.segments.push_back(seg);
    store->save(old);
    clock.advance(500000);
    auto state = make();
    state->live().resumeSession(old.id);
    ASSERT_TRUE(state->live().activeSession());
    // While a note is being resumed it is the live session and not in the list; cancelling puts it
    // back.
    EXPECT_TRUE(state->library().sessions().isEmpty());
    EXPECT_FALSE(state->live().activeSession()->endedAt);
    // 74 s is 13 s after the last line's end at 61 s, and short of the note's old length of 100 s.
    // Audio fed at 1.5 s then starts at 74000 + 1500 = 75500 ms.
    EXPECT_DOUBLE_EQ(state->live().elapsedInActiveSession(), 74.0);
    EXPECT_EQ(state->live().activeSession()->diagnostics.last(), "[1:14] resumed transcription");
    feed(capture, Track::them, 1.5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 2; }));
    EXPECT_EQ(state->live().activeSession()->segments.back().startMs, 75500);

    // Cancelling the resume puts it back with its old end and what it recorded since.
    state->live().cancelActiveSession();
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(state->library().sessions()[0]->endedAt, old.endedAt);
    EXPECT_EQ(state->library().sessions()[0]->segments.size(), 2u);

    state->live().resumeSession("NO-SUCH-ID");
    EXPECT_FALSE(state->live().activeSession());
}

TEST_F(RecordingTest, LosingBothSourcesCancelsOnlyABlankFreshSession) {
    struct Case {
        const char* name;
        bool withContent;
        bool storedAfter;
    };
    for (const Case& c : {Case{"blank", false, false}, Case{"content", true, true}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one database, so the count at the end needs the notes of an earlier
        // case gone.
        for (const Session& old : store->loadAll()) store->deleteSession(old.id);
        auto state = make();
        state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
        if (c.withContent) {
            feed(capture, Track::you, 1.0);
            ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
        }
        // A system-audio report alone never ends the recording.
        capture->onSystemAudioStatus(capture::SystemAudioStatus::unavailable);
        // Waits until the report has been handled; otherwise the next check would pass before it
        // had any effect.
        ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().systemAudioStatus().has_value(); }));
        EXPECT_TRUE(state->live().activeSession());
        capture->onStatus(capture::CaptureStatus::micUnavailable);
        // With the second source lost the session goes in both cases: the blank one is cancelled,
        // the one with a line is stopped and its note kept.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession(); }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        EXPECT_EQ(store->loadAll().size(), c.storedAfter ? 1u : 0u);
        EXPECT_TRUE(farEndFiles().isEmpty());
        if (c.storedAfter) {
            EXPECT_TRUE(store->loadAll()[0].diagnostics.join("\n").contains(
                "microphone and system audio both lost — stopping and keeping the recording"));
        }
        state->flushJournal();
        EXPECT_FALSE(journalExists());
    }
}

TEST_F(RecordingTest, ADiscardedBlankNoteLeavesItsIdInTheLogButNotItsTitle) {
    auto state = make();
    // Collected from here on, so what the state logged while being built is not among the
    // messages.
    testsupport::LogLines lines;
    state->live().startSession(QStringLiteral("Acquisition of Brightwater"), std::nullopt, std::nullopt, std::nullopt,
                               false);
    const QString id = state->live().activeSession()->id;
    // Nothing was fed, and a title alone does not count as content, so the stop discards the note.
    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
    EXPECT_TRUE(store->loadAll().empty());
    EXPECT_EQ(lines.countContaining(QStringLiteral("Store"), QStringLiteral("discarded blank note ") + id), 1);
    for (const QString& message : lines.messages())
        EXPECT_FALSE(message.contains("Brightwater")) << message.toStdString();
}

TEST_F(RecordingTest, LevelsOfAnEarlierCaptureAreDropped) {
    auto state = make();
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    // Keeps the first capture's pointer, to feed through it after the reset as a report arriving
    // late would.
    auto first = capture;
    state->live().audioLevels().reset();  // as a new capture does
    const capture::LevelBars before = state->live().audioLevels().bars();
    feed(first, Track::you, 0.5);
    // Lets a level report queued for this thread arrive, so that the bars would have changed had
    // it been accepted.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->live().audioLevels().bars(), before);
    state->live().cancelActiveSession();
}

TEST_F(RecordingTest, NotesOfAVolatileStoreComeBackFromTheirOwnRecoveryFiles) {
    // A store that keeps notes only in memory, set before make() because the state gets its store
    // from the dependencies built there.
    store = std::make_shared<sessions::InMemorySessionStore>();
    QStringList ids;
    {
        // The inner block ends the first launch: the state is gone before the second one is built
        // on the same directory.
        auto state = make();
        for (const char* title : {"First", "Second"}) {
            state->live().startSession(QString::fromLatin1(title), std::nullopt, std::nullopt, std::nullopt, false);
            ids.append(state->live().activeSession()->id);
            feed(capture, Track::you, 1.0);
            ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
            state->live().stopSession();
            ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        }
        EXPECT_EQ(state->storage().retainedRecoveryIDs().size(), 2);
        state->flushJournal();
        EXPECT_FALSE(journalExists());
        for (const QString& id : ids)
            EXPECT_EQ(QFile::permissions(state->storage().recoveryFiles().pathFor(id)) & 0077,
                      QFileDevice::Permissions());
    }
    // The next launch has a working database.
    store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
    auto state = make();
    ASSERT_EQ(state->library().sessions().size(), 2);
    // The notes are moved into the database at launch, not just listed, and their recovery files
    // are then gone.
    EXPECT_EQ(store->loadAll().size(), 2u);
    EXPECT_TRUE(state->storage().retainedRecoveryIDs().isEmpty());
    for (const QString& id : ids) EXPECT_FALSE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
}

TEST_F(RecordingTest, ADeletedNoteOfAVolatileStoreDoesNotComeBack) {
    store = std::make_shared<sessions::InMemorySessionStore>();
    QString id;
    {
        auto state = make();
        state->live().startSession(QStringLiteral("Mistake"), std::nullopt, std::nullopt, std::nullopt, false);
        id = state->live().activeSession()->id;
        feed(capture, Track::you, 1.0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
        state->live().stopSession();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        // Without this the later check that the file is gone could pass because there had never
        // been one.
        ASSERT_TRUE(state->storage().retainedRecoveryIDs().contains(id));
        EXPECT_TRUE(state->library().deleteSession(id));
        state->flushJournal();
        EXPECT_FALSE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
        EXPECT_TRUE(state->storage().retainedRecoveryIDs().isEmpty());
    }
    store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
    auto state = make();
    EXPECT_TRUE(state->library().sessions().isEmpty());
    EXPECT_TRUE(store->loadAll().empty());
}

// A durable store whose saves fail (a full disk, a locked database).
class RefusingStore final : public sessions::SessionStore {
public:
    std::vector<Session> loadAllThrowing() const override { return {}; }
    bool save(const Session&) override { return false; }
    bool deleteSession(const QString&) override { return false; }
    // Claims to be durable, so a recovery file in the test below comes from the failed save and
    // not from the store being volatile.
    bool isDurable() const override { return true; }
};

TEST_F(RecordingTest, ANoteTheStoreCannotSaveKeepsARecoveryFile) {
    store = std::make_shared<RefusingStore>();
    QString id;
    {
        auto state = make();
        state->live().startSession(QStringLiteral("Full disk"), std::nullopt, std::nullopt, std::nullopt, false);
        id = state->live().activeSession()->id;
        feed(capture, Track::you, 1.0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
        state->live().stopSession();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        state->flushJournal();
        EXPECT_TRUE(state->storage().retainedRecoveryIDs().contains(id));
        EXPECT_TRUE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
    }
    store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
    auto state = make();
    // The second launch has a store that can save: it takes in the one note under its old id and
    // removes the file.
    ASSERT_EQ(store->loadAll().size(), 1u);
    EXPECT_EQ(store->loadAll().front().id, id);
    EXPECT_FALSE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
}

TEST_F(RecordingTest, CancellingAFreshSessionLeavesNoTrace) {
    auto state = make();
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    feed(capture, Track::them, 1.0);
    // There is content by now, but unlike losing both sources, cancelling a fresh session does not
    // keep it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
    state->flushJournal();
    EXPECT_TRUE(journalExists());
    state->live().cancelActiveSession();
    state->flushJournal();
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(farEndFiles().isEmpty());
    EXPECT_TRUE(state->library().sessions().isEmpty());
    EXPECT_TRUE(store->loadAll().empty());
    EXPECT_EQ(transcribers.back()->finishes.load(), 1);
}

// A crash loses at most the journal's lag: a line the throttle skips, and notes
// typed without a pause, reach the journal within 2 s.
TEST_F(RecordingTest, TheJournalCatchesUpWithinItsLag) {
    auto state = make();
    state->live().startSession(QStringLiteral("Slow talk"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString id = state->live().activeSession()->id;
    // Flushes the queue and then reads the file through a separate journal object, so the result
    // is what is on disk, not what the state holds in memory.
    const auto journalled = [&] {
        state->flushJournal();
        return sessions::ActiveSessionJournal(dir.path()).load();
    };
    feed(capture, Track::you, 1.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 1; }));
    feed(capture, Track::them, 2.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 2; }));
    ASSERT_EQ(journalled()->segments.size(), 1u);  // the throttle skips the second line
    // One millisecond before the lag is over the file still has one line; at the full lag the
    // second is written with no new segment to trigger it.
    clock.advance(app::LiveMeeting::kJournalLagMs - 1);
    EXPECT_EQ(journalled()->segments.size(), 1u);
    clock.advance(1);
    EXPECT_EQ(journalled()->segments.size(), 2u);

    // Typing every half second never lets the notes' own save run; whatever
    // was typed more than 2 s ago is in the journal all the same.
    QStringList typed{QString()};
    // typed[n] is the text after step n, with an empty string at index 0.
    for (int step = 1; step <= 10; ++step) {
        typed.append(typed.last() + QStringLiteral("word "));
        state->library().updateNotes(typed.last(), id);
        clock.advance(500);
        // Typed at step - 4, 2.5 s ago.
        if (step > 4) {
            // Each text is the start of the next, so comparing lengths is enough. At step 5 the
            // file must hold at least typed[1], "word ": five advances of 500 ms have passed since
            // it was typed.
            EXPECT_GE(journalled()->notes.size(), typed[step - 4].size()) << step;
        }
    }
    clock.advance(app::LiveMeeting::kJournalLagMs);
    EXPECT_EQ(journalled()->notes, typed.last());
    state->live().cancelActiveSession();
}

// The journal's queue reads the snapshot it was handed on its own thread, so
// the next change is made on a copy even once that read is over; later changes
// go in place again.
TEST_F(RecordingTest, ASnapshotHandedToTheJournalIsNeverChangedInPlace) {
    auto state = make();
    state->live().startSession(QStringLiteral("Shared"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString id = state->live().activeSession()->id;
    state->live().recordJournal();
    state->flushJournal();  // the journal's copy of the pointer is gone: the use count is one
    // A raw pointer, because a shared one would raise the use count and force the copy by itself.
    const Session* journalled = state->live().activeSession().get();
    state->library().updateNotes(QStringLiteral("a"), id);
    const Session* copy = state->live().activeSession().get();
    // The old snapshot is still alive while it is copied, so the two addresses cannot be the same
    // by chance.
    EXPECT_NE(copy, journalled);
    state->library().updateNotes(QStringLiteral("ab"), id);
    // This copy has not been handed to the journal, so it may be changed in place.
    EXPECT_EQ(state->live().activeSession().get(), copy);
    state->live().cancelActiveSession();
}

}  // namespace
