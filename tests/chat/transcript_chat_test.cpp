// The answer pipeline with scripted model requests: what is read, what is
// sent, what comes back, and the diagnostics report.
#include "chat/TranscriptChat.h"
#include "llm/ChatError.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using chat::ChatCorpus;
using chat::ChatPrompt;
using chat::ChatRetrieval;
using chat::ChatTurn;
using chat::TranscriptChat;
using llm::ChatCompletionRequest;
using sessions::Session;

namespace {

// Meeting dates and the chat's clock share this instant, which keeps ages and prompts the same on
// each run.
const core::Date kChatNow = core::Date::fromUnix(1772629200.0);

// `daysAgo` before kChatNow, with one line per text (empty: no transcript).
std::shared_ptr<const Session> pipelineMeeting(const QString& id, int daysAgo, const QStringList& lines,
                                               const QString& title = {}) {
    auto s = std::make_shared<Session>();
    s->id = id;
    // Without a title the id is used, so "m0" becomes "Meeting m0".
    s->title = title.isEmpty() ? QStringLiteral("Meeting ") + id : title;
    s->createdAt = kChatNow.addingSeconds(-double(daysAgo) * 86400.0);
    // Lines start a minute apart and last four seconds: the second one runs from 60000 to 64000
    // ms.
    std::int64_t at = 0;
    for (const QString& text : lines) {
        Session::Segment seg;
        seg.track = Session::Track::them;
        seg.speaker = QStringLiteral("Ada");
        seg.text = text;
        seg.startMs = at;
        seg.endMs = at + 4000;
        s->segments.push_back(seg);
        at += 60000;
    }
    return s;
}

// Model replies chosen by the request's system prompt; every request kept.
struct ScriptedModel {
    // By default the model names no meeting and asks for no transcripts, so a test that wants some
    // read has to replace this reply.
    QString selection = QStringLiteral("{\"sessions\": [], \"needs_transcripts\": false}");
    // The quote cites meeting 1, which is "m0" when the sessions come from budgetMeetings().
    QString answer = QStringLiteral("You agreed.\n> [1] Ada: \"ship it\"");
    QStringList pieces;  // streamed before the answer returns
    std::vector<ChatCompletionRequest> requests;

    // Keeps a copy of the request and then picks the reply by its first message, so a request
    // needs at least one message and the system prompt has to lead.
    QString replyTo(const ChatCompletionRequest& r) {
        requests.push_back(r);
        // The reference points into the caller's request, not into the stored copy, so it does not
        // depend on the vector keeping its elements in place.
        const QString& system = r.messages.front().content;
        if (system == ChatPrompt::selectionSystemPrompt()) return selection;
        // An empty list leaves retrieval with only the words of the question.
        if (system == ChatPrompt::keywordSystemPrompt()) return QStringLiteral("{\"keywords\": []}");
        return answer;
    }
    int count(const QString& system) const {
        int n = 0;
        // Each comparison adds 0 or 1, so the sum is the number of requests that had this system
        // prompt.
        for (const auto& r : requests) n += r.messages.front().content == system;
        return n;
    }
};

// Runs one question through TranscriptChat and records what happened on the way. The callbacks
// made by chat() capture this object's address, so it has to stay in place and outlive the chats
// it makes. The records add up over several questions, which is why each test case takes a fresh
// one.
struct Pipeline {
    std::vector<std::shared_ptr<const Session>> sessions;
    // Shows whether a question was refused before or after the meetings were fetched.
    int sessionReads = 0;
    ScriptedModel model;
    bool streams = false;
    std::vector<TranscriptChat::Progress> progress;
    QStringList deltas;
    bool answered = false;
    // Set when a piece comes in after the answer has been returned, and never cleared again.
    bool deltaAfterAnswer = false;

