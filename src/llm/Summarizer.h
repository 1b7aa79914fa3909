#pragma once
// What summarising a session gives, and the interface of summarisers. A
// summariser never fails towards its caller: every failure is an outcome with
// the sentence the user sees.
#include "sessions/Session.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace llm {

struct SummaryOutcome {
    enum class Kind {
        summary,             // `text` is the normalised Markdown summary
        failed,              // `text` is one sentence for the user, stored as the summary error
        nothingToSummarize,  // no transcript text: nothing was sent, nothing is to be recorded
    };
    Kind kind = Kind::nothingToSummarize;
    QString text;

    static SummaryOutcome summary(QString markdown) { return {Kind::summary, std::move(markdown)}; }
    static SummaryOutcome failed(QString sentence) { return {Kind::failed, std::move(sentence)}; }
    static SummaryOutcome nothingToSummarize() { return {}; }

    friend bool operator==(const SummaryOutcome&, const SummaryOutcome&) = default;
};

class Summarizer {
public:
    virtual ~Summarizer() = default;
    // Whether summaries can be attempted at all.
    virtual bool isConfigured() const = 0;
    // `guidance` is the prompt fragment of the session's note template.
    virtual QCoro::Task<SummaryOutcome> summarize(sessions::Session session, std::optional<QString> guidance) const = 0;
};

}  // namespace llm
