/*
 * Checks how log lines of earlier runs are read back from the log files and how a list of entries
 * is filtered for display. The first tests write JSON lines to files and see which survive the
 * tests on program, subsystem, age and process start. The background loader is then checked for
 * delivering on the caller's thread, and only while its context object exists. The last test runs
 * LogFilter over a small sample in which a history entry shares its date with live ones, so that
 * the order by id matters too.
 */
#include "diagnostics/LogFilter.h"
#include "diagnostics/LogHistory.h"

#include "core/Json.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using core::Date;
using core::LogLevel;
using diagnostics::LogFilter;
using diagnostics::LogHistory;
using Entry = core::LogStore::Entry;

namespace {

// The defaults describe a line the history accepts, so a test overrides just the field it wants
// rejected. The date goes in twice, as text and as raw seconds; the raw number is what allows an
// exact comparison after reading.
std::string line(Date date, const char* area, const char* message, const char* level = "normal",
                 const char* process = "quillmere", const char* subsystem = "ai.quillmere.mac") {
    core::Json j = {{"date", date.iso8601(true).toStdString()},
                    {"time", date.seconds},
                    {"subsystem", subsystem},
                    {"area", area},
                    {"level", level},
                    {"process", process},
                    {"pid", 4242},
                    {"message", message}};
    return core::json::dumpCompact(j) + "\n";
}

void writeFile(const QString& path, const std::string& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), qint64(text.size()));
}

QStringList messages(const std::vector<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries) out << e.message;
    return out;
}

}  // namespace

TEST(LogHistory, KeepsEarlierLinesOfThisProgramInTheWindowOldestFirst) {
    testsupport::TempDir dir;
    const Date now(800000000);
    const Date processStart = now.addingSeconds(-60);
    const QString log = dir.file(QStringLiteral("quillmere.log"));

    // The rotated file holds the older lines.
    writeFile(log + QStringLiteral(".1"), line(now.addingSeconds(-21601), "Store", "too old") +
                                              line(now.addingSeconds(-21600), "Store", "at the window's edge") +
                                              line(now.addingSeconds(-3000), "Auth", "rotated line", "debug"));
    // The "clock stepped back" line is written after "fault line" but dated 500 seconds earlier,
    // so the result must be sorted by time and not left in file order. The torn line has to be
    // skipped without losing those after it.
    writeFile(log, line(now.addingSeconds(-2000), "Crash", "failure", "error") +
                       line(now.addingSeconds(-1900), "Sync", "other program", "normal", "quillmere-helper") +
                       line(now.addingSeconds(-1800), "Sync", "other subsystem", "normal", "quillmere", "com.example") +
                       "{\"torn line\n" +  // a crash mid-write leaves half a line
                       line(now.addingSeconds(-1000), "STT", "fault line", "fault") +
                       line(now.addingSeconds(-1500), "Voice", "clock stepped back") +
                       line(processStart.addingSeconds(-0.001), "Store", "just before") +
                       line(processStart, "Store", "this process") + line(now, "Store", "this process later"));

    const auto entries =
        LogHistory::entriesBefore({{log + QStringLiteral(".1"), log}, QStringLiteral("quillmere")}, now, processStart);
    EXPECT_EQ(messages(entries), (QStringList{"at the window's edge", "rotated line", "failure", "clock stepped back",
                                              "fault line", "just before"}));
    ASSERT_EQ(entries.size(), 6u);
    // History ids start at 2^63 - 1 and count up in the sorted order. They stay clear of the small
    // ids of live entries, and the unsigned type leaves room above the start.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].id, 9223372036854775807ULL + i);
    EXPECT_EQ(entries[1].area, QStringLiteral("Auth"));
    EXPECT_EQ(entries[1].level, LogLevel::debug);
    EXPECT_EQ(entries[1].date, now.addingSeconds(-3000));  // the stored time, bit for bit
    EXPECT_EQ(entries[2].level, LogLevel::error);
    // The stored level "fault" has no counterpart of its own here and is read as error.
    EXPECT_EQ(entries[4].level, LogLevel::error);
    EXPECT_EQ(entries[5].level, LogLevel::normal);
}

TEST(LogHistory, MissingFilesOrNoEarlierRunGiveNothing) {
    testsupport::TempDir dir;
    const Date now(800000000);
    EXPECT_TRUE(
        LogHistory::entriesBefore({{dir.file(QStringLiteral("absent.log"))}, QStringLiteral("quillmere")}, now, now)
            .empty());
    // Seven hours are 25200 seconds, beyond the 21600 of the window, so the file is readable but
    // contributes nothing.
    writeFile(dir.file(QStringLiteral("q.log")), line(now.addingSeconds(-7 * 3600), "Store", "yesterday-ish"));
    EXPECT_TRUE(LogHistory::entriesBefore({{dir.file(QStringLiteral("q.log"))}, QStringLiteral("quillmere")}, now, now)
                    .empty());
}

