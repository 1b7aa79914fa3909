// Deleting one note and erasing the history: the notes go from the list, the
// store and every file that would bring them back at the next launch; only a
// delete of a note that left this device is passed on to sync and the mirror.
#include "RecordingServices.h"
#include "speakers/VoiceMemoryStore.h"
#include "support/AppStateTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

// The database, counting deletes and refusing saves while `refusing` is set.
class DeletionCountingStore final : public sessions::SessionStore {
public:
    explicit DeletionCountingStore(std::shared_ptr<sessions::SessionStore> inner) : inner_(std::move(inner)) {}
    // While refusing, the inner store is not even asked, and the caller sees the same false as
    // after a failed write.
    bool save(const Session& session) override { return !refusing && inner_->save(session); }
    bool deleteSession(const QString& id) override {
        {
            // Held only for the append and released before the inner delete, so deleted() does not
            // have to wait for database work. The id is noted whether or not the inner delete
            // succeeds.
            std::lock_guard lock(mutex_);
            deleted_.append(id);
        }
        return inner_->deleteSession(id);
    }
    std::vector<Session> loadAllThrowing() const override { return inner_->loadAllThrowing(); }
    // Durable even while it refuses: the tests are about a save that failed, not about a fallback
    // store kept in memory.
    bool isDurable() const override { return true; }
    // Returns a copy made under the lock, so a test can look at it while another delete comes in.
    QStringList deleted() const {
        std::lock_guard lock(mutex_);
        return deleted_;
    }
    // Atomic so that the test can switch it while a save is being made on another thread.
    std::atomic<bool> refusing{false};

private:
    std::shared_ptr<sessions::SessionStore> inner_;
    mutable std::mutex mutex_;
    QStringList deleted_;
};

// A single 1 among 256 values gives a vector of length one, so it needs no further scaling.
speakers::VoiceVector deletionTestVoice() {
    speakers::VoiceVector voice;
    voice.vector.assign(256, 0.0f);
    voice.vector[3] = 1.0f;
    voice.seconds = 30;
    return voice;
}

struct AppStateDeletion : ::testing::Test, apptest::AppStateTestBed {
    // All recorders write to this one list, which lets a test compare the order of calls across
    // sync, mirror and chat. It has to stay above them, since they are constructed with it.
    QStringList heard;
    std::shared_ptr<apptest::SyncRecorder> sync = std::make_shared<apptest::SyncRecorder>(heard);
    std::shared_ptr<apptest::MirrorRecorder> mirror = std::make_shared<apptest::MirrorRecorder>(heard);
    std::shared_ptr<apptest::ChatRecorder> chat = std::make_shared<apptest::ChatRecorder>(heard);
    speakers::VoiceMemoryStore memory{std::nullopt, clock};
    std::shared_ptr<sessions::SessionStore> database;
    std::shared_ptr<DeletionCountingStore> counting;

    // useDatabase() puts the real database in `store`. It is kept aside as `database` before the
    // wrapper takes its place, so the state works through the counting store while seeds and
    // checks go around it.
    AppStateDeletion() {
        useDatabase();
        database = store;
        counting = std::make_shared<DeletionCountingStore>(database);
        store = counting;
    }

    // Launches over whatever `store` holds at that moment, so a test that swaps the store has to
    // do so first.
    std::unique_ptr<AppState> make() {
        AppState::Dependencies d = recordingDependencies();
        d.voiceMemory = &memory;
        d.sync = sync;
        d.agentMirror = mirror;
        d.chat = chat;
        // No after-meeting work: its results would be saves of their own.
        d.afterMeeting = [](const app::FinishedRecording&) { return std::optional<QFuture<void>>(); };
        return build(std::move(d));
    }

