// Notes listed without their lines: every store lists headers equal to its
// whole sessions', loads one session whole, and keeps the stored lines when a
// header is saved; the lines are shared chunk by chunk between snapshots; the
// database fills headers for rows written before they existed; the import of
// the JSON file runs in batches and survives a kill.
#include "StoreTestSupport.h"
#include "core/Clock.h"
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/TranscriptCopy.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using sessions::FileSessionStore;
using sessions::InMemorySessionStore;
using sessions::Session;
using sessions::SessionStore;
using sessions::SQLiteSessionStore;

// A note of `lines` lines by two voices, with the fields a header keeps.
Session generatedNote(int n, int lines, int textBytes = 40) {
    Session s = storetest::makeSession(QStringLiteral("note-%1").arg(n), 1000.0 + (n % 7) * 100 + n);
    s.segments.clear();
    for (int i = 0; i < lines; ++i) {
        Session::Segment seg;
        seg.track = i % 3 == 0 ? Session::Track::you : Session::Track::them;
        seg.speakerId = i % 2;
        seg.speaker = i % 2 ? QStringLiteral("Ana") : QStringLiteral("Speaker 1");
        seg.text = QStringLiteral("line %1 of note %2 ").arg(i).arg(n) + QString(textBytes, QLatin1Char('w'));
        seg.startMs = i * 1000;
        seg.endMs = i * 1000 + 900;
        seg.words = std::vector<Session::WordTiming>{{QStringLiteral("line"), seg.startMs, seg.startMs + 200}};
        s.segments.push_back(seg);
    }
    s.notes = QStringLiteral("notes %1").arg(n);
    if (n % 2) s.summary = QStringLiteral("# Summary %1").arg(n);
    s.attendees = {QStringLiteral("ana@example.com")};
    s.speakerAttributions.push_back({});
    s.speakerAttributions.back().speakerId = 1;
    s.speakerAttributions.back().name = QStringLiteral("Ana");
    s.diagnostics = {QStringLiteral("diag %1").arg(n)};
    return s;
}

std::vector<sessions::SessionListing> listingOf(const std::vector<Session>& whole) {
    std::vector<sessions::SessionListing> out;
    for (const Session& s : whole) out.push_back({s.id, s.sourceType, s.incognito, s.createdAt, s.editedAt});
    return out;
}

std::vector<Session> headersOf(const std::vector<Session>& whole) {
    std::vector<Session> out;
    for (const Session& s : whole) out.push_back(s.header());
    return out;
}

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<SessionStore>(const QString& base)> open;
};

const StoreKind kStoreKinds[] = {
    {"sqlite", [](const QString& base) { return std::make_unique<SQLiteSessionStore>(base); }},
    {"file", [](const QString& base) { return std::make_unique<FileSessionStore>(base); }},
    {"memory", [](const QString&) { return std::make_unique<InMemorySessionStore>(); }},
};

TEST(SessionHeaders, EveryStoreListsHeadersLoadsByIdAndKeepsLinesOnAHeaderSave) {
    for (const StoreKind& kind : kStoreKinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir base;
        auto store = kind.open(base.path());
        for (int n = 0; n < 24; ++n) ASSERT_TRUE(store->save(generatedNote(n, n * 37 % 300)));

        const std::vector<Session> whole = store->loadAll();
        ASSERT_EQ(whole.size(), 24u);
        const std::vector<Session> headers = store->loadHeaders();
        EXPECT_EQ(headers, headersOf(whole));
        // The listing's times are compared as the stores order them: created to the
        // microsecond, edited exactly (it gives the edit stamp).
        std::vector<sessions::SessionListing> listing = store->listingThrowing();
        ASSERT_EQ(listing.size(), whole.size());
        for (std::size_t i = 0; i < listing.size(); ++i) {
            EXPECT_NEAR(listing[i].createdAt.seconds, whole[i].createdAt.seconds, 1e-6);
            listing[i].createdAt = whole[i].createdAt;
        }
        EXPECT_EQ(listing, listingOf(whole));
        for (const Session& h : headers) EXPECT_FALSE(h.hasTranscript());

        for (const Session& s : whole) {
            const std::optional<Session> loaded = store->load(s.id);
            ASSERT_TRUE(loaded.has_value());
            EXPECT_EQ(*loaded, s);
        }
        EXPECT_FALSE(store->load(QStringLiteral("absent")).has_value());

        // A keystroke and a rename on a listed note: the lines stay stored.
        Session edited = headers[3];
        edited.notes = QStringLiteral("typed later");
        edited.title = QStringLiteral("Renamed");
        ASSERT_TRUE(store->save(edited));
        const std::optional<Session> after = store->load(edited.id);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->notes, QStringLiteral("typed later"));
        EXPECT_EQ(after->title, QStringLiteral("Renamed"));
        const Session& before =
            *std::find_if(whole.begin(), whole.end(), [&](const Session& s) { return s.id == edited.id; });
        EXPECT_EQ(after->segments, before.segments);
        EXPECT_EQ(store->loadHeaders()[3], after->header());

        // A header with nothing stored under its id cannot be saved.
        EXPECT_FALSE(store->save(generatedNote(99, 5).header()));
        EXPECT_FALSE(store->load(QStringLiteral("note-99")).has_value());
    }
}

