#pragma once
// Answers one question about the user's meetings from their own transcripts
// and summaries: the retrieval plan and catalogue, the model's choice of at
// most six meetings to read in full (or the six newest when nothing matched),
// those transcripts fitted into the prompt with the recent turns, the answer
// (streamed when asked), and its quoted lines tied to their meetings.
//
// A value with no state between questions; the state object builds one per
// question. `answer` is started on the main thread: the CPU steps run on a
// worker, the model requests are made from the main thread, and progress and
// every streamed piece reach their callbacks there.
#include "chat/ChatCitation.h"
#include "chat/ChatCorpus.h"
#include "chat/ChatPrompt.h"
#include "chat/ChatRetrieval.h"
#include "chat/ChatSelection.h"
#include "chat/ChatTranscripts.h"
#include "core/Date.h"
#include "llm/ChatCompletionRequest.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace chat {

struct ChatAnswerWork;
struct ChatPlanned;
struct ChatReading;

// The meetings of one question as the state object hands them over.
struct ChatMeetings {
    std::vector<std::shared_ptr<const sessions::Session>> sessions;
    // The transcripts of the given sessions (pointers into `sessions`), made
    // and used on a worker; empty: each session's own lines, scanned.
    std::function<std::unique_ptr<ChatSessionTranscripts>(std::vector<const sessions::Session*>)> transcripts;
    // Kept alive while the transcripts are read (the store they use).
    std::shared_ptr<const void> keepAlive;
};

struct TranscriptChat {
    using Ask = std::function<QCoro::Task<QString>(llm::ChatCompletionRequest)>;
    using Delta = std::function<void(const QString&)>;
    using AskStream = std::function<QCoro::Task<QString>(llm::ChatCompletionRequest, Delta)>;

    struct Progress {
        enum class Kind { choosing, reading };
        Kind kind = Kind::choosing;
        std::int64_t meetingCount = 0;           // choosing
        std::vector<ChatCorpus::Entry> reading;  // reading: the meetings put into the prompt
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    struct Diagnostics {
        std::int64_t meetingCount = 0;
        std::int64_t summariesIncluded = 0;
        std::vector<ChatQuery::Match> matchedTerms;
        ChatRetrieval::Tier retrieval = ChatRetrieval::Tier::unmatched;
        bool readWholesale = false;
        std::vector<ChatCorpus::Entry> selected;
        std::vector<std::int64_t> unknownIndices;
        double selectionSeconds = 0;
        double answerSeconds = 0;
        friend bool operator==(const Diagnostics&, const Diagnostics&) = default;

        // Seven lines for a person (more when the question has line breaks).
        QString report(const QString& question) const;
    };

    struct Answer {
        QString text;  // trimmed, never empty
        std::vector<ChatCitation> citations;
        std::vector<ChatCorpus::Entry> consulted;
        ChatCorpus corpus;
        std::vector<std::int64_t> unknownIndices;
        bool selectionOverflowed = false;
        Diagnostics diagnostics;
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    static constexpr int kCatalogueBudget = 80000;
    static constexpr int kWholesaleCount = 6;

    // Called once per question, on the main thread.
    std::function<ChatMeetings()> sessions;
    Ask ask;
    AskStream askStream;  // empty: the answer is never streamed
    QString model;
    bool expandsKeywords = true;
    std::function<core::Date()> now = [] { return core::Date::now(); };
    QString timeZoneID;  // IANA; empty: the system's

    // Throws llm::ChatError, or a failed selection or answer request's error
    // unchanged. A failed keyword request only leaves the plan without keywords.
    QCoro::Task<Answer> answer(QString question, std::vector<ChatTurn> history,
                               std::function<void(const Progress&)> onProgress = {}, Delta onDelta = {}) const;

    // The three requests' settings.
    llm::ChatCompletionRequest keywordRequest(const QString& question, const QStringList& avoiding) const;
    llm::ChatCompletionRequest selectionRequest(const ChatCorpus& corpus, const QString& question) const;
    llm::ChatCompletionRequest answerRequest(const std::vector<ChatTurn>& history, const QString& userPrompt) const;

private:
    QCoro::Task<ChatSelection::Result> select(QString question, const ChatCorpus& corpus) const;
    // The chosen meetings' transcripts, fitted to the budget (any thread).
    static std::vector<ChatPrompt::TranscriptBlock> transcripts(const std::vector<ChatCorpus::Entry>& entries,
                                                                const std::vector<const sessions::Session*>& sessions,
                                                                ChatTranscripts& texts);
    static std::vector<ChatCorpus::Entry> mostRecentWithTranscripts(const std::vector<ChatCorpus::Entry>& entries);
    // Steps of `answer` on a worker.
    static QFuture<ChatPlanned> planOnWorker(
        std::shared_ptr<ChatAnswerWork> work,
        std::function<std::unique_ptr<ChatSessionTranscripts>(std::vector<const sessions::Session*>)> makeTranscripts,
        ChatRetrieval::Expander expand, QString question, core::Date now, QString zone);
    static QFuture<ChatReading> readOnWorker(std::shared_ptr<ChatAnswerWork> work, const ChatPlanned& planned,
                                             const ChatSelection::Result& selection, const QString& question);
    // For the retrieval plan on a worker: asks from the main thread and waits.
    ChatRetrieval::Expander keywordExpansion() const;
};

}  // namespace chat
