#pragma once
// The developer's chat evaluation: ten fixed questions asked one after another
// without history, and a Markdown report of the answers with what each was
// built from and an empty verdict for the reader to fill in.
#include "chat/TranscriptChat.h"
#include "core/Date.h"
#include "diagnostics/EvaluationRun.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace chat {

struct ChatEval {
    struct Row {
        QString question;
        std::optional<QString> answer;
        std::optional<QString> failure;
        std::optional<TranscriptChat::Diagnostics> diagnostics;
        double seconds = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };

    static const QStringList& defaultQuestions();

    TranscriptChat chat;
    QStringList questions = defaultQuestions();

    // Dates in the user's locale and time zone.
    static QString report(const std::vector<Row>& rows, core::Date now);
    static QString report(const std::vector<Row>& rows, core::Date now, const QLocale& locale, const QTimeZone& zone);
};

// The evaluation as the developer window runs it: one step per question.
diagnostics::EvaluationRun chatEvalRun(TranscriptChat chat);

}  // namespace chat
