// Finished notes reach the store off the main thread, in order with the crash
// journal: nothing is lost to a save that fails, to a reload or a quit that
// comes while a save is still running.
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

// The database, which refuses every save while `refusing` is set, and holds a
// save until `open()` while `gated` is set.
class SavingTestStore final : public sessions::SessionStore {
public:
    explicit SavingTestStore(std::shared_ptr<sessions::SessionStore> inner) : inner_(std::move(inner)) {}

    bool save(const Session& session) override {
        {
            std::unique_lock lock(mutex_);
            ++savesStarted_;
            changed_.notify_all();
            // Bounded, so a save that blocks the main thread fails the test instead of hanging it.
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !gated_; });
        }
        if (refusing) return false;
        return inner_->save(session);
    }
    bool deleteSession(const QString& id) override { return !refusing && inner_->deleteSession(id); }
    std::vector<Session> loadAllThrowing() const override { return inner_->loadAllThrowing(); }
    bool isDurable() const override { return true; }

    void close() {
        std::lock_guard lock(mutex_);
        gated_ = true;
    }
    void open() {
        std::lock_guard lock(mutex_);
        gated_ = false;
        changed_.notify_all();
    }
    int savesStarted() {
        std::lock_guard lock(mutex_);
        return savesStarted_;
    }

    std::atomic<bool> refusing{false};

private:
    std::shared_ptr<sessions::SessionStore> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gated_ = false;
    int savesStarted_ = 0;
};

// The database behind a store that can refuse or hold saves.
struct SavingTestBed : apptest::AppStateTestBed {
    SavingTestBed() {
        useDatabase();
        database = store;
        gate = std::make_shared<SavingTestStore>(database);
        store = gate;
    }
    std::unique_ptr<AppState> make() { return build(recordingDependencies()); }

    // Records one line on each track, stops and waits until finalising is over.
    QString recordAndStop(AppState& state) {
        state.live().startSession(QStringLiteral("Weekly"), std::nullopt, std::nullopt, std::nullopt, false);
        const QString id = state.live().activeSession()->id;
        feed(capture, Track::you, 1.0);
        feed(capture, Track::them, 2.0);
        EXPECT_TRUE(testsupport::waitUntil([&] { return state.live().activeSession()->segments.size() == 2; }));
        state.live().stopSession();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !state.live().isFinalizing(); }));
        return id;
    }

    // What a new launch over the same folder with a working database stores.
    std::optional<Session> storedAfterRelaunch(const QString& id) {
        store = database;
        auto relaunched = make();
        for (const Session& s : database->loadAll())
            if (s.id == id) return s;
        return std::nullopt;
    }

    std::shared_ptr<sessions::SessionStore> database;
    std::shared_ptr<SavingTestStore> gate;
};

TEST(SavingTest, ASaveTheStoreRefusesIsReportedAndItsNoteComesBackAtTheNextLaunch) {
    enum class Way { stop, notesEdit, cancelledResume };
    for (const Way way : {Way::stop, Way::notesEdit, Way::cancelledResume}) {
        SCOPED_TRACE(static_cast<int>(way));
        SavingTestBed bed;
        testsupport::LogLines log;
        QString id;
        {
            auto state = bed.make();
            if (way == Way::stop) bed.gate->refusing = true;
            id = bed.recordAndStop(*state);
            bed.clock.advance(1000);
            if (way == Way::notesEdit) {
                bed.gate->refusing = true;
                state->library().updateNotes(QStringLiteral("decisions typed after the meeting"), id);
                state->library().flushPendingNotes();
            } else if (way == Way::cancelledResume) {
                bed.gate->refusing = true;
                state->live().resumeSession(id);
                bed.feed(bed.capture, Track::you, 3.0);
                ASSERT_TRUE(
                    testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 3; }));
                state->live().cancelActiveSession();
            }
            state->flushJournal();
            ASSERT_TRUE(testsupport::waitUntil([&] { return state->storage().retainedRecoveryIDs().contains(id); }));
            EXPECT_TRUE(QFile::exists(state->storage().recoveryFiles().pathFor(id)));
            EXPECT_FALSE(bed.journalExists());
        }
        EXPECT_EQ(log.countContaining(QStringLiteral("Store"), id + QStringLiteral(" — the store could not save it")),
                  1);

        const std::optional<Session> back = bed.storedAfterRelaunch(id);
        ASSERT_TRUE(back);
        if (way == Way::notesEdit) {
            EXPECT_EQ(back->notes, "decisions typed after the meeting");
        }
        EXPECT_EQ(back->segments.size(), way == Way::cancelledResume ? 3u : 2u);
        EXPECT_FALSE(QFile::exists(app::RecoveryFiles(bed.dir.path()).pathFor(id)));
        EXPECT_FALSE(bed.journalExists());
    }
}