    TranscriptChat chat() {
        TranscriptChat c;
        c.sessions = [this] {
            ++sessionReads;
            return chat::ChatMeetings{sessions, {}, {}};
        };
        // The coroutine reaches its end without waiting for anything, so a scripted reply is ready
        // as soon as it is asked for.
        c.ask = [this](ChatCompletionRequest r) -> QCoro::Task<QString> { co_return model.replyTo(r); };
        // Without streams the streaming request stays unset, which is how a test gets a chat that
        // can only ask for whole answers.
        if (streams)
            c.askStream = [this](ChatCompletionRequest r, TranscriptChat::Delta onDelta) -> QCoro::Task<QString> {
                const QString whole = model.replyTo(r);
                // The pieces are all handed over before the whole text is returned. They come from
                // model.pieces and need not add up to the answer, so a test sets both to agree.
                for (const QString& p : model.pieces) onDelta(p);
                co_return whole;
            };
        c.model = QStringLiteral("test-model");
        c.now = [] { return kChatNow; };
        c.timeZoneID = QStringLiteral("UTC");
        return c;
    }

    // Asks one question and waits for the answer; an error in the pipeline comes out of this call
    // as an exception.
    TranscriptChat::Answer ask(const QString& question, std::vector<ChatTurn> history = {}, bool withDelta = false) {
        // The handler stays empty unless withDelta is set, and it is passed on empty, as a caller
        // without interest in pieces would do.
        TranscriptChat::Delta onDelta;
        answered = false;
        if (withDelta)
            onDelta = [this](const QString& d) {
                deltas.append(d);
                // Once true it stays true, so a later piece that comes in time cannot hide an
                // earlier late one.
                deltaAfterAnswer = deltaAfterAnswer || answered;
            };
        // The chat object is a temporary and is gone after this statement, while the task is only
        // awaited below. An answer still in progress at that point cannot count on the object.
        auto answering = chat().answer(
            question, std::move(history), [this](const TranscriptChat::Progress& p) { progress.push_back(p); },
            onDelta);
        // The wrapper exists to set the flag at the moment the answer is there. The task and the
        // flag are passed as parameters, which the coroutine keeps in its own frame, so it needs
        // no captures from the lambda.
        return testsupport::runTask(
            [](QCoro::Task<TranscriptChat::Answer> task, bool& done) -> QCoro::Task<TranscriptChat::Answer> {
                TranscriptChat::Answer a = co_await std::move(task);
                done = true;
                co_return a;
            }(std::move(answering), answered));
    }

