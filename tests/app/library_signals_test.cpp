// What the stored notes say when they change: each change rule that touches
// them emits the row it added, removed or updated, and only a reload resets;
// an edit changes one note, in place unless someone holds its snapshot.
#include "support/AppStateTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using app::AppState;
using app::Library;
using sessions::Session;
using Track = Session::Track;

namespace {

// A folder of its own: a note a case stops leaves a recovery file behind.
struct SignalBed : apptest::AppStateTestBed {
    std::unique_ptr<AppState> state;

    // A, B and C, newest first, each with a line.
    void make() {
        store = std::make_shared<sessions::InMemorySessionStore>();
        for (const auto& [id, createdAt] : {std::pair{"A", 700003000.0}, {"B", 700002000.0}, {"C", 700001000.0}}) {
            Session s = Session::makeNew(core::Date(createdAt), QStringLiteral("DEVICE"));
            s.id = QString::fromLatin1(id);
            s.endedAt = core::Date(createdAt + 600);
            Session::Segment line;
            line.text = QStringLiteral("said in ") + s.id;
            line.endMs = 900;
            s.segments.push_back(line);
            store->save(s);
        }
        state = build(recordingDependencies());
    }
    // One more line into the live note, then a stop that keeps it.
    void recordAndStop() {
        const std::size_t before = state->live().activeSession()->segments.size();
        feed(capture, Track::you, 40.0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() > before; }));
        state->live().stopSession();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
    }
};

struct LibrarySignalsTest : ::testing::Test, SignalBed {};

// "<id> <row>" of each (id, row) a spy saw; a note made during the case is "NEW".
QStringList rowEvents(const QSignalSpy& spy) {
    QStringList events;
    for (const QList<QVariant>& args : spy) {
        const QString id = args.at(0).toString();
        events.append((id.size() == 1 ? id : QStringLiteral("NEW")) + QLatin1Char(' ') +
                      QString::number(args.at(1).toInt()));
    }
    return events;
}
QStringList idEvents(const QSignalSpy& spy) {
    QStringList events;
    for (const QList<QVariant>& args : spy) events.append(args.at(0).toString());
    return events;
}

TEST(LibrarySignals, EachChangeRuleSaysWhatItChangedAndOnlyAReloadResets) {
    struct Case {
        const char* name;
        std::function<void(SignalBed&, AppState&)> act;
        QStringList added, removed, updated;
        int resets = 0;
    };
    const auto start = [](SignalBed&, AppState& s) {
        s.live().startSession(QStringLiteral("Call"), std::nullopt, std::nullopt, std::nullopt, false);
    };
    const std::vector<Case> cases{
        {"a recording start", start, {}, {}, {}},
        {"a resume", [](auto&, AppState& s) { s.live().resumeSession("B"); }, {}, {"B 1"}, {}},
        {"a stop",
         [&](SignalBed& t, AppState& s) {
             start(t, s);
             t.recordAndStop();
         },
         {"NEW 0"},
         {},
         {}},
        {"a stop after a resume",
         [](SignalBed& t, AppState& s) {
             s.live().resumeSession("C");
             t.recordAndStop();
         },
         {"C 0"},
         {"C 2"},
         {}},
        {"a cancelled resume",
         [](auto&, AppState& s) {
             s.live().resumeSession("B");
             s.live().cancelActiveSession();
         },
         {"B 1"},
         {"B 1"},
         {}},
        {"a notes edit", [](auto&, AppState& s) { s.library().updateNotes("typed", "B"); }, {}, {}, {"B"}},
        {"a notes edit and its save",
         [](SignalBed& t, AppState& s) {
             s.library().updateNotes("typed", "B");
             t.clock.advance(Library::kNotesSaveDelayMs);
         },
         {},
         {},
         {"B", "B"}},
        {"a live notes edit",
         [&](SignalBed& t, AppState& s) {
             start(t, s);
             s.library().updateNotes("typed live", s.live().activeSession()->id);
             t.clock.advance(Library::kNotesSaveDelayMs);
         },
         {},
         {},
         {}},
        {"a rename", [](auto&, AppState& s) { s.library().rename("C", "Retro"); }, {}, {}, {"C"}},
        {"a delete", [](auto&, AppState& s) { s.library().deleteSession("A"); }, {}, {"A 0"}, {}},
        {"a reload", [](auto&, AppState& s) { s.library().reloadFromStore(); }, {}, {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalBed bed;
        bed.make();
        AppState* state = bed.state.get();
        Library& library = state->library();
        QSignalSpy added(&library, &Library::sessionAdded);
        QSignalSpy removed(&library, &Library::sessionRemoved);
        QSignalSpy updated(&library, &Library::sessionUpdated);
        QSignalSpy resets(&library, &Library::sessionsReset);
        c.act(bed, *state);
        EXPECT_EQ(rowEvents(added), c.added);
        EXPECT_EQ(rowEvents(removed), c.removed);
        EXPECT_EQ(idEvents(updated), c.updated);
        EXPECT_EQ(resets.count(), c.resets);
        if (state->live().activeSession()) state->live().cancelActiveSession();
        state->flushJournal();
    }
}

TEST_F(LibrarySignalsTest, AnUpdatedNoteIsReadableAtOnce) {
    make();
    Library& library = state->library();
    QStringList seen;
    QObject::connect(&library, &Library::sessionUpdated, state.get(), [&](const QString& id) {
        seen.append(library.session(id)->notes + QLatin1Char('/') + library.session(id)->title);
    });
    library.updateNotes("first", "A");
    library.rename("A", "Kickoff");
    EXPECT_EQ(seen, QStringList({"first/", "first/Kickoff"}));
}

// Typing changes the note in place while nothing else holds its snapshot; a
// held snapshot, a reader's copy of the list and a snapshot handed to the
// store's queue are never changed under their holder.
TEST_F(LibrarySignalsTest, AKeystrokeChangesTheNoteInPlaceUnlessItsSnapshotIsHeldElsewhere) {
    make();
    Library& library = state->library();
    const auto current = [&] { return library.sessions()[library.rowOf("B")].get(); };
    const Session* loaded = current();
    library.updateNotes("a", "B");
    EXPECT_EQ(current(), loaded) << "nobody else holds it";

    app::SessionSnapshot held = library.session("B");
    library.updateNotes("ab", "B");
    EXPECT_EQ(held->notes, "a");
    EXPECT_NE(current(), held.get());
    held.reset();
    const Session* copy = current();
    library.updateNotes("abc", "B");
    EXPECT_EQ(current(), copy);

    {
        const app::SessionList readersCopy = library.sessions();
        library.updateNotes("abcd", "B");
        EXPECT_EQ(readersCopy[library.rowOf("B")]->notes, "abc");
        EXPECT_EQ(library.session("B")->notes, "abcd");
    }

    // The save hands the note to the store's queue: the next keystroke copies
    // it once, even once the queue let go of it, and later ones do not.
    clock.advance(Library::kNotesSaveDelayMs);
    state->flushJournal();
    settle();
    const Session* saved = current();
    library.updateNotes("abcde", "B");
    const Session* afterSave = current();
    EXPECT_NE(afterSave, saved);
    library.updateNotes("abcdef", "B");
    EXPECT_EQ(current(), afterSave);
}

}  // namespace
