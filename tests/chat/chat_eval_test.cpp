// The chat evaluation's report, and its run through the pipeline.
#include "chat/ChatEval.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using chat::ChatEval;
using chat::TranscriptChat;

namespace {

const core::Date kEvalNow = core::Date::fromUnix(1772629200.0);  // 2026-03-04 13:00 UTC

// Leaves the row's diagnostics empty; a test that wants them assigns them afterwards.
ChatEval::Row evalRow(const QString& question, std::optional<QString> answer, double seconds,
                      std::optional<QString> failure = std::nullopt) {
    return ChatEval::Row{question, std::move(answer), std::move(failure), std::nullopt, seconds};
}

QString usReport(const std::vector<ChatEval::Row>& rows) {
    return ChatEval::report(rows, kEvalNow, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
}

TEST(ChatEval, TheReportReadsAsPinned) {
    TranscriptChat::Diagnostics d;
    d.meetingCount = 2;
    d.retrieval = chat::ChatRetrieval::Tier::exact;
    d.selectionSeconds = 1.0;
    d.answerSeconds = 2.0;
    ChatEval::Row answered = evalRow(QStringLiteral("What did I agree to do?"), QStringLiteral("Ship it."), 3);
    answered.diagnostics = d;
    const std::vector<ChatEval::Row> rows{
        answered,
        evalRow(QStringLiteral("What is still unresolved?"), std::nullopt, 1,
                QStringLiteral("Couldn't answer that. Try again.")),
    };
    // With times of 3 and 1 seconds the median is the upper one, 3.0. The character before PM is a
    // narrow no-break space, so a plain space would not match. The diagnostics block is taken from
    // d.report itself, so this pins where the block sits, not its wording; the failed row has no
    // block.
    EXPECT_EQ(usReport(rows), QStringLiteral("# Chat retrieval eval\n\n"
                                             "3/4/2026, 1:00\u202fPM \u00b7 2 questions\n\n"
                                             "**1/2 answered \u00b7 median 3.0s**\n\n"
                                             "Fill in each verdict as you read: good / thin / wrong / missed.\n\n"
                                             "---\n\n"
                                             "## What did I agree to do?\n\n"
                                             "**verdict:** \n\n"
                                             "```\n") +
                                  d.report(QStringLiteral("What did I agree to do?")) +
                                  QStringLiteral("\n```\n\n"
                                                 "Ship it.\n\n"
                                                 "## What is still unresolved?\n\n"
                                                 "**verdict:** \n\n\n"
                                                 "**failed:** Couldn't answer that. Try again.\n"));
}

TEST(ChatEval, CountsMediansAndEmptyCases) {
    std::vector<ChatEval::Row> ten;
    // Seven rows have an answer, and the times are 1, 2, 3, 4 and then six nines. The median of
    // 9.0 shows that unanswered rows count too: over the seven answered rows alone it would be
    // 4.0.
    for (int i = 0; i < 10; ++i)
        ten.push_back(evalRow(QStringLiteral("q%1").arg(i), i < 7 ? std::optional(QStringLiteral("a")) : std::nullopt,
                              i < 4 ? i + 1 : 9));
    // For an even count the median is the upper middle value, not a mean: 4, 1, 3, 2 sort to 1, 2,
    // 3, 4 and give 3.0 rather than 2.5.
    struct Case {
        const char* name;
        std::vector<ChatEval::Row> rows;
        QString head;  // the counts line
        QString dateTail;
    } cases[] = {
        {"seven of ten", ten, "**7/10 answered \u00b7 median 9.0s**", " \u00b7 10 questions"},
        {"upper middle",
         {evalRow("a", "x", 4), evalRow("b", "x", 1), evalRow("c", "x", 3), evalRow("d", "x", 2)},
         "**4/4 answered \u00b7 median 3.0s**",
         " \u00b7 4 questions"},
        {"one row", {evalRow("a", std::nullopt, 2.5)}, "**0/1 answered \u00b7 median 2.5s**", " \u00b7 1 questions"},
        {"no rows", {}, "**0/0 answered \u00b7 median 0.0s**", " \u00b7 0 questions"},
    };
    for (const Case& c : cases) {
        const QString report = usReport(c.rows);
        const QStringList lines = report.split(u'\n');
        EXPECT_TRUE(lines[2].endsWith(c.dateTail)) << c.name << ": " << lines[2].toStdString();
        EXPECT_EQ(lines[4], c.head) << c.name;
        EXPECT_TRUE(report.endsWith(QStringLiteral("\n")) && !report.endsWith(QStringLiteral("\n\n"))) << c.name;
    }
    // A failure with no text.
    EXPECT_TRUE(usReport({evalRow("a", std::nullopt, 1)}).endsWith(QStringLiteral("\n**failed:** unknown\n")));
}

TEST(ChatEval, ARunAsksTheTenQuestionsInOrderAndKeepsEveryFailure) {
    QStringList asked;
    TranscriptChat chat;
    // An empty ChatMeetings makes each question fail for want of meetings. The list collects empty
    // strings because only the number of calls matters here.
    chat.sessions = [&asked] {
        asked << QString();  // called once per question
        return chat::ChatMeetings{};
    };
    chat.ask = [](llm::ChatCompletionRequest) -> QCoro::Task<QString> { co_return QString(); };
    diagnostics::EvaluationRun run = chat::chatEvalRun(chat);
    ASSERT_EQ(run.count, 10);
    for (int i = 0; i < run.count; ++i) testsupport::runTask(run.step(i));
    EXPECT_EQ(asked.size(), 10);
    const QString report = run.report(kEvalNow);
    qsizetype at = 0;
    // Each search starts at the previous hit, so this checks order as well as presence: a heading
    // that stands too early is not found again, indexOf gives -1, and the assertion fails.
    for (const QString& q : ChatEval::defaultQuestions()) {
        const qsizetype found = report.indexOf(QStringLiteral("## ") + q + QLatin1Char('\n'), at);
        ASSERT_GE(found, at) << q.toStdString();
        at = found;
    }
    // No meetings: each question fails with the pipeline's own sentence.
    EXPECT_EQ(report.count(QStringLiteral("**failed:** There are no recorded meetings to ask about yet.")), 10);
    EXPECT_TRUE(report.contains(QStringLiteral("**0/10 answered")));
}

}  // namespace