// The launch's list: long notes and summaries cut to their start as they are
// decoded, never inside a surrogate pair; a store that decodes nothing cuts nothing.
TEST(SessionHeaders, ListedHeadersCutLongTextsToTheirStart) {
    constexpr qsizetype kLimit = 16;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    struct Case {
        QString notes;
        std::optional<QString> summary;
        QString listedNotes;
        std::optional<QString> listedSummary;
    };
    const Case cases[] = {
        {QString(40, QLatin1Char('a')), std::nullopt, QString(16, QLatin1Char('a')), std::nullopt},
        {QStringLiteral("n"), QString(15, QLatin1Char('b')) + emoji + QStringLiteral("tail"), QStringLiteral("n"),
         QString(15, QLatin1Char('b'))},
        {QString(16, QLatin1Char('c')), QString(), QString(16, QLatin1Char('c')), QString()},
    };
    for (const StoreKind& kind : kStoreKinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir base;
        auto store = kind.open(base.path());
        for (int n = 0; n < int(std::size(cases)); ++n) {
            Session s = generatedNote(n, 20);
            s.notes = cases[n].notes;
            s.summary = cases[n].summary;
            ASSERT_TRUE(store->save(s));
        }
        const std::vector<Session> headers = store->loadHeaders();
        std::size_t cut = 99;
        const std::vector<Session> listed = store->loadListedHeadersThrowing(kLimit, cut);
        ASSERT_EQ(listed.size(), headers.size());
        const bool cuts = std::string_view(kind.name) == "sqlite";
        EXPECT_EQ(cut, cuts ? 2u : 0u);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const Case& c = cases[listed[i].id.mid(5).toInt()];
            SCOPED_TRACE(listed[i].id.toStdString());
            Session expected = headers[i];
            if (cuts) {
                expected.notes = c.listedNotes;
                expected.summary = c.listedSummary;
            }
            EXPECT_EQ(listed[i], expected);
        }
    }
}

TEST(SessionHeaders, LinesReadFromAHeaderFailLoudly) {
    const Session header = generatedNote(1, 12).header();
    EXPECT_EQ(header.segments.size(), 12u);
    EXPECT_FALSE(header.segments.empty());
    const std::vector<std::function<void()>> reads = {
        [&] { (void)header.segments[0]; },         [&] { (void)header.segments.begin(); },
        [&] { (void)header.segments.toVector(); }, [&] { (void)sessions::transcriptForCopy(header, true); },
        [&] { (void)header.toJsonText(); },
    };
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(reads[i](), sessions::TranscriptNotLoaded);
    }
    // Never equal to the same note with no lines, nor to the whole note.
    Session empty = header;
    empty.segments.clear();
    EXPECT_NE(header, empty);
    EXPECT_NE(header, generatedNote(1, 12));
}

