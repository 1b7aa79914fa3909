// The notes search: the keys of its field, its results off the window's
// thread with the newest query winning, and the store's index answering from
// another thread while notes are saved.
#include "UiTestBed.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/PrintQString.h"
#include "ui/common/Buttons.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotesListModel.h"
#include "ui/main/NotesListView.h"
#include "ui/main/NotesSearch.h"
#include "ui/main/SearchControl.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using app::Route;
using ui::main::ListRow;
using ui::main::MainWindow;

struct Search : ::testing::Test, uitest::UiTestBed {
    std::unique_ptr<MainWindow> window;
    sessions::Session budget = uitest::noteAt(QStringLiteral("Q3 budget"), 2, QStringLiteral("numbers"));
    sessions::Session standup = uitest::noteAt(QStringLiteral("Standup"), 3, QStringLiteral("the budget is flat"));
    sessions::Session retro = uitest::noteAt(QStringLiteral("Retro"), 26, QStringLiteral("went well"));

    MainWindow& open() {
        start({budget, standup, retro});
        window = std::make_unique<MainWindow>(*state, *zoom);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    ~Search() override { window.reset(); }
    ui::main::SearchControl& control() { return *window->toolbar()->search(); }
    QStringList shown() {
        QStringList out;
        for (const ListRow& r : window->notes()->rows()) {
            if (r.kind == ListRow::Kind::header) out << QStringLiteral("# ") + r.text;
            if (r.kind == ListRow::Kind::note) out << r.session->title;
            if (r.kind == ListRow::Kind::emptySearch) out << QStringLiteral("(none: ") + r.text + QLatin1Char(')');
        }
        return out;
    }
    // Until the worker's answer for the query as typed has come back.
    void settleSearch() {
        window->search()->waitForWorker();
        testsupport::waitUntil([&] { return window->search()->isCurrent() && window->search()->isComplete(); }, 5000);
    }
};

TEST_F(Search, TypingShowsTheResultsAndEscapeEndsTheSearch) {
    MainWindow& w = open();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(control().isSearching());
    ASSERT_TRUE(control().fieldHasFocus());
    QTest::keyClicks(control().field(), QStringLiteral(" budget "));
    settleSearch();
    EXPECT_EQ(shown(), (QStringList{"# Results", "Q3 budget", "Standup"}));  // title matches first

    control().field()->clear();
    QTest::keyClicks(control().field(), QStringLiteral("  zeppelin  "));
    settleSearch();
    EXPECT_EQ(shown(), QStringList{"(none: zeppelin)"});

    QTest::keyClick(control().field(), Qt::Key_Escape);
    EXPECT_FALSE(control().isSearching());
    EXPECT_TRUE(control().query().isEmpty());
    EXPECT_EQ(shown().first(), QStringLiteral("# Today"));
}

TEST_F(Search, OnlySpacesKeepTheListAndReturnOpensTheFirstNote) {
    MainWindow& w = open();
    QTest::mouseClick(w.toolbar()->search()->button(), Qt::LeftButton);
    QTest::keyClicks(control().field(), QStringLiteral("   "));
    settleSearch();
    EXPECT_EQ(shown().first(), QStringLiteral("# Today"));
    QTest::keyClick(control().field(), Qt::Key_Return);
    EXPECT_EQ(app::describe(w.route()), app::describe(Route::note(budget.id)));
    // The query and the open search stay for when the user comes back.
    EXPECT_TRUE(control().isSearching());
    EXPECT_EQ(control().query(), QStringLiteral("   "));
}

// Return right after typing opens the best match of the query as typed, not
// of an earlier one whose results were still on show.
TEST_F(Search, ReturnOpensTheBestMatchOfTheQueryAsTyped) {
    MainWindow& w = open();
    control().open();
    QTest::keyClicks(control().field(), QStringLiteral("budget"));
    settleSearch();
    control().field()->setText(QStringLiteral("retro"));
    QTest::keyClick(control().field(), Qt::Key_Return);
    settleSearch();
    testsupport::waitUntil([&] { return w.route().kind == app::Route::Kind::note; });
    EXPECT_EQ(app::describe(w.route()), app::describe(Route::note(retro.id)));
}

TEST_F(Search, FocusLeavingOrAClickOutsideClosesAnEmptySearchButNotOneWithText) {
    MainWindow& w = open();
    control().open();
    ASSERT_TRUE(control().fieldHasFocus());
    QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, QPoint(5, 300));
    EXPECT_FALSE(control().isSearching());