    // A finished note in the database, the later the larger `minute`.
    void seed(const QString& id, int minute, bool incognito = false) {
        // One minute is 60 seconds on top of a fixed start, so minute 2 gives a note created 60
        // seconds after that of minute 1.
        Session s = Session::makeNew(core::Date(1'700'000'000.0 + minute * 60.0), QStringLiteral("DEVICE"), incognito);
        s.id = id;
        s.endedAt = core::Date(s.createdAt.unixSeconds() + 600);
        Session::Segment line;
        line.track = Track::them;
        line.text = QStringLiteral("budget for ") + id;
        line.endMs = 900;
        s.segments.push_back(line);
        // Saved past the wrapper, so seeding is neither counted nor refused and sync hears
        // nothing. It has to happen before make(), because the list is loaded at launch.
        ASSERT_TRUE(database->save(s));
    }

    // Sorted, unlike listedIDs(), so comparisons here say which notes are stored and nothing about
    // their order.
    QStringList storedIDs() const {
        QStringList ids;
        for (const Session& s : database->loadAll()) ids.append(s.id);
        ids.sort();
        return ids;
    }
    static QStringList listedIDs(const AppState& state) {
        QStringList ids;
        for (const auto& s : state.library().sessions()) ids.append(s->id);
        return ids;
    }

    QString startRecording(AppState& state) {
        state.live().startSession(QStringLiteral("Weekly"), std::nullopt, std::nullopt, std::nullopt, false);
        const QString id = state.live().activeSession()->id;
        feed(capture, Track::them, 1.0);
        // Returns only after the first segment has arrived, so each caller has a recording with
        // something said in it.
        EXPECT_TRUE(testsupport::waitUntil([&] { return state.live().activeSession()->segments.size() == 1; }));
        return id;
    }
    QString recordAndStop(AppState& state) {
        const QString id = startRecording(state);
        state.live().stopSession();
        // Waits for the end of finalising, not for the save to land on disk; tests that read the
        // store call flushJournal() after this.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !state.live().isFinalizing(); }));
        return id;
    }
    // A note the refusing store could not keep: it lives in its recovery file.
    QString recordIntoRecoveryFile(AppState& state) {
        // Set before the recording starts, so the save made at its end fails as well. It stays set
        // until listedAfterRelaunch() clears it.
        counting->refusing = true;
        const QString id = recordAndStop(state);
        state.flushJournal();
        EXPECT_TRUE(testsupport::waitUntil([&] { return state.storage().retainedRecoveryIDs().contains(id); }));
        EXPECT_TRUE(QFile::exists(state.storage().recoveryFiles().pathFor(id)));
        return id;
    }
    // What a new launch over the same folder, with a working store, lists.
    QStringList listedAfterRelaunch() {
        // Has to be cleared before the launch, so that a note left in a journal or recovery file
        // could be taken in and would show up in the list.
        counting->refusing = false;
        return listedIDs(*make());
    }
};

TEST_F(AppStateDeletion, TheLiveNoteOrAnUnlistedIdIsNotDeletedAndNothingIsCalled) {
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "the live note" : "an unlisted id");
        heard.clear();
        seed("A", 1);
        auto state = make();
        const QString liveID = startRecording(*state);
        const QString id = live ? liveID : QStringLiteral("NOT-LISTED");
        // Gives the id something to lose in the voice memory, so the check below can tell a
        // refused delete from one that was half carried out.
        memory.recordPending(id, {{0, deletionTestVoice()}});
        // Puts the journal on disk first, so that finding it at the end means it was left alone.
        state->flushJournal();

        EXPECT_FALSE(state->deleteSession(id));
        EXPECT_FALSE(state->library().deleteSession(id)) << "the part's action is the same";
        state->flushJournal();
        EXPECT_EQ(listedIDs(*state), QStringList{"A"});
        ASSERT_TRUE(state->live().activeSession());
        EXPECT_EQ(state->live().activeSession()->id, liveID);
        EXPECT_TRUE(counting->deleted().isEmpty());
        EXPECT_EQ(memory.pending(id).size(), 1u);
        EXPECT_TRUE(heard.isEmpty()) << heard.join(", ").toStdString();
        EXPECT_TRUE(journalExists());
        // The next round launches over the same folder and expects only A, so this recording must
        // not remain as one to recover.
        state->live().cancelActiveSession();
    }
}