TEST(LogHistory, ThisProcessLinesAreNeverHistory) {
    // The test program's own log file: a line this process logs is left out,
    // a line an earlier run of the same program wrote is kept.
    const Date processStart = core::LogStore::shared().started();
    // This line goes through the real log and is dated after processStart, which is what must keep
    // it out of the history.
    core::Log::store().emit(QStringLiteral("logged by this process"));
    {
        // Append mode keeps what the logger has written, and the enclosing block closes the file
        // so that the added line is on disk before it is read.
        QFile f(core::Log::filePath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        // The process name has to be that of the test program, because lines of other programs are
        // filtered out and the helper's default may not match.
        f.write(line(processStart.addingSeconds(-5), "Store", "from an earlier run", "normal",
                     LogHistory::thisProcessName().toUtf8().constData())
                    .c_str());
    }
    const auto entries = LogHistory::entriesBeforeThisProcess(Date::now(), processStart);
    const QStringList found = messages(entries);
    EXPECT_TRUE(found.contains(QStringLiteral("from an earlier run")));
    EXPECT_FALSE(found.contains(QStringLiteral("logged by this process")));
}

TEST(LogHistory, BackgroundLoadDeliversOnTheCallersThreadWhileItsContextLives) {
    auto context = std::make_unique<QObject>();
    std::optional<std::vector<Entry>> delivered;
    Qt::HANDLE deliveredOn = nullptr;
    // The entry carries the first date it was given, so finding Date(5) in the result shows that
    // the arguments reached the reader in order.
    auto reader = [](Date now, Date) { return std::vector<Entry>{{1, now, "Store", "read", LogLevel::normal}}; };
    LogHistory::loadInBackground(reader, Date(5), Date(6), context.get(), [&](std::vector<Entry> result) {
        delivered = std::move(result);
        deliveredOn = QThread::currentThreadId();
    });
    // The result is handed back to this very thread, so the wait must let its events run; blocking
    // here would hold up the delivery.
    ASSERT_TRUE(testsupport::waitUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(deliveredOn, QThread::currentThreadId());
    ASSERT_EQ(delivered->size(), 1u);
    EXPECT_EQ(delivered->front().date, Date(5));

    // A context that is gone by the time the read ends gets nothing.
    bool late = false;
    // Holds the reader on its worker thread until the context is gone. It is atomic because the
    // two threads share it.
    std::atomic<bool> release{false};
    LogHistory::loadInBackground(
        [&](Date, Date) {
            while (!release) QThread::msleep(1);
            return std::vector<Entry>{};
        },
        Date(5), Date(6), context.get(), [&](std::vector<Entry>) { late = true; });
    // The context must be destroyed before the reader is released; the other way round the result
    // could be delivered first.
    context.reset();
    release = true;
    // Waiting for the pool and then processing events gives a wrongly queued delivery its chance
    // to run. Without both steps the flag could be false merely because nothing had happened yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}

// ---- LogFilter ---------------------------------------------------------------

namespace {

// Ids 3, 4 and the large history id share Date(30), so their order rests on the id alone. "Crash"
// occurs as an area, in capitals within a message and inside a file name.
std::vector<Entry> sample() {
    return {
        {1, Date(10), "Crash", "previous run ended", LogLevel::error},
        {2, Date(20), "Store", "saved session", LogLevel::normal},
        {3, Date(30), "Sync", "CRASH report queued", LogLevel::debug},
        {4, Date(30), "STT", "stream open", LogLevel::normal},
        {9223372036854775807ULL, Date(30), "Store", "earlier run", LogLevel::normal},
        {5, Date(40), "dump", "wrote crash.wav", LogLevel::normal},
        {6, Date(50), "Auth", "İstanbul office", LogLevel::normal},
    };
}

std::vector<std::uint64_t> ids(const std::vector<Entry>& entries) {
    std::vector<std::uint64_t> out;
    for (const Entry& e : entries) out.push_back(e.id);
    return out;
}

}  // namespace

TEST(LogFilter, AreaQueryAndOrderTable) {
    constexpr std::uint64_t H = 9223372036854775807ULL;
    struct Case {
        const char* name;
        std::optional<QString> area;
        QString query;
        std::vector<std::uint64_t> expected;
    };
    // The query is trimmed and compared without regard to case against area and message, while the
    // area filter must match exactly. "  Crash\n" thus finds 5 and 3 by message and 1 by area.
    // Lower-casing İ gives an i followed by a combining dot, which is how the query for entry 6 is
    // spelled.
    const std::vector<Case> cases = {
        // Newest first; equal dates put the larger id (a history entry) first.
        {"everything", std::nullopt, "", {6, 5, H, 4, 3, 2, 1}},
        {"padded query matches area or message in any case", std::nullopt, "  Crash\n", {5, 3, 1}},
        {"area match is exact and case-sensitive", QStringLiteral("crash"), "", {}},
        {"area alone", QStringLiteral("Store"), "", {H, 2}},
        {"area and query together", QStringLiteral("Store"), "EARLIER", {H}},
        {"query inside an area tag", std::nullopt, "tt", {4}},
        {"blank query keeps all of an area", QStringLiteral("Crash"), " \t", {1}},
        {"full lower-casing of the message", std::nullopt, "i̇stanbul", {6}},
        {"nothing matches", std::nullopt, "absent", {}},
    };
    const auto input = sample();
    for (const Case& c : cases) {
        EXPECT_EQ(ids(LogFilter::apply(input, c.area, c.query)), c.expected) << c.name;
    }
    EXPECT_EQ(input.front().id, 1u);  // the input is left as it was
}
