// The reload after a sync pull: only the notes it saved or deleted are read,
// and the list ends as a full reload from the store would leave it.
#include "support/AppStateTestSupport.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <random>

using app::AppState;
using sessions::Session;

namespace {

// Fills a store with notes, changes it as a sync pull would, and reloads the library with the ids
// that were applied and deleted. The first test plays 20 rounds of random edits, additions and
// deletions and compares the list after the partial reload with the one a full reload gives. The
// second meets a live note, a waiting edit and a deletion in one pull. Lists are compared as id
// and title in order, so a misplaced note fails too.
Session pulledNote(int n, double createdAt, const QString& title) {
    Session s = Session::makeNew(core::Date(createdAt), QStringLiteral("DEVICE"));
    s.id = QStringLiteral("note-%1").arg(n);
    s.title = title;
    s.endedAt = core::Date(createdAt + 600);
    return s;
}

// What a list shows of each note, in order.
QStringList shown(const app::SessionList& list) {
    QStringList out;
    for (const app::SessionSnapshot& s : list) out.append(s->id + QLatin1Char('|') + s->title);
    return out;
}

struct PartialReloadTest : ::testing::Test, apptest::AppStateTestBed {};

TEST_F(PartialReloadTest, MatchesAFullReloadAfterRandomPulls) {
    std::mt19937 random(7);
    for (int n = 0; n < 60; ++n) store->save(pulledNote(n, 700000000.0 + n * 100, QStringLiteral("first")));
    auto state = build(dependencies());
    int next = 60;
    for (int round = 0; round < 20; ++round) {
        QStringList applied, deleted;
        // Loaded once per round, so a pick may already be gone at a later step. Then the load
        // gives nothing or the delete returns false, and the id is not listed. A note edited and
        // then deleted in one round is in both lists.
        const std::vector<Session> stored = store->loadHeaders();
        for (int k = 0; k < 5; ++k) {
            const Session& pick = stored[random() % stored.size()];
            switch (random() % 3) {
            case 0:  // edited elsewhere, unless deleted this round
                if (std::optional<Session> s = store->load(pick.id)) {
                    s->title = QStringLiteral("edit %1.%2").arg(round).arg(k);
                    store->save(*s);
                    applied.append(s->id);
                }
                break;
            case 1:  // new elsewhere, created at any time
                // The half second keeps a new note from sharing its creation time with one of the
                // first 60, which sit on whole hundreds.
                store->save(pulledNote(next, 700000000.0 + double(random() % 100000) + 0.5,
                                       QStringLiteral("new %1").arg(round)));
                applied.append(QStringLiteral("note-%1").arg(next++));
                break;
            default:  // deleted elsewhere
                if (store->deleteSession(pick.id)) deleted.append(pick.id);
                break;
            }
        }
        state->library().reloadFromStore(applied, deleted);
        // Taken before the full reload replaces the list. That reload also starts the next round
        // from a list read whole, so a failure belongs to the round it names.
        const QStringList partial = shown(state->library().sessions());
        state->library().reloadFromStore();
        ASSERT_EQ(partial, shown(state->library().sessions())) << "round " << round;
    }
}

TEST_F(PartialReloadTest, TheLiveNoteStaysOutAndAWaitingEditIsSavedFirst) {
    store->save(pulledNote(1, 700000000.0, QStringLiteral("one")));
    store->save(pulledNote(2, 700000100.0, QStringLiteral("two")));
    auto state = build(dependencies());
    state->library().updateNotes(QStringLiteral("typed just now"), QStringLiteral("note-1"));

    Session live = pulledNote(9, 700000200.0, QStringLiteral("live"));
    state->live().setActiveSession(std::make_shared<const Session>(live));
    store->save(live);
    // The pull names note-9, which is live, and note-2, which the store here still holds: the list
    // must leave out both. note-1 is in neither argument, yet its waiting edit has to reach the
    // store.
    state->library().reloadFromStore({QStringLiteral("note-9")}, {QStringLiteral("note-2")});

    EXPECT_EQ(shown(state->library().sessions()), QStringList{QStringLiteral("note-1|one")});
    EXPECT_EQ(state->library().sessions().front()->notes, QStringLiteral("typed just now"));
    EXPECT_EQ(store->load(QStringLiteral("note-1"))->notes, QStringLiteral("typed just now"));
}

}  // namespace
