/*
 * Runs a list of questions through the chat, one per step, and writes the outcome as Markdown.
 * chatEvalRun creates a state shared by the step and report callbacks; each step appends one Row
 * to it, and the report reads whatever rows are there at that time. A question that fails still
 * leaves a row, so failures show up in the report instead of ending the run.
 */
#include "chat/ChatEval.h"

#include "core/CalendarDays.h"
#include "llm/AttestedChatService.h"

#include <QElapsedTimer>

#include <algorithm>
#include <exception>
#include <memory>

namespace chat {

const QStringList& ChatEval::defaultQuestions() {
    static const QStringList questions = {
        QStringLiteral("What did I talk about most recently?"),
        QStringLiteral("What did I agree to do?"),
        QStringLiteral("What decisions were made this month?"),
        QStringLiteral("How many meetings did I have last week?"),
        QStringLiteral("What was discussed about pricing or money?"),
        QStringLiteral("Who have I met with more than once?"),
        QStringLiteral("What did we say about hiring?"),
        QStringLiteral("What is still unresolved?"),
        QStringLiteral("Summarize my longest meeting."),
        QStringLiteral("What did we decide about quantum teleportation?"),
    };
    return questions;
}

QString ChatEval::report(const std::vector<Row>& rows, core::Date now) {
    return report(rows, now, QLocale::system(), QTimeZone::systemTimeZone());
}

QString ChatEval::report(const std::vector<Row>& rows, core::Date now, const QLocale& locale, const QTimeZone& zone) {
    const auto answered = std::count_if(rows.cbegin(), rows.cend(), [](const Row& r) { return r.answer.has_value(); });
    // The upper middle; with no rows at all, nothing was timed.
    std::vector<double> times;
    // Failed questions are timed and counted here too. For 1, 2, 3 and 4 seconds the index is 4 /
    // 2 = 2, which picks 3.
    for (const Row& r : rows) times.push_back(r.seconds);
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0.0 : times[times.size() / 2];

    QStringList lines;
    lines << QStringLiteral("# Chat retrieval eval") << QString();
    lines << core::localizedDate(now, u"yMdjmm", locale, zone) + QStringLiteral(" \u00b7 ") +
                 QString::number(rows.size()) + QStringLiteral(" questions");
    lines << QString();
    lines << QStringLiteral("**%1/%2 answered \u00b7 median ").arg(answered).arg(rows.size()) +
                 QString::asprintf("%.1f", median) + QStringLiteral("s**");
    lines << QString() << QStringLiteral("Fill in each verdict as you read: good / thin / wrong / missed.") << QString()
          << QStringLiteral("---") << QString();
    for (const Row& r : rows) {
        lines << QStringLiteral("## ") + r.question << QString() << QStringLiteral("**verdict:** ") << QString();
        // The fence keeps the diagnostics from being read as Markdown. A failed question has none
        // and goes straight to its failure text.
        if (r.diagnostics) lines << QStringLiteral("```") << r.diagnostics->report(r.question) << QStringLiteral("```");
        lines << QString();
        // An answer takes precedence over a failure; a row with neither prints "unknown".
        lines << (r.answer ? *r.answer
                           : QStringLiteral("**failed:** ") + r.failure.value_or(QStringLiteral("unknown")));
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

struct ChatEvalState {
    ChatEval eval;
    std::vector<ChatEval::Row> rows;
};

// A free coroutine, so that the state it needs lives in its own frame.
QCoro::Task<void> askEvalQuestion(std::shared_ptr<ChatEvalState> state, int index) {
    ChatEval::Row row;
    row.question = state->eval.questions[index];
    QElapsedTimer timer;
    timer.start();
    std::exception_ptr failure;
    try {
        const TranscriptChat::Answer answer = co_await state->eval.chat.answer(row.question, {});
        row.answer = answer.text;
        row.diagnostics = answer.diagnostics;
    } catch (...) {
        // Only kept here, so that both outcomes share the code below and the exception does not
        // leave the step.
        failure = std::current_exception();
    }
    if (failure) row.failure = llm::AttestedChatService::userMessage(failure);
    row.seconds = double(timer.nsecsElapsed()) / 1e9;
    state->rows.push_back(std::move(row));
}

}  // namespace

diagnostics::EvaluationRun chatEvalRun(TranscriptChat chat) {
    // Only the chat is given; the questions come from the member's default initialiser.
    auto state = std::make_shared<ChatEvalState>(ChatEvalState{ChatEval{std::move(chat)}, {}});
    diagnostics::EvaluationRun run;
    run.count = int(state->eval.questions.size());
    // Each callback holds its own reference to the state, which lives as long as either of them.
    // The lambda just starts the coroutine and is none itself, so nothing depends on its captures
    // after it returns.
    run.step = [state](int index) { return askEvalQuestion(state, index); };
    run.report = [state](core::Date now) { return ChatEval::report(state->rows, now); };
    return run;
}

}  // namespace chat
