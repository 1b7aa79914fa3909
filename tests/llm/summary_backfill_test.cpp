// Which sessions still need a summary, and which are worth another try.
#include "llm/LlmTestSupport.h"
#include "llm/SummaryBackfill.h"
#include "llm/SummaryPrompt.h"
#include "llm/SummaryTestSupport.h"

#include <gtest/gtest.h>

using llm::SummaryBackfill;
using namespace summarytest;

namespace {

// The session carries no summary, so it counts as missing until a test sets one; createdAt decides
// its place in the candidate order.
Session missing(QString id, double createdAt, std::optional<QString> error = std::nullopt) {
    // The title has to be built before the next line moves id away, as a moved-from string has no
    // promised content. For id "old" it gives "Call old".
    Session s = session(QStringLiteral("Call ") + id);
    s.id = std::move(id);
    s.createdAt = core::Date(createdAt);
    s.summaryError = std::move(error);
    return s;
}

// Reduces candidates to their ids, so one comparison checks both membership and order.
QStringList ids(const std::vector<SummaryBackfill::Candidate>& candidates) {
    QStringList out;
    for (const auto& c : candidates) out << c.id;
    return out;
}

}  // namespace

// White space alone still counts as missing, while a bare heading is enough to count as a summary.
TEST(SummaryBackfill, MissingMeansAbsentOrBlank) {
    Session s = session();
    EXPECT_TRUE(SummaryBackfill::isMissingSummary(s));
    s.summary = QStringLiteral(" \n\t");
    EXPECT_TRUE(SummaryBackfill::isMissingSummary(s));
    s.summary = QStringLiteral("### A");
    EXPECT_FALSE(SummaryBackfill::isMissingSummary(s));
}

// Each session differs from a plain one in a single respect, so a wrong result points at one rule.
// The three sessions that have no words at all, or no segments, are newer than "new" on purpose:
// they must be left out for lack of text, not for age.
TEST(SummaryBackfill, CandidatesHaveTranscriptTextNewestFirst) {
    Session summarised = missing("done", 5000);
    summarised.summary = QStringLiteral("### Done");
    Session empty = missing("empty", 6000);
    empty.segments.clear();
    Session wordless = missing("wordless", 6500);
    wordless.segments = {you(QStringLiteral("  "), 0, 1000)};
    Session echoed = missing("echoed", 7000);
    echoed.segments = echoOnlyMicrophone();
    Session micOnly = missing("mic-only", 7500);
    micOnly.segments = {you(QStringLiteral("A note to self."), 0, 1000)};
    Session silentFarEnd = missing("silent-far-end", 8000);
    silentFarEnd.segments = {them(QStringLiteral(" "), 0, 1000), you(QStringLiteral("Anyone there?"), 500, 1500)};
    Session nothingSaid = missing("nothing-said", 8500);
    nothingSaid.segments = {them(QStringLiteral(""), 0, 1000), you(QStringLiteral("\t"), 500, 1500)};

    // The list is deliberately out of date order, and the two ties share createdAt 2000 to show
    // what happens to equal dates.
    const std::vector<Session> sessions{missing("old", 1000, QStringLiteral("Summarization failed. Retry.")),
                                        summarised,
                                        missing("new", 1000 + 3600),
                                        empty,
                                        wordless,
                                        missing("tie-a", 2000),
                                        missing("tie-b", 2000),
                                        echoed,
                                        micOnly,
                                        silentFarEnd,
                                        nothingSaid};
    const auto candidates = SummaryBackfill::candidates(sessions);
    // Dates run 8000, 7500, 7000, 4600, 2000, 2000, 1000. The two sessions at 2000 stay in input
    // order, so the sort must be stable.
    EXPECT_EQ(ids(candidates), (QStringList{"silent-far-end", "mic-only", "echoed", "new", "tie-a", "tie-b", "old"}));
    // Listed exactly when the summariser would send something.
    for (const Session& s : sessions) {
        // The equivalence below holds only without a summary: "done" has a transcript but is
        // rightly no candidate.
        if (!SummaryBackfill::isMissingSummary(s)) continue;
        EXPECT_EQ(ids(candidates).contains(s.id), !llm::SummaryPrompt::transcriptText(s.segments).isEmpty())
            << s.id.toStdString();
    }
    // The oldest session comes last and shows that id, title, date and the earlier error are
    // carried over unchanged.
    EXPECT_EQ(candidates.back(), (SummaryBackfill::Candidate{"old", "Call old", core::Date(1000),
                                                             QStringLiteral("Summarization failed. Retry.")}));
}

// Permanent errors are recognised by a phrase inside the message, whatever its case. The phrase
// must match exactly otherwise: "too  long" with two blanks is still retried. No error and a blank
// error both allow another try.
TEST(SummaryBackfill, PermanentErrorsInAnyCaseAreNotRetried) {
    struct Case {
        std::optional<QString> error;
        bool retryable;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {QStringLiteral("  "), true},
        {QStringLiteral("Couldn't reach the secure summary service. Check your connection and retry."), true},
        {QStringLiteral("The service refused this record."), false},
        {QStringLiteral("Transcript too long for the model"), false},
        {QStringLiteral("Request Too Large"), false},
        {QStringLiteral("MALFORMED reply"), false},
        {QStringLiteral("too  long"), true},
    };
    for (const Case& c : cases) {
        // A list of one session makes the size a plain yes or no for this error.
        const auto retryable = SummaryBackfill::retryable({missing("s", 1, c.error)});
        EXPECT_EQ(retryable.size(), c.retryable ? 1u : 0u) << c.error.value_or("-").toStdString();
    }
    // The order of the candidates is kept.
    const auto order = SummaryBackfill::retryable(
        {missing("a", 1), missing("b", 3, QStringLiteral("too large")), missing("c", 2), missing("d", 4)});
    // By date the order would be d, b, c, a; dropping b for its error leaves the others in place.
    EXPECT_EQ(ids(order), (QStringList{"d", "c", "a"}));
}
