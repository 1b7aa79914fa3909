// Names from what was said: which candidates the language model is offered,
// how its answer lands on the note as it is when the answer comes (live
// again, or numbered anew), what a failure leaves, the developer evaluation,
// and the order after a meeting: the diarization waited for at most 120 s,
// the names, then the summary. Also one request through the real chat
// service over the loopback language-model service.
#include "DiarizationTestSupport.h"
#include "app/SpeakerNames.h"
#include "fakes/FakeLlmServer.h"
#include "llm/AttestedChatService.h"
#include "llm/ChatCompletionRequest.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/Summarizer.h"
#include "sessions/SpeakerAttribution.h"
#include "speakers/TranscriptAttribution.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPromise>
#include <QRegularExpression>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// One request to the language model that the test answers when it likes.
// Named outside the anonymous namespace: the answering coroutine keeps it in its frame.
struct NamingTestHeldAsk {
    llm::ChatCompletionRequest request;
    // Either this or failure is set before answered turns true. await_resume looks at failure
    // first and then dereferences the reply without another check.
    std::optional<QString> reply;
    std::exception_ptr failure;
    bool answered = false;
    // Null while no coroutine is suspended on this request. Whoever resumes it takes the handle
    // out first, so it is used once.
    std::coroutine_handle<> waiting;
};

// Suspends the answering coroutine until the test has settled the request. The raw pointer is
// enough because that coroutine's frame holds a shared pointer to the same object.
struct NamingTestHeldAwaiter {
    NamingTestHeldAsk* held;
    // An answer given before anyone waits is taken at once, without suspending; no later call
    // would resume the coroutine in that case.
    bool await_ready() const noexcept { return held->answered; }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiting = h; }
    QString await_resume() const {
        // Rethrowing here makes the failure come out of the co_await, as it would from a call that
        // failed by itself.
        if (held->failure) std::rethrow_exception(held->failure);
        return *held->reply;
    }
};

// Takes the shared pointer by value so that the frame owns a share: the test may clear its list of
// calls while this coroutine still exists.
inline QCoro::Task<QString> namingTestAnswer(std::shared_ptr<NamingTestHeldAsk> held) {
    const QString reply = co_await NamingTestHeldAwaiter{held.get()};
    co_return reply;
}

// Every summary asked for, by note and with the transcript it was given.
// Named outside the anonymous namespace for the same reason.
struct NamingTestSummarizer final : llm::Summarizer {
    bool isConfigured() const override { return true; }
    QCoro::Task<llm::SummaryOutcome> summarize(sessions::Session session, std::optional<QString>) const override {
        asked.push_back(std::move(session));
        // Reports nothing to summarize at once, so the tests see when a summary was asked for
        // without a summary text changing the note.
        co_return llm::SummaryOutcome::nothingToSummarize();
    }
    // Mutable because summarize is const in the interface, yet has to record what it was given.
    mutable std::vector<sessions::Session> asked;
};

// Waits for at most 1000 ms of the given clock and then adds one. The counter therefore shows
// whether the wait has ended and, by a value above one, whether it was resumed twice.
inline QCoro::Task<> namingTestWaitAndCount(core::Clock& clock, QFuture<void> work, QObject* owner, int* resumed) {
    co_await app::SpeakerNames::awaitAtMost(clock, 1000, std::move(work), owner);
    ++*resumed;
}

namespace {

using app::AppState;
using diarizetest::farEndLine;
using diarizetest::noteWithLines;
using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
using speakers::Span;
using speakers::TranscriptAttribution;

// The language model as the test scripts it: each request waits until answered.
class ScriptedAsk {
public:
    // The returned function keeps a pointer to this object, so the object has to outlive every
    // state built with it. Each call is shared between the list, where the test finds it, and the
    // coroutine that waits for its answer.
    AppState::Dependencies::AttributionAsk function() {
        return [this](llm::ChatCompletionRequest request) {
            auto held = std::make_shared<NamingTestHeldAsk>();
            held->request = std::move(request);
            // Listed before the coroutine is started. A QCoro task runs at once up to its first
            // suspension, so by the time the caller has the task the request is visible and its
            // handle is set.
            calls.push_back(held);
            return namingTestAnswer(held);
        };
    }
    void answer(std::size_t i, const QString& reply) {
        // This refers to the shared object and not to the slot in the vector, so it stays valid if
        // the resumed code asks again and the vector grows. A wrong index throws from at().
        NamingTestHeldAsk& held = *calls.at(i);
        // The reply has to be in place before finish, which resumes the waiting coroutine on this
        // very stack; code after the await may have run by the time answer returns.
        held.reply = reply;
        finish(held);
    }
    void fail(std::size_t i, std::exception_ptr failure) {
        NamingTestHeldAsk& held = *calls.at(i);
        held.failure = std::move(failure);
        finish(held);
    }
    void answerAll() {
        // The size is read anew in each round, so a question asked as a result of one of these
        // answers is answered too. Requests already settled are passed over, since finish rejects
        // a second answer.
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!calls[i]->answered) answer(i, QStringLiteral("{}"));
    }
    // Message 0 holds the system prompt and message 1 the question itself.
    QString userText(std::size_t i) const { return calls.at(i)->request.messages.at(1).content; }