TEST(SessionHeaders, SnapshotsShareTheLinesAndAChangeCopiesOneChunk) {
    const Session original = generatedNote(1, 6000);
    const std::vector<Session::Segment> before = original.segments.toVector();  // a copy of its own
    ASSERT_GT(original.segments.chunkCount(), 10u);

    struct Case {
        const char* change;
        std::function<void(Session&)> apply;
    };
    const Case cases[] = {
        {"a new line", [](Session& s) { s.segments.push_back(Session::Segment{}); }},
        {"a changed line", [](Session& s) { s.segments[2500].text = QStringLiteral("changed"); }},
        {"an inserted line", [](Session& s) { s.segments.insertAt(10, Session::Segment{}); }},
        {"the notes", [](Session& s) { s.notes = QStringLiteral("typed"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Session copy = original;
        c.apply(copy);
        // The original snapshot is untouched, and all but one chunk stays shared.
        EXPECT_TRUE(original.segments == before);
        std::size_t shared = 0;
        for (std::size_t i = 1; i < original.segments.size(); i += Session::Transcript::kChunk / 2) {
            const Session::Segment* line = &std::as_const(copy).segments[i];
            if (line == &original.segments[i] || line == &original.segments[i - 1]) ++shared;
        }
        EXPECT_GE(shared, copy.segments.size() / (Session::Transcript::kChunk / 2) - 3);
    }
}

class HeaderTableTest : public ::testing::Test {
protected:
    QTemporaryDir base;
    QString db() const { return storetest::appFile(base.path(), SQLiteSessionStore::kDatabaseName); }
    QByteArray payloads() const {
        sessions::sqlite::Connection c(db());
        auto st = c.prepare("SELECT group_concat(payload, '|') FROM (SELECT payload FROM session ORDER BY id)");
        return st.step() ? QByteArray(st.blob(0).data(), qsizetype(st.blob(0).size())) : QByteArray();
    }
    double count(const char* sql) const {
        sessions::sqlite::Connection c(db());
        auto st = c.prepare(sql);
        return st.step() ? st.real(0) : -1;
    }
};

TEST_F(HeaderTableTest, ADatabaseFromBeforeTheHeadersIsFilledWithoutChangingAPayload) {
    std::vector<Session> whole;
    {
        SQLiteSessionStore store(base.path());
        for (int n = 0; n < 40; ++n) ASSERT_TRUE(store.save(generatedNote(n, 50)));
        store.waitForBackgroundWork();
        whole = store.loadAll();
    }
    {
        // What the previous release leaves: no header table, no migration row.
        sessions::sqlite::Connection c(db());
        c.execute("DROP TABLE sessionHeader; DROP INDEX sessionListing;"
                  "DELETE FROM quillmereMigration WHERE name IN ('createSessionHeader', "
                  "'addSessionHeaderListingColumns')");
    }
    const QByteArray before = payloads();
    {
        SQLiteSessionStore store(base.path());
        EXPECT_EQ(store.loadHeaders(), headersOf(whole));
        store.waitForBackgroundWork();
    }
    EXPECT_EQ(count("SELECT count(*) FROM sessionHeader"), 40.0);
    EXPECT_EQ(payloads(), before);

    // A save by the previous release since (another save time) is read from its payload.
    {
        sessions::sqlite::Connection c(db());
        Session changed = whole[5];
        changed.title = QStringLiteral("Renamed by the previous release");
        const std::string text = changed.toJsonText();
        c.prepare("UPDATE session SET payload = ?, updatedAt = updatedAt + 1 WHERE id = ?")
            .bindBlob(1, text)
            .bindText(2, changed.id)
            .run();
        whole[5] = changed;
    }
    SQLiteSessionStore store(base.path());
    EXPECT_EQ(store.loadHeaders(), headersOf(whole));
}

TEST_F(HeaderTableTest, TheListingReadsItsColumnsAndRowsWithoutThemFromTheirPayloads) {
    std::vector<Session> whole;
    {
        SQLiteSessionStore store(base.path());
        for (int n = 0; n < 30; ++n) {
            Session s = generatedNote(n, 20);
            s.incognito = n % 3 == 0;
            if (n % 4 == 0) s.sourceType = Session::SourceType::quillmereCall;
            s.editedAt = core::Date(s.createdAt.seconds + 0.1234567 * n);
            ASSERT_TRUE(store.save(s));
        }
        store.waitForBackgroundWork();
        whole = store.loadAll();
    }
    const auto expectListing = [&](const SQLiteSessionStore& store) {
        std::vector<sessions::SessionListing> listing = store.listingThrowing();
        ASSERT_EQ(listing.size(), whole.size());
        for (std::size_t i = 0; i < listing.size(); ++i) listing[i].createdAt = whole[i].createdAt;
        EXPECT_EQ(listing, listingOf(whole));
    };
    {
        SQLiteSessionStore store(base.path());
        expectListing(store);
    }
    // Headers written by a release from before the columns: listed from their
    // payloads, then written again with them.
    {
        sessions::sqlite::Connection c(db());
        c.execute("UPDATE sessionHeader SET editedAt = NULL, sourceType = NULL, incognito = NULL WHERE rowid % 2 = 0");
    }
    {
        SQLiteSessionStore store(base.path());
        expectListing(store);
        store.waitForBackgroundWork();
    }
    EXPECT_EQ(count("SELECT count(*) FROM sessionHeader WHERE editedAt IS NULL"), 0.0);
    SQLiteSessionStore store(base.path());
    expectListing(store);
}

// Run in a child process by the test below: saves whole notes and headers until killed.
TEST(HeaderSaveChild, SavesUntilKilled) {
    const QString dir = qEnvironmentVariable("QUILLMERE_HEADER_SAVE_CHILD");
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of AKilledSaveLeavesHeaderAndPayloadInStep";
    SQLiteSessionStore store(dir);
    for (int i = 0;; ++i) {
        Session note = generatedNote(i % 16, 20 + i % 50);
        note.notes = QStringLiteral("round %1").arg(i);
        if (i >= 16 && i % 2)
            store.save(note.header());  // an edit of a listed note
        else
            store.save(note);
    }
}

TEST_F(HeaderTableTest, AKilledSaveLeavesHeaderAndPayloadInStep) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLMERE_HEADER_SAVE_CHILD"), base.path());
    child.setProcessEnvironment(env);
    child.setProgram(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    child.setArguments({QStringLiteral("--gtest_filter=HeaderSaveChild.SavesUntilKilled")});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    auto rounds = [&] {
        if (!QFileInfo::exists(db())) return 0.0;
        try {
            return count("SELECT count(*) FROM sessionHeader");
        } catch (const sessions::sqlite::Error&) {
            return 0.0;
        }
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return rounds() >= 16; }, 60000));
    QThread::msleep(300);
    child.kill();  // SIGKILL, mid-save
    child.waitForFinished();

    // Every header row is the one of the payload beside it: none is read from a payload.
    EXPECT_EQ(count("SELECT count(*) FROM session s JOIN sessionHeader h ON h.id = s.id AND h.updatedAt = s.updatedAt"),
              16.0);
    SQLiteSessionStore store(base.path());
    EXPECT_EQ(store.loadHeaders(), headersOf(store.loadAll()));
}

// The system clock, except that the process is killed at the given reading of
// the time. A save reads it once per row, inside the transaction that writes
// the row, so the kill lands on the same row however slow the machine is.
class KillingClock final : public core::Clock {
public:
    explicit KillingClock(int killAtRead) : killAtRead_(killAtRead) {}
    core::Date now() const override {
        if (++reads_ == killAtRead_) ::kill(::getpid(), SIGKILL);
        return core::Clock::system().now();
    }
    std::int64_t monotonicMs() const override { return core::Clock::system().monotonicMs(); }
    TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) override {
        return core::Clock::system().schedule(delayMs, context, std::move(fn));
    }
    void cancel(TimerId id) override { core::Clock::system().cancel(id); }

private:
    int killAtRead_;
    mutable std::atomic<int> reads_{0};
};

