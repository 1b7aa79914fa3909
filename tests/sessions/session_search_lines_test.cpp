// Search over listed notes, whose lines stay in the store: the lines are read
// from the stored JSON a block at a time and only as far as needed, the
// results are the scan's, the first of them come out before the rest, and a
// search stops at its next note once cancelled.
#include "StoreTestSupport.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "core/TextSearch.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/PayloadLineSearch.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionSearch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using sessions::PayloadLineSearch;
using sessions::Session;
using sessions::SessionSearch;
using sessions::SQLiteSessionStore;
using namespace storetest;

namespace {

Session::Segment lineSaying(const QString& text, const QString& speaker = QStringLiteral("Speaker 1")) {
    Session::Segment seg;
    seg.speaker = speaker;
    seg.text = text;
    return seg;
}

// Lines whose JSON has escapes, characters outside the basic plane, word
// timings and long texts: what the reader passes over or decodes.
Session trickyLines() {
    Session s = makeSession(QStringLiteral("lines"), 700000000.0, QStringLiteral("first line"));
    s.segments.push_back(lineSaying(QStringLiteral("a \"quoted\" word\nand a break\tand a tab \\ slash")));
    s.segments.push_back(lineSaying(QStringLiteral("rocket 🚀 launch, Café, ﬁnance, STRASSE")));
    Session::Segment timed = lineSaying(QStringLiteral("timed words here"));
    timed.words = std::vector<Session::WordTiming>{{QStringLiteral("kumquat"), 0, 1}, {QStringLiteral("x"), 1, 2}};
    s.segments.push_back(timed);
    s.segments.push_back(lineSaying(QString(20000, QLatin1Char('w')) + QStringLiteral(" needle")));
    s.segments.push_back(lineSaying(QString::fromUtf16(u"control \u0001 char and \u2028 separator")));
    s.segments.push_back(lineSaying(QStringLiteral("last line of all"), QStringLiteral("Host")));
    s.notes = QStringLiteral("notes mention persimmon");
    return s;
}

const char* const kLineQueries[] = {
    "first",     "quoted", "\"quoted\" word", "break\tand", "\\ slash",  "🚀",        "cafe",       "finance",
    "strasse",   "ss",     "kumquat",         "timed",      "needle",    "w needle", "\u2028 sep", "\u0001",
    "last line", "host",   "persimmon",       "nowhere",    "speaker 1",
};

bool linesHold(const Session& s, const core::text::InsensitiveQuery& q) {
    constexpr unsigned kLines = 1u << unsigned(SessionSearch::Field::transcript);
    return SessionSearch::bestMatch(s, q, kLines).has_value();
}

// Fed in pieces of every size, the search answers as the decoded lines do.
TEST(PayloadLineSearch, AnswersAsTheDecodedLinesWhateverPiecesTheTextComesIn) {
    const Session s = trickyLines();
    for (const auto layout : {core::json::Layout::compact, core::json::Layout::prettySorted}) {
        const std::string text = s.toJsonText(layout);
        for (const char* q : kLineQueries) {
            SCOPED_TRACE(q);
            const core::text::InsensitiveQuery query(QString::fromUtf8(q));
            const bool expected = linesHold(s, query);
            PayloadLineSearch search(query);
            for (const std::size_t piece :
                 {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(4096), text.size()}) {
                search.reset();
                auto verdict = PayloadLineSearch::Verdict::needsMore;
                for (std::size_t upTo = piece; verdict == PayloadLineSearch::Verdict::needsMore; upTo += piece) {
                    const std::size_t n = std::min(upTo, text.size());
                    verdict = search.search(std::string_view(text).substr(0, n), n == text.size());
                }
                EXPECT_EQ(verdict, expected ? PayloadLineSearch::Verdict::found : PayloadLineSearch::Verdict::notFound)
                    << "pieces of " << piece;
            }
        }
    }
}

TEST(PayloadLineSearch, StopsAtTheFirstMatchAndTellsMalformedText) {
    const core::text::InsensitiveQuery query(QStringLiteral("first"));
    PayloadLineSearch search(query);
    const std::string text = trickyLines().toJsonText();
    // The first line's text is enough: nothing after it is needed.
    const std::size_t end = text.find("first line") + 12;
    EXPECT_EQ(search.search(std::string_view(text).substr(0, end), false), PayloadLineSearch::Verdict::found);

    struct Case {
        const char* name;
        std::string_view text;
        PayloadLineSearch::Verdict verdict;
    };
    const Case cases[] = {
        {"not JSON", "not json", PayloadLineSearch::Verdict::malformed},
        {"cut short", R"({"id":"a","segments":[{"text":"first li)", PayloadLineSearch::Verdict::malformed},
        {"lines not objects", R"({"segments":[1,2]})", PayloadLineSearch::Verdict::malformed},
        {"no lines", R"({"id":"a","title":"first"})", PayloadLineSearch::Verdict::notFound},
        {"lines null", R"({"segments":null,"title":"first"})", PayloadLineSearch::Verdict::notFound},
        {"empty lines", R"({"segments":[]})", PayloadLineSearch::Verdict::notFound},
        {"text null", R"({"segments":[{"text":null},{"text":"the first"}]})", PayloadLineSearch::Verdict::found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        search.reset();
        EXPECT_EQ(search.search(c.text, true), c.verdict);
    }
}

class ListedSearchTest : public ::testing::Test {
protected:
    testsupport::TempDir base;
    core::VirtualClock clock{core::Date(700000000.0)};
    std::unique_ptr<SQLiteSessionStore> store = std::make_unique<SQLiteSessionStore>(base.path(), clock);

    static std::vector<const Session*> pointers(const std::vector<Session>& list) {
        std::vector<const Session*> out;
        for (const Session& s : list) out.push_back(&s);
        return out;
    }
    static QStringList idsOf(const std::vector<const Session*>& found) {
        QStringList out;
        for (const Session* s : found) out << s->id;
        return out;
    }
};

// Listed notes hold no lines: the search reads them from the store and gives
// what a scan of the whole notes gives, with the index ready or not, for
// queries too short for it too.
TEST_F(ListedSearchTest, ListedNotesGiveTheScansResults) {
    std::vector<Session> whole;
    whole.push_back(trickyLines());
    for (int i = 0; i < 6; ++i) {
        Session s =
            makeSession(QStringLiteral("n%1").arg(i), 700000100.0 + i, QStringLiteral("line %1 of cafe").arg(i));
        if (i % 2) s.notes = QStringLiteral("notes with needle");
        if (i == 3) s.title = QStringLiteral("Kumquat review");
        whole.push_back(s);
    }
    for (const Session& s : whole) ASSERT_TRUE(store->save(s));
    const std::vector<Session> listed = store->loadHeaders();
    const std::vector<Session> wholeInOrder = store->loadAll();
    for (const bool indexReady : {false, true}) {
        if (indexReady) store->waitForBackgroundWork();
        for (const char* q : kLineQueries) {
            const QString query = QString::fromUtf8(q);
            EXPECT_EQ(idsOf(SessionSearch::filter(pointers(listed), query, *store)),
                      idsOf(SessionSearch::filter(wholeInOrder, query)))
                << q << (indexReady ? " (index ready)" : "");
        }
    }
}

// The first results come out before the lines are read, and each later batch
// begins as the final list does.
TEST_F(ListedSearchTest, FirstResultsAreTheFinalListsBeginning) {
    std::vector<Session> whole;
    for (int i = 0; i < 40; ++i) {
        Session s = makeSession(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), 700000000.0 - i,
                                i % 3 ? QStringLiteral("we spoke of apricots") : QStringLiteral("nothing here"));
        if (i % 10 == 4) s.title = QStringLiteral("Apricot plans");
        if (i % 10 == 7) s.notes = QStringLiteral("bring apricots");
        whole.push_back(s);
    }
    for (const Session& s : whole) ASSERT_TRUE(store->save(s));
    store->waitForBackgroundWork();
    const std::vector<Session> listed = store->loadHeaders();
    for (const char* q : {"apricot", "ap"}) {
        SCOPED_TRACE(q);
        std::vector<QStringList> partials;
        SessionSearch::Progress progress;
        progress.partial = [&](const std::vector<const Session*>& first) { partials.push_back(idsOf(first)); };
        const auto found = SessionSearch::filter(pointers(listed), QString::fromUtf8(q), *store, {}, progress);
        ASSERT_TRUE(found);
        const QStringList all = idsOf(*found);
        const std::vector<Session> stored = store->loadAll();
        EXPECT_EQ(all, idsOf(SessionSearch::filter(stored, QString::fromUtf8(q))));
        ASSERT_FALSE(partials.empty());
        // Titles and notes first: known before any line is read.
        EXPECT_EQ(partials.front(), (QStringList{"n04", "n14", "n24", "n34", "n07", "n17", "n27", "n37"}));
        for (const QStringList& p : partials) EXPECT_EQ(all.mid(0, p.size()), p);
    }
}

// A store whose line search stops the search's owner after a number of notes:
// the search then ends at the next note, without reading further.
TEST_F(ListedSearchTest, ACancelledSearchStopsAtItsNextNote) {
    std::vector<Session> whole;
    for (int i = 0; i < 30; ++i)
        whole.push_back(makeSession(QStringLiteral("n%1").arg(i), 700000000.0 - i, QStringLiteral("no match here")));
    for (const Session& s : whole) ASSERT_TRUE(store->save(s));
    const std::vector<Session> listed = store->loadHeaders();
    std::vector<QString> ids;
    for (const Session& s : listed) ids.push_back(s.id);

    for (const auto* which : {static_cast<const sessions::SessionStore*>(store.get()),
                              static_cast<const sessions::SessionStore*>(nullptr)}) {
        sessions::InMemorySessionStore memory;
        for (const Session& s : whole) memory.save(s);
        const sessions::SessionStore& s = which ? *which : memory;
        int asked = 0;
        const bool finished = s.findInLines(
            ids, core::text::InsensitiveQuery(QStringLiteral("zebra")), [&] { return ++asked > 5; },
            [](std::size_t) {});
        EXPECT_FALSE(finished);
        EXPECT_EQ(asked, 6);  // asked before each note: five read, the sixth not

        // Too short for the index: every note's lines are to be read.
        SessionSearch::Progress progress;
        int notes = 0;
        progress.cancelled = [&] { return ++notes > 3; };
        EXPECT_EQ(SessionSearch::filter(pointers(listed), QStringLiteral("zq"), s, {}, progress), std::nullopt);
    }
}

}  // namespace