    std::vector<std::shared_ptr<NamingTestHeldAsk>> calls;

private:
    static void finish(NamingTestHeldAsk& held) {
        // A fatal assertion returns from this function, so a request answered twice is reported
        // and its coroutine is not resumed again.
        ASSERT_FALSE(held.answered);
        held.answered = true;
        // The handle is emptied before the resume, and held is not touched afterwards, because the
        // resumed coroutine may run to its end and give up its share.
        if (std::coroutine_handle<> h = std::exchange(held.waiting, {})) h.resume();
    }
};

Participant invited(const QString& name, const QString& email) {
    Participant p;
    p.name = name;
    p.email = email;
    p.rsvp = Participant::RSVP::accepted;
    return p;
}

// A stored note with two numbered far-end voices, lines "said at <ms>", and Ada and Ben invited.
Session twoVoices(const QString& id) {
    // The voices take turns, ids 0, 1, 0, 1, for two seconds each with a second between them. A
    // test quotes a line by its start: "said at 0" belongs to id 0, labelled "Speaker 1", and
    // "said at 3000" to id 1.
    Session s = noteWithLines(id, {farEndLine(0, 2000, 0, QStringLiteral("Speaker 1")),
                                   farEndLine(3000, 5000, 1, QStringLiteral("Speaker 2")),
                                   farEndLine(6000, 8000, 0, QStringLiteral("Speaker 1")),
                                   farEndLine(9000, 11000, 1, QStringLiteral("Speaker 2"))});
    // The order matters: the first invitee is offered as C1 and the second as C2, the keys that
    // the scripted replies use.
    s.participants = {invited(QStringLiteral("Ada Park"), QStringLiteral("ada@example.org")),
                      invited(QStringLiteral("Ben Cole"), QStringLiteral("ben@example.org"))};
    return s;
}

// One answer of the model: speaker label, candidate key, confidence, the quoted words.
struct Named {
    QString speaker;
    QString candidate;
    double confidence;
    QString quote;
};
// Builds the JSON the model would send. The name is left null, so a voice is tied to a person
// through the candidate key alone, and the single quote goes into an array of evidence.
QString replyNaming(const std::vector<Named>& names) {
    QJsonArray speakers;
    for (const Named& n : names)
        speakers.append(QJsonObject{{QStringLiteral("speaker"), n.speaker},
                                    {QStringLiteral("candidate"), n.candidate},
                                    {QStringLiteral("name"), QJsonValue()},
                                    {QStringLiteral("confidence"), n.confidence},
                                    {QStringLiteral("evidence"), QJsonArray{n.quote}}});
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("speakers"), speakers}}).toJson(QJsonDocument::Compact));
}

// Returns all matching lines and not just the first, so a comparison with a one-element list also
// fails when a pass has left its line twice.
QStringList namesLines(const Session& note) {
    QStringList lines;
    for (const QString& line : note.diagnostics)
        if (line.startsWith(QStringLiteral("[end] Names: "))) lines.append(line);
    return lines;
}

// Gives the first attribution for that id, or nothing; the tests check for a value before they
// look into it.
std::optional<SpeakerAttribution> namingOf(const Session& note, std::int64_t speakerId) {
    for (const SpeakerAttribution& a : note.speakerAttributions)
        if (a.speakerId == speakerId) return a;
    return std::nullopt;
}

struct AppStateNaming : ::testing::Test, apptest::AppStateTestBed {
    ScriptedAsk ask;
    std::shared_ptr<NamingTestSummarizer> summarizer = std::make_shared<NamingTestSummarizer>();
    std::shared_ptr<diarizetest::ScriptedDiarizer> diarizer = std::make_shared<diarizetest::ScriptedDiarizer>();
    // The state receives a plain pointer to this store, so it is declared before the state and
    // outlives it. The clock it uses belongs to the base class and exists already.
    speakers::VoiceMemoryStore memory{std::nullopt, clock};
    std::unique_ptr<AppState> state;

