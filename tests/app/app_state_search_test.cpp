// The search field's results: the stored sessions through the store's search
// index, the live session always scanned and listed first among equals.
#include "app/AppState.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;

namespace {

struct AppStateSearch : ::testing::Test {
    testsupport::TempDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock;

    std::unique_ptr<AppState> make(std::shared_ptr<sessions::SessionStore> store) {
        AppState::Dependencies d;
        d.store = std::move(store);
        d.journal = std::make_shared<sessions::ActiveSessionJournal>(dir.path());
        d.settings = &settings;
        d.clock = &clock;
        d.environment = QProcessEnvironment();
        d.baseDirectory = dir.path();
        d.deviceIdentifier = [] { return QStringLiteral("DEVICE"); };
        return std::make_unique<AppState>(std::move(d), AppState::Options{true});
    }

    static Session note(const QString& id, const QString& title, const QString& line = {}) {
        Session s = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
        s.id = id;
        s.title = title;
        if (!line.isEmpty()) {
            Session::Segment seg;
            seg.text = line;
            s.segments.push_back(seg);
        }
        return s;
    }
    static app::SessionSnapshot snapshot(Session s) { return std::make_shared<const Session>(std::move(s)); }
    static QStringList ids(const app::SessionList& list) {
        QStringList out;
        for (const auto& s : list) out.append(s->id);
        return out;
    }
};

TEST_F(AppStateSearch, StoredSessionsGoThroughTheIndexAndTheLiveOneIsScanned) {
    auto store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock);
    store->save(note("T", "Budget review"));
    store->save(note("X", "Weekly", "the budget is tight"));
    store->save(note("N", "Standup", "nothing to report"));
    // Stored without the word, held in memory with it: only a scan finds it,
    // so a result without it shows the index answered.
    store->save(note("S", "Planning"));
    store->save(note("R", "Retro"));
    store->searchIndex().waitUntilIdle();
    ASSERT_EQ(store->searchIndex().state(), sessions::SessionSearchIndex::State::ready);

    auto state = make(store);
    state->library().setSessions(
        {snapshot(note("T", "Budget review")), snapshot(note("X", "Weekly", "the budget is tight")),
         snapshot(note("N", "Standup", "nothing to report")), snapshot(note("S", "Planning", "budget again"))});
    EXPECT_EQ(ids(state->searchResults(QStringLiteral("  BÜDGET "))), QStringList({"T", "X"}));

    // The live session: new, or resumed with a stored row that lags; both are
    // scanned in full and come first among sessions of the same rank.
    state->live().setActiveSession(snapshot(note("L", "Call", "a budget question")));
    EXPECT_EQ(ids(state->searchResults(QStringLiteral("budget"))), QStringList({"T", "L", "X"}));
    state->live().setActiveSession(snapshot(note("R", "Retro", "budget once more")));
    EXPECT_EQ(ids(state->searchResults(QStringLiteral("budget"))), QStringList({"T", "R", "X"}));

    EXPECT_EQ(ids(state->searchResults(QStringLiteral(" "))), QStringList({"R", "T", "X", "N", "S"}));
    EXPECT_TRUE(state->searchResults(QStringLiteral("zeppelin")).isEmpty());
}

TEST_F(AppStateSearch, AStoreWithoutAnIndexIsScanned) {
    auto state = make(std::make_shared<sessions::InMemorySessionStore>());
    state->library().setSessions({snapshot(note("A", "Alpha", "budget")), snapshot(note("B", "Budget"))});
    EXPECT_EQ(ids(state->searchResults(QStringLiteral("budget"))), QStringList({"B", "A"}));
    EXPECT_EQ(ids(state->searchResults(QStringLiteral("bu"))), QStringList({"B", "A"}));
}

}  // namespace
