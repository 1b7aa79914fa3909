// The notes of a meeting: saved once typing pauses, at once when another note
// is edited, by a stop, and before the list is reloaded from the store; and
// renaming and deleting a note.
#include "support/AppStateTestSupport.h"

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;

namespace {

// Counts the saves of each session.
class CountingStore final : public sessions::SessionStore {
public:
    // The count goes up before the save is tried, so it counts attempts. Saves arrive on the
    // journal's queue, which is why the cases flush it before they read a count.
    bool save(const Session& session) override {
        ++saves[session.id];
        return inner.save(session);
    }
    bool deleteSession(const QString& id) override {
        ++deletes[id];
        return inner.deleteSession(id);
    }
    std::vector<Session> loadAllThrowing() const override { return inner.loadAllThrowing(); }
    bool isDurable() const override { return true; }

    std::map<QString, int> saves;
    std::map<QString, int> deletes;
    // Open to the cases so that they can plant and read notes without touching the counts.
    sessions::InMemorySessionStore inner;
};

struct NotesTest : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<CountingStore> counting = std::make_shared<CountingStore>();
    std::unique_ptr<AppState> state;

    // The order matters: the store is put in place and filled before build(), which starts the
    // state from it. A and B are saved through inner, so both counts start at zero.
    NotesTest() {
        store = counting;
        for (const char* id : {"A", "B"}) {
            Session s = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
            s.id = QString::fromLatin1(id);
            s.endedAt = core::Date(700000600.0);
            counting->inner.save(s);
        }
        state = build(recordingDependencies());
    }
    // Reads what the store holds, not the library's list. The marker tells a note that is absent
    // from one whose notes are empty.
    QString storedNotes(const QString& id) const {
        for (const Session& s : counting->inner.loadAll())
            if (s.id == id) return s.notes;
        return QStringLiteral("<missing>");
    }
    QString listedNotes(const QString& id) const {
        for (const app::SessionSnapshot& s : state->library().sessions())
            if (s->id == id) return s->notes;
        return QStringLiteral("<missing>");
    }
    // Loads the journal from its folder each time, so it shows what was written there; flush
    // first, or the latest change may not be in it.
    std::optional<Session> journalled() const { return sessions::ActiveSessionJournal(dir.path()).load(); }
};

TEST_F(NotesTest, TenEditsOneTenthApartSaveOnce) {
    for (int i = 1; i <= 10; ++i) {
        state->library().updateNotes(QStringLiteral("draft %1").arg(i), "A");
        EXPECT_EQ(listedNotes("A"), QStringLiteral("draft %1").arg(i)) << "in memory at once";
        // No pause follows the tenth edit, so the delay checked below counts from that edit.
        if (i < 10) clock.advance(100);
    }
    // Each edit starts the 800 ms wait again. The last comes at 900 ms, so nothing is saved at
    // 1699 and the save comes at 1700. A wait counted from the first edit would have ended inside
    // the loop, at 800.
    clock.advance(799);
    state->flushJournal();  // saves run on the journal's queue
    EXPECT_EQ(counting->saves["A"], 0);
    clock.advance(1);
    state->flushJournal();
    EXPECT_EQ(counting->saves["A"], 1);
    EXPECT_EQ(storedNotes("A"), "draft 10");
    EXPECT_FALSE(state->library().pendingNotesSessionID());
    // Well past another delay: the save is not repeated.
    clock.advance(5000);
    state->flushJournal();
    EXPECT_EQ(counting->saves["A"], 1);
}

TEST_F(NotesTest, EditingAnotherNoteSavesTheFirstAtOnce) {
    state->library().updateNotes("about A", "A");
    clock.advance(300);
    state->library().updateNotes("about B", "B");
    state->flushJournal();
    EXPECT_EQ(counting->saves["A"], 1);
    EXPECT_EQ(storedNotes("A"), "about A");
    EXPECT_EQ(counting->saves["B"], 0);
    // Moves the clock from 300 to 1100 ms, past the 800 at which A's first wait would have ended
    // and exactly to the end of B's. A second save of A would show here.
    clock.advance(800);
    state->flushJournal();
    EXPECT_EQ(counting->saves["A"], 1) << "the first note's own timer was cancelled";
    EXPECT_EQ(counting->saves["B"], 1);
    EXPECT_EQ(storedNotes("B"), "about B");
}

TEST_F(NotesTest, AStopJustAfterAnEditPutsTheEditInTheJournal) {
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString id = state->live().activeSession()->id;
    state->library().updateNotes("decided: ship it", id);
    clock.advance(800);
    state->flushJournal();
    ASSERT_TRUE(journalled());
    EXPECT_EQ(journalled()->notes, "decided: ship it");
    EXPECT_EQ(counting->saves[id], 0) << "the store has a live note only once it is finalised";

    state->library().updateNotes("decided: ship it on Friday", id);
    // Only 200 of the 800 ms pass, so the edit is still waiting and it is the stop that has to
    // carry it into the journal.
    clock.advance(200);
    state->live().stopSession();
    state->flushJournal();  // finalising has not run yet: the journal holds the stopped session
    ASSERT_TRUE(journalled());
    EXPECT_EQ(journalled()->notes, "decided: ship it on Friday");
    EXPECT_FALSE(state->library().pendingNotesSessionID());
    // Finalising needs the event loop, which this wait runs; the store gets the note at its end.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
    EXPECT_EQ(storedNotes(id), "decided: ship it on Friday");
}