    ~AppStateNaming() override {
        // No task is left waiting for the model or the diarizer.
        ask.answerAll();
        diarizer->release();
        // The state goes last, after the model and the diarizer have been let go, so work that was
        // waiting on them can resume while the state still exists.
        state.reset();
    }
    // Saves the notes before building, since the state lists what the store holds at launch. With
    // withAsk false the ask stays unset, which is how the tests run without a language model.
    void launch(const std::vector<Session>& notes, bool withAsk = true) {
        for (const Session& s : notes) store->save(s);
        AppState::Dependencies d = recordingDependencies();
        if (withAsk) d.attributionAsk = ask.function();
        d.summarizer = summarizer;
        d.postHocDiarizer = diarizer;
        d.voiceMemory = &memory;
        state = build(std::move(d));
    }
    app::SpeakerNames& names() { return state->speakerNames(); }
    // Returns a copy of the whole note, lines included. A missing note is recorded as a failure
    // and an empty session returned, because a fatal assertion cannot be used in a function that
    // returns a value.
    Session note(const QString& id) {
        const app::SessionSnapshot s = state->wholeSession(id);
        if (!s) ADD_FAILURE() << "no note " << id.toStdString();
        return s ? *s : Session{};
    }
    // Starts the pass; it waits for the model.
    QCoro::Task<> startNaming(const QString& id) { return names().attributeFromTranscript(id); }
    // The question is written on a pool thread: true once it was asked.
    bool asked() {
        // Waits for exactly one request, so a test that launches several times has to clear the
        // calls before each round.
        return testsupport::waitUntil([&] { return ask.calls.size() == 1; });
    }

    // A recording whose far end is heard for `seconds`, every far-end line
    // numbered 1 ("Speaker 2") as a live pass would, stopped; the after-meeting
    // work has started once this returns.
    QString recordAndStop(int seconds) {
        state->live().startSession(QStringLiteral("Zoom meeting"), capture::SystemAudioTapTarget::systemWide(),
                                   std::nullopt, std::nullopt, false);
        const QString id = state->live().activeSession()->id;
        // Feeds chunks of one second that follow each other without a gap: 12 seconds give
        // timestamps 0 to 11 and cover 0 to 12000 ms. The bytes are 0x20 and not zero, so the
        // audio is not plain silence.
        for (int second = 0; second < seconds; ++second) {
            capture::AudioChunk chunk;
            chunk.track = Session::Track::them;
            chunk.timestamp = second;
            chunk.pcm = QByteArray(capture::CaptureFormat::bytesPerSecond, '\x20');
            capture->sink(chunk);
        }
        // The lines have to be in the session before the update below, which numbers just the ones
        // already there.
        settle();
        // Invitees, so that there is someone to name the voices after.
        state->live().updateActiveSession([](Session& s) {
            s.participants = {invited(QStringLiteral("Ada Park"), QStringLiteral("ada@example.org"))};
            for (Session::Segment& line : s.segments) {
                // Id 1 differs on purpose from the 0 that the scripted diarization gives. "Speaker
                // 2" in a question thus shows the live numbering, and "Speaker 1" the numbering of
                // the diarization.
                line.speakerId = 1;
                line.speaker = QStringLiteral("Speaker 2");
            }
        });
        state->live().stopSession();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));
        return id;
    }
};

// ---- the naming pass

TEST_F(AppStateNaming, WithoutAnAskNeitherThePassNorTheEvaluationDoesAnything) {
    const Session original = twoVoices(QStringLiteral("A"));
    launch({original}, false);
    // Created after the launch, so it holds what the naming pass logs and nothing from the start.
    testsupport::LogLines log;
    testsupport::runTask(startNaming(QStringLiteral("A")));
    EXPECT_EQ(note(QStringLiteral("A")), original);
    EXPECT_FALSE(names().makeAttributionEval(30));
    // The first call returns the source and the second runs it; the run it gives back has to be
    // empty as well.
    EXPECT_FALSE(names().attributionEvalSource()());
    EXPECT_TRUE(log.messages(QStringLiteral("Summary")).isEmpty());
}