TEST_F(AppStateDeletion, ADeletedNoteGoesEverywhereAndIsPassedOnUnlessIncognito) {
    for (const bool incognito : {false, true}) {
        SCOPED_TRACE(incognito ? "incognito" : "shared");
        heard.clear();
        seed("A", 1, incognito);
        seed("B", 2);
        memory.recordPending("A", {{0, deletionTestVoice()}});
        auto state = make();
        // A summary under way for both, a new one asked for A, and A's notes waiting for their save.
        state->library().setSummarizingSessionIDs({"A", "B"});
        state->library().updateNotes(QStringLiteral("typed just before the delete"), "A");
        // Editing the notes while a summary is under way asks for a new one. This is asserted
        // first, so that the later check sees the request removed rather than never made.
        ASSERT_TRUE(state->library().resummarizeRequested().contains("A"));

        EXPECT_TRUE(state->deleteSession("A"));
        EXPECT_EQ(listedIDs(*state), QStringList{"B"});
        EXPECT_EQ(state->library().summarizingSessionIDs(), QSet<QString>{"B"});
        EXPECT_FALSE(state->library().resummarizeRequested().contains("A"));
        EXPECT_TRUE(memory.pending("A").empty());
        // The order counts too: sync is told before the mirror. An incognito note did not leave
        // the device, so neither is told.
        const QStringList passedOn = incognito ? QStringList{} : QStringList{"sync.deleted A", "mirror.deleted A"};
        EXPECT_EQ(heard, passedOn);
        if (!incognito) {
            ASSERT_EQ(sync->deletedAt.size(), 1);
            // The clock has not moved since the delete, so the time passed to sync must match it
            // exactly.
            EXPECT_EQ(sync->deletedAt.front(), clock.now());
        }

        // The notes save that was waiting does not bring it back.
        clock.advance(app::Library::kNotesSaveDelayMs * 2);
        state->flushJournal();
        EXPECT_EQ(storedIDs(), QStringList{"B"});
        // Exactly one delete, of A: the flush neither repeats it nor touches B.
        EXPECT_EQ(counting->deleted(), QStringList{"A"});
        EXPECT_EQ(heard, passedOn);

        // The state goes first, so the clean-up and the change of store below do not happen under
        // a running one.
        state.reset();
        database->deleteSession("B");
        sync->deletedAt.clear();
        // A new wrapper starts with an empty list of deletes, as the second round also expects
        // exactly one.
        counting = std::make_shared<DeletionCountingStore>(database);
        store = counting;
    }
}

TEST_F(AppStateDeletion, ADeletedNoteThatLivedInItsRecoveryFileStaysGoneAfterARelaunch) {
    {
        auto state = make();
        const QString id = recordIntoRecoveryFile(*state);
        // The store never held this note, yet the delete has to succeed, since the note is listed
        // and its recovery file exists.
        ASSERT_TRUE(state->deleteSession(id));
        state->flushJournal();
        EXPECT_FALSE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
        EXPECT_FALSE(state->storage().retainedRecoveryIDs().contains(id));
    }
    // With saving allowed again, a leftover journal or recovery file would bring the note back
    // here.
    EXPECT_TRUE(listedAfterRelaunch().isEmpty());
}

TEST_F(AppStateDeletion, ErasingWhileRecordingErasesEveryFinishedNoteAndLeavesTheRecordingAlone) {
    seed("A", 1);
    seed("B", 2);
    memory.recordPending("A", {{0, deletionTestVoice()}});
    auto state = make();
    const QString live = startRecording(*state);
    // Marks both a finished note and the live one, so the test sees that erasing clears the first
    // mark and keeps the second.
    state->library().setSummarizingSessionIDs({"A", live});
    state->library().updateNotes(QStringLiteral("more"), "A");
    state->flushJournal();

    state->eraseLocalHistory();
    EXPECT_TRUE(state->library().sessions().isEmpty());
    EXPECT_EQ(state->library().summarizingSessionIDs(), QSet<QString>{live});
    EXPECT_TRUE(state->library().resummarizeRequested().isEmpty());
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_EQ(state->live().activeSession()->id, live);
    // Erasing is local: nothing passed on, no voice forgotten; the chat goes.
    EXPECT_EQ(heard, QStringList{"chat.clear"});
    // The opposite of deleting a single note, where the pending voice is forgotten.
    EXPECT_EQ(memory.pending("A").size(), 1u);

    // Goes past the delay of the notes save that was waiting for A, which must not write the
    // erased note again.
    clock.advance(app::Library::kNotesSaveDelayMs * 2);
    state->flushJournal();
    EXPECT_TRUE(storedIDs().isEmpty());
    EXPECT_TRUE(journalExists()) << "the recording's journal stays";
    // Reads the file afresh and compares the id, since a journal that merely exists could belong
    // to another note.
    EXPECT_EQ(sessions::ActiveSessionJournal(dir.path()).load()->id, live);

    // The recording goes on and is stored as usual.
    state->library().setSummarizingSessionIDs({});
    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
    state->flushJournal();
    EXPECT_EQ(listedIDs(*state), QStringList{live});
    EXPECT_EQ(storedIDs(), QStringList{live});
}

