// The meeting catalogue: its text byte for byte, its entries, and the budget.
#include "chat/ChatCorpus.h"
#include "core/JsonFields.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "support/PrintQString.h"

#include <QFile>

#include <gtest/gtest.h>

using chat::ChatCorpus;
using chat::ChatQuery;
using chat::ChatRetrieval;
using sessions::Session;

namespace {

const QString kZone = QStringLiteral("Europe/Berlin");
// Wednesday 2026-03-04 14:00 in Berlin.
const core::Date kNow = core::Date::fromUnix(1772629200.0);
const QString kEllipsis(QChar(0x2026));

Session::Segment said(const QString& speaker, const QString& text, std::int64_t startMs,
                      Session::Track track = Session::Track::them) {
    Session::Segment s;
    s.track = track;
    s.speaker = speaker;
    s.text = text;
    s.startMs = startMs;
    s.endMs = startMs + 4000;
    return s;
}

// A meeting created `daysAgo` days before kNow at the same hour.
Session meeting(const char* id, double daysAgo, const QString& title = QStringLiteral("Meeting")) {
    Session s;
    s.id = QString::fromLatin1(id);
    s.title = title;
    s.createdAt = kNow.addingSeconds(-daysAgo * 86400.0);
    return s;
}

Session withTranscript(Session s, const QStringList& lines) {
    std::int64_t at = 0;
    for (const QString& line : lines) {
        // Far-end lines more than the merge gap apart stay lines of their own.
        s.segments.push_back(said(QStringLiteral("Speaker 1"), line, at));
        at += 60000;
    }
    return s;
}

ChatCorpus build(const std::vector<Session>& sessions, std::optional<ChatRetrieval> retrieval = std::nullopt,
                 int budget = ChatCorpus::kDefaultBudget, std::optional<QString> question = std::nullopt) {
    return ChatCorpus::build(sessions, question, retrieval, kNow, kZone, budget);
}

QStringList lines(const QString& text) { return text.split(u'\n'); }

QString golden(const char* name) {
    QFile f(QStringLiteral(QUILLMERE_TEST_DIR "/golden/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("(missing golden file)");
    return QString::fromUtf8(f.readAll());
}

// Six meetings with every kind of block: mentions and excerpts, a stemmed note,
// summaries (one of several lines), openings, no transcript, no title.
std::vector<Session> sixMeetings() {
    Session pricing = withTranscript(meeting("A1", 1, QStringLiteral("  Pricing review ")),
                                     {QStringLiteral("We priced the starter plan too low."),
                                      QStringLiteral("Pricing for teams stays; the plans page changes."),
                                      QStringLiteral("Ana: pricing again next quarter.")});
    pricing.endedAt = pricing.createdAt.addingSeconds(32 * 60);
    pricing.attendees = {QStringLiteral("Ana"), QStringLiteral("Bo")};
    pricing.summary = QStringLiteral("\n## Pricing\n- Raise the starter price by 5%\n\n- Keep team pricing\n");

    Session sync = withTranscript(meeting("B2", 2, QStringLiteral("Weekly sync")),
                                  {QStringLiteral("Planning the release."), QStringLiteral("No news on plans.")});

    Session untitled = withTranscript(meeting("C3", 3, QStringLiteral("   ")), {QStringLiteral("Hello there.")});
    untitled.endedAt = untitled.createdAt.addingSeconds(89);
    untitled.summary = QStringLiteral("A short hello.");

    Session offsite = meeting("D4", 4, QStringLiteral("Offsite"));
    offsite.endedAt = offsite.createdAt.addingSeconds(90);
    offsite.summary = QStringLiteral("Notes only: the pricing plan, typed by hand.");
    offsite.attendees = {QStringLiteral("Cy"), QStringLiteral(" ")};

    Session oneOnOne = withTranscript(meeting("E5", 5, QStringLiteral("1:1")),
                                      {QStringLiteral("Is the price plan ready?"), QStringLiteral("Nearly.")});
    oneOnOne.endedAt = oneOnOne.createdAt.addingSeconds(59);

    Session empty = meeting("F6", 6, QStringLiteral("Blank"));
    empty.summary = QStringLiteral("   ");
    // Given in another order than the catalogue's.
    return {offsite, pricing, empty, untitled, oneOnOne, sync};
}

const ChatRetrieval kStemmed{{"pric", "plan", "pricing", "plans"}, ChatRetrieval::Tier::stemmed, {"pricing", "plans"}};

TEST(ChatCorpus, GoldenCatalogueOfSixMeetings) {
    const ChatCorpus corpus = build(sixMeetings(), kStemmed);
    EXPECT_EQ(corpus.text, golden("six_meetings.txt"));

    QStringList ids;
    for (const auto& e : corpus.entries) ids.append(e.sessionID);
    EXPECT_EQ(ids, (QStringList{"A1", "B2", "C3", "D4", "E5", "F6"}));
    const ChatCorpus::Entry pricing{1,    "A1", "  Pricing review ", kNow.addingSeconds(-86400), {"Ana", "Bo"}, true,
                                    true, true};
    EXPECT_EQ(corpus.entries[0], pricing);
    const ChatCorpus::Entry blank{6, "F6", "Blank", kNow.addingSeconds(-6 * 86400), {}, false, false, false};
    EXPECT_EQ(corpus.entries[5], blank);
    EXPECT_EQ(corpus.summariesIncluded, 3);
    const std::vector<ChatQuery::Match> matched{{"pric", 2}, {"plan", 3}, {"pricing", 1}, {"plans", 2}};
    EXPECT_EQ(corpus.matchedTerms, matched);
}

TEST(ChatCorpus, HeaderAndEmptyCatalogues) {
    EXPECT_EQ(build({}).text, QStringLiteral("Today is 2026-03-04 (Wed) 14:00. The user has 0 recorded meetings, "
                                             "newest first:\n(no meetings recorded yet)"));
    const ChatCorpus unmatched = build({}, ChatRetrieval{{"x"}, ChatRetrieval::Tier::unmatched, {"x"}});
    EXPECT_EQ(lines(unmatched.text).size(), 3);
    EXPECT_EQ(lines(unmatched.text)[1], *(ChatRetrieval{{}, ChatRetrieval::Tier::unmatched, {}}.catalogueNote()));
    EXPECT_TRUE(unmatched.entries.empty());
    EXPECT_TRUE(unmatched.matchedTerms.empty());
    EXPECT_EQ(unmatched.summariesIncluded, 0);

    EXPECT_EQ(lines(build({meeting("A", 0)}).text)[0],
              QStringLiteral("Today is 2026-03-04 (Wed) 14:00. The user has 1 recorded meeting, newest first:"));
}

TEST(ChatCorpus, MetadataLines) {
    struct Case {
        const char* name;
        Session session;
        QString line;
    };
    auto lasting = [](Session s, std::optional<double> seconds) {
        if (seconds) s.endedAt = s.createdAt.addingSeconds(*seconds);
        return s;
    };
    auto attended = [](Session s, QStringList names) {
        s.attendees = std::move(names);
        return s;
    };
    const QString day = QStringLiteral("[1] \u00B7 2026-03-04 (Wed) 14:00 \u00B7 ");
    const QString none = QStringLiteral(" \u00B7 (no transcript)");
    const Case cases[] = {
        {"no end time", meeting("a", 0, "Sync"), day + "Sync" + none},
        {"59 seconds", lasting(meeting("a", 0, "Sync"), 59), day + "Sync" + none},
        {"89 seconds", lasting(meeting("a", 0, "Sync"), 89), day + "1 min \u00B7 Sync" + none},
        {"90 seconds", lasting(meeting("a", 0, "Sync"), 90), day + "2 min \u00B7 Sync" + none},
        {"an end before the start", lasting(meeting("a", 0, "Sync"), -600), day + "Sync" + none},
        {"a long meeting", lasting(meeting("a", 0, "Sync"), 3 * 3600 + 29), day + "180 min \u00B7 Sync" + none},
        {"a blank title", meeting("a", 0, " \n "), day + "Untitled" + none},
        {"ten attendees and blank ones",
         attended(meeting("a", 0, "Sync"), {"A1", " ", "A2", "A3", "A4", "", "A5", "A6", " A7", "A8", "A9", "A10"}),
         day + "Sync \u00B7 with A1, A2, A3, A4, A5, A6,  A7, A8 +2 more" + none},
        {"a transcript", withTranscript(meeting("a", 0, "Sync"), {"Hi."}), day + "Sync"},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(build({c.session}).text)[1], c.line) << c.name;
    // The entry keeps the stored title.
    EXPECT_EQ(build({meeting("a", 0, " \n ")}).entries[0].title, QStringLiteral(" \n "));
}

TEST(ChatCorpus, DatesFollowTheCalendarsZoneNeverTheLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const ChatCorpus corpus = ChatCorpus::build({meeting("a", 0.5)}, std::nullopt, std::nullopt, kNow,
                                                QStringLiteral("America/New_York"), 80000);
    QLocale::setDefault(before);
    EXPECT_EQ(lines(corpus.text)[0],
              QStringLiteral("Today is 2026-03-04 (Wed) 08:00. The user has 1 recorded meeting, newest first:"));
    EXPECT_TRUE(lines(corpus.text)[1].startsWith(QStringLiteral("[1] \u00B7 2026-03-03 (Tue) 20:00")));
}

TEST(ChatCorpus, LongSummariesAreCutAndIndented) {
    Session s = meeting("a", 0);
    s.summary = QString(1000, u'a') + u'\n' + QString(2499, u'b');  // 3500 characters
    const ChatCorpus corpus = build({s});
    EXPECT_EQ(lines(corpus.text).mid(2), (QStringList{QStringLiteral("    ") + QString(1000, u'a'),
                                                      QStringLiteral("    ") + QString(1999, u'b') + kEllipsis}));
    EXPECT_TRUE(corpus.entries[0].summaryIncluded);
}

TEST(ChatCorpus, TheBudgetEndsSummariesThenOpenings) {
    // Metadata lines of about 50 characters each; summaries and openings fill the rest.
    Session newest = meeting("n", 0);
    newest.summary = QString(100, u's');
    Session longSummary = meeting("l", 1);
    longSummary.summary = QString(400, u'l');
    Session shortSummary = meeting("s", 2);
    shortSummary.summary = QStringLiteral("short");
    Session opening = withTranscript(meeting("o", 3), {QStringLiteral("First words.")});
    Session longOpening = withTranscript(meeting("p", 4), {QString(600, u'w')});
    Session lastOpening = withTranscript(meeting("q", 5), {QStringLiteral("Last words.")});
    const std::vector<Session> sessions{newest, longSummary, shortSummary, opening, longOpening, lastOpening};

    const int metadata = int(build(sessions, std::nullopt, 0).text.size() - build({}, std::nullopt, 0).text.size() +
                             QStringLiteral("\n(no meetings recorded yet)").size());
    const ChatCorpus corpus = build(sessions, std::nullopt, metadata + 105 + 40);
    std::vector<bool> included;
    for (const auto& e : corpus.entries) included.push_back(e.summaryIncluded);
    EXPECT_EQ(included, (std::vector<bool>{true, false, false, false, false, false}));
    EXPECT_EQ(corpus.summariesIncluded, 1);
    EXPECT_FALSE(corpus.text.contains(QStringLiteral("short")));  // never tried once the long one did not fit
    EXPECT_TRUE(corpus.text.contains(QStringLiteral("    opens: Speaker 1: First words.")));
    // The long opening does not fit and ends the openings: the last is not tried.
    EXPECT_FALSE(corpus.text.contains(QStringLiteral("wwww")));
    EXPECT_FALSE(corpus.text.contains(QStringLiteral("Last words")));
    // The meeting whose summary did not fit gets no opening either.
    EXPECT_TRUE(corpus.entries[1].hasSummary);
}

TEST(ChatCorpus, LongOpeningsAreCutAfter400Characters) {
    const QString said = QString(398, u'x') + QStringLiteral("\nyz tail");
    const ChatCorpus corpus = build({withTranscript(meeting("a", 0), {said})});
    // "Speaker 1: " takes 11 of the 400.
    EXPECT_EQ(lines(corpus.text).last(), QStringLiteral("    opens: Speaker 1: ") + QString(389, u'x') + kEllipsis);
}

TEST(ChatCorpus, ExcerptsGoToTheFiveMeetingsWithTheMostMentions) {
    // Totals 1, 3, 2, 2, 5, 1 (newest first): the newer of the two with 1 wins.
    const int mentions[] = {1, 3, 2, 2, 5, 1};
    std::vector<Session> sessions;
    for (int k = 0; k < 6; ++k) {
        QStringList said;
        for (int m = 0; m < mentions[k]; ++m) said.append(QStringLiteral("budget %1").arg(k));
        sessions.push_back(withTranscript(meeting(QByteArray::number(k).constData(), k), said));
    }
    const ChatCorpus corpus = build(sessions, ChatRetrieval{{"budget"}, ChatRetrieval::Tier::exact, {"budget"}});
    const QStringList blocks = corpus.text.split(QStringLiteral("\n["));
    ASSERT_EQ(blocks.size(), 7);
    for (int k = 0; k < 6; ++k) {
        const QStringList block = lines(blocks[k + 1]);
        EXPECT_EQ(block[1], QStringLiteral("    mentions \"budget\" \u00D7%1").arg(mentions[k])) << k;
        EXPECT_EQ(block.size() > 2 && block[2].startsWith(QStringLiteral("    Speaker 1: budget")), k != 5) << k;
    }
    EXPECT_EQ(corpus.matchedTerms, (std::vector<ChatQuery::Match>{{"budget", 6}}));
}

TEST(ChatCorpus, MentionsListTheThreeMostFrequentTerms) {
    const Session s = withTranscript(meeting("a", 0), {QStringLiteral("gamma beta alpha delta beta gamma BETA")});
    const ChatRetrieval retrieval{{"alpha", "beta", "gamma", "delta", "omega"}, ChatRetrieval::Tier::exact, {}};
    const ChatCorpus corpus = build({s}, retrieval);
    EXPECT_EQ(lines(corpus.text)[2],
              QStringLiteral("    mentions \"beta\" \u00D73, \"gamma\" \u00D72, \"alpha\" \u00D71"));
    // The excerpt is cut around the most frequent term.
    EXPECT_EQ(lines(corpus.text)[3], QStringLiteral("    Speaker 1: gamma beta alpha delta beta gamma BETA"));
    const std::vector<ChatQuery::Match> matched{{"alpha", 1}, {"beta", 1}, {"gamma", 1}, {"delta", 1}};
    EXPECT_EQ(corpus.matchedTerms, matched);
}

TEST(ChatCorpus, TheQuestionGivesTheTermsWithoutARetrieval) {
    const Session s = withTranscript(meeting("a", 0), {QStringLiteral("The budget, the BUDGET.")});
    const ChatCorpus corpus = build({s}, std::nullopt, 80000, QStringLiteral("What about the budget?"));
    EXPECT_EQ(lines(corpus.text)[2], QStringLiteral("    mentions \"budget\" \u00D72"));
    EXPECT_EQ(build({s}).matchedTerms, std::vector<ChatQuery::Match>());
}

TEST(ChatCorpus, EqualCreationTimesKeepTheGivenOrder) {
    const std::vector<Session> sessions{meeting("x", 1), meeting("y", 0), meeting("z", 1), meeting("w", 1)};
    QStringList ids;
    for (const auto& e : build(sessions).entries) ids.append(e.sessionID);
    EXPECT_EQ(ids, (QStringList{"y", "x", "z", "w"}));
}

TEST(ChatCorpus, EntriesByCatalogueNumber) {
    const ChatCorpus corpus = build({meeting("a", 1), meeting("b", 0)});
    EXPECT_EQ(corpus.entry(1)->sessionID, QStringLiteral("b"));
    EXPECT_EQ(corpus.entry(2)->sessionID, QStringLiteral("a"));
    EXPECT_EQ(corpus.entry(0), std::nullopt);
    EXPECT_EQ(corpus.entry(3), std::nullopt);
    EXPECT_EQ(corpus.entry(-1), std::nullopt);
}

TEST(ChatCorpus, EntriesReadBackTheirJSONAndNeedEveryKey) {
    const ChatCorpus::Entry entry{3, "ID", " Title ", core::Date(794300000.5), {"Ana", ""}, true, false, true};
    const std::string text = core::json::toText(entry);
    EXPECT_EQ(core::json::fromText<ChatCorpus::Entry>(text), entry);
    for (const char* key :
         {"index", "sessionID", "title", "startedAt", "attendees", "hasSummary", "summaryIncluded", "hasTranscript"}) {
        core::Json json = core::json::parse(text);
        json.erase(key);
        EXPECT_THROW(core::json::fromText<ChatCorpus::Entry>(json.dump()), core::JsonDecodeError) << key;
    }
}

}  // namespace