TEST_F(AppStateNaming, CandidatesAreTheInviteesElseTheAttendeeNamesElseNobody) {
    struct Case {
        const char* name;
        std::vector<Participant> participants;
        QStringList attendees;
        QStringList offered;  // candidate lines of the request; empty: nothing is asked
    };
    const Case cases[] = {
        {"invitees",
         {invited(QStringLiteral("Ada Park"), QStringLiteral("ada@example.org"))},
         {QStringLiteral("Zed Roe")},
         {QStringLiteral("C1: Ada Park")}},
        {"attendee names without invitees",
         {},
         {QStringLiteral("Ada Park"), QStringLiteral("Ben Cole")},
         {QStringLiteral("C1: Ada Park"), QStringLiteral("C2: Ben Cole")}},
        {"nobody to name them after", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = twoVoices(QStringLiteral("A"));
        s.participants = c.participants;
        s.attendees = c.attendees;
        // asked() waits for a list of exactly one request, so the request of the previous case has
        // to go first.
        ask.calls.clear();
        launch({s});
        QCoro::Task<> naming = startNaming(QStringLiteral("A"));
        // With nobody to offer, the pass must end by itself. In the other cases it is suspended on
        // the model, so it can be run to its end after the answer, not before.
        if (c.offered.isEmpty()) {
            testsupport::runTask(std::move(naming));
            EXPECT_TRUE(ask.calls.empty());
            EXPECT_EQ(note(QStringLiteral("A")).diagnostics, s.diagnostics);
        } else {
            ASSERT_TRUE(asked());
            const QString user = ask.userText(0);
            EXPECT_TRUE(user.contains(QStringLiteral("Candidates (from the calendar invite):")));
            for (const QString& line : c.offered) EXPECT_TRUE(user.contains(line)) << user.toStdString();
            // Counts all candidate lines, so one too many is noticed too: in the first case Zed
            // Roe must not appear as C2 beside the invitee. The multiline option lets ^ match at
            // the start of each line.
            EXPECT_EQ(user.count(QRegularExpression(QStringLiteral("^C\\d+: "), QRegularExpression::MultilineOption)),
                      c.offered.size());
            if (c.participants.empty()) {
                EXPECT_FALSE(user.contains(QStringLiteral("@"))) << "attendee names carry no address";
            }
            ask.answer(0, QStringLiteral("{}"));
            testsupport::runTask(std::move(naming));
        }
        // The state is taken down before its store is replaced. The next case then starts with an
        // empty store, in which its note can again be called A.
        state.reset();
        store = std::make_shared<sessions::InMemorySessionStore>();
    }
}

TEST_F(AppStateNaming, WithoutInviteesThePeopleMetInTheLast90DaysAreOffered) {
    Session a = twoVoices(QStringLiteral("A"));
    // With its own invitees gone, note A has to borrow candidates from the other notes.
    a.participants.clear();
    Session recent = noteWithLines(QStringLiteral("B"), {});
    recent.participants = {invited(QStringLiteral("Cy Met"), QStringLiteral("cy@example.org"))};
    Session old = noteWithLines(QStringLiteral("OLD"), {});
    // 91 days of 86400 s before 700000000 is 692137600, one day beyond the limit when counted from
    // that moment.
    old.createdAt = core::Date(700000000.0 - 91 * 86400.0);
    old.participants = {invited(QStringLiteral("Old Friend"), QStringLiteral("old@example.org"))};
    launch({a, recent, old});
    settle();  // the people refresh at launch
    QCoro::Task<> naming = startNaming(QStringLiteral("A"));
    ASSERT_TRUE(asked());
    const QString user = ask.userText(0);
    EXPECT_TRUE(user.contains(QStringLiteral("Candidates (no calendar invite;"))) << user.toStdString();
    EXPECT_TRUE(user.contains(QStringLiteral("C1: Cy Met"))) << user.toStdString();
    EXPECT_FALSE(user.contains(QStringLiteral("Old Friend")));
    ask.answer(0, QStringLiteral("{}"));
    testsupport::runTask(std::move(naming));
}

TEST_F(AppStateNaming, TheRequestIsTheNamingQuestionWithoutThinking) {
    launch({twoVoices(QStringLiteral("A"))});
    QCoro::Task<> naming = startNaming(QStringLiteral("A"));
    ASSERT_TRUE(asked());
    const llm::ChatCompletionRequest& sent = ask.calls[0]->request;
    EXPECT_EQ(sent.model, state->meetingChat().attributionModel());
    ASSERT_EQ(sent.messages.size(), 2u);
    EXPECT_EQ(sent.messages[0].role, "system");
    EXPECT_EQ(sent.messages[0].content, TranscriptAttribution::systemPrompt());
    EXPECT_EQ(sent.messages[1].role, "user");
    EXPECT_TRUE(sent.messages[1].content.contains(QStringLiteral("Identify: Speaker 1, Speaker 2")))
        << sent.messages[1].content.toStdString();
    // Compares the complete request with the one the evaluation builds from the same model and
    // messages, so a setting changed for one of them and not for the other is caught.
    EXPECT_EQ(sent, llm::SpeakerAttributionEval::chatRequest(state->meetingChat().attributionModel(),
                                                             sent.messages[0].content, sent.messages[1].content));
    ask.answer(0, QStringLiteral("{}"));
    testsupport::runTask(std::move(naming));
}

TEST_F(AppStateNaming, TheAnswerIsCountedAndAFailureLeavesOnlyItsShortReason) {
    struct Case {
        const char* name;
        QString reply;            // empty: the call fails
        QString line;             // the one "[end] Names:" line
        QStringList farEndNames;  // the labels of the four far-end lines after
    };
    const QString s1 = QStringLiteral("Speaker 1");
    const QString s2 = QStringLiteral("Speaker 2");
    // Longer than the 120 characters kept of a reason, so both the note's line and the log line
    // have to show it cut.
    const QString longReason = QString(200, u'x');
    // In the first case both quotes were really said, so confidence alone decides: 0.9 renames
    // Speaker 1's lines to Ada Park, while 0.6 is counted as a suggestion and Speaker 2 keeps its
    // label. A quote that is not in the transcript names nobody even at 0.9. An answer that is not
    // JSON counts as zero names and not as a failed call.
    const Case cases[] = {
        {"one named, one suggested",
         replyNaming({{s1, "C1", 0.9, "said at 0"}, {s2, "C2", 0.6, "said at 3000"}}),
         QStringLiteral("[end] Names: 1 named, 1 suggested from the transcript"),
         {QStringLiteral("Ada Park"), s2, QStringLiteral("Ada Park"), s2}},
        {"a quote nobody said",
         replyNaming({{s1, "C1", 0.9, "nobody said this"}}),
         QStringLiteral("[end] Names: 0 named, 0 suggested from the transcript"),
         {s1, s2, s1, s2}},
        {"no answer at all",
         QStringLiteral("I cannot tell."),
         QStringLiteral("[end] Names: 0 named, 0 suggested from the transcript"),
         {s1, s2, s1, s2}},
        {"the call fails",
         QString(),
         QStringLiteral("[end] Names: couldn't ask \u2014 ") + longReason.left(120),
         {s1, s2, s1, s2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ask.calls.clear();
        launch({twoVoices(QStringLiteral("A"))});
        testsupport::LogLines log;
        QCoro::Task<> naming = startNaming(QStringLiteral("A"));
        ASSERT_TRUE(asked());
        // An empty reply stands for the failing call; the exception's text is what ends up,
        // shortened, in the note and the log.
        if (c.reply.isEmpty())
            ask.fail(0, std::make_exception_ptr(std::runtime_error(longReason.toStdString())));
        else
            ask.answer(0, c.reply);
        testsupport::runTask(std::move(naming));
        state->flushJournal();

        const Session after = note(QStringLiteral("A"));
        EXPECT_EQ(namesLines(after), QStringList{c.line});
        // One label for each line in transcript order, so a name given to the wrong voice shows up
        // by its position.
        QStringList labels;
        for (const Session::Segment& line : after.segments) labels.append(line.speaker);
        EXPECT_EQ(labels, c.farEndNames);
        const QStringList logged = log.messages(QStringLiteral("Summary"));
        if (c.reply.isEmpty()) {
            EXPECT_EQ(logged, QStringList{QStringLiteral("speaker naming failed: ") + longReason.left(120)});
            EXPECT_TRUE(after.speakerAttributions.empty());
        } else {
            EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
        }
        // Saved as it is listed.
        ASSERT_EQ(store->loadAll().size(), 1u);
        EXPECT_EQ(store->loadAll().front().diagnostics, after.diagnostics);
        state.reset();
        store = std::make_shared<sessions::InMemorySessionStore>();
    }
}

TEST_F(AppStateNaming, ANoteResumedDuringTheCallGetsTheNamesInItsLiveCopy) {
    launch({twoVoices(QStringLiteral("A"))});
    QCoro::Task<> naming = startNaming(QStringLiteral("A"));
    ASSERT_TRUE(asked());
    state->live().resumeSession(QStringLiteral("A"));
    ASSERT_TRUE(state->live().activeSession());
    state->flushJournal();
    // Taken after the resume and the journal flush, so that a change found later can come from
    // nothing but the answer.
    const Session storedBefore = store->loadAll().front();

    ask.answer(0, replyNaming({{QStringLiteral("Speaker 1"), "C1", 0.9, "said at 0"}}));
    testsupport::runTask(std::move(naming));
    state->flushJournal();

    const Session live = *state->live().activeSession();
    ASSERT_TRUE(namingOf(live, 0));
    EXPECT_EQ(namingOf(live, 0)->name, "Ada Park");
    EXPECT_EQ(live.segments[0].speaker, "Ada Park");
    // A second journal object reads the file from disk, which proves that the names were written
    // and do not just sit in memory. The flush above is needed for that.
    const std::optional<Session> journalled = sessions::ActiveSessionJournal(dir.path()).load();
    ASSERT_TRUE(journalled);
    EXPECT_EQ(journalled->speakerAttributions, live.speakerAttributions);
    EXPECT_EQ(store->loadAll().front(), storedBefore) << "journalled, not saved";
}

TEST_F(AppStateNaming, SpeakersNumberedAnewDuringTheCallGetTheNamesUnderTheirNewNumbers) {
    launch({twoVoices(QStringLiteral("A"))});
    QCoro::Task<> naming = startNaming(QStringLiteral("A"));
    ASSERT_TRUE(asked());
    // A late diarization swaps the two numbers.
    state->updateStoredSession(QStringLiteral("A"), [](Session& s) {
        for (Session::Segment& line : s.segments) {
            // 1 - id turns 0 into 1 and 1 into 0. The label is set from the new id, so the line
            // "said at 0" now reads "Speaker 2".
            line.speakerId = 1 - *line.speakerId;
            line.speaker = sessions::SpeakerLabels::placeholder(*line.speakerId);
        }
    });

    // The answer still uses the label from the question, "Speaker 1", for the voice that has
    // meanwhile become id 1. The name has to reach the voice that was meant, not the one that has
    // the label now.
    ask.answer(0, replyNaming({{QStringLiteral("Speaker 1"), "C1", 0.9, "said at 0"}}));
    testsupport::runTask(std::move(naming));

    const Session after = note(QStringLiteral("A"));
    ASSERT_TRUE(namingOf(after, 1));
    EXPECT_EQ(namingOf(after, 1)->name, "Ada Park");
    EXPECT_EQ(namingOf(after, 1)->source, SpeakerAttribution::Source::transcript);
    // The calendar's guess then suggests the other invitee for the other voice.
    ASSERT_TRUE(namingOf(after, 0));
    EXPECT_EQ(namingOf(after, 0)->name, "Ben Cole");
    EXPECT_EQ(namingOf(after, 0)->source, SpeakerAttribution::Source::structural);
    EXPECT_EQ(namingOf(after, 0)->state, SpeakerAttribution::State::suggested);
    // Ben Cole is just suggested, so the lines of id 0 keep their placeholder; the lines of id 1
    // were named and show Ada Park.
    for (const Session::Segment& line : after.segments)
        EXPECT_EQ(line.speaker, *line.speakerId == 1 ? QStringLiteral("Ada Park") : QStringLiteral("Speaker 1"))
            << line.text.toStdString();
}

TEST_F(AppStateNaming, ANoteDeletedDuringTheCallIsNotMadeAgain) {
    launch({twoVoices(QStringLiteral("A"))});
    QCoro::Task<> naming = startNaming(QStringLiteral("A"));
    ASSERT_TRUE(asked());
    ASSERT_TRUE(state->library().deleteSession(QStringLiteral("A")));
    // The pass still gets a valid answer and has to end without finding its note; the flush that
    // follows brings out any late write before the store is checked.
    ask.answer(0, replyNaming({{QStringLiteral("Speaker 1"), "C1", 0.9, "said at 0"}}));
    testsupport::runTask(std::move(naming));
    state->flushJournal();
    EXPECT_FALSE(state->findSession(QStringLiteral("A")));
    EXPECT_TRUE(store->loadAll().empty());
}

// ---- the developer evaluation

TEST_F(AppStateNaming, TheEvaluationNeverIncludesTheLiveNote) {
    Session older = twoVoices(QStringLiteral("OLD"));
    Session newer = twoVoices(QStringLiteral("NEW"));
    // One hour after 700000000, so this note is the newest and comes first in the evaluation.
    newer.createdAt = core::Date(700003600.0);
    Session nobody = twoVoices(QStringLiteral("NOBODY"));
    // Without invitees there is nobody to match voices with, and this note is missing from each
    // list below.
    nobody.participants.clear();
    launch({older, newer, nobody});
    const auto ids = [](const std::vector<Session>& notes) {
        QStringList out;
        for (const Session& s : notes) out.append(s.id);
        return out;
    };

    std::optional<app::SpeakerNames::AttributionEval> made = names().makeAttributionEval(30);
    ASSERT_TRUE(made);
    EXPECT_EQ(ids(made->sessions), (QStringList{QStringLiteral("NEW"), QStringLiteral("OLD")}));
    EXPECT_EQ(made->eval.model(), state->meetingChat().attributionModel());
    // The argument is an upper limit: with 1 the newest note stays and the older one drops out.
    EXPECT_EQ(ids(names().makeAttributionEval(1)->sessions), QStringList{QStringLiteral("NEW")});

    // Resuming makes NEW the live note, so of the two evaluated before OLD alone is left, and the
    // run counts one step.
    state->live().resumeSession(QStringLiteral("NEW"));
    ASSERT_TRUE(state->live().activeSession());
    EXPECT_EQ(ids(names().makeAttributionEval(30)->sessions), QStringList{QStringLiteral("OLD")});
    const std::optional<diagnostics::EvaluationRun> run = names().attributionEvalSource()();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->count, 1);

    // Its requests go through the same ask.
    QCoro::Task<> step = run->step(0);
    // Checked without waiting, because the step asks before it first suspends; the naming pass
    // writes its question on a pool thread and needs asked().
    ASSERT_EQ(ask.calls.size(), 1u);
    EXPECT_EQ(ask.calls[0]->request.model, state->meetingChat().attributionModel());
    ask.answer(0, QStringLiteral("{}"));
    testsupport::runTask(std::move(step));
}

// ---- the order after a meeting

TEST_F(AppStateNaming, WithoutAnAskTheSummaryStartsAtOnceWhileTheDiarizationRuns) {
    launch({}, false);
    diarizer->results = {std::vector<Span>{{0, 12000, 0}}};
    // Held before the recording starts, so the diarization cannot finish before the test looks at
    // what happens meanwhile.
    diarizer->hold();
    const QString id = recordAndStop(12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return diarizer->calls == 1; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return summarizer->asked.size() == 1; }));
    EXPECT_EQ(summarizer->asked[0].id, id);
    EXPECT_TRUE(namesLines(note(id)).isEmpty());
    diarizer->release();
}

