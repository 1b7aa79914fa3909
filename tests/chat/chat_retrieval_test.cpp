// The retrieval plan: the question's words, else their stems, else suggested
// keywords; the expander's reply; the notes the catalogue prints.
#include "chat/ChatRetrieval.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using chat::ChatRetrieval;
using Tier = ChatRetrieval::Tier;
using testsupport::runTask;

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");

// An expander that answers with fixed keywords (or throws) and records its calls.
struct ScriptedExpander {
    std::optional<QStringList> answer;  // none: throws
    std::vector<std::pair<QString, QStringList>> calls;

    // The lambda is a coroutine that reads its captures after it may have been suspended, so both
    // the ScriptedExpander and the returned function object must outlive the task. Its parameters
    // are taken by value because a coroutine copies values into its frame but would keep a mere
    // reference to a caller's temporary.
    ChatRetrieval::Expander function() {
        return [this](QString question, QStringList known) -> QCoro::Task<QStringList> {
            // Recorded before the throw, so a failing expander still counts as called.
            calls.emplace_back(question, known);
            // The co_return below makes this a coroutine, so the exception is stored in the task
            // and surfaces where the task is awaited, not at the call.
            if (!answer) throw std::runtime_error("model unavailable");
            co_return *answer;
        };
    }
};

TEST(ChatRetrieval, TierRawValues) {
    // std::pair deduces const char* from each literal whatever its length, so the four elements
    // share one type and can form an initializer list.
    for (const auto& [tier, raw] : {std::pair{Tier::exact, "exact"}, std::pair{Tier::stemmed, "stemmed"},
                                    std::pair{Tier::expanded, "expanded"}, std::pair{Tier::unmatched, "unmatched"}}) {
        EXPECT_EQ(ChatRetrieval::rawValue(tier), QString::fromLatin1(raw));
        EXPECT_EQ(ChatRetrieval::tierFromRaw(QString::fromLatin1(raw)), tier);
    }
    // The match is case-sensitive, and an unknown or null string gives no tier instead of a
    // default.
    EXPECT_EQ(ChatRetrieval::tierFromRaw(QStringLiteral("Exact")), std::nullopt);
    EXPECT_EQ(ChatRetrieval::tierFromRaw(QString()), std::nullopt);
}

