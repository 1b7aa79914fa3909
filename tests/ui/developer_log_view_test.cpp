/*
 * Checks how the developer log view gathers, filters, words and exports its lines. Lines come from
 * two sources: a store that refresh() rereads, and a history function whose answer arrives later
 * through the event loop. Tests of a hidden view call refresh() after appending, while those that
 * show it wait for the lines to turn up. Results are read through the view's accessors or from
 * child widgets found by object name, so renaming such a widget breaks the tests.
 */
#include "support/TestSupport.h"
#include "ui/diagnostics/DeveloperLogView.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using ui::DeveloperLogView;
using Entry = core::LogStore::Entry;

namespace {

// Ids count up from kHistoryFirstId, the first id for history lines; offset 0 gives that id
// itself.
Entry historyEntry(std::uint64_t offset, const char* area, const char* message, double unixSeconds) {
    return Entry{core::LogStore::kHistoryFirstId + offset, core::Date::fromUnix(unixSeconds), QString::fromUtf8(area),
                 QString::fromUtf8(message), core::LogLevel::normal};
}

// The name has to belong to a label in the view: findChild() returns null otherwise, and the
// result is used unchecked.
QString text(const DeveloperLogView& view, const char* name) {
    return view.findChild<QLabel*>(QString::fromUtf8(name))->text();
}

// The store and the history come before the view, so they exist when it is built and outlive it.
// The function copies `history` at the time of the call, so a test can fill it after construction
// but must do so before the view loads, since the read happens on another thread.
struct Fixture {
    core::LogStore store{2000};
    std::vector<Entry> history;
    DeveloperLogView view{[this](core::Date, core::Date) { return history; }, store};
};

}  // namespace

TEST(DeveloperLogView, EmptyStateCountsAndCopyButton) {
    Fixture f;
    f.view.refresh();
    EXPECT_EQ(text(f.view, "emptyTitle"), QStringLiteral("Nothing logged yet"));
    EXPECT_EQ(text(f.view, "emptyDetail"),
              QStringLiteral("Lines appear here as the app detects meetings, captures audio and transcribes."));
    EXPECT_EQ(text(f.view, "lineCount"), QStringLiteral("0 lines"));
    EXPECT_FALSE(f.view.findChild<QPushButton*>(QStringLiteral("copy"))->isEnabled());

    f.store.append(QStringLiteral("Store"), QStringLiteral("saved"), core::LogLevel::normal, core::Date(1));
    f.view.refresh();
    // Only a count of one takes the singular; zero reads "0 lines".
    EXPECT_EQ(text(f.view, "lineCount"), QStringLiteral("1 line"));
    EXPECT_TRUE(f.view.findChild<QPushButton*>(QStringLiteral("copy"))->isEnabled());
    f.store.append(QStringLiteral("Store"), QStringLiteral("again"), core::LogLevel::normal, core::Date(2));
    f.view.refresh();
    EXPECT_EQ(text(f.view, "lineCount"), QStringLiteral("2 lines"));
}

TEST(DeveloperLogView, ShownViewPicksUpNewLinesAndHistory) {
    Fixture f;
    f.history = {historyEntry(0, "Crash", "earlier run", 1000)};
    f.view.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.view.entries().size() == 1; }));
    f.store.append(QStringLiteral("Capture"), QStringLiteral("mic bound"), core::LogLevel::normal, core::Date::now());
    // Nothing calls refresh() here: a shown view has to notice the appended line by itself within
    // four seconds.
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.view.entries().size() == 2; }, 4000));
    EXPECT_EQ(f.view.entries().front().message, QStringLiteral("earlier run"));  // history first
    // Areas are sorted, not listed by arrival: "Crash" came first but stands second.
    EXPECT_EQ(f.view.areas(), QStringList({"Capture", "Crash"}));
    f.view.hide();
}

TEST(DeveloperLogView, FiltersAndEmptyDetailTexts) {
    Fixture f;
    f.store.append(QStringLiteral("Crash"), QStringLiteral("upload failed"), core::LogLevel::error, core::Date(1));
    f.store.append(QStringLiteral("dump"), QStringLiteral("wrote file"), core::LogLevel::normal, core::Date(2));
    f.store.append(QStringLiteral("STT"), QStringLiteral("crash in engine"), core::LogLevel::normal, core::Date(3));
    f.view.refresh();
    // The sort goes by character code, which puts capitals ahead of small letters, so "dump" comes
    // after "STT".
    EXPECT_EQ(f.view.areas(), QStringList({"Crash", "STT", "dump"}));

    // The query is trimmed and ignores case, and it may match the area or the message.
    f.view.setQuery(QStringLiteral("  Crash\n"));
    EXPECT_EQ(f.view.visible().size(), 2u);  // area "Crash" and message "crash in engine"
    // Area and query both have to match. The one "dump" line says "wrote file", so nothing is
    // left.
    f.view.setSelectedArea(QStringLiteral("dump"));
    EXPECT_TRUE(f.view.visible().empty());
    // A query and an area with nothing matching: the detail names the query.
    EXPECT_EQ(f.view.emptyDetail(), QStringLiteral("No lines match \u201c  Crash\n\u201d."));
    f.view.setQuery(QString());
    // Clearing the query leaves the chosen area in force, so one of the three lines shows.
    EXPECT_EQ(f.view.visible().size(), 1u);
    f.view.setQuery(QStringLiteral("   "));
    EXPECT_EQ(f.view.visible().size(), 1u);  // the filter trims the query

    Fixture g;
    // The text and the filter treat blanks differently: two spaces filter nothing out, yet the
    // detail still quotes them as a query.
    g.view.setQuery(QStringLiteral("  "));
    EXPECT_EQ(g.view.emptyDetail(), QStringLiteral("No lines match \u201c  \u201d."));
    g.store.append(QStringLiteral("Auth"), QStringLiteral("x"), core::LogLevel::normal, core::Date(1));
    g.view.refresh();
    g.view.setQuery(QString());
    g.view.setSelectedArea(QStringLiteral("Auth"));
    g.store.clear();
    g.view.refresh();
    EXPECT_FALSE(g.view.selectedArea());  // the area left the list
    EXPECT_EQ(g.view.emptyDetail(),
              QStringLiteral("Lines appear here as the app detects meetings, captures audio and transcribes."));
}