TEST_F(AppStateNaming, ADiarizationThatNeverEndsLetsTheNamesStartAtExactly120Seconds) {
    launch({});
    diarizer->results = {std::vector<Span>{{0, 12000, 0}}};
    diarizer->hold();
    const QString id = recordAndStop(12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return diarizer->calls == 1; }));
    // The wait has to be under way before the clock moves, or its limit would be counted from a
    // later moment.
    settle();
    // Stops one millisecond short of the limit, where nothing may be asked yet; the single
    // millisecond below reaches it exactly.
    clock.advance(app::SpeakerNames::kDiarizationWaitMs - 1);
    settle();
    EXPECT_TRUE(ask.calls.empty());
    clock.advance(1);
    ASSERT_TRUE(asked());
    EXPECT_TRUE(ask.userText(0).contains(QStringLiteral("Identify: Speaker 2"))) << "the numbers of the live pass";
    EXPECT_TRUE(summarizer->asked.empty());
    // The quote is taken from the recorded note itself, since a name whose quote was not said is
    // dropped.
    ask.answer(0, replyNaming({{QStringLiteral("Speaker 2"), "C1", 0.9, note(id).segments.front().text}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return summarizer->asked.size() == 1; }));

    // The late result still lands, and the name follows the voice to its new number.
    diarizer->release();
    // The far-end recording is removed once the diarization is done with it, so the empty list
    // marks the end of the late run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return farEndFiles().isEmpty(); }));
    settle();
    const Session after = note(id);
    // The lines had id 1 during the live pass and now carry the diarization's 0; the name given
    // under "Speaker 2" must have moved along with them.
    for (const Session::Segment& line : after.segments) {
        EXPECT_EQ(line.speakerId, 0);
        EXPECT_EQ(line.speaker, "Ada Park");
    }
    // A single line shows that the late diarization did not start a second naming pass.
    EXPECT_EQ(namesLines(after), QStringList{QStringLiteral("[end] Names: 1 named, 0 suggested from the transcript")});
    EXPECT_TRUE(std::any_of(after.diagnostics.cbegin(), after.diagnostics.cend(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[end] Speakers: 1 found"));
    }));
}

