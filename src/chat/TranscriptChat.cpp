/*
 * Takes one question through planning, a model request that picks meetings, reading their
 * transcripts, and a model request that writes the answer. answer() drives the steps in order and
 * keeps each result in its coroutine frame for the next one. Planning and reading run on the
 * thread pool and share one ChatAnswerWork; they never overlap, because each is awaited before the
 * next step starts. Requests go out from the main thread, even the keyword request that planning
 * needs halfway through. Catalogue numbers tie the selection, the prompt's transcript blocks and
 * the list of consulted meetings together.
 */
#include "chat/TranscriptChat.h"

#include "core/Log.h"
#include "core/OnThreadPool.h"
#include "core/Text.h"
#include "llm/ChatError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <future>

namespace chat {

namespace {

// Runs `job` on the main thread in its own turn of the event loop.
template <class F>
void queueOnMainThread(F job) {
    // Queued even when the caller is already on the main thread, so a job never runs inside its
    // caller and jobs keep the order they were posted in.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

// Completes once every call queued to the main thread before it has run.
QFuture<void> mainThreadBarrier() {
    // Shared because the promise must outlive this function: the queued call keeps it until it
    // runs.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // Calls posted to the same object arrive in order, so when this one runs the earlier ones have
    // already run.
    queueOnMainThread([promise] { promise->finish(); });
    return done;
}

// The settings common to all three requests are fixed here; callers vary only the messages, the
// token limit and the temperature.
llm::ChatCompletionRequest chatRequest(const QString& model, QList<llm::ChatCompletionRequest::Message> messages,
                                       std::int64_t maxTokens, double temperature) {
    return llm::ChatCompletionRequest{model,  std::move(messages), false, maxTokens, temperature, 0.95, 20, 0.0,
                                      {false}};
}

// The numbers 3 and 12 print as "[3, 12]".
QString printedIndices(const std::vector<std::int64_t>& numbers) {
    QStringList printed;
    for (const std::int64_t n : numbers) printed.append(QString::number(n));
    return u'[' + printed.join(QStringLiteral(", ")) + u']';
}

}  // namespace

// Outside the anonymous namespace: the answer's coroutine frame holds them.
// What the worker keeps between the steps of one question.
struct ChatAnswerWork {
    // Members are destroyed in reverse order, so the transcripts go first, then the sessions they
    // point into, and this last. Keep it at the top.
    std::shared_ptr<const void> keepAlive;
    std::vector<std::shared_ptr<const sessions::Session>> owned;
    // Raw pointers into `owned`, in the same order. A position in this list is also how a
    // session's text is asked for, so it must not be reordered once `transcripts` exists.
    std::vector<const sessions::Session*> sessions;
    std::unique_ptr<ChatSessionTranscripts> transcripts;
};

// The planning step's result. answer() holds it while the reading step refers to it, and finally
// moves the corpus into the Answer.
struct ChatPlanned {
    ChatRetrieval retrieval;
    ChatCorpus corpus;
};

// The reading step's result. `consulted` holds only meetings whose text is in `userPrompt`, which
// can be fewer than the model chose.
struct ChatReading {
    std::vector<ChatCorpus::Entry> consulted;
    bool readWholesale = false;
    std::size_t transcriptCount = 0;
    QString userPrompt;
};

namespace {

// Whether a block has that catalogue number.
bool blockHasIndex(const std::vector<ChatPrompt::TranscriptBlock>& blocks, std::int64_t index) {
    for (const auto& b : blocks)
        if (b.index == index) return true;
    return false;
}

// Each piece is its own call on the main thread, queued in arrival order.
TranscriptChat::Delta deltasToMainThread(TranscriptChat::Delta onDelta) {
    // The piece is copied into the queued call, since the reference may no longer be valid when
    // that call runs.
    return [onDelta = std::move(onDelta)](const QString& piece) {
        queueOnMainThread([onDelta, piece] { onDelta(piece); });
    };
}

}  // namespace

QFuture<ChatPlanned> TranscriptChat::planOnWorker(
    std::shared_ptr<ChatAnswerWork> work,
    std::function<std::unique_ptr<ChatSessionTranscripts>(std::vector<const sessions::Session*>)> makeTranscripts,
    ChatRetrieval::Expander expand, QString question, core::Date now, QString zone) {
    // Everything is captured by value, and `work` by shared pointer, so this job depends on
    // nothing in the caller's frame.
    return core::onThreadPool([work, makeTranscripts = std::move(makeTranscripts), expand = std::move(expand), question,
                               now, zone] {
        // Without a factory the transcripts are made straight from the sessions. Either way they
        // are created here, on the worker.
        work->transcripts = makeTranscripts ? makeTranscripts(work->sessions)
                                            : std::make_unique<ChatSessionTranscripts>(work->sessions);
        // Nothing in the plan suspends here (the expander waits instead), so it is done when this returns.
        std::optional<ChatRetrieval> retrieval;
        // A QCoro task starts running as soon as it is called. The lambda object holding the
        // captured references is gone after this statement, so the body has to finish within it;
        // an expander that really suspended would break that.
        auto planning = [&]() -> QCoro::Task<void> {
            retrieval = co_await ChatRetrieval::plan(question, *work->transcripts, expand);
        }();
        // An exception in the plan stays inside the task, which is not awaited, and leaves
        // `retrieval` unset. The catalogue is then built from a default plan instead of failing
        // the question.
        if (!retrieval) retrieval = ChatRetrieval{};
        ChatCorpus corpus =
            ChatCorpus::build(work->sessions, *work->transcripts, question, *retrieval, now, zone, kCatalogueBudget);
        return ChatPlanned{std::move(*retrieval), std::move(corpus)};
    });
}

QFuture<ChatReading> TranscriptChat::readOnWorker(std::shared_ptr<ChatAnswerWork> work, const ChatPlanned& planned,
                                                  const ChatSelection::Result& selection, const QString& question) {
    // The caller's frame keeps planned, selection and question until the future completes.
    return core::onThreadPool([work, &planned, &selection, &question] {
        std::vector<ChatCorpus::Entry> list = selection.selected;
        std::vector<ChatPrompt::TranscriptBlock> blocks = transcripts(list, work->sessions, *work->transcripts);
        bool wholesale = false;
        // 9. Nothing to read, nothing matched, and the model says the answer is in what was said.
        if (blocks.empty() && planned.retrieval.tier == ChatRetrieval::Tier::unmatched &&
            selection.needsTranscripts == true) {
            // Reached, for example, when the model picks no meeting, no search term matched, and
            // it still asks for transcripts. If any of the three conditions fails, the first list
            // stands.
            std::vector<ChatCorpus::Entry> recent = mostRecentWithTranscripts(planned.corpus.entries);
            std::vector<ChatPrompt::TranscriptBlock> recentBlocks =
                transcripts(recent, work->sessions, *work->transcripts);
            // List and blocks are swapped together, and only if the recent meetings gave some
            // text. Otherwise the prompt is built without transcripts and is not marked as
            // wholesale.
            if (!recentBlocks.empty()) {
                list = std::move(recent);
                blocks = std::move(recentBlocks);
                wholesale = true;
            }
        }
        // 10.
        ChatReading r;
        // Meetings that gave no block drop out here: a list of 2, 5 and 9 with blocks for 2 and 9
        // leaves 2 and 9 as consulted.
        for (const ChatCorpus::Entry& e : list)
            if (blockHasIndex(blocks, e.index)) r.consulted.push_back(e);
        r.readWholesale = wholesale;
        r.transcriptCount = blocks.size();
        r.userPrompt = ChatPrompt::answerUserPrompt(planned.corpus, blocks, question, wholesale);
        return r;
    });
}

// The wholesale text replaces the tier's name, because the tier is still "unmatched" in that case.
// Its count is of meetings actually put into the prompt, so it can be below kWholesaleCount.
QString TranscriptChat::Diagnostics::report(const QString& question) const {
    const QString retrievalText = readWholesale
                                      ? QString::fromUtf8("nothing matched — read the ") +
                                            QString::number(selected.size()) + QStringLiteral(" most recent in full")
                                      : ChatRetrieval::rawValue(retrieval);
    QStringList matched;
    // A term "budget" with a count of 3 prints as "budget" in 3, the term in quotes.
    for (const ChatQuery::Match& m : matchedTerms)
        matched.append(u'"' + m.term + QStringLiteral("\" in ") + QString::number(m.count));
    QStringList read;
    for (const ChatCorpus::Entry& e : selected)
        read.append(u'[' + QString::number(e.index) + QStringLiteral("] ") + e.title);
    const QStringList lines = {
        QStringLiteral("question: ") + question,
        QStringLiteral("catalogue: ") + QString::number(meetingCount) + QStringLiteral(" meetings, ") +
            QString::number(summariesIncluded) + QStringLiteral(" with summaries"),
        QStringLiteral("retrieval: ") + retrievalText,
        QStringLiteral("matched: ") +
            (matched.isEmpty() ? QStringLiteral("nothing") : matched.join(QStringLiteral(", "))),
        QStringLiteral("read: ") +
            (read.isEmpty() ? QStringLiteral("none (answered from the catalogue)") : read.join(QStringLiteral(", "))),
        QStringLiteral("invented indices: ") +
            (unknownIndices.empty() ? QStringLiteral("none") : printedIndices(unknownIndices)),
        // asprintf ignores the locale: always a point.
        QStringLiteral("timing: ") +
            QString::asprintf("%.1fs choosing, %.1fs answering", selectionSeconds, answerSeconds),
    };
    return lines.join(u'\n');
}

// Temperature 0 and a small token limit, as in selectionRequest(): both replies are short and go
// to a parser, not to the user.
llm::ChatCompletionRequest TranscriptChat::keywordRequest(const QString& question, const QStringList& avoiding) const {
    return chatRequest(model,
                       {{QStringLiteral("system"), ChatPrompt::keywordSystemPrompt()},
                        {QStringLiteral("user"), ChatPrompt::keywordUserPrompt(question, avoiding)}},
                       150, 0.0);
}

llm::ChatCompletionRequest TranscriptChat::selectionRequest(const ChatCorpus& corpus, const QString& question) const {
    return chatRequest(model,
                       {{QStringLiteral("system"), ChatPrompt::selectionSystemPrompt()},
                        {QStringLiteral("user"), ChatPrompt::selectionUserPrompt(corpus, question)}},
                       200, 0.0);
}

// The message order is the system prompt, the trimmed earlier turns, then the current prompt with
// its transcripts, so the question being answered comes last.
llm::ChatCompletionRequest TranscriptChat::answerRequest(const std::vector<ChatTurn>& history,
                                                         const QString& userPrompt) const {
    QList<llm::ChatCompletionRequest::Message> messages;
    messages.append({QStringLiteral("system"), ChatPrompt::answerSystemPrompt()});
    for (const ChatTurn& turn :
         ChatPrompt::trimHistory(history, ChatPrompt::kHistoryTurns, ChatPrompt::kHistoryCharacters))
        messages.append({ChatTurn::rawValue(turn.role), turn.text});
    messages.append({QStringLiteral("user"), userPrompt});
    return chatRequest(model, std::move(messages), 2048, 0.3);
}

ChatRetrieval::Expander TranscriptChat::keywordExpansion() const {
    // An empty expander means planning without keywords from the model.
    if (!expandsKeywords || !ask) return {};
    // The expander is called later on a worker, so it carries its own copy and does not depend on
    // `this`.
    const TranscriptChat self = *this;
    return [self](QString question, QStringList known) -> QCoro::Task<QStringList> {
        // The plan runs on a worker without an event loop: the request is made
        // from the main thread while the worker waits for its reply.
        auto reply = std::make_shared<std::promise<QString>>();
        // The future is taken before the promise is handed to the main thread; the two threads
        // share nothing else for the reply.
        std::future<QString> replied = reply->get_future();
        llm::ChatCompletionRequest request = self.keywordRequest(question, known);
        queueOnMainThread([ask = self.ask, request = std::move(request), reply]() mutable {
            // This lambda captures nothing on purpose: arguments are stored in the coroutine's
            // frame, while captures would vanish with the lambda once the queued call returns,
            // long before the reply arrives.
            [](TranscriptChat::Ask ask, llm::ChatCompletionRequest request,
               std::shared_ptr<std::promise<QString>> reply) -> QCoro::Task<void> {
                try {
                    reply->set_value(co_await ask(std::move(request)));
                } catch (...) {
                    // The failure is handed over too, so that get() rethrows it on the worker
                    // instead of the exception being lost in a task no one awaits.
                    reply->set_exception(std::current_exception());
                }
            }(std::move(ask), std::move(request), std::move(reply));
        });
        // get() blocks this thread until the main thread has the reply. Called on the main thread,
        // it would wait for a job that can only run there, and never return.
        co_return ChatRetrieval::keywords(replied.get());  // a failure reaches the plan, which goes on without
    };
}

// `corpus` is a reference used again after the request, so the caller must keep it alive across
// the await; answer() does, in `planned`.
QCoro::Task<ChatSelection::Result> TranscriptChat::select(QString question, const ChatCorpus& corpus) const {
    const QString reply = co_await ask(selectionRequest(corpus, question));
    // Numbers that are not in the catalogue do not fail the question. They are logged as a count
    // and passed on to the Answer.
    ChatSelection::Result result = ChatSelection::parse(reply, corpus, ChatSelection::kLimit);
    if (!result.unknownIndices.empty())
        core::Log::chat().error(QStringLiteral("selection named ") + QString::number(result.unknownIndices.size()) +
                                QStringLiteral(" meeting(s) that do not exist"));
    co_return result;
}

// The blocks are built from `entries` in their order. `sessions` must be the very list `texts` was
// made from, because texts are looked up by position in it.
std::vector<ChatPrompt::TranscriptBlock>
TranscriptChat::transcripts(const std::vector<ChatCorpus::Entry>& entries,
                            const std::vector<const sessions::Session*>& sessions, ChatTranscripts& texts) {
    QHash<QString, std::size_t> byID;
    // If positions 0 and 4 have the same id, the id leads to 0.
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (!byID.contains(sessions[i]->id)) byID.insert(sessions[i]->id, i);  // the first wins
    std::vector<ChatPrompt::TranscriptInput> kept;
    for (const ChatCorpus::Entry& entry : entries) {
        const auto it = byID.constFind(entry.sessionID);
        if (it == byID.constEnd()) continue;
        QString text = core::text::trimmed(texts.text(*it));
        // A blank transcript is dropped before fitting, so it is not weighed against the budget.
        if (text.isEmpty()) continue;
        kept.push_back({entry.index, sessions[*it]->title, std::move(text)});
    }
    return ChatPrompt::fit(kept, ChatPrompt::kTranscriptBudget);
}

// Nothing is sorted here: the leading entries are taken, so "most recent" holds as far as the
// corpus lists its newest meetings first. Entries without a transcript do not count towards the
// limit.
std::vector<ChatCorpus::Entry>
TranscriptChat::mostRecentWithTranscripts(const std::vector<ChatCorpus::Entry>& entries) {
    std::vector<ChatCorpus::Entry> out;
    for (const ChatCorpus::Entry& e : entries) {
        if (out.size() >= std::size_t(kWholesaleCount)) break;
        if (e.hasTranscript) out.push_back(e);
    }
    return out;
}

// The parameters are taken by value so that they live in the coroutine's frame across every await.
// Errors thrown here reach the caller when it awaits the task.
QCoro::Task<TranscriptChat::Answer> TranscriptChat::answer(QString question, std::vector<ChatTurn> history,
                                                           std::function<void(const Progress&)> onProgress,
                                                           Delta onDelta) const {
    // A copy: the caller's value need not outlive the task.
    const TranscriptChat self = *this;

    // 1.
    question = core::text::trimmed(question);
    if (question.isEmpty()) throw llm::ChatError(llm::ChatError::Kind::emptyQuestion);

    // 2.
    ChatMeetings meetings = self.sessions ? self.sessions() : ChatMeetings{};
    // Shared, because each worker job holds its own reference to the sessions and transcripts.
    auto work = std::make_shared<ChatAnswerWork>();
    work->owned = std::move(meetings.sessions);
    work->keepAlive = std::move(meetings.keepAlive);
    work->sessions.reserve(work->owned.size());
    for (const auto& s : work->owned) work->sessions.push_back(s.get());

    // 3–5 on a worker.
    const ChatRetrieval::Expander expand = self.keywordExpansion();
    // The time is read once, before the worker starts, so the whole catalogue is dated from the
    // same instant.
    const core::Date now = self.now ? self.now() : core::Date::now();
    ChatPlanned planned =
        co_await planOnWorker(work, std::move(meetings.transcripts), expand, question, now, self.timeZoneID);

    // 6.
    if (planned.corpus.entries.empty()) throw llm::ChatError(llm::ChatError::Kind::noHistory);
    // Only the catalogue's size is known at this point; the meetings to be read follow in the
    // second progress call.
    if (onProgress) onProgress(Progress{Progress::Kind::choosing, std::int64_t(planned.corpus.entries.size()), {}});

    // 7.
    QElapsedTimer selectionTimer;
    selectionTimer.start();
    const ChatSelection::Result selection = co_await self.select(question, planned.corpus);
    // Covers the request and the parsing of its reply, since select() does both.
    const double selectionSeconds = double(selectionTimer.nsecsElapsed()) / 1e9;

    // 8–12 on a worker.
    const ChatReading reading = co_await readOnWorker(work, planned, selection, question);
    if (reading.readWholesale)
        core::Log::chat().emit(QString::fromUtf8("nothing matched — reading ") +
                               QString::number(reading.transcriptCount) +
                               QStringLiteral(" most recent transcript(s) whole"));
    // 10.
    if (onProgress) onProgress(Progress{Progress::Kind::reading, 0, reading.consulted});

    // 11–13.
    const llm::ChatCompletionRequest request = self.answerRequest(history, reading.userPrompt);
    QElapsedTimer answerTimer;
    answerTimer.start();
    QString reply;
    // Streaming needs both a streaming request and a listener; with either one absent the plain
    // request is used.
    if (self.askStream && onDelta) {
        // Each piece is its own call on the main thread, queued in arrival order.
        reply = co_await self.askStream(request, deltasToMainThread(onDelta));
        // Pieces delivered before the whole text is returned.
        co_await mainThreadBarrier();
    } else {
        reply = co_await self.ask(request);
    }

    // 14.
    const QString text = core::text::trimmed(reply);
    // A reply of nothing but whitespace counts as a failure, even if streamed pieces have already
    // reached the listener.
    if (text.isEmpty()) throw llm::ChatError(llm::ChatError::Kind::emptyAnswer);
    // 15.
    core::Log::chat().emit(QStringLiteral("answered from ") + QString::number(reading.transcriptCount) +
                           QStringLiteral(" transcript(s) of ") + QString::number(planned.corpus.entries.size()) +
                           QStringLiteral(" meeting(s)"));
    // 16.
    std::vector<ChatCitation> citations = ChatCitationParser::parse(text, planned.corpus);
    // Read after the citations are parsed, so the time includes that and, when streaming, the wait
    // for the last pieces.
    const double answerSeconds = double(answerTimer.nsecsElapsed()) / 1e9;

    // 17.
    Answer out;
    // The trimmed text, which can differ from the streamed pieces joined together by whitespace at
    // either end.
    out.text = text;
    out.citations = std::move(citations);
    out.consulted = reading.consulted;
    out.unknownIndices = selection.unknownIndices;
    out.selectionOverflowed = selection.overflowed;
    out.diagnostics.meetingCount = std::int64_t(planned.corpus.entries.size());
    out.diagnostics.summariesIncluded = planned.corpus.summariesIncluded;
    out.diagnostics.matchedTerms = planned.corpus.matchedTerms;
    out.diagnostics.retrieval = planned.retrieval.tier;
    out.diagnostics.readWholesale = reading.readWholesale;
    out.diagnostics.selected = reading.consulted;
    out.diagnostics.unknownIndices = selection.unknownIndices;
    out.diagnostics.selectionSeconds = selectionSeconds;
    out.diagnostics.answerSeconds = answerSeconds;
    // Moved last, because the diagnostics above still read the corpus; an earlier move could leave
    // them counting an emptied list.
    out.corpus = std::move(planned.corpus);
    co_return out;
}

}  // namespace chat