TEST_F(NotesTest, AReloadJustAfterAnEditKeepsTheEdit) {
    state->library().updateNotes("typed before the reload", "A");
    clock.advance(200);
    // The edit is 200 ms old and not yet saved. Reading the store before saving it would put the
    // old text back into the list.
    state->library().reloadFromStore();
    EXPECT_EQ(listedNotes("A"), "typed before the reload");
    // Read with no flush in between, so the reload itself must have waited for the save.
    EXPECT_EQ(storedNotes("A"), "typed before the reload");
    // Goes past the time the edit's own save was due; the count of one is the save made by the
    // reload.
    clock.advance(800);
    EXPECT_EQ(counting->saves["A"], 1);

    // The live meeting stays out of the list even when the store has a copy of it.
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    // Planted through inner, so that the store holds a copy of a note that is still live.
    counting->inner.save(*state->live().activeSession());
    state->library().reloadFromStore();
    EXPECT_EQ(state->library().sessions().size(), 2);
    EXPECT_EQ(listedNotes(state->live().activeSession()->id), "<missing>");
    state->live().cancelActiveSession();
}

TEST_F(NotesTest, EditsOfUnknownNotesAndNotesBeingSummarised) {
    // An edit of an unknown id starts no wait and reaches no store, even after the delay.
    state->library().updateNotes("lost", "NO-SUCH-ID");
    EXPECT_FALSE(state->library().pendingNotesSessionID());
    clock.advance(1000);
    EXPECT_TRUE(counting->saves.empty());

    // With B's summary under way, an edit of B makes that summary out of date and asks for
    // another. A is edited too, to show that a note not being summarised is not marked.
    state->library().setSummarizingSessionIDs({"B"});
    state->library().updateNotes("a", "A");
    state->library().updateNotes("b", "B");
    EXPECT_EQ(state->library().resummarizeRequested(), QSet<QString>{"B"});
}

TEST_F(NotesTest, ARenameBecomesTheUsersTitleAndIsSavedOnce) {
    app::Library& library = state->library();
    // The title is stored without the white space around it. The clock is not moved: a rename does
    // not wait out the typing delay, and the flush just lets the queue finish.
    library.rename("A", QStringLiteral("  Budget review \n"));
    state->flushJournal();
    ASSERT_TRUE(library.session("A"));
    EXPECT_EQ(library.session("A")->title, "Budget review");
    EXPECT_TRUE(library.session("A")->titleEdited);
    EXPECT_EQ(library.session("A")->editDeviceId, "DEVICE");
    EXPECT_EQ(counting->saves["A"], 1);

    // The same title again, a blank one and an unknown note change nothing.
    library.rename("A", QStringLiteral("Budget review"));
    // Nothing is left of this once trimmed, so the old title stays and no save is made.
    library.rename("A", QStringLiteral(" \t"));
    library.rename("NO-SUCH-ID", QStringLiteral("Lost"));
    state->flushJournal();
    EXPECT_EQ(counting->saves["A"], 1);
    EXPECT_EQ(library.session("A")->title, "Budget review");

    // The live note's title goes to its journal; the store gets it at the stop.
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString live = state->live().activeSession()->id;
    library.rename(live, QStringLiteral("Call with Ada"));
    EXPECT_EQ(state->live().activeSession()->title, "Call with Ada");
    EXPECT_TRUE(state->live().activeSession()->titleEdited);
    state->flushJournal();
    ASSERT_TRUE(journalled());
    EXPECT_EQ(journalled()->title, "Call with Ada");
    EXPECT_EQ(counting->saves[live], 0);
    state->live().cancelActiveSession();
}

TEST_F(NotesTest, ADeleteTakesTheNoteFromTheListTheStoreAndItsPendingWork) {
    app::Library& library = state->library();
    state->live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString live = state->live().activeSession()->id;
    EXPECT_FALSE(library.deleteSession(live)) << "never the live note";
    EXPECT_FALSE(library.deleteSession("NO-SUCH-ID"));
    // Ends the live note without keeping it, so the list holds A and B again and the size below
    // counts just those.
    state->live().cancelActiveSession();

    // Gives A each kind of pending work before the delete: a summary under way, a request for
    // another and a notes save that is waiting. B is there to show that its own entry survives.
    library.setSummarizingSessionIDs({"A", "B"});
    library.updateNotes(QStringLiteral("typed, then deleted"), "A");
    ASSERT_TRUE(library.resummarizeRequested().contains("A"));
    EXPECT_TRUE(library.deleteSession("A"));
    EXPECT_FALSE(library.session("A"));
    EXPECT_EQ(library.sessions().size(), 1);
    EXPECT_EQ(library.summarizingSessionIDs(), QSet<QString>{"B"});
    EXPECT_TRUE(library.resummarizeRequested().isEmpty());
    EXPECT_FALSE(library.pendingNotesSessionID());
    // Past the 800 ms delay: a save still waiting would fire now and put the deleted note back
    // into the store.
    clock.advance(1000);
    state->flushJournal();
    EXPECT_EQ(counting->saves["A"], 0) << "its waiting notes save is dropped";
    EXPECT_EQ(counting->deletes["A"], 1);
    EXPECT_EQ(storedNotes("A"), "<missing>");
}

}  // namespace
