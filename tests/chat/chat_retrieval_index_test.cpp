// The retrieval plan and the catalogue over the SQLite store's search index
// must equal the scan's, question by question, while reading fewer transcripts.
#include "chat/ChatCorpus.h"
#include "chat/ChatIndexedTranscripts.h"
#include "chat/ChatRetrieval.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using chat::ChatCorpus;
using chat::ChatIndexedTranscripts;
using chat::ChatRetrieval;
using chat::ChatSessionTranscripts;
using sessions::Session;
using testsupport::runTask;

namespace {

const core::Date kIndexNow(800000000.0);

Session::Segment spokenLine(const QString& speaker, const QString& text, std::int64_t startMs,
                            Session::Track track = Session::Track::them) {
    Session::Segment s;
    s.track = track;
    s.speaker = speaker;
    s.text = text;
    s.startMs = startMs;
    s.endMs = startMs + 3000;
    return s;
}

Session note(const char* id, int age, std::vector<std::pair<QString, QString>> lines) {
    Session s;
    s.id = QString::fromLatin1(id);
    s.title = QStringLiteral("Note ") + s.id;
    s.createdAt = kIndexNow.addingSeconds(-3600.0 * age);
    s.endedAt = s.createdAt.addingSeconds(1800);
    std::int64_t at = 0;
    for (auto& [speaker, text] : lines) {
        const bool mine = speaker == u"You";
        s.segments.push_back(spokenLine(speaker, text, at, mine ? Session::Track::you : Session::Track::them));
        at += 20000;
    }
    if (age % 2 == 0) s.summary = QStringLiteral("Summary of ") + s.id;
    return s;
}

// Transcripts whose words exercise the folding, the placeholder labels the
// index does not hold, FTS5 syntax and texts of every script.
std::vector<Session> corpus() {
    const QString filler(20000, u'z');  // past what a save indexes itself
    return {
        note("budget", 1,
             {{"Priya", "The budget for Q3 is set; we priced the starter plan."},
              {"You", "Pricing stays, the plans page changes."}}),
        note("cafe", 2, {{"Speaker 2", "Meet at the café on Monday."}, {"Them", "Le CAFÉ est fermé."}}),
        note("plain-cafe", 3, {{"Speaker 1", "A cafe au lait, reportedly the best."}}),
        note("strasse", 4, {{"Host", "Die Hauptstraße ist zu; the STRASSE is closed."}}),
        note("istanbul", 5, {{"Remote", "İSTANBUL office and the Istanbul team."}}),
        note("emoji", 6, {{"Speaker 3", "Launch 🚀 party, family 👨‍👩‍👧 photo 👍🏽 ok"}}),
        note("cjk", 7, {{"Them", "我们明天讨论预算会议。東京オフィス"}}),
        note("syntax", 8,
             {{"Speaker 123", "He said \"quoted\" NEAR(budget plan) OR col:abc * - ^x (v6.4)"},
              {"Ana-Maria", "budg* and -budget, speakerphone on"}}),
        note("filler", 9, {{"Speaker 1", "x\u3164y marks the spot, xy axis"}}),
        note("long", 10, {{"Speaker 1", filler + QStringLiteral(" kubernetes rollout")}}),
        note("labels", 11,
             {{"Speaker 12", "nothing to see"}, {"YOU", "local peer review"}, {"Priyanka", "the invoice is late"}}),
        note("empty", 12, {}),
    };
}

const char* const kQuestions[] = {
    // Rare and common words, numbers, stems.
    "Where is the zeppelin?",
    "kubernetes rollout",
    "What about the budget?",
    "pricing plans",
    "reportedly",
    "2024 roadmap",
    "the invoice",
    "Monday",
    "priced",
    // Accents and case.
    "cafe",
    "café",
    "CAFÉ menu",
    "fermé",
    "ferme",
    // Placeholder labels and speakers' own names.
    "speaker",
    "remote",
    "you",
    "them",
    "peer review",
    "local",
    "speaker 12",
    "priya",
    "priyanka",
    "host",
    // A term that folds to two code points, and numbers a label may carry.
    "x\u3164y",
    "123",
    "Speaker 3",
    // FTS5 syntax in the question.
    "\"budget\"",
    "NEAR(budget plan)",
    "budg*",
    "-budget",
    "col:abc",
    "(budget OR plan)",
    "quoted\" OR \"x",
    // Emoji, ZWJ sequences, CJK, ß and ss, the dotted İ.
    "🚀 launch",
    "👨‍👩‍👧 family photo",
    "预算会议 东京",
    "我们明天讨论预算会议",
    "straße",
    "strasse",
    "İstanbul office",
    "istanbul",
    "hauptstrasse",
};

// Suggests the same keywords for every question, so questions whose own words
// are found nowhere reach the expanded tier.
ChatRetrieval::Expander fixedExpander() {
    return [](QString, QStringList) -> QCoro::Task<QStringList> {
        co_return QStringList{QStringLiteral("invoice, café"), QStringLiteral("rollout")};
    };
}

std::vector<const Session*> pointers(const std::vector<Session>& list) {
    std::vector<const Session*> out;
    for (const Session& s : list) out.push_back(&s);
    return out;
}

struct Answer {
    ChatRetrieval retrieval;
    ChatCorpus corpus;
    std::size_t renderedByPlan = 0;  // transcripts the plan rendered
};

Answer answer(const QString& question, const std::vector<Session>& list, chat::ChatSessionTranscripts& transcripts) {
    Answer a;
    a.retrieval = runTask(ChatRetrieval::plan(question, transcripts, fixedExpander()));
    a.renderedByPlan = transcripts.renderCount();
    a.corpus = ChatCorpus::build(pointers(list), transcripts, question, a.retrieval, kIndexNow, QStringLiteral("UTC"));
    return a;
}

class ChatRetrievalIndex : public ::testing::Test {
protected:
    testsupport::TempDir base;
    std::unique_ptr<sessions::SQLiteSessionStore> store;