TEST(ChatRetrieval, PlanTriesWordsThenStemsThenSuggestions) {
    struct Case {
        const char* name;
        QString question;
        QStringList transcripts;
        // std::nullopt leaves the outer optional empty, while std::optional<QStringList>() fills
        // it with an empty inner one. The two look alike in the table but lead to different runs:
        // no expander at all, or one that fails.
        std::optional<std::optional<QStringList>> expander;  // none: no expander; inner none: it throws
        // In order: the terms to search with, the tier, and the question's own terms. For "pricing
        // plans?" the stems "pric" and "plan" come first in the search terms, followed by the
        // question's words, while the last list holds only the words. In the expanded tier the
        // suggestions replace the question's terms in the first list.
        ChatRetrieval plan;
        // False with an expander present means an earlier step settled the plan: a word or stem
        // matched, or the question had only stop words.
        bool expanderCalled;
        QStringList log;
    };
    const QString nothing = QStringLiteral(" \u2014 reading transcripts whole");
    // Matching is by substring and ignores case, so "plan" is found in "PLANNING", but "cafe" does
    // not match "café". One hit is enough to keep a whole set of suggestions: only "invoice"
    // occurs in the transcript, yet all four words stay. Suggestions without a hit are discarded
    // and the question's terms return. In the row with known and stop words, the transcript itself
    // contains "the", so the tier would come out as expanded if stop words were not filtered
    // first.
    const Case cases[] = {
        {"only stop words",
         QStringLiteral("What did you say about them?"),
         {"anything at all"},
         QStringList{"x"},
         {{}, Tier::unmatched, {}},
         false,
         {}},
        {"no transcripts",
         QStringLiteral("budget plans"),
         {},
         QStringList{},
         {{"budget", "plans"}, Tier::unmatched, {"budget", "plans"}},
         true,
         {QStringLiteral("retrieval: nothing matched [\"budget\", \"plans\"]") + nothing}},
        {"only empty transcripts",
         QStringLiteral("budget"),
         {"", ""},
         std::nullopt,
         {{"budget"}, Tier::unmatched, {"budget"}},
         false,
         {QStringLiteral("retrieval: nothing matched [\"budget\"]") + nothing}},
        {"a word inside a longer word",
         QStringLiteral("the plan"),
         {"", "We are PLANNING it"},
         QStringList{},
         {{"plan"}, Tier::exact, {"plan"}},
         false,
         {}},
        {"accents matter",
         QStringLiteral("cafe"),
         {"Meet at the café"},
         std::nullopt,
         {{"cafe"}, Tier::unmatched, {"cafe"}},
         false,
         {QStringLiteral("retrieval: nothing matched [\"cafe\"]") + nothing}},
        {"stems, before the question's terms",
         QStringLiteral("pricing plans?"),
         {"We priced it"},
         QStringList{"x"},
         {{"pric", "plan", "pricing", "plans"}, Tier::stemmed, {"pricing", "plans"}},
         false,
         {}},
        {"suggested words from a reply that is not JSON",
         QStringLiteral("What about expenses?"),
         {"the invoice was late"},
         ChatRetrieval::keywords(QStringLiteral("Cost; budget, fees\ninvoice")),
         {{"cost", "budget", "fees", "invoice"}, Tier::expanded, {"expenses"}},
         true,
         {QStringLiteral("retrieval: expanded [\"expenses\"]") + kArrow +
          QStringLiteral("[\"cost\", \"budget\", \"fees\", \"invoice\"]")}},
        {"suggestions found nowhere",
         QStringLiteral("expenses"),
         {"the invoice was late"},
         QStringList{"cost"},
         {{"expenses"}, Tier::unmatched, {"expenses"}},
         true,
         {QStringLiteral("retrieval: nothing matched [\"expenses\"]") + nothing}},
        {"only known words and stop words suggested",
         QStringLiteral("expenses"),
         {"the report"},
         QStringList{"Expenses", "the", "expens", "we"},
         {{"expenses"}, Tier::unmatched, {"expenses"}},
         true,
         {QStringLiteral("retrieval: nothing matched [\"expenses\"]") + nothing}},
        {"an expander that throws",
         QStringLiteral("expenses"),
         {"the invoice"},
         std::optional<QStringList>(),
         {{"expenses"}, Tier::unmatched, {"expenses"}},
         true,
         {QStringLiteral("retrieval: nothing matched [\"expenses\"]") + nothing}},
    };
    for (const Case& c : cases) {
        ScriptedExpander expander;
        // Copies the inner optional as it is; if that is empty, answer stays empty and the
        // expander throws.
        if (c.expander) expander.answer = *c.expander;
        testsupport::LogLines log;
        // A null expander ends the plan at unmatched once words and stems have failed.
        const ChatRetrieval plan =
            runTask(ChatRetrieval::plan(c.question, c.transcripts, c.expander ? expander.function() : nullptr));
        EXPECT_EQ(plan, c.plan) << c.name << ": " << plan.terms.join(u',').toStdString();
        EXPECT_EQ(!expander.calls.empty(), c.expanderCalled) << c.name;
        EXPECT_EQ(log.messages(QStringLiteral("Chat")), c.log) << c.name;
    }
}

TEST(ChatRetrieval, TheExpanderHearsTheQuestionAndEveryKnownTerm) {
    ScriptedExpander expander;
    // An empty reply is enough here: the transcript "nothing" contains no word or stem of the
    // question, so the expander is reached whatever it answers.
    expander.answer = QStringList();
    runTask(ChatRetrieval::plan(QStringLiteral("meetings about pricing"), QStringList{"nothing"}, expander.function()));
    ASSERT_EQ(expander.calls.size(), 1u);
    EXPECT_EQ(expander.calls[0].first, QStringLiteral("meetings about pricing"));
    // The words come first and their stems after them, the reverse of the order in a stemmed
    // plan's terms. "about" is a stop word and is not passed on.
    EXPECT_EQ(expander.calls[0].second, (QStringList{"meetings", "pricing", "meet", "pric"}));
}