TEST(DeveloperLogView, ClearWithAreaSelectedFallsBackToAllAreas) {
    Fixture f;
    f.store.append(QStringLiteral("Auth"), QStringLiteral("signed in"), core::LogLevel::normal, core::Date(1));
    f.view.refresh();
    f.view.setSelectedArea(QStringLiteral("Auth"));
    // The text follows the selected area even while that area has a line to show.
    EXPECT_EQ(f.view.emptyDetail(), QStringLiteral("Nothing from Auth yet."));
    // No refresh() follows: the button alone has to empty the list, drop the area and move the
    // picker back.
    f.view.findChild<QPushButton*>(QStringLiteral("clear"))->click();
    EXPECT_FALSE(f.view.selectedArea());
    EXPECT_EQ(f.view.findChild<QComboBox*>(QStringLiteral("areaPicker"))->currentText(), QStringLiteral("All areas"));
    EXPECT_TRUE(f.view.entries().empty());
}

TEST(DeveloperLogView, ExportFormatIsNewestFirstWithoutTrailingNewline) {
    Fixture f;
    // Built from local time, so the exported hours are the same in every time zone. 42 ms must
    // print as .042, and 1500 ms more turns 14:05:09.042 into 14:05:10.542.
    QDateTime local(QDate(2026, 3, 1), QTime(14, 5, 9, 42));
    QDateTime later = local.addMSecs(1500);
    f.store.append(QStringLiteral("Auth"), QStringLiteral("first"), core::LogLevel::normal,
                   core::Date::fromQDateTime(local));
    f.store.append(QStringLiteral("dump"), QStringLiteral("second"), core::LogLevel::error,
                   core::Date::fromQDateTime(later));
    f.view.refresh();
    EXPECT_EQ(f.view.exportVisible(), QStringLiteral("14:05:10.542  [dump] second\n14:05:09.042  [Auth] first"));
    f.view.setQuery(QStringLiteral("nothing"));
    EXPECT_EQ(f.view.exportVisible(), QString());

    f.view.setQuery(QString());
    f.view.copyVisible();
    EXPECT_TRUE(f.view.copied());
    EXPECT_EQ(f.view.findChild<QPushButton*>(QStringLiteral("copy"))->text(), QStringLiteral("Copied"));
    // The "Copied" state has to end by itself, with no further call.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !f.view.copied(); }, 4000));
}

TEST(DeveloperLogView, StaleHistoryAnswerIsDropped) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> finished{0};
    core::LogStore store(2000);
    DeveloperLogView view(
        [&](core::Date, core::Date) {
            // The read blocks here until the test sets `release`. That works only because it runs
            // off the test's thread, which has to go on and call clear() meanwhile.
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            ++finished;
            return std::vector<Entry>{historyEntry(0, "Crash", "old", 1000)};
        },
        store);
    view.loadHistory();
    view.clear();  // renews the token while the read is running
    {
        // Setting the flag under the lock means the reader can't miss it between checking the
        // condition and going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == 1; }));
    // `finished` goes up before the function returns its lines, so seeing 1 doesn't mean the
    // answer has arrived. The condition is never true on purpose: this just runs the event loop
    // for 100 ms, and the result is ignored.
    testsupport::waitUntil([] { return false; }, 100);  // let the queued answer arrive
    EXPECT_TRUE(view.entries().empty());

    // `release` is still true, so this read returns without blocking.
    view.loadHistory();  // a fresh load under the new token applies
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.entries().size() == 1; }));
}

// For review by eye: QUILLMERE_SCREENSHOT=/path.png saves a picture of the view.
TEST(DeveloperLogView, ScreenshotForReview) {
    const QString path = qEnvironmentVariable("QUILLMERE_SCREENSHOT");
    if (path.isEmpty()) GTEST_SKIP() << "set QUILLMERE_SCREENSHOT to save a picture";
    Fixture f;
    f.history = {historyEntry(0, "Crash", "The app ended unexpectedly last time", 1000)};
    f.store.append(QStringLiteral("Capture"), QStringLiteral("microphone bound to Test Mic (16 kHz mono)"),
                   core::LogLevel::normal, core::Date::now());
    f.store.append(QStringLiteral("Auth"), QStringLiteral("refresh failed: The server could not be reached."),
                   core::LogLevel::error, core::Date::now());
    // Thirty letters without a break, followed by ordinary words, show how a long line wraps at
    // the width of 760 set below.
    f.store.append(QStringLiteral("dump"),
                   QStringLiteral("a long line that wraps: ") + QString(30, QLatin1Char('x')) +
                       QStringLiteral(" and goes on and on until it needs another line"),
                   core::LogLevel::normal, core::Date::now());
    f.view.resize(760, 320);
    f.view.show();
    // One history line and three from the store make four; the picture must wait for the history
    // to arrive.
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.view.entries().size() == 4; }));
    EXPECT_TRUE(f.view.grab().save(path));
}