TEST_F(AppStateNaming, TheNamesComeAfterTheDiarizationAndTheSummaryAfterTheNames) {
    launch({});
    diarizer->results = {std::vector<Span>{{0, 12000, 0}}};
    diarizer->hold();
    const QString id = recordAndStop(12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return diarizer->calls == 1; }));
    // Half of the 120 s: neither the diarization nor the limit has ended the wait, so no question
    // may have gone out.
    clock.advance(60000);
    settle();
    EXPECT_TRUE(ask.calls.empty());

    diarizer->release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ask.calls.size() == 1; }));
    // The label comes from the diarization's id 0. The live pass had numbered the same voice
    // "Speaker 2", so this shows that its result was applied before the question was written.
    EXPECT_TRUE(ask.userText(0).contains(QStringLiteral("Identify: Speaker 1")));
    EXPECT_TRUE(summarizer->asked.empty()) << "the summary waits for the names";
    const QString quote = note(id).segments.front().text;
    ask.answer(0, replyNaming({{QStringLiteral("Speaker 1"), "C1", 0.9, quote}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return summarizer->asked.size() == 1; }));
    // Looks at the copy handed to the summarizer and not at the note, because the names have to be
    // in the transcript before the summary is asked for.
    for (const Session::Segment& line : summarizer->asked[0].segments) {
        if (line.track == Session::Track::them) {
            EXPECT_EQ(line.speaker, "Ada Park");
        }
    }
    // The wait's own timer finds the gate taken and does nothing.
    clock.advance(app::SpeakerNames::kDiarizationWaitMs);
    settle();
    EXPECT_EQ(ask.calls.size(), 1u);
    EXPECT_EQ(summarizer->asked.size(), 1u);
}