TEST(ChatRetrieval, KeywordsFromTheExpandersReply) {
    struct Case {
        const char* name;
        QString reply;
        QStringList keywords;
    };
    // The JSON may sit inside a code fence, and its list may be under a key other than "keywords".
    // Otherwise the text is split at commas, semicolons and line breaks: "a,, ,b\n" drops the
    // pieces with no characters but trims the single space to an empty string that stays. An
    // object without a usable key is split like any other text, braces included. Letter case is
    // kept, as in "Cost"; usable lowers it later.
    const Case cases[] = {
        {"JSON",
         QStringLiteral("```json\n{\"keywords\": [\"price increase\", \"fees\"]}\n```"),
         {"price increase", "fees"}},
        {"another key", QStringLiteral("{\"synonyms\": [\"cost\"]}"), {"cost"}},
        {"plain text", QStringLiteral("Cost; budget, fees\ninvoice"), {"Cost", "budget", "fees", "invoice"}},
        {"blank pieces stay empty", QStringLiteral("a,, ,b\n"), {"a", "", "b"}},
        {"JSON without a usable key", QStringLiteral("{\"other\": 1}, cost"), {"{\"other\": 1}", "cost"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatRetrieval::keywords(c.reply), c.keywords) << c.name;
}

TEST(ChatRetrieval, UsableWordsAreNewAndLimited) {
    struct Case {
        const char* name;
        QStringList candidates;
        QSet<QString> excluding;
        int limit;
        QStringList words;
    };
    // Phrases are split into words and lowered before the comparison with the excluded set, so
    // "Budget" is dropped by "budget". When more words than the limit remain, the first ones win
    // and their order is kept.
    const Case cases[] = {
        {"words of a phrase one by one", {"Price increase", "fees"}, {}, 8, {"price", "increase", "fees"}},
        {"known, repeated, short and stop words dropped",
         {"budget", "Budget", "we", "the", "", "cost"},
         {"budget"},
         8,
         {"cost"}},
        {"twelve new words keep eight",
         {"one1", "two2", "three", "four", "five", "six6", "seven", "eight", "nine", "ten0", "eleven", "twelve"},
         {},
         8,
         {"one1", "two2", "three", "four", "five", "six6", "seven", "eight"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChatRetrieval::usable(c.candidates, c.excluding, c.limit), c.words) << c.name;
}

TEST(ChatRetrieval, CatalogueNotes) {
    // The outer parentheses are needed because the preprocessor would otherwise take the commas
    // inside the braces as macro argument separators. An exact match needs no note.
    EXPECT_EQ((ChatRetrieval{{"budget"}, Tier::exact, {"budget"}}.catalogueNote()), std::nullopt);
    // "priced" occurs in neither field of this plan, so the example in the note is fixed wording,
    // not a match that was found.
    EXPECT_EQ((ChatRetrieval{{"pric"}, Tier::stemmed, {"pricing"}}.catalogueNote()),
              QStringLiteral("No transcript contains the question's words exactly; the mentions below are matches on "
                             "word stems (\"pricing\" \u2192 \"priced\")."));
    // The note quotes the suggested terms, not the question's own "expenses".
    EXPECT_EQ((ChatRetrieval{{"cost", "budget"}, Tier::expanded, {"expenses"}}.catalogueNote()),
              QStringLiteral("No transcript contains the question's words. The mentions below are matches on related "
                             "terms \u2014 \"cost\", \"budget\" \u2014 so treat them as a weaker signal than usual."));
    EXPECT_EQ((ChatRetrieval{{"x"}, Tier::unmatched, {"x"}}.catalogueNote()),
              QStringLiteral("None of the question's words, their stems, or any related term appears in any "
                             "transcript. Nothing below was matched against the question."));
}

}  // namespace