    // The answer is the last request of a full run, so this holds only once a question got that
    // far. The reference is good until the next request is added.
    const ChatCompletionRequest& answerRequest() const { return model.requests.back(); }
};

// Returns the kind of the ChatError that ended the question, or nullopt when it was answered. An
// exception of another type passes through and fails the test.
std::optional<llm::ChatError::Kind> pipelineFailure(Pipeline& p, const QString& question) {
    try {
        p.ask(question);
    } catch (const llm::ChatError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// Keeps the order of the entries, so comparing the result also checks the order in which meetings
// were chosen.
std::vector<std::int64_t> consultedIndices(const std::vector<ChatCorpus::Entry>& entries) {
    std::vector<std::int64_t> out;
    for (const auto& e : entries) out.push_back(e.index);
    return out;
}

// Ten meetings about budgets, "m0" the newest; every one has a transcript.
std::vector<std::shared_ptr<const Session>> budgetMeetings() {
    std::vector<std::shared_ptr<const Session>> out;
    // Meeting "m0" is one day old and "m9" ten. Their catalogue numbers start at 1, so number n
    // stands for m(n-1).
    for (int i = 0; i < 10; ++i)
        out.push_back(
            pipelineMeeting(QStringLiteral("m%1").arg(i), i + 1, {QStringLiteral("the budget line %1").arg(i)}));
    return out;
}

TEST(TranscriptChat, FailsEarlyWithoutAQuestionOrMeetings) {
    Pipeline blank;
    blank.sessions = budgetMeetings();
    // A question of nothing but white space is refused before the meetings are read or a request
    // is made, as the two checks below show.
    EXPECT_EQ(pipelineFailure(blank, QStringLiteral(" \n\t ")), llm::ChatError::Kind::emptyQuestion);
    EXPECT_EQ(blank.sessionReads, 0);
    EXPECT_TRUE(blank.model.requests.empty());

    Pipeline none;
    // Without meetings the error can come only after the list was read, hence one read here. The
    // checks count the selection and answer prompts by themselves, so they say nothing about a
    // keyword request.
    EXPECT_EQ(pipelineFailure(none, QStringLiteral("what about the budget?")), llm::ChatError::Kind::noHistory);
    EXPECT_EQ(none.sessionReads, 1);
    EXPECT_EQ(none.model.count(ChatPrompt::selectionSystemPrompt()), 0);
    EXPECT_EQ(none.model.count(ChatPrompt::answerSystemPrompt()), 0);

    Pipeline empty;
    empty.sessions = budgetMeetings();
    // White space alone counts as an empty answer, although the model did return characters.
    empty.model.answer = QStringLiteral(" \n ");
    EXPECT_EQ(pipelineFailure(empty, QStringLiteral("budget?")), llm::ChatError::Kind::emptyAnswer);
    EXPECT_EQ(llm::ChatError(llm::ChatError::Kind::emptyAnswer).sentence(llm::ChatError::Kind::emptyAnswer),
              QStringLiteral("The answer came back empty. Try asking again."));
}

// Both cases get the same selection, which names no meeting but asks for transcripts. Only the
// question differs: "budget" occurs in the transcripts and "zebra" does not, and reading the
// newest meetings whole is kept for the second kind.
TEST(TranscriptChat, ReadsTheSixNewestWholeWhenNothingMatched) {
    struct Case {
        const char* name;
        const char* question;
        bool wholesale;
    };
    const Case cases[] = {
        {"unmatched", "what did we decide about the zebra?", true},
        {"exact", "what about the budget?", false},
    };
    for (const Case& c : cases) {
        Pipeline p;
        p.sessions = budgetMeetings();
        p.model.selection = QStringLiteral("{\"sessions\": [], \"needs_transcripts\": true}");
        // The log is watched from before the question on, so the lines the pipeline writes while
        // answering are counted.
        testsupport::LogLines log;
        const auto a = p.ask(QString::fromLatin1(c.question));
        // Numbers 1 to 6 are "m0" to "m5", the six newest of the ten.
        const std::vector<std::int64_t> six = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(consultedIndices(a.consulted), c.wholesale ? six : std::vector<std::int64_t>{}) << c.name;
        EXPECT_EQ(a.diagnostics.readWholesale, c.wholesale) << c.name;
        EXPECT_EQ(log.count(QStringLiteral("Chat"),
                            QString::fromUtf8("nothing matched — reading 6 most recent transcript(s) whole")),
                  c.wholesale ? 1 : 0)
            << c.name;
        // There is one report before the choice, with the size of the catalogue, and one after it,
        // with the meetings to be read. The second comes even when that list is empty.
        ASSERT_EQ(p.progress.size(), 2u) << c.name;
        EXPECT_EQ(p.progress[0].kind, TranscriptChat::Progress::Kind::choosing);
        EXPECT_EQ(p.progress[0].meetingCount, 10);
        EXPECT_EQ(consultedIndices(p.progress[1].reading), consultedIndices(a.consulted)) << c.name;
        // The last message holds the question with its context, and that context has to tell the
        // model which of the two situations it is in.
        const QString prompt = p.answerRequest().messages.back().content;
        EXPECT_EQ(prompt.contains(u"The 6 most recent meetings are included in full"), c.wholesale) << c.name;
        EXPECT_EQ(prompt.contains(u"No transcripts were pulled"), !c.wholesale) << c.name;
        EXPECT_EQ(log.count(QStringLiteral("Chat"),
                            QStringLiteral("answered from %1 transcript(s) of 10 meeting(s)").arg(c.wholesale ? 6 : 0)),
                  1)
            << c.name;
    }
}

// The question matches in each case, so the reply of the model alone decides what is read. Of
// eight named meetings the first six are kept in the order of the reply: 8 to 3 stay, 2 and 1 are
// dropped, and the overflow is reported.
TEST(TranscriptChat, SelectionEdges) {
    struct Case {
        const char* name;
        const char* selection;
        std::vector<std::int64_t> consulted;
        std::vector<std::int64_t> unknown;
        bool overflowed;
        bool withoutTranscript;  // an eleventh, oldest meeting without one
    };
    const Case cases[] = {
        {"invented number", "{\"sessions\": [99]}", {}, {99}, false, false},
        {"eight named", "{\"sessions\": [8, 7, 6, 5, 4, 3, 2, 1]}", {8, 7, 6, 5, 4, 3}, {}, true, false},
        {"empty transcript left out", "{\"sessions\": [11, 2]}", {2}, {}, false, true},
    };
    for (const Case& c : cases) {
        Pipeline p;
        p.sessions = budgetMeetings();
        // At 30 days this meeting is older than "m9" and also last in the list, so it gets number
        // 11 and the others keep theirs. Naming it is not an invented number; it is left out
        // because it has nothing to read.
        if (c.withoutTranscript) p.sessions.push_back(pipelineMeeting(QStringLiteral("blank"), 30, {}));
        p.model.selection = QString::fromLatin1(c.selection);
        testsupport::LogLines log;
        const auto a = p.ask(QStringLiteral("what about the budget?"));
        EXPECT_EQ(consultedIndices(a.consulted), c.consulted) << c.name;
        EXPECT_EQ(a.unknownIndices, c.unknown) << c.name;
        EXPECT_EQ(a.diagnostics.unknownIndices, c.unknown) << c.name;
        EXPECT_EQ(a.selectionOverflowed, c.overflowed) << c.name;
        const auto errors = log.entries(QStringLiteral("Chat"));
        int errorLines = 0;
        // Level and text both have to match, so the same message logged as an ordinary line would
        // not count.
        for (const auto& e : errors)
            if (e.level == core::LogLevel::error &&
                e.message == QStringLiteral("selection named 1 meeting(s) that do not exist"))
                ++errorLines;
        EXPECT_EQ(errorLines, c.unknown.empty() ? 0 : 1) << c.name;
    }
}

// An unmatched question makes the pipeline send all three kinds of request, in the order keywords,
// selection, answer.
TEST(TranscriptChat, RequestsCarryTheirSettings) {
    Pipeline p;
    p.sessions = budgetMeetings();
    testsupport::LogLines log;
    // Words found nowhere, not even as stems: the keyword request is made.
    const auto a = p.ask(QStringLiteral("anything about zebras?"));
    // Nothing of the question, the prompts or the answer is logged (the plan
    // names the search terms it tried, and only those).
    for (const QString& line : log.messages(QStringLiteral("Chat"))) {
        const std::string printed = line.toStdString();
        // Only the retrieval line may contain a word of the question; the answer text and the
        // question's phrase are barred from it as well.
        if (!line.startsWith(u"retrieval:")) {
            EXPECT_FALSE(line.contains(u"zebra")) << printed;
        }
        EXPECT_FALSE(line.contains(u"ship it")) << printed;
        EXPECT_FALSE(line.contains(u"anything about")) << printed;
    }
    // The loop indexes three requests, so a different number has to stop the test here.
    ASSERT_EQ(p.model.requests.size(), 3u);
    struct Expected {
        const QString& system;
        std::int64_t maxTokens;
        double temperature;
    };
    const Expected expected[] = {{ChatPrompt::keywordSystemPrompt(), 150, 0.0},
                                 {ChatPrompt::selectionSystemPrompt(), 200, 0.0},
                                 {ChatPrompt::answerSystemPrompt(), 2048, 0.3}};
    for (std::size_t i = 0; i < 3; ++i) {
        const ChatCompletionRequest& r = p.model.requests[i];
        EXPECT_EQ(r.messages.front().content, expected[i].system) << i;
        EXPECT_EQ(r.maxCompletionTokens, expected[i].maxTokens) << i;
        EXPECT_EQ(r.temperature, expected[i].temperature) << i;
        EXPECT_EQ(r.model, QStringLiteral("test-model"));
        // No streaming request was set up for this pipeline, so the answer has to be asked for as
        // a whole too.
        EXPECT_FALSE(r.stream);
        EXPECT_EQ(r.topP, 0.95);
        EXPECT_EQ(r.topK, 20);
        EXPECT_EQ(r.presencePenalty, 0.0);
        EXPECT_FALSE(r.chatTemplateKwargs.enableThinking);
    }
    // The answer's citation resolves against the catalogue.
    ASSERT_EQ(a.citations.size(), 1u);
    // The default answer quotes [1], the number of "m0".
    EXPECT_EQ(a.citations[0].sessionID, QStringLiteral("m0"));
    EXPECT_EQ(a.text, QStringLiteral("You agreed.\n> [1] Ada: \"ship it\""));
}

// Either half alone has to fall back to the buffered request: the answer is the same, and no piece
// is reported.
TEST(TranscriptChat, StreamsOnlyWithBothAStreamAndADeltaHandler) {
    struct Case {
        bool streams;
        bool withDelta;
    };
    for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        Pipeline p;
        p.sessions = budgetMeetings();
        p.streams = c.streams;
        p.model.pieces = {QStringLiteral("You "), QStringLiteral("agreed.")};
        p.model.answer = QStringLiteral("You agreed.");
        const auto a = p.ask(QStringLiteral("budget?"), {}, c.withDelta);
        const bool streamed = c.streams && c.withDelta;
        // Every piece arrived before the whole answer was returned.
        EXPECT_EQ(p.deltas, streamed ? p.model.pieces : QStringList()) << c.streams << c.withDelta;
        EXPECT_FALSE(p.deltaAfterAnswer);
        EXPECT_EQ(a.text, QStringLiteral("You agreed."));
    }
}

TEST(TranscriptChat, HistoryAndDuplicateSessions) {
    Pipeline p;
    // The two meetings share an id but differ in title and text, so the prompt shows which one was
    // read.
    p.sessions = {
        pipelineMeeting(QStringLiteral("dup"), 2, {QStringLiteral("the first budget")}, QStringLiteral("First")),
        pipelineMeeting(QStringLiteral("dup"), 1, {QStringLiteral("the second budget")}, QStringLiteral("Second"))};
    // The reply has no needs_transcripts field; the meetings it names are read all the same.
    p.model.selection = QStringLiteral("{\"sessions\": [1, 2]}");
    std::vector<ChatTurn> history;
    // Even turns are the user's and odd ones the assistant's. Of turns 0 to 19 the last eight go
    // out, 12 to 19, so the first sent is the user's and the last the assistant's.
    for (int i = 0; i < 20; ++i)
        history.push_back(
            ChatTurn::make(i % 2 ? ChatTurn::Role::assistant : ChatTurn::Role::user, QStringLiteral("turn %1").arg(i)));
    p.ask(QStringLiteral("budget?"), history);
    const auto& messages = p.answerRequest().messages;
    ASSERT_EQ(messages.size(), 10);  // system, eight turns, the question
    EXPECT_EQ(messages[1].content, QStringLiteral("turn 12"));
    EXPECT_EQ(messages[1].role, QStringLiteral("user"));
    EXPECT_EQ(messages[8].role, QStringLiteral("assistant"));
    const QString prompt = messages.back().content;
    // Both catalogue entries name "dup": the first session in the list is read for each.
    EXPECT_TRUE(prompt.contains(QStringLiteral("[1]: First ---\nAda: the first budget")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("[2]: First ---\nAda: the first budget")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("---\nAda: the second budget")));
}

TEST(TranscriptChat, AFailedKeywordRequestOnlyLeavesThePlanWithoutKeywords) {
    Pipeline p;
    p.sessions = budgetMeetings();
    TranscriptChat c = p.chat();
    int keywordAsks = 0;
    // The copy has to be taken before c.ask is replaced, or the new function would have no way to
    // reach the scripted one.
    const TranscriptChat::Ask scripted = c.ask;
    c.ask = [scripted, &keywordAsks](ChatCompletionRequest r) -> QCoro::Task<QString> {
        if (r.messages.front().content == ChatPrompt::keywordSystemPrompt()) {
            ++keywordAsks;
            // Thrown inside a coroutine, the exception is kept in the task and comes out where the
            // pipeline awaits it, as a failed request would.
            throw std::runtime_error("keywords unavailable");
        }
        co_return co_await scripted(r);
    };
    const auto a = testsupport::runTask(c.answer(QStringLiteral("anything about zebras?"), {}));
    EXPECT_EQ(keywordAsks, 1);
    // Without keywords nothing matches the question, yet the answer is still made.
    EXPECT_EQ(a.diagnostics.retrieval, ChatRetrieval::Tier::unmatched);
    EXPECT_FALSE(a.text.isEmpty());
}

TEST(TranscriptChat, ErrorsOfTheRequestsPassUnchanged) {
    Pipeline p;
    p.sessions = budgetMeetings();
    TranscriptChat c = p.chat();
    c.ask = [](ChatCompletionRequest) -> QCoro::Task<QString> {
        throw std::runtime_error("service down");
        // This line is not reached, but the co_return makes the lambda a coroutine, so the error
        // comes out of the awaited task and not out of the call itself.
        co_return QString();
    };
    // Unlike a failed keyword request, this error is not swallowed, since here the requests the
    // answer needs fail as well.
    EXPECT_THROW(testsupport::runTask(c.answer(QStringLiteral("budget?"), {})), std::runtime_error);
}

// Fills the diagnostics by hand, so the text of the report is checked without running a pipeline.
TEST(ChatDiagnostics, Report) {
    ChatCorpus::Entry e3;
    e3.index = 3;
    e3.title = QStringLiteral("Pricing");
    ChatCorpus::Entry e5;
    e5.index = 5;
    e5.title = QStringLiteral("Launch");
    TranscriptChat::Diagnostics d;
    d.meetingCount = 3;
    d.summariesIncluded = 1;
    d.retrieval = ChatRetrieval::Tier::stemmed;
    // Times are written with one decimal, so 1.26 becomes 1.3s and 10 becomes 10.0s.
    d.selectionSeconds = 1.26;
    d.answerSeconds = 10;
    EXPECT_EQ(d.report(QStringLiteral("what?")),
              QStringLiteral("question: what?\ncatalogue: 3 meetings, 1 with summaries\nretrieval: stemmed\n"
                             "matched: nothing\nread: none (answered from the catalogue)\ninvented indices: none\n"
                             "timing: 1.3s choosing, 10.0s answering"));

    d.matchedTerms = {{QStringLiteral("price"), 2}, {QStringLiteral("launch"), 12}};
    d.selected = {e3, e5};
    d.unknownIndices = {7, 12};
    // The line break in the question stays in the report, which makes eight lines instead of seven
    // and moves the later ones down by one: "matched" is at index 4, not 3.
    const QStringList lines = d.report(QStringLiteral("a\nb")).split(u'\n');
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("question: a"));
    EXPECT_EQ(lines[4], QStringLiteral("matched: \"price\" in 2, \"launch\" in 12"));
    EXPECT_EQ(lines[5], QStringLiteral("read: [3] Pricing, [5] Launch"));
    EXPECT_EQ(lines[6], QStringLiteral("invented indices: [7, 12]"));

    // The tier is still stemmed from above; the wholesale reading takes its place in the retrieval
    // line.
    d.readWholesale = true;
    d.selected = std::vector<ChatCorpus::Entry>(6, e3);
    EXPECT_EQ(d.report(QStringLiteral("q")).split(u'\n')[2],
              QString::fromUtf8("retrieval: nothing matched — read the 6 most recent in full"));
}

}  // namespace