TEST_F(AppStateNaming, AStateObjectGoneBeforeTheWaitEndsNamesNothingAndSummarisesNothing) {
    launch({});
    diarizer->hold();
    recordAndStop(12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return diarizer->calls == 1; }));
    // The state goes while its wait is pending. Afterwards the limit passes and the diarization
    // ends, so each of the two could still wake the wait, and neither may lead to a question or a
    // summary.
    state.reset();
    clock.advance(app::SpeakerNames::kDiarizationWaitMs);
    diarizer->release();
    settle();
    EXPECT_TRUE(ask.calls.empty());
    EXPECT_TRUE(summarizer->asked.empty());
}

// Each case lets one of the three ends come first, checks that the wait resumes, then lets the
// others follow and checks that the count stays at one.
TEST(AppStateNamingWait, TheFirstOfTheWorkTheTimeOutAndTheOwnersEndResumesTheWaitOnce) {
    enum class First { work, timeOut, ownerGoes };
    struct Case {
        const char* name;
        First first;
    };
    for (const Case c : {Case{"the work ends first", First::work}, Case{"the time runs out first", First::timeOut},
                         Case{"the owner goes first", First::ownerGoes}}) {
        SCOPED_TRACE(c.name);
        core::VirtualClock clock;
        QPromise<void> work;
        work.start();
        auto owner = std::make_unique<QObject>();
        int resumed = 0;
        QCoro::Task<> task = namingTestWaitAndCount(clock, work.future(), owner.get(), &resumed);
        // Uses up 10 of the 1000 ms without ending the wait; the 990 ms of the time-out case then
        // reach the limit exactly.
        clock.advance(10);
        apptest::AppStateTestBed::settle();
        EXPECT_EQ(resumed, 0);
        if (c.first == First::work) work.finish();
        if (c.first == First::timeOut) clock.advance(990);
        if (c.first == First::ownerGoes) {
            // At once, with no event delivered: at the program's end none would be.
            owner.reset();
            // Checked before any events are processed, so the owner's destruction itself must have
            // resumed the wait.
            EXPECT_EQ(resumed, 1);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return resumed == 1; }));
        // The others arrive later and change nothing.
        if (c.first != First::timeOut) clock.advance(1000);
        if (c.first != First::work) work.finish();
        owner.reset();
        // Gives notifications that are still queued the chance to arrive, so a second resumption
        // would be counted before the check.
        apptest::AppStateTestBed::settle();
        EXPECT_EQ(resumed, 1);
        // The task has passed its wait by now; running it to the end lets its coroutine finish
        // before the clock and the counter go out of scope.
        testsupport::runTask(std::move(task));
    }
}