TEST_F(AppStateDeletion, ErasingAnEmptyListStillRemovesARetainedNotesFileAndTheChat) {
    {
        auto state = make();
        const QString id = recordIntoRecoveryFile(*state);
        // A reload over the store, which never got the note, leaves the list empty.
        state->library().reloadFromStore();
        ASSERT_TRUE(state->library().sessions().isEmpty());
        // Drops what the recording itself reported, so that only the calls made by erasing are
        // compared.
        heard.clear();

        // An empty list must not end the erasing early: the recovery file and the chat exist
        // independently of it.
        state->eraseLocalHistory();
        state->flushJournal();
        EXPECT_EQ(heard, QStringList{"chat.clear"});
        EXPECT_FALSE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
        EXPECT_TRUE(state->storage().retainedRecoveryIDs().isEmpty());
    }
    EXPECT_TRUE(listedAfterRelaunch().isEmpty());
}

TEST_F(AppStateDeletion, ErasedNotesStayGoneAfterARelaunch) {
    seed("A", 1);
    {
        auto state = make();
        recordIntoRecoveryFile(*state);
        // A comes from the database and the other note from its recovery file, so one erase has to
        // clear both places.
        ASSERT_EQ(state->library().sessions().size(), 2);
        // The state is destroyed right after this, with no flush in between, so the erase must not
        // depend on the test waiting for it.
        state->eraseLocalHistory();
    }
    EXPECT_TRUE(listedAfterRelaunch().isEmpty());
    // Checked after the relaunch, which could have written a recovered note back to the database.
    EXPECT_TRUE(storedIDs().isEmpty());
}

// Every save of a finished note here is a change for sync and, once it is
// stored, for the mirror.
TEST_F(AppStateDeletion, SyncAndTheMirrorHearOfEverySaveOfAFinishedNote) {
    // Sync hears at once and again when the save landed, so a save slower
    // than its debounce is not pushed as the older copy.
    const QStringList oneChange{"sync.change", "mirror.run", "sync.change"};
    auto state = make();
    const QString id = recordAndStop(*state);
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, oneChange) << "the finalisation";

    struct Case {
        const char* name;
        std::function<void(AppState&)> save;
    };
    const Case cases[] = {
        {"a notes edit",
         [&](AppState& s) {
             s.library().updateNotes(QStringLiteral("action items"), id);
             // Makes the delayed notes save happen at once, so this case needs no advance of the
             // clock.
             s.library().flushPendingNotes();
         }},
        {"a rename", [&](AppState& s) { s.library().rename(id, QStringLiteral("Quarterly")); }},
        {"persistFinished", [&](AppState& s) { s.library().persistFinished(id); }},
        {"a result by identifier",
         [&](AppState& s) { s.updateStoredSession(id, [](Session& n) { n.participants.clear(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        c.save(*state);
        // Checked before any waiting: sync is told within the call itself, while the mirror's turn
        // comes only when the write has finished.
        EXPECT_EQ(heard, QStringList{"sync.change"}) << "the mirror waits for the store";
        EXPECT_TRUE(testsupport::waitUntil([&] { return heard.size() == 3; }));
        // The second sync.change comes after mirror.run, so comparing the whole list also pins the
        // order once the save has landed.
        EXPECT_EQ(heard, oneChange);
    }
}

}  // namespace