    void SetUp() override {
        store = std::make_unique<sessions::SQLiteSessionStore>(base.path());
        for (const Session& s : corpus()) ASSERT_TRUE(store->save(s));
        store->waitForBackgroundWork();
        ASSERT_EQ(store->searchIndex().state(), sessions::SessionSearchIndex::State::ready);
    }

    // Every question answered through the index and by the scan; returns how
    // many transcripts each plan rendered in all.
    std::pair<std::size_t, std::size_t> expectSameAsScan(const std::vector<Session>& list,
                                                         const QSet<QString>& scanAlways = {}) {
        std::size_t indexed = 0, scanned = 0;
        for (const char* q : kQuestions) {
            const QString question = QString::fromUtf8(q);
            ChatIndexedTranscripts viaIndex(pointers(list), *store, scanAlways);
            ChatSessionTranscripts viaScan(pointers(list));
            const Answer a = answer(question, list, viaIndex);
            const Answer b = answer(question, list, viaScan);
            EXPECT_EQ(a.retrieval, b.retrieval) << q << ": " << a.retrieval.terms.join(u',').toStdString() << " / "
                                                << b.retrieval.terms.join(u',').toStdString();
            EXPECT_EQ(a.corpus.text, b.corpus.text) << q;
            EXPECT_EQ(a.corpus, b.corpus) << q;
            indexed += a.renderedByPlan;
            scanned += b.renderedByPlan;
        }
        return {indexed, scanned};
    }
};

TEST_F(ChatRetrievalIndex, IndexBackedEqualsScan) {
    const std::vector<Session> list = corpus();
    const auto [indexed, scanned] = expectSameAsScan(list);
    // The index did the narrowing: the plans rendered far fewer transcripts.
    EXPECT_LT(indexed * 2, scanned);

    // Spot checks that the table's questions reach every tier and path.
    ChatIndexedTranscripts rare(pointers(list), *store);
    EXPECT_EQ(answer(QStringLiteral("kubernetes"), list, rare).renderedByPlan, 1u);
    ChatSessionTranscripts scan(pointers(list));
    EXPECT_EQ(answer(QStringLiteral("cafe"), list, scan).retrieval.terms, QStringList{"cafe"});
    EXPECT_EQ(answer(QStringLiteral("ferme"), list, scan).retrieval.tier, ChatRetrieval::Tier::expanded);
    EXPECT_EQ(answer(QStringLiteral("pricing plans"), list, scan).retrieval.tier, ChatRetrieval::Tier::exact);
    EXPECT_EQ(answer(QStringLiteral("remote"), list, scan).retrieval.tier, ChatRetrieval::Tier::exact);
    EXPECT_EQ(answer(QStringLiteral("x\u3164y"), list, scan).retrieval.tier, ChatRetrieval::Tier::exact);
}

TEST_F(ChatRetrievalIndex, PendingSavesAndStaleRowsAreStillFound) {
    std::vector<Session> list = corpus();
    // A note edited in memory whose save is still queued: the index holds its
    // older text, so only scanning it finds the new word.
    Session& pending = list[0];
    pending.segments.push_back(spokenLine(QStringLiteral("Priya"), QStringLiteral("the zeppelin arrives"), 90000));
    // A long transcript saved again: its index rows are stale until the worker
    // redoes them, and it is scanned meanwhile (whether or not the worker got
    // to it yet, the answer is the same).
    Session& stale = list[9];
    stale.segments[0].text = QString(20000, u'z') + QStringLiteral(" helm upgrade");
    ASSERT_TRUE(store->save(stale));
    const QSet<QString> queued{pending.id};
    // A live note the store does not hold at all.
    list.push_back(note("live", 0, {{"Speaker 1", "live zeppelin notes and a helm"}}));

    for (const char* q : {"zeppelin", "helm upgrade", "kubernetes"}) {
        const QString question = QString::fromUtf8(q);
        ChatIndexedTranscripts viaIndex(pointers(list), *store, queued);
        ChatSessionTranscripts viaScan(pointers(list));
        const Answer a = answer(question, list, viaIndex);
        const Answer b = answer(question, list, viaScan);
        EXPECT_EQ(a.retrieval, b.retrieval) << q;
        EXPECT_EQ(a.corpus, b.corpus) << q;
    }
    ChatIndexedTranscripts viaIndex(pointers(list), *store, queued);
    const Answer zeppelin = answer(QStringLiteral("zeppelin"), list, viaIndex);
    EXPECT_EQ(zeppelin.corpus.matchedTerms, (std::vector<chat::ChatQuery::Match>{{"zeppelin", 2}}));

    store->waitForBackgroundWork();
    expectSameAsScan(list, queued);
}

TEST_F(ChatRetrievalIndex, StoresWithoutAnIndexScan) {
    sessions::InMemorySessionStore memory;
    const std::vector<Session> list = corpus();
    for (const Session& s : list) memory.save(s);
    ChatIndexedTranscripts viaMemory(pointers(list), memory);
    ChatSessionTranscripts viaScan(pointers(list));
    const Answer a = answer(QStringLiteral("kubernetes"), list, viaMemory);
    const Answer b = answer(QStringLiteral("kubernetes"), list, viaScan);
    EXPECT_EQ(a.corpus, b.corpus);
    EXPECT_EQ(a.retrieval.tier, ChatRetrieval::Tier::exact);
}

TEST(ChatTranscripts, PlaceholderLabelTermsAreScanned) {
    struct Case {
        const char* term;
        bool scanned;
    };
    const Case cases[] = {
        {"speaker", true}, {"peak", true},   {"remote", true},  {"mote", true},      {"you", true},
        {"them", true},    {"peer", true},   {"local", true},   {"123", true},       {"2024", true},
        {"三", true},      {"priya", false}, {"budget", false}, {"speakers", false}, {"café", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatIndexedTranscripts::canOccurInPlaceholderLabel(QString::fromUtf8(c.term)), c.scanned) << c.term;
}

}  // namespace