// Run in a child process by the test below: imports until it is killed at the
// row given in the environment.
TEST(HeaderImportChild, ImportsUntilKilled) {
    const QString dir = qEnvironmentVariable("QUILLMERE_IMPORT_CHILD");
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of AKilledImportResumesAndIsNeverMarkedDone";
    KillingClock clock(qEnvironmentVariableIntValue("QUILLMERE_IMPORT_CHILD_KILL_AT"));
    SQLiteSessionStore store(dir, clock);
    store.importLegacyStore(FileSessionStore(dir));
}

class StreamingImportTest : public HeaderTableTest {
protected:
    static constexpr int kNotes = 2000;
    // The legacy file of kNotes notes of `lines` lines each, as the file store
    // writes it. The notes are made and written out on a few threads: the
    // file of long notes is over 100 MB.
    void writeLegacyFile(int lines, int textBytes) {
        constexpr int kParts = 4;
        std::vector<std::string> parts(kParts);
        std::vector<std::thread> makers;
        for (int part = 0; part < kParts; ++part)
            makers.emplace_back([&, part] {
                for (int n = part * kNotes / kParts; n < (part + 1) * kNotes / kParts; ++n) {
                    // "[\n  {…}\n]": the element as the whole list's text holds it.
                    core::json::Writer w(core::json::Layout::prettySorted);
                    core::json::write(w, std::vector<Session>{generatedNote(n, lines, textBytes)});
                    const std::string text = w.take();
                    if (!parts[part].empty()) parts[part] += ",\n";
                    parts[part].append(text, 2, text.size() - 4);
                }
            });
        for (std::thread& t : makers) t.join();
        FileSessionStore file(base.path());
        QDir().mkpath(file.directory());
        QFile out(file.fileURL());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[\n");
        for (int part = 0; part < kParts; ++part) {
            if (part > 0) out.write(",\n");
            out.write(parts[part].data(), qint64(parts[part].size()));
        }
        out.write("\n]");
        ASSERT_TRUE(out.flush());
    }
};

TEST_F(StreamingImportTest, ImportsInBatchesWithProgress) {
    writeLegacyFile(12, 40);
    storetest::StoreLog log;
    SQLiteSessionStore store(base.path());
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), kNotes);
    EXPECT_TRUE(store.hasImportedLegacyStore());
    EXPECT_EQ(store.loadHeaders().size(), std::size_t(kNotes));
    EXPECT_EQ(store.load(QStringLiteral("note-1234")), FileSessionStore(base.path()).load(QStringLiteral("note-1234")));

    QStringList progress;
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.level, core::LogLevel::error) << line.message.toStdString();
        if (line.message.startsWith(QStringLiteral("imported "))) progress << line.message;
    }
    EXPECT_EQ(progress, (QStringList{QStringLiteral("imported 1,000 of 2,000 sessions"),
                                     QStringLiteral("imported 2,000 of 2,000 sessions")}));
}