// ---- the real chat service

TEST(AppStateNamingService, TheNamingRequestGoesThroughTheAttestedChatService) {
    apptest::AppStateTestBed bed;
    fakes::FakeLlmServer fake;
    // Ignores the request and gives the same answer each time, with a quote that is really in note
    // A, so the name is accepted.
    fake.responder = [](const QJsonObject&) {
        return fakes::FakeLlmServer::ChatReply{.text = replyNaming({{QStringLiteral("Speaker 1"), QStringLiteral("C1"),
                                                                     0.9, QStringLiteral("said at 0")}})};
    };
    bed.store->save(twoVoices(QStringLiteral("A")));
    AppState::Dependencies d = bed.dependencies();
    // The configuration points the real chat service at the loopback server, and the session token
    // below is supplied by the test, so the request takes the service's own path instead of a
    // scripted ask.
    d.attestedConfig = llmtest::configFor(fake);
    d.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
    const std::unique_ptr<AppState> state = apptest::AppStateTestBed::build(std::move(d));
    ASSERT_TRUE(state->meetingChat().chatService());
    ASSERT_TRUE(state->meetingChat().attributionAsk());
    EXPECT_EQ(state->meetingChat().attributionModel(), llmtest::configFor(fake).model);

    testsupport::runTask(state->speakerNames().attributeFromTranscript(QStringLiteral("A")), 30000);
    ASSERT_EQ(fake.chatRequests().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(fake.chatRequests()[0].body).object();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), llmtest::configFor(fake).model);
    EXPECT_EQ(body.value(QStringLiteral("max_completion_tokens")).toInt(), 1200);
    EXPECT_EQ(body.value(QStringLiteral("temperature")).toDouble(-1), 0.0);
    EXPECT_EQ(body.value(QStringLiteral("top_p")).toDouble(), 0.95);
    EXPECT_EQ(body.value(QStringLiteral("top_k")).toInt(), 20);
    EXPECT_EQ(body.value(QStringLiteral("presence_penalty")).toDouble(-1), 0.0);
    // Compared as a JSON value because toBool() would also give false for a missing key, while an
    // undefined value is not equal to false.
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(false));
    EXPECT_EQ(body.value(QStringLiteral("chat_template_kwargs")).toObject().value(QStringLiteral("enable_thinking")),
              QJsonValue(false));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(QStringLiteral("content")).toString(),
              TranscriptAttribution::systemPrompt());
    // The answer came back through the service and was applied: confidence 0.9 for C1 turns the
    // first line's "Speaker 1" into Ada Park.
    EXPECT_EQ(state->findSession(QStringLiteral("A"))->segments[0].speaker, "Ada Park");

    // Without a named service, a test reaches none.
    EXPECT_FALSE(apptest::AppStateTestBed::build(bed.dependencies())->meetingChat().chatService());
}

}  // namespace