TEST(SavingTest, WhileTheSaveRunsTheWindowStaysLiveAndAReloadOrQuitLosesNothing) {
    SavingTestBed bed;
    auto state = bed.make();
    state->live().startSession(QStringLiteral("Planning"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString id = state->live().activeSession()->id;
    bed.feed(bed.capture, Track::them, 1.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
    state->flushJournal();

    bed.gate->close();
    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bed.gate->savesStarted() == 1; }));
    // The main thread is free: the note is listed, finalising goes on, and the
    // journal stays until the note is stored.
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_TRUE(state->live().isFinalizing());
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(state->library().sessions().front()->id, id);
    EXPECT_TRUE(state->library().isBeingStored(id));
    EXPECT_TRUE(bed.journalExists());
    EXPECT_EQ(state->searchResults(QStringLiteral("Planning")).size(), 1);

    // A reload waits for the save rather than dropping the note from the list.
    std::thread opener([&bed] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bed.gate->open();
    });
    state->library().reloadFromStore();
    opener.join();
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(state->library().sessions().front()->id, id);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
    EXPECT_FALSE(state->library().isBeingStored(id));

    // An edit and a quit straight after it: the quit's flush waits for the save.
    bed.gate->close();
    state->library().updateNotes(QStringLiteral("follow up on friday"), id);
    state->library().flushPendingNotes();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bed.gate->savesStarted() == 2; }));
    std::thread later([&bed] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bed.gate->open();
    });
    state->flushJournal();
    later.join();
    state.reset();

    ASSERT_EQ(bed.database->loadAll().size(), 1u);
    EXPECT_EQ(bed.database->loadAll().front().notes, "follow up on friday");
    EXPECT_FALSE(bed.journalExists());
}

TEST(SavingTest, ASaveThatEndsAfterTheNextRecordingBeganLeavesThatRecordingsJournal) {
    SavingTestBed bed;
    auto state = bed.make();
    const QString resumed = bed.recordAndStop(*state);
    state->live().resumeSession(resumed);
    bed.feed(bed.capture, Track::you, 3.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 3; }));

    // The cancelled resume's save waits while the next recording journals.
    bed.gate->close();
    state->live().cancelActiveSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bed.gate->savesStarted() == 2; }));
    state->live().startSession(QStringLiteral("Next"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString next = state->live().activeSession()->id;
    bed.feed(bed.capture, Track::them, 1.0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().activeSession()->segments.empty(); }));
    bed.gate->open();
    state->flushJournal();

    const std::optional<Session> journalled = sessions::ActiveSessionJournal(bed.dir.path()).load();
    ASSERT_TRUE(journalled);
    EXPECT_EQ(journalled->id, next);
    ASSERT_EQ(bed.database->loadAll().size(), 1u);
    EXPECT_EQ(bed.database->loadAll().front().segments.size(), 3u);
    state->live().cancelActiveSession();
}

// Quitting while recording: the note is stopped and stored before the quit
// goes on; a store or a recogniser too slow for the bound leaves the note,
// ended, in the journal, and the next launch stores it. A recogniser that had
// not caught up leaves a line saying the last of the speech is missing.
TEST(SavingTest, AQuitWhileRecordingStoresTheNoteOrLeavesItEndedInTheJournal) {
    enum class Held { nothing, store, drain };
    const QString missing = QStringLiteral("Quit: speech recognition had not caught up");
    for (const Held held : {Held::nothing, Held::store, Held::drain}) {
        SCOPED_TRACE(static_cast<int>(held));
        SavingTestBed bed;
        testsupport::LogLines log;
        auto state = bed.make();
        state->live().startSession(QStringLiteral("Cut off"), std::nullopt, std::nullopt, std::nullopt, false);
        const QString id = state->live().activeSession()->id;
        bed.feed(bed.capture, Track::you, 1.0);
        bed.feed(bed.capture, Track::them, 2.0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 2; }));
        state->library().updateNotes(QStringLiteral("typed just before quitting"), id);
        if (held == Held::store) bed.gate->close();
        const auto drain = std::make_shared<std::latch>(1);
        if (held == Held::drain) bed.transcribers.back()->drainHeld = drain;

        EXPECT_EQ(state->finishBeforeQuit(held == Held::nothing ? AppState::kQuitSaveBoundMs : 300),
                  held == Held::nothing);
        EXPECT_EQ(log.countContaining(QStringLiteral("App"), QStringLiteral("quitting while recording")), 1);
        if (held != Held::nothing) {
            EXPECT_EQ(log.countContaining(QStringLiteral("App"), QStringLiteral("quitting before note ") + id), 1);
            // The journal's queue is not behind the held save: it already holds the ended note.
            ASSERT_TRUE(testsupport::waitUntil([&] {
                const std::optional<Session> journalled = sessions::ActiveSessionJournal(bed.dir.path()).load();
                return journalled && journalled->endedAt && journalled->segments.size() == 2;
            }));
            bed.gate->open();
        }
        state->flushJournal();
        drain->count_down();
        // The loop has ended: a drain that ends now finalises nothing.
        state.reset();
        QThreadPool::globalInstance()->waitForDone(10000);

        std::optional<Session> kept;
        if (held == Held::drain) {
            EXPECT_TRUE(bed.database->loadAll().empty());
            kept = bed.storedAfterRelaunch(id);
        } else {
            ASSERT_EQ(bed.database->loadAll().size(), 1u);
            kept = bed.database->loadAll().front();
        }
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->id, id);
        EXPECT_TRUE(kept->endedAt);
        EXPECT_EQ(kept->segments.size(), 2u);
        EXPECT_EQ(kept->notes, QStringLiteral("typed just before quitting"));
        const bool saysMissing = std::any_of(kept->diagnostics.cbegin(), kept->diagnostics.cend(),
                                             [&](const QString& line) { return line.contains(missing); });
        EXPECT_EQ(saysMissing, held == Held::drain) << kept->diagnostics.join('\n').toStdString();
        EXPECT_FALSE(bed.journalExists());
    }
}

}  // namespace