// Watches the log's size from a thread of its own until asked for the largest.
class LogWatcher {
public:
    explicit LogWatcher(QString path)
        : path_(std::move(path)),
          thread_([this] {
              while (!done_) {
                  largest_ = std::max(largest_.load(), QFileInfo(path_).size());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~LogWatcher() { stop(); }
    qint64 largest() {
        stop();
        return largest_;
    }

private:
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    QString path_;
    std::atomic<bool> done_{false};
    std::atomic<qint64> largest_{0};
    std::thread thread_;
};

// The log, watched through the import and the index's catch-up after it,
// never grows much past its bound (the file keeps its largest size). Long
// meetings: the import writes the bound over.
TEST_F(StreamingImportTest, TheLogStaysNearItsBoundDuringTheImport) {
    writeLegacyFile(120, 200);
    SQLiteSessionStore store(base.path());
    LogWatcher log(db() + QStringLiteral("-wal"));
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), kNotes);
    store.waitForBackgroundWork();
    EXPECT_LE(log.largest(), sessions::WalCheckpointer::kBoundBytes + 16 * 1024 * 1024);
}

// Saves back to back, while the index's worker redoes their long lines, never
// leave the log a moment in which a passive copy could finish: it must still
// start over near its bound. 300 notes write about 70 MB to the database, the
// log's half bound twice over; with passive copies alone the log passes 240 MB.
TEST_F(HeaderTableTest, TheLogStaysNearItsBoundThroughABurstOfSaves) {
    SQLiteSessionStore store(base.path());
    LogWatcher log(db() + QStringLiteral("-wal"));
    // Lines of words, as meetings have them: a run of one letter would give
    // FTS5 one doclist larger than the bound, which its merges write whole.
    const QStringList words = QStringLiteral("the we should look at numbers before next week and then decide whether "
                                             "to ship it think that makes sense budget design review team")
                                  .split(QLatin1Char(' '));
    for (int n = 0; n < 300; ++n) {
        Session note = generatedNote(n, 400);
        int k = n;
        for (Session::Segment& seg : note.segments)
            for (int w = 0; w < 14; ++w) seg.text += QLatin1Char(' ') + words[(k += 7) % words.size()];
        ASSERT_TRUE(store.save(note));
    }
    store.waitForBackgroundWork();
    EXPECT_LE(log.largest(), sessions::WalCheckpointer::kBoundBytes + 16 * 1024 * 1024);
}

TEST_F(StreamingImportTest, AKilledImportResumesAndIsNeverMarkedDone) {
    writeLegacyFile(12, 40);
    // Half way through the file, in the middle of a batch.
    constexpr int kKilledAtRow = kNotes / 2 + 25;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLMERE_IMPORT_CHILD"), base.path());
    env.insert(QStringLiteral("QUILLMERE_IMPORT_CHILD_KILL_AT"), QString::number(kKilledAtRow));
    child.setProcessEnvironment(env);
    child.setProgram(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    child.setArguments({QStringLiteral("--gtest_filter=HeaderImportChild.ImportsUntilKilled")});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    SQLiteSessionStore store(base.path());
    EXPECT_FALSE(store.hasImportedLegacyStore());
    EXPECT_FALSE(QFileInfo::exists(storetest::appFile(base.path(), SQLiteSessionStore::kMigrationMarkerName)));
    // The batches before landed; the one being written when killed did not.
    const std::size_t landed = store.loadHeaders().size();
    EXPECT_GT(landed, 0u);
    EXPECT_LT(landed, std::size_t(kKilledAtRow));
    EXPECT_EQ(store.importLegacyStore(FileSessionStore(base.path())), kNotes - int(landed));
    EXPECT_TRUE(store.hasImportedLegacyStore());
    EXPECT_EQ(store.loadAll(), FileSessionStore(base.path()).loadAll());
}

}  // namespace
