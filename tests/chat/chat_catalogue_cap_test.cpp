// The catalogue cut to fit its cap: the newest meetings and the best matches
// listed and numbered from 1, a line saying how many were left out, and the
// whole text within the cap; through the scan, the exact counts and the
// search index's ranking.
#include "chat/ChatCorpus.h"
#include "chat/ChatIndexedTranscripts.h"
#include "chat/TranscriptChat.h"
#include "sessions/SQLiteSessionStore.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using chat::ChatCorpus;
using chat::ChatQuery;
using chat::ChatRetrieval;
using sessions::Session;

namespace {

const core::Date kCapNow(800000000.0);
const QString kCapZone = QStringLiteral("UTC");

// The meeting made `hoursAgo` hours before kCapNow, saying each line once.
Session capMeeting(int number, int hoursAgo, const QStringList& lines) {
    Session s;
    s.id = QStringLiteral("M%1").arg(number, 4, 10, QLatin1Char('0'));
    s.title = QStringLiteral("Meeting %1").arg(number);
    s.createdAt = kCapNow.addingSeconds(-3600.0 * hoursAgo);
    s.endedAt = s.createdAt.addingSeconds(1800);
    std::int64_t at = 0;
    for (const QString& text : lines) {
        Session::Segment seg;
        seg.track = Session::Track::them;
        seg.speaker = QStringLiteral("Priya");
        seg.text = text;
        seg.startMs = at;
        seg.endMs = at + 3000;
        s.segments.push_back(seg);
        at += 60000;
    }
    return s;
}

std::vector<const Session*> pointersTo(const std::vector<Session>& list) {
    std::vector<const Session*> out;
    for (const Session& s : list) out.push_back(&s);
    return out;
}

ChatRetrieval exactly(const QStringList& terms) {
    ChatRetrieval r;
    r.terms = terms;
    r.tier = ChatRetrieval::Tier::exact;
    r.questionTerms = terms;
    return r;
}

QString leftOutLine(std::int64_t n) {
    return QStringLiteral("Only the newest meetings and those that best match the question are listed below; ") +
           QString::number(n) +
           (n == 1 ? QStringLiteral(" older meeting is left out.") : QStringLiteral(" older meetings are left out."));
}

// The ids of the listed meetings, in catalogue order.
QStringList listedIDs(const ChatCorpus& corpus) {
    QStringList ids;
    for (const auto& e : corpus.entries) ids.append(e.sessionID);
    return ids;
}

// How many of the listed meetings, from the top, are the newest in a row
// (capMeeting numbers them from the newest).
qsizetype newestRun(const QStringList& ids) {
    qsizetype k = 0;
    while (k < ids.size() && ids[k] == capMeeting(int(k), 0, {}).id) ++k;
    return k;
}

// What every capped catalogue keeps: numbers from 1, newest first, the text
// within the cap, and the line under the header counting the rest.
void expectCutToFit(const ChatCorpus& corpus, std::size_t meetings, qsizetype cap) {
    ASSERT_GT(corpus.leftOut, 0);
    EXPECT_EQ(corpus.entries.size() + std::size_t(corpus.leftOut), meetings);
    for (std::size_t k = 0; k < corpus.entries.size(); ++k) {
        EXPECT_EQ(corpus.entries[k].index, std::int64_t(k) + 1);
        if (k > 0) {
            EXPECT_GE(corpus.entries[k - 1].startedAt, corpus.entries[k].startedAt);
        }
    }
    EXPECT_LE(ChatQuery::length(corpus.text), cap);
    const QStringList lines = corpus.text.split(u'\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("The user has %1 recorded meetings").arg(meetings)))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], leftOutLine(corpus.leftOut));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("[1] \u00B7 "))) << lines[2].toStdString();
}

TEST(CatalogueCap, KeepsTheNewestAndTheMatchedAndCountsTheRest) {
    std::vector<Session> list;
    for (int i = 0; i < 300; ++i) {
        QStringList said{QStringLiteral("Weekly numbers and the roadmap.")};
        // Two old meetings mention the word; so does one of the newest.
        if (i == 2 || i == 150 || i == 290) said.append(QStringLiteral("The zeppelin hangar is booked."));
        list.push_back(capMeeting(i, i, said));
    }
    std::reverse(list.begin(), list.end());  // any order in, newest first out
    constexpr qsizetype kCap = 8000;
    const ChatCorpus corpus =
        ChatCorpus::build(list, QStringLiteral("zeppelin"), exactly({"zeppelin"}), kCapNow, kCapZone, 6000, kCap);
    expectCutToFit(corpus, list.size(), kCap);

    const QStringList ids = listedIDs(corpus);
    // The newest in a row from the top; the old matches follow in date order.
    EXPECT_EQ(ids.mid(newestRun(ids)), (QStringList{"M0150", "M0290"}));
    EXPECT_TRUE(ids.contains(QStringLiteral("M0002")));
    EXPECT_EQ(corpus.matchedTerms, (std::vector<ChatQuery::Match>{{"zeppelin", 3}}));
    EXPECT_TRUE(corpus.text.contains(QStringLiteral("Meeting 290")));
    EXPECT_EQ(corpus.text.count(QStringLiteral("    mentions \"zeppelin\" \u00D71")), 3);
    // The entry of a number is the listed meeting, as selection and citations read it.
    EXPECT_EQ(corpus.entry(std::int64_t(ids.size()))->sessionID, QStringLiteral("M0290"));
    EXPECT_FALSE(corpus.entry(std::int64_t(ids.size()) + 1));
}

TEST(CatalogueCap, WithinTheCapTheCatalogueIsTheWholeOne) {
    std::vector<Session> list;
    for (int i = 0; i < 40; ++i) list.push_back(capMeeting(i, i, {QStringLiteral("The budget, again.")}));
    const ChatCorpus whole = ChatCorpus::build(list, std::nullopt, exactly({"budget"}), kCapNow, kCapZone,
                                               ChatCorpus::kDefaultBudget, 1 << 30);
    const qsizetype length = ChatQuery::length(whole.text);
    EXPECT_EQ(whole.leftOut, 0);
    EXPECT_EQ(whole.entries.size(), list.size());
    EXPECT_EQ(ChatCorpus::build(list, std::nullopt, exactly({"budget"}), kCapNow, kCapZone, ChatCorpus::kDefaultBudget,
                                length),
              whole);
    // One character less, and the same meetings no longer fit.
    const ChatCorpus cut = ChatCorpus::build(list, std::nullopt, exactly({"budget"}), kCapNow, kCapZone,
                                             ChatCorpus::kDefaultBudget, length - 1);
    expectCutToFit(cut, list.size(), length - 1);
}

TEST(CatalogueCap, WhenEveryCountIsKnownTheMostMentionsAreListed) {
    // Older meetings say the word more often: the older, the more.
    std::vector<Session> list;
    for (int i = 0; i < 120; ++i) {
        QStringList said;
        for (int k = 0; k <= i / 10; ++k) said.append(QStringLiteral("the budget line %1").arg(k));
        list.push_back(capMeeting(i, i, said));
    }
    const ChatCorpus whole =
        ChatCorpus::build(list, std::nullopt, exactly({"budget"}), kCapNow, kCapZone, 4000, 1 << 30);
    // Just over the cap, after every transcript was counted.
    const qsizetype cap = ChatQuery::length(whole.text) - 1;
    const ChatCorpus cut = ChatCorpus::build(list, std::nullopt, exactly({"budget"}), kCapNow, kCapZone, 4000, cap);
    expectCutToFit(cut, list.size(), cap);
    const QStringList ids = listedIDs(cut);
    // The oldest meetings, which say it most, are all there.
    EXPECT_TRUE(ids.contains(QStringLiteral("M0119")));
    for (int i = 120 - ChatCorpus::kCappedMatches; i < 120; ++i)
        EXPECT_TRUE(ids.contains(QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0')))) << i;
}

TEST(CatalogueCap, ThePipelineSendsACatalogueWithinTheCap) {
    // Enough meetings that their metadata lines alone pass the cap.
    std::vector<std::shared_ptr<const Session>> sessions;
    for (int i = 0; i < 2500; ++i)
        sessions.push_back(std::make_shared<Session>(
            capMeeting(i, i, i % 500 == 7 ? QStringList{QStringLiteral("The zeppelin is late.")} : QStringList{})));
    std::vector<llm::ChatCompletionRequest> sent;
    chat::TranscriptChat chat;
    chat.sessions = [&] { return chat::ChatMeetings{sessions, {}, {}}; };
    chat.ask = [&](llm::ChatCompletionRequest r) -> QCoro::Task<QString> {
        sent.push_back(r);
        co_return r.messages.front().content == chat::ChatPrompt::selectionSystemPrompt()
            ? QStringLiteral("{\"sessions\": [], \"needs_transcripts\": false}")
            : QStringLiteral("Five meetings.");
    };
    chat.model = QStringLiteral("test-model");
    chat.expandsKeywords = false;
    chat.now = [] { return kCapNow; };
    chat.timeZoneID = kCapZone;
    const auto answer = testsupport::runTask(chat.answer(QStringLiteral("Where is the zeppelin?"), {}));

    ASSERT_EQ(sent.size(), 2u);
    const QString selection = sent[0].messages.back().content;
    EXPECT_TRUE(selection.contains(leftOutLine(answer.corpus.leftOut)));
    EXPECT_LT(ChatQuery::length(answer.corpus.text), ChatCorpus::kTextCap);
    EXPECT_LT(answer.corpus.entries.size(), 2500u);
    // All five meetings that mention the word are listed.
    EXPECT_EQ(answer.corpus.matchedTerms, (std::vector<ChatQuery::Match>{{"zeppelin", 5}}));
    EXPECT_EQ(answer.diagnostics.meetingCount, std::int64_t(answer.corpus.entries.size()));
}

class CatalogueCapIndex : public ::testing::Test {
protected:
    testsupport::TempDir base;
    std::unique_ptr<sessions::SQLiteSessionStore> store;
    std::vector<Session> list;

    void SetUp() override {
        store = std::make_unique<sessions::SQLiteSessionStore>(base.path());
        // Every meeting says "budget": the newest hundred once, the others as
        // often as their number's last digit (plus once), in transcripts of the
        // same length. So the best matches are never next to the newest.
        for (int i = 0; i < 400; ++i) {
            QStringList said;
            for (int k = 0; k < 12; ++k)
                said.append(k <= (i < 100 ? 0 : i % 10) ? QStringLiteral("the budget holds")
                                                        : QStringLiteral("the rest holds"));
            list.push_back(capMeeting(i, i, said));
        }
        for (const Session& s : list) ASSERT_TRUE(store->save(s));
        store->waitForBackgroundWork();
        ASSERT_EQ(store->searchIndex().state(), sessions::SessionSearchIndex::State::ready);
    }
};

TEST_F(CatalogueCapIndex, AWordInEveryMeetingReadsOnlyTheBestRanked) {
    constexpr qsizetype kCap = 12000;
    chat::ChatIndexedTranscripts transcripts(pointersTo(list), *store);
    const ChatCorpus corpus = ChatCorpus::build(pointersTo(list), transcripts, std::nullopt, exactly({"budget"}),
                                                kCapNow, kCapZone, 8000, kCap);
    expectCutToFit(corpus, list.size(), kCap);
    // The newest and at most the ranking's reads, not all four hundred:
    // their metadata lines alone are over the cap.
    EXPECT_LE(transcripts.renderCount(), corpus.entries.size() + std::size_t(ChatCorpus::kCappedMatchReads));
    EXPECT_LT(transcripts.renderCount(), list.size() / 2);
    // Beyond the newest, the listed meetings are those that say it most: all
    // thirty that say it ten times, then some that say it nine.
    const QStringList ids = listedIDs(corpus);
    for (int i = 109; i < 400; i += 10) EXPECT_TRUE(ids.contains(capMeeting(i, i, {}).id)) << i;
    const qsizetype newest = newestRun(ids);
    ASSERT_GT(newest, 10);
    ASSERT_LT(newest, ids.size());
    for (qsizetype k = newest; k < ids.size(); ++k) EXPECT_GE(ids[k].mid(1).toInt() % 10, 8) << ids[k].toStdString();
    EXPECT_EQ(ids.size() - newest, ChatCorpus::kCappedMatches);
}

TEST_F(CatalogueCapIndex, TheRankingNamesTheMeetingsThatSayItMostFirst) {
    chat::ChatIndexedTranscripts transcripts(pointersTo(list), *store);
    const auto ranked = transcripts.ranked({"budget"}, 20);
    ASSERT_TRUE(ranked);
    ASSERT_EQ(ranked->size(), 20u);
    for (const std::size_t at : *ranked) EXPECT_EQ(at % 10, 9u) << at;
    // A word the index cannot look up ranks nothing; the caller reads in its own order.
    EXPECT_FALSE(transcripts.ranked({"ab"}, 20));
    chat::ChatSessionTranscripts scan(pointersTo(list));
    EXPECT_FALSE(scan.ranked({"budget"}, 20));
}

}  // namespace