    control().open();
    QTest::keyClicks(control().field(), QStringLiteral("budget"));
    settleSearch();
    QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, QPoint(5, 300));
    EXPECT_TRUE(control().isSearching());
    EXPECT_FALSE(control().fieldHasFocus());
    EXPECT_EQ(shown().first(), QStringLiteral("# Results"));

    // The clear button empties the field and leaves it open.
    control().open();
    auto* clear = control().findChild<ui::common::IconButton*>();
    ASSERT_TRUE(clear);
    const auto buttons = control().findChildren<ui::common::IconButton*>();
    for (ui::common::IconButton* b : buttons)
        if (b->accessibleName() == QStringLiteral("Clear search")) clear = b;
    ASSERT_TRUE(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(control().query().isEmpty());
    EXPECT_TRUE(control().isSearching());
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(Search, TheNoteBeingRecordedIsNotSearchedAndNowIsHiddenWhileSearching) {
    MainWindow& w = open();
    record();
    state->library().updateNotes(QStringLiteral("budget talk"), state->live().activeSession()->id);
    w.goBack();
    record();  // nothing new: one is recording already
    control().open();
    QTest::keyClicks(control().field(), QStringLiteral("budget"));
    settleSearch();
    EXPECT_EQ(shown(), (QStringList{"# Results", "Q3 budget", "Standup"}));
}

TEST_F(Search, TheNewestQueryWinsAndStaleOnesNeverShow) {
    open();
    ui::main::NotesSearch& search = *window->search();
    QStringList delivered;  // the query of each delivery, first results or all
    QObject::connect(&search, &ui::main::NotesSearch::resultsChanged, [&] { delivered << search.resultsQuery(); });
    for (const char* q : {"b", "bu", "bud", "budg", "budge", "budget", "retro"})
        search.setQuery(QString::fromLatin1(q));
    search.waitForWorker();
    testsupport::waitUntil([&] { return search.isCurrent() && search.isComplete(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(search.resultsQuery(), QStringLiteral("retro"));
    ASSERT_EQ(search.results().size(), 1);
    EXPECT_EQ(search.results().first()->id, retro.id);
    EXPECT_TRUE(search.isComplete());
    ASSERT_FALSE(delivered.isEmpty());
    EXPECT_EQ(delivered.count(QStringLiteral("retro")), delivered.size());
}

// The SQLite store, whose reads of lines (whole notes, or lines for search)
// wait while the gate is shut, and are counted.
class GatedLinesStore final : public sessions::SessionStore {
public:
    explicit GatedLinesStore(std::shared_ptr<sessions::SQLiteSessionStore> inner) : inner_(std::move(inner)) {}

    void open() {
        std::lock_guard lock(mutex_);
        shut_ = false;
        changed_.notify_all();
    }
    int notesRead() const { return read_.load(); }
    sessions::SQLiteSessionStore& inner() { return *inner_; }

    std::vector<sessions::Session> loadAllThrowing() const override { return inner_->loadAllThrowing(); }
    std::vector<sessions::Session> loadHeadersThrowing() const override { return inner_->loadHeadersThrowing(); }
    std::vector<sessions::SessionListing> listingThrowing() const override { return inner_->listingThrowing(); }
    std::optional<sessions::Session> load(const QString& id) const override {
        passGate();
        return inner_->load(id);
    }
    std::vector<sessions::Session> load(const QStringList& ids) const override { return inner_->load(ids); }
    bool save(const sessions::Session& s) override { return inner_->save(s); }
    bool deleteSession(const QString& id) override { return inner_->deleteSession(id); }
    bool isDurable() const override { return true; }
    std::optional<sessions::SessionSearchCandidates> searchCandidates(const QString& q) const override {
        return inner_->searchCandidates(q);
    }
    bool findInLines(const std::vector<QString>& ids, const core::text::InsensitiveQuery& query,
                     const std::function<bool()>& cancelled,
                     const std::function<void(std::size_t)>& found) const override {
        // Asked before each note: the gate and the count are there.
        return inner_->findInLines(
            ids, query,
            [&] {
                if (cancelled && cancelled()) return true;
                passGate();
                return false;
            },
            found);
    }

private:
    void passGate() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !shut_; });
        ++read_;
    }

    std::shared_ptr<sessions::SQLiteSessionStore> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool shut_ = true;
    mutable std::atomic<int> read_{0};
};

// A word typed key by key over a library whose lines take long to read: the
// first key's results come from what the notes hold in memory, without a
// line read; each later key stops the query before it at its next note, so
// the last key's results wait for no earlier query's reading.
TEST_F(Search, TypingKeyByKeyNeverWaitsForTheLinesOfEarlierKeys) {
    std::vector<sessions::Session> notes;
    for (int i = 0; i < 150; ++i) {
        sessions::Session n = uitest::noteAt(QStringLiteral("Weekly sync %1").arg(i), 30 + i,
                                             i % 7 ? QStringLiteral("zebra crossing") : QString());
        for (int k = 0; k < 120; ++k) {
            sessions::Session::Segment line;
            line.text = QStringLiteral("we talked about the numbers for line %1").arg(k);
            if (i == 42 && k == 100) line.text += QStringLiteral(" and zanzibarite");
            n.segments.push_back(line);
        }
        notes.push_back(std::move(n));
    }
    auto gated = std::make_shared<GatedLinesStore>(std::dynamic_pointer_cast<sessions::SQLiteSessionStore>(store));
    store = gated;
    // A failure below must not leave the search's worker waiting at the gate.
    const std::unique_ptr<GatedLinesStore, void (*)(GatedLinesStore*)> openAtExit(
        gated.get(), [](GatedLinesStore* g) { g->open(); });
    start(notes);
    gated->inner().waitForBackgroundWork();
    window = std::make_unique<MainWindow>(*state, *zoom);
    window->show();
    control().open();
    ui::main::NotesSearch& search = *window->search();

    QTest::keyClick(control().field(), Qt::Key_Z);
    ASSERT_TRUE(testsupport::waitUntil([&] { return search.isCurrent(); }, 5000));
    EXPECT_FALSE(search.isComplete());
    EXPECT_EQ(search.results().size(), 128);  // "zebra" is in the notes of six notes in seven
    EXPECT_EQ(gated->notesRead(), 0);
    for (const QChar key : QStringLiteral("anzibarite")) {
        QTest::keyClicks(control().field(), QString(key));
        QCoreApplication::processEvents();
    }
    gated->open();
    settleSearch();
    ASSERT_TRUE(testsupport::waitUntil([&] { return search.isComplete(); }, 5000));
    ASSERT_EQ(search.results().size(), 1);
    EXPECT_EQ(search.results().first()->title, QStringLiteral("Weekly sync 42"));
    // Each stale query read at most the note it was at; the last one, the note the index named.
    EXPECT_LE(gated->notesRead(), 4);
}

// The index is asked from the search's worker while the window's thread goes
// on saving notes: every answer is whole and the last one sees every note.
TEST_F(Search, TheStoresIndexAnswersFromAnotherThreadWhileNotesAreSaved) {
    start({budget});
    auto* sqlite = dynamic_cast<sessions::SQLiteSessionStore*>(store.get());
    ASSERT_TRUE(sqlite);
    sqlite->searchIndex().waitUntilIdle();
    std::atomic<bool> done = false;
    std::atomic<int> answers = 0, wrong = 0;
    std::thread asker([&] {
        while (!done.load()) {
            const auto found = sqlite->searchCandidates(QStringLiteral("budget"));
            if (found) {
                ++answers;
                if (!found->matching.contains(budget.id)) ++wrong;
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        sessions::Session note = uitest::noteAt(QStringLiteral("Budget %1").arg(i), 1, QStringLiteral("more budget"));
        ASSERT_TRUE(sqlite->save(note));
    }
    done = true;
    asker.join();
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    const auto last = sqlite->searchCandidates(QStringLiteral("budget"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->matching.size(), 41);
}

}  // namespace
