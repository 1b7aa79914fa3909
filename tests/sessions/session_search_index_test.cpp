// The search index narrows, the matcher decides: index-backed search must give the
// scan's sessions, ranks and order for every query, through saves, edits, deletes,
// imports, a killed writer and a damaged index.
#include "StoreTestSupport.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "core/TextSearch.h"
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionSearch.h"
#include "sessions/SessionSearchFields.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <utility>

using sessions::Session;
using sessions::SessionSearch;
using sessions::SessionSearchIndex;
using sessions::SQLiteSessionStore;
using namespace storetest;

namespace {

using Ranked = std::vector<std::pair<QString, int>>;

Session::Segment spoken(const QString& speaker, const QString& text) {
    Session::Segment seg;
    seg.speaker = speaker;
    seg.text = text;
    return seg;
}

// Sessions whose texts exercise the folding: accents, case, ß, ligatures, Latin
// letters with strokes, decomposed marks, emoji and ZWJ sequences, CJK, RTL
// marks, a NUL, a lone surrogate, FTS5 syntax, a very long line; every field kind.
std::vector<Session> trickyCorpus() {
    std::vector<Session> out;
    auto add = [&](const char* id, const QString& title) -> Session& {
        Session s = makeSession(QString::fromLatin1(id), 700000000.0 + double(out.size()));
        s.title = title;
        s.segments.clear();
        out.push_back(std::move(s));
        return out.back();
    };
    add("cafe", QStringLiteral("Café plans")).notes = QStringLiteral("Meet at the CAFÉ on Monday");
    add("strasse", QStringLiteral("Hauptstraße review"))
        .segments.push_back(spoken(QStringLiteral("Host"), QStringLiteral("The STRASSE is closed, ﬁnance agrees")));
    add("decomposed", QStringLiteral("E\u0301cole visit")).summary = QStringLiteral("Øresund bridge and Łódź office");
    Session& emoji = add("emoji", QStringLiteral("Launch 🚀 party"));
    emoji.segments.push_back(
        spoken(QStringLiteral("Speaker 2"), QStringLiteral("Family 👨‍👩‍👧 photo, 👍🏽 ok")));
    Session& cjk = add("cjk", QStringLiteral("会议记录"));
    cjk.segments.push_back(spoken(QStringLiteral("Them"), QStringLiteral("我们明天讨论预算。東京オフィス")));
    add("rtl", QStringLiteral("\u200F\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD")).attendees = {
        QStringLiteral("İstanbul Team"), QStringLiteral("ana@example.com")};
    Session& people = add("people", QStringLiteral("Standup"));
    sessions::Participant p;
    p.name = QStringLiteral("Priya Raman");
    p.email = QStringLiteral("Priya.Raman@Example.org");
    people.participants.push_back(p);
    people.segments.push_back(spoken(QStringLiteral("Speaker 1"), QStringLiteral("them and you and me")));
    people.segments.push_back(spoken(QStringLiteral("Priyanka"), QStringLiteral("line one")));
    people.segments.push_back(spoken(QStringLiteral("You"), QStringLiteral("line two")));
    Session& syntax = add("syntax", QStringLiteral("He said \"quoted\" NEAR(a b) OR col:abc * - ^x"));
    syntax.notes = QStringLiteral("100% done; C++ & Qt's API (v6.4)");
    Session& odd = add("odd", QStringLiteral("Odd characters"));
    odd.notes = QString::fromUtf16(u"a\u0000bcd and x") + QChar(0xD800) + QStringLiteral("yz tail");
    Session& longLine = add("long", QStringLiteral("Long line"));
    longLine.segments.push_back(
        spoken(QStringLiteral("Speaker 1"), QString(100000, QLatin1Char('w')) + QStringLiteral(" needle")));
    add("plain", QStringLiteral("Weekly sync"))
        .segments.push_back(spoken(QStringLiteral("You"), QStringLiteral("the budget for Q3, cafe and strasse")));
    add("empty", QString());
    return out;
}

const char* const kQueries[] = {
    // One and two characters, and queries that fold to nothing.
    "c",
    "é",
    "ss",
    "🚀",
    "会议",
    "\u0301\u0301\u0301",
    " ",
    "",
    // Accents and case both ways, decomposed and composed.
    "cafe",
    "CAFÉ",
    "café",
    "ecole",
    "ÉCOLE",
    "e\u0301cole",
    // ß and ss, ligatures, letters with strokes, dotted I.
    "strasse",
    "straße",
    "STRASSE",
    "traße",
    "sse",
    "finance",
    "ﬁnance",
    "oresund",
    "lodz",
    "istanbul",
    "i̇stanbul",
    // Emoji, ZWJ sequences and skin tones, CJK, RTL.
    "🚀 p",
    "h 🚀",
    "👩‍👧",
    "👍🏽",
    "👍",
    "议记录",
    "明天讨",
    "東京オ",
    "\u05E9\u05DC\u05D5\u05DD",
    "\u200F\u05E9\u05DC",
    // Every field kind, placeholder labels, e-mail addresses.
    "plans",
    "monday",
    "host",
    "hos",
    "speaker",
    "speaker 1",
    "them",
    "priya",
    "priya.raman@",
    "ana@ex",
    "bridge",
    "budget",
    "needle",
    "wwwwww needle",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    // FTS5 syntax and quotes are plain text.
    "\"quoted\"",
    "\"",
    "\"\"\"",
    "near(a",
    "or col:abc",
    "* - ^x",
    "col:abc",
    "100%",
    "c++ &",
    "qt's",
    "(v6.4)",
    // A NUL, a lone surrogate, inner line breaks, outer spaces.
    "bcd",
    "a\u0000bc",
    "yz tail",
    "line one\nline two",
    "  budget  ",
    "e on",
    "nowhere at all",
    // Phrases long enough to be looked up by a few of their trigrams.
    "the budget for q3, cafe and strasse",
    "cafe and strasse",
    "strasse and cafe",
    "he said \"quoted\" near(a b)",
    "said \"quo",
    "family 👨‍👩‍👧 photo",
    "我们明天讨论预算",
    "the strasse is closed, finance",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww needle",
    "w needlf",
};

QString queryText(const char* q) {
    // The table spells a NUL as an escape; QString::fromUtf8 would stop at it.
    if (std::string_view(q) == "a\u0000bc") return QString::fromUtf16(u"a\u0000bc", 4);
    return QString::fromUtf8(q);
}

Ranked ranked(const std::vector<const Session*>& found, const QString& query) {
    const core::text::InsensitiveQuery matcher(core::text::trimmed(query));
    Ranked out;
    for (const Session* s : found) {
        const auto field = SessionSearch::bestMatch(*s, matcher);  // none for a blank query
        out.emplace_back(s->id, field ? int(*field) : -1);
    }
    return out;
}

class SearchIndexTest : public ::testing::Test {
protected:
    testsupport::TempDir base;
    core::VirtualClock clock{core::Date(700000000.0)};

    std::unique_ptr<SQLiteSessionStore> open() {
        auto store = std::make_unique<SQLiteSessionStore>(base.path(), clock);
        store->searchIndex().waitUntilIdle();
        return store;
    }
    QString db() const { return appFile(base.path(), SQLiteSessionStore::kDatabaseName); }

    // Index-backed and scanned results are the same for every query of the table.
    static void expectSameAsScan(const std::vector<Session>& list, const SQLiteSessionStore& store) {
        for (const char* q : kQueries) {
            const QString query = queryText(q);
            EXPECT_EQ(ranked(SessionSearch::filter(list, query, store), query),
                      ranked(SessionSearch::filter(list, query), query))
                << "query: " << q;
        }
    }

    static QSet<QString> matching(const SQLiteSessionStore& store, const char* query) {
        auto answer = store.searchCandidates(QString::fromUtf8(query));
        EXPECT_TRUE(answer.has_value()) << query;
        QSet<QString> ids;
        if (answer)
            for (auto it = answer->matching.cbegin(); it != answer->matching.cend(); ++it) ids.insert(it.key());
        return ids;
    }
};

TEST_F(SearchIndexTest, IndexBackedResultsEqualTheScan) {
    auto store = open();
    const std::vector<Session> corpus = trickyCorpus();
    for (const Session& s : corpus) ASSERT_TRUE(store->save(s));
    ASSERT_EQ(store->searchIndex().state(), SessionSearchIndex::State::ready);

    expectSameAsScan(corpus, *store);

    // The index really answered, and narrowed: a rare word names one session
    // (the long line's once the worker has indexed it).
    store->searchIndex().waitUntilIdle();
    EXPECT_EQ(matching(*store, "needle"), QSet<QString>{QStringLiteral("long")});
    EXPECT_EQ(matching(*store, "nowhere at all"), QSet<QString>());
    EXPECT_EQ(matching(*store, "\"quoted\""), QSet<QString>{QStringLiteral("syntax")});
    EXPECT_EQ(matching(*store, "cafe and strasse"), QSet<QString>{QStringLiteral("plain")});
    EXPECT_EQ(matching(*store, "strasse and cafe"), QSet<QString>());
    EXPECT_EQ(store->searchCandidates(QStringLiteral("ca")), std::nullopt);  // too short: scan
    EXPECT_EQ(store->searchCandidates(QString::fromUtf16(u"a\u0000bc", 4)), std::nullopt);
}

TEST_F(SearchIndexTest, FieldsAreFoldedPerKindAndPackRoundTrips) {
    using Fields = sessions::SessionSearchFields;
    const std::vector<Session> corpus = trickyCorpus();
    for (const Session& s : corpus) {
        const auto fields = Fields::of(s);
        EXPECT_EQ(fields.foldedKinds, Fields::kAllKinds);
        for (int k = 0; k < Fields::kCount; ++k) {
            EXPECT_EQ(Fields::unpack(fields.packed[std::size_t(k)]), fields.folded[std::size_t(k)]) << k;
            EXPECT_EQ(fields.digest[std::size_t(k)].isEmpty(), fields.folded[std::size_t(k)].isEmpty())
                << s.id.toStdString() << " " << k;
        }
    }
    const auto people = Fields::of(corpus[6]);
    // Placeholder labels ("Speaker 1", "You") are not searched; real names are.
    EXPECT_EQ(people.folded[int(SessionSearch::Field::attendee)], QByteArray("priya.raman@example.org\npriyanka"));
    EXPECT_EQ(Fields::unpack(QByteArray("garbage")), std::nullopt);

    // A save folds only short texts; the digest tells every kind apart.
    Session edited = corpus[9];  // the 100,000-character line
    const auto before = Fields::of(edited, 1000);
    EXPECT_EQ(before.foldedKinds, Fields::kAllKinds & ~(1u << int(SessionSearch::Field::transcript)));
    EXPECT_TRUE(before.folded[int(SessionSearch::Field::transcript)].isEmpty());
    edited.segments[0].text[5] = QLatin1Char('W');  // folds the same, is not the same
    const auto after = Fields::of(edited, 1000);
    EXPECT_NE(before.digest[int(SessionSearch::Field::transcript)],
              after.digest[int(SessionSearch::Field::transcript)]);
    EXPECT_EQ(before.digest[int(SessionSearch::Field::title)], after.digest[int(SessionSearch::Field::title)]);

    // A long transcript is digested line by line, to the digest of its joined text.
    Session blanks = corpus[0];
    blanks.segments.resize(3);
    for (const auto& texts : std::vector<QStringList>{{"", "a", ""}, {"", "", ""}, {"a", "", "b"}, {"", "", "c"}}) {
        for (int i = 0; i < 3; ++i) blanks.segments[std::size_t(i)].text = texts[i];
        const auto streamed = Fields::digested(blanks, 0);
        const auto joined = Fields::of(blanks);
        EXPECT_EQ(streamed.digest, joined.digest) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(streamed.foldedKinds, 0u);
    }
    for (const Session& s : corpus)
        EXPECT_EQ(Fields::digested(s, 0).digest, Fields::of(s).digest) << s.id.toStdString();
}

TEST_F(SearchIndexTest, SavesEditsAndDeletesKeepTheIndexInStep) {
    auto store = open();
    std::vector<Session> list = {makeSession(QStringLiteral("a"), 1, QStringLiteral("alpha kiwi")),
                                 makeSession(QStringLiteral("b"), 2, QStringLiteral("bravo kiwi"))};
    for (const Session& s : list) store->save(s);
    EXPECT_EQ(matching(*store, "kiwi"), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    // An edit takes the old text out; a title edit leaves the transcript rows alone.
    list[0].segments[0].text = QStringLiteral("alpha mango");
    store->save(list[0]);
    list[0].title = QStringLiteral("Renamed");
    store->save(list[0]);
    EXPECT_EQ(matching(*store, "kiwi"), QSet<QString>{QStringLiteral("b")});
    EXPECT_EQ(matching(*store, "mango"), QSet<QString>{QStringLiteral("a")});
    EXPECT_EQ(matching(*store, "renamed"), QSet<QString>{QStringLiteral("a")});
    EXPECT_EQ(matching(*store, "meeting a"), QSet<QString>());

    store->deleteSession(QStringLiteral("b"));
    list.pop_back();
    EXPECT_EQ(matching(*store, "kiwi"), QSet<QString>());
    EXPECT_EQ(store->searchCandidates(QStringLiteral("kiwi"))->indexed, QSet<QString>{QStringLiteral("a")});

    // A reopened store answers the same.
    store.reset();
    store = open();
    EXPECT_EQ(matching(*store, "mango"), QSet<QString>{QStringLiteral("a")});
    EXPECT_EQ(matching(*store, "bravo"), QSet<QString>());
    expectSameAsScan(store->loadAll(), *store);
}

// Counts rows through a connection of its own.
double countOf(const QString& dbPath, const char* sql) {
    sessions::sqlite::Connection c(dbPath);
    auto st = c.prepare(sql);
    return st.step() ? st.real(0) : -1;
}

TEST_F(SearchIndexTest, LongTranscriptsAreLeftToTheWorkerAndScannedMeanwhile) {
    auto store = open();
    const QString filler(40000, QLatin1Char('x'));
    Session big = makeSession(QStringLiteral("big"), 1, filler + QStringLiteral(" durian"));
    const Session small = makeSession(QStringLiteral("small"), 2, QStringLiteral("durian"));
    auto sameAsScan = [&](const char* q) {
        const std::vector<Session> list = {big, small};
        const QString query = QString::fromUtf8(q);
        EXPECT_EQ(ranked(SessionSearch::filter(list, query, *store), query),
                  ranked(SessionSearch::filter(list, query), query))
            << q;
    };
    store->save(big);
    store->save(small);
    sameAsScan("durian");  // whether or not the worker got to it yet
    store->searchIndex().waitUntilIdle();
    EXPECT_EQ(matching(*store, "durian"), (QSet<QString>{QStringLiteral("big"), QStringLiteral("small")}));

    big.segments[0].text = filler + QStringLiteral(" lychee");
    store->save(big);
    sameAsScan("durian");
    sameAsScan("lychee");
    store->searchIndex().waitUntilIdle();
    EXPECT_EQ(matching(*store, "durian"), QSet<QString>{QStringLiteral("small")});
    EXPECT_EQ(matching(*store, "lychee"), QSet<QString>{QStringLiteral("big")});

    store->deleteSession(QStringLiteral("big"));
    EXPECT_EQ(matching(*store, "lychee"), QSet<QString>());
    store->searchIndex().waitUntilIdle();
    // The worker took the long transcript's rows out too.
    EXPECT_EQ(countOf(db(), "SELECT count(*) FROM sessionSearchDocument"), 1);
    EXPECT_EQ(countOf(db(), "SELECT count(*) FROM sessionSearch WHERE sessionSearch MATCH 'xxxxx'"), 0);
}

TEST_F(SearchIndexTest, SavesLeaveSegmentMergingToTheWorker) {
    auto store = open();
    EXPECT_EQ(countOf(db(), "SELECT v FROM sessionSearch_config WHERE k = 'automerge'"), 0);
    std::vector<Session> list;
    for (int i = 0; i < 60; ++i) {
        list.push_back(makeSession(QStringLiteral("s%1").arg(i), i, QStringLiteral("fig%1 and guava").arg(i)));
        store->save(list.back());
    }
    store->searchIndex().waitUntilIdle();
    // Each save's commit adds a segment; the worker merges them as they come.
    EXPECT_LT(countOf(db(), "SELECT count(DISTINCT segid) FROM sessionSearch_idx"), 12);
    EXPECT_EQ(matching(*store, "guava").size(), 60);
    EXPECT_EQ(matching(*store, "fig17 and"), QSet<QString>{QStringLiteral("s17")});
}

TEST_F(SearchIndexTest, SessionsTheIndexDoesNotHoldAreScanned) {
    auto store = open();
    Session stored = makeSession(QStringLiteral("stored"), 1, QStringLiteral("papaya"));
    store->save(stored);
    // The live session is not stored; another copy has changed since its save.
    Session live = makeSession(QStringLiteral("live"), 3, QStringLiteral("papaya smoothie"));
    Session edited = stored;
    edited.segments[0].text = QStringLiteral("papaya smoothie");
    const std::vector<Session> list = {live, edited};

    EXPECT_EQ(SessionSearch::filter(list, QStringLiteral("smoothie"), *store).size(), 1u);
    EXPECT_EQ(SessionSearch::filter(list, QStringLiteral("smoothie"), *store, {QStringLiteral("stored")}).size(), 2u);
}

TEST_F(SearchIndexTest, FileAndMemoryStoresScan) {
    sessions::InMemorySessionStore memory;
    sessions::FileSessionStore file(base.path());
    memory.save(makeSession(QStringLiteral("m"), 1, QStringLiteral("kiwi")));
    EXPECT_EQ(memory.searchCandidates(QStringLiteral("kiwi")), std::nullopt);
    EXPECT_EQ(file.searchCandidates(QStringLiteral("kiwi")), std::nullopt);
    const auto list = memory.loadAll();
    EXPECT_EQ(SessionSearch::filter(list, QStringLiteral("kiwi"), memory).size(), 1u);
}

TEST_F(SearchIndexTest, LegacyImportIsIndexed) {
    testsupport::TempDir legacyBase;
    sessions::FileSessionStore legacy(legacyBase.path());
    legacy.save(makeSession(QStringLiteral("old"), 1, QStringLiteral("legacy quince")));
    auto store = open();
    EXPECT_EQ(store->importLegacyStore(legacy), 1);
    EXPECT_EQ(matching(*store, "quince"), QSet<QString>{QStringLiteral("old")});
}

TEST_F(SearchIndexTest, DatabaseFromBeforeTheIndexIsIndexedInTheBackground) {
    const Session s = makeSession(QStringLiteral("early"), 1, QStringLiteral("persimmon"));
    {
        // The schema and rows of a database written before the index existed.
        ASSERT_TRUE(QDir().mkpath(appFolder(base.path())));
        sessions::sqlite::Connection c(db());
        c.execute("CREATE TABLE quillmereMigration (name TEXT NOT NULL PRIMARY KEY);"
                  "INSERT INTO quillmereMigration VALUES ('createMeta'), ('createSession');"
                  "CREATE TABLE meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL);"
                  "CREATE TABLE session (id TEXT NOT NULL PRIMARY KEY, createdAt DOUBLE NOT NULL, "
                  "updatedAt DOUBLE NOT NULL, payload BLOB NOT NULL)");
        const std::string payload = s.toJsonText();
        c.prepare("INSERT INTO session VALUES (?, 1, 1, ?)").bindText(1, s.id).bindBlob(2, payload).run();
        c.execute("INSERT INTO session VALUES ('broken', 2, 2, 'not json')");
    }
    auto store = open();
    EXPECT_EQ(store->searchIndex().state(), SessionSearchIndex::State::ready);
    EXPECT_EQ(matching(*store, "persimmon"), QSet<QString>{QStringLiteral("early")});
    EXPECT_EQ(store->searchCandidates(QStringLiteral("persimmon"))->indexed, QSet<QString>{QStringLiteral("early")});
}

// Ways the index can be found unsound at launch; each leads to a rebuild.
struct Damage {
    const char* name;
    const char* sql;
};
const Damage kDamages[] = {
    {"segments lost", "DELETE FROM sessionSearch_data WHERE id > 10"},
    {"structure overwritten", "UPDATE sessionSearch_data SET block = x'ffffffff' WHERE id = 10"},
    {"text garbled", "UPDATE sessionSearchText SET folded = x'00010203'"},
    {"other folding", "UPDATE meta SET value = 'trigram-0' WHERE key = 'searchIndexFormat'"},
    {"damage recorded", "INSERT INTO meta VALUES ('searchIndexDamaged', '1')"},
    {"tables gone", "DROP TABLE sessionSearch; DROP TABLE sessionSearchDocument"},
};

TEST_F(SearchIndexTest, UnsoundIndexIsRebuiltAtLaunchAndSearchScansMeanwhile) {
    const std::vector<Session> corpus = trickyCorpus();
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        testsupport::TempDir dir;
        {
            SQLiteSessionStore store(dir.path(), clock);
            for (const Session& s : corpus) store.save(s);
            store.searchIndex().waitUntilIdle();
        }
        rawExecute(appFile(dir.path(), SQLiteSessionStore::kDatabaseName), damage.sql);

        StoreLog log;
        SQLiteSessionStore store(dir.path(), clock);
        // Whatever the worker has reached, results are the scan's.
        const std::vector<Session> list = store.loadAll();
        EXPECT_EQ(ranked(SessionSearch::filter(list, QStringLiteral("cafe"), store), QStringLiteral("cafe")),
                  ranked(SessionSearch::filter(list, QStringLiteral("cafe")), QStringLiteral("cafe")));
        store.searchIndex().waitUntilIdle();
        EXPECT_EQ(store.searchIndex().state(), SessionSearchIndex::State::ready);
        EXPECT_EQ(matching(store, "needle"), QSet<QString>{QStringLiteral("long")});
        expectSameAsScan(list, store);
        bool rebuilt = false;
        for (const auto& line : log.lines()) rebuilt |= line.message.contains(QStringLiteral("rebuilt"));
        EXPECT_TRUE(rebuilt);
    }
}

// The launch check looks a few texts up by three code points of their own: an
// index of texts of every length is found sound at the next launch, and found
// unsound once it lost their rows. FTS5 has nothing of a text shorter than
// three code points, nor of what follows a NUL, to lose or to look up.
TEST_F(SearchIndexTest, TheLaunchCheckLooksUpTextsOfEveryLength) {
    struct Case {
        const char* name;
        QString title;
        bool indexed;  // FTS5 holds a trigram of it
    };
    const Case cases[] = {
        {"one code point", QStringLiteral("a"), false},
        {"two", QStringLiteral("Q3"), false},
        {"three", QStringLiteral("1:1"), true},
        {"four", QStringLiteral("Zoom"), true},
        {"four, one of them outside the basic plane", QStringLiteral("Zo🚀m"), true},
        {"five", QStringLiteral("Sync!"), true},
        {"six", QStringLiteral("Design"), true},
        {"two before a NUL", QString::fromUtf16(u"ab\u0000cdefgh", 8), false},
        {"four before a NUL", QString::fromUtf16(u"zoom\u0000cdefgh", 10), true},
    };
    using Verdict = SessionSearchIndex::Verdict;
    auto verdictAtLaunch = [&](const QString& dir) {
        SQLiteSessionStore store(dir, clock);
        store.searchIndex().waitUntilIdle();
        return store.searchIndex().launchVerdict();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        Session s;
        s.id = QStringLiteral("short");
        s.title = c.title;  // the only text of the session
        s.createdAt = s.editedAt = core::Date(700000000.0);
        {
            SQLiteSessionStore store(dir.path(), clock);
            ASSERT_TRUE(store.save(s));
            store.searchIndex().waitUntilIdle();
        }
        EXPECT_EQ(verdictAtLaunch(dir.path()), Verdict::sound);
        // Every row leaves the index; the texts it was made from stay.
        rawExecute(appFile(dir.path(), SQLiteSessionStore::kDatabaseName),
                   "INSERT INTO sessionSearch (sessionSearch) VALUES ('delete-all')");
        EXPECT_EQ(verdictAtLaunch(dir.path()), c.indexed ? Verdict::unsound : Verdict::sound);
    }
}

// The launch reads what the index's rules need, not every page of it: a fault
// only a read of every row would meet (a NULL where the schema forbids one,
// in a row no document owns) passes. Asked for, by the mark a failed query
// leaves, the next launch reads it all, finds it, and rebuilds.
TEST_F(SearchIndexTest, TheLaunchReadsTheWholeIndexOnlyWhenAskedTo) {
    {
        auto store = open();
        for (const Session& s : trickyCorpus()) ASSERT_TRUE(store->save(s));
        store->waitForBackgroundWork();
    }
    {
        sessions::sqlite::Connection c(db());
        const auto schema = [&](const char* from, const char* to) {
            c.execute("PRAGMA writable_schema = ON");
            c.prepare("UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE name = 'sessionSearchText'")
                .bindText(1, QString::fromLatin1(from))
                .bindText(2, QString::fromLatin1(to))
                .run();
            c.execute("PRAGMA writable_schema = RESET");
        };
        schema("digest BLOB NOT NULL", "digest BLOB");
        const QByteArray empty = sessions::SessionSearchFields::pack({});
        c.prepare("INSERT INTO sessionSearchText (textId, digest, bytes, folded) VALUES (1, NULL, 0, ?)")
            .bindBlob(1, std::string_view(empty.constData(), std::size_t(empty.size())))
            .run();
        schema("digest BLOB,", "digest BLOB NOT NULL,");
    }
    using Verdict = SessionSearchIndex::Verdict;
    {
        auto store = open();
        EXPECT_EQ(store->searchIndex().launchVerdict(), Verdict::sound);
    }
    rawExecute(db(), "INSERT INTO meta VALUES ('searchIndexFullCheck', '1')");
    {
        StoreLog log;
        auto store = open();
        EXPECT_EQ(store->searchIndex().launchVerdict(), Verdict::unsound);
        EXPECT_EQ(matching(*store, "needle"), QSet<QString>{QStringLiteral("long")});
    }
    // Rebuilt and checked whole again: sound, and the mark is gone.
    rawExecute(db(), "INSERT INTO meta VALUES ('searchIndexFullCheck', '1')");
    {
        auto store = open();
        EXPECT_EQ(store->searchIndex().launchVerdict(), Verdict::sound);
    }
    sessions::sqlite::Connection c(db());
    EXPECT_FALSE(c.prepare("SELECT 1 FROM meta WHERE key = 'searchIndexFullCheck'").step());
}

// Closing the store interrupts a launch check that is still running: that is
// no failure of the index, and says nothing above a debug line.
TEST_F(SearchIndexTest, ClosingTheStoreDuringTheLaunchCheckLogsNoError) {
    {
        auto store = open();
        for (int i = 0; i < 40; ++i)
            store->save(makeSession(QStringLiteral("s%1").arg(i), i, QStringLiteral("kiwi and mango")));
    }
    for (int run = 0; run < 100; ++run) {
        StoreLog log;
        {
            SQLiteSessionStore store(base.path(), clock);
            // Closed at once or a moment later: the check is at another step each time.
            QThread::usleep(ulong(run % 10) * 100);
        }
        for (const auto& line : log.lines())
            EXPECT_NE(line.level, core::LogLevel::error) << "run " << run << ": " << line.message.toStdString();
    }
}

TEST_F(SearchIndexTest, DamageFoundWhileRunningFallsBackToTheScanAndRebuilds) {
    auto store = open();
    const std::vector<Session> corpus = trickyCorpus();
    for (const Session& s : corpus) store->save(s);
    rawExecute(db(), "DELETE FROM sessionSearch_data WHERE id > 10");

    // The query meets the damage: this search scans, the index is rebuilt.
    EXPECT_EQ(ranked(SessionSearch::filter(corpus, QStringLiteral("needle"), *store), QStringLiteral("needle")),
              (Ranked{{QStringLiteral("long"), int(SessionSearch::Field::transcript)}}));
    store->searchIndex().waitUntilIdle();
    EXPECT_EQ(store->searchIndex().state(), SessionSearchIndex::State::ready);
    EXPECT_EQ(matching(*store, "needle"), QSet<QString>{QStringLiteral("long")});

    // A save that meets damaged index rows is still saved.
    rawExecute(db(), "UPDATE sessionSearchText SET folded = x'00'");
    Session changed = corpus[0];
    changed.notes = QStringLiteral("tamarind");
    EXPECT_TRUE(store->save(changed));
    store->searchIndex().waitUntilIdle();
    EXPECT_EQ(store->loadAll().size(), corpus.size());
    EXPECT_EQ(matching(*store, "tamarind"), QSet<QString>{QStringLiteral("cafe")});
    expectSameAsScan(store->loadAll(), *store);
}

// Run in a child process by the test below: saves and deletes until killed.
TEST(SearchIndexChild, WritesUntilKilled) {
    const QString dir = qEnvironmentVariable("QUILLMERE_SEARCH_INDEX_CHILD");
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of KilledWriterLeavesRowsAndIndexInStep";
    SQLiteSessionStore store(dir);
    for (int i = 0;; ++i) {
        // Every fourth transcript is long enough to be left to the index's worker.
        const QString tail = i % 4 == 0 ? QString(20000, QLatin1Char('z')) : QString();
        store.save(makeSession(QStringLiteral("s%1").arg(i), i, QStringLiteral("word%1x and filler").arg(i) + tail));
        if (i % 3 == 2) store.deleteSession(QStringLiteral("s%1").arg(i - 1));
    }
}

TEST_F(SearchIndexTest, KilledWriterLeavesRowsAndIndexInStep) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLMERE_SEARCH_INDEX_CHILD"), base.path());
    child.setProcessEnvironment(env);
    child.setProgram(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    child.setArguments({QStringLiteral("--gtest_filter=SearchIndexChild.WritesUntilKilled")});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    auto storedRows = [&] {
        if (!QFileInfo::exists(db())) return 0.0;
        try {
            sessions::sqlite::Connection c(db());
            auto st = c.prepare("SELECT count(*) FROM session");
            return st.step() ? st.real(0) : 0.0;
        } catch (const sessions::sqlite::Error&) {
            return 0.0;
        }
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRows() >= 40; }, 60000));
    child.kill();  // SIGKILL, mid-write
    child.waitForFinished();

    auto store = open();
    const std::vector<Session> list = store->loadAll();
    ASSERT_GE(list.size(), 40u);
    const auto answer = store->searchCandidates(QStringLiteral("filler"));
    ASSERT_TRUE(answer.has_value());
    QSet<QString> stored;
    for (const Session& s : list) stored.insert(s.id);
    EXPECT_EQ(answer->indexed, stored);
    EXPECT_EQ(matching(*store, "filler"), stored);
    EXPECT_EQ(countOf(db(), "SELECT count(*) FROM sessionSearchDocument"), double(list.size()));
    for (const Session& s : list) {
        const QString word = s.segments[0].text.section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(SessionSearch::filter(list, word, *store).size(), 1u) << word.toStdString();
    }
}

}  // namespace
