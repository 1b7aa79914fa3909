// The attribution evaluation: who counts as truth, how sources are scored,
// the threshold sweep, the Markdown report, and the request it sends.
#include "llm/AttestedChatService.h"
#include "llm/AttestedRuntime.h"
#include "llm/AttributionEvalRun.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/SpeakerAttributionEval.h"
#include "speakers/NamingFixtures.h"
#include "speakers/TranscriptAttribution.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <variant>

using namespace namingtest;
using llm::SpeakerAttributionEval;
using Eval = SpeakerAttributionEval;
using State = SpeakerAttribution::State;
using Source = SpeakerAttribution::Source;
using RSVP = Participant::RSVP;
using testsupport::runTask;

namespace {

// Plays scripted outcomes in turn and records every request.
struct ScriptedAsk {
    // Taken from the front, one for each call: a string is the model's reply, an exception_ptr a
    // failed call. A test must queue at least as many as the calls it causes, since front() needs
    // a non-empty deque.
    std::deque<std::variant<QString, std::exception_ptr>> outcomes;
    QList<llm::ChatCompletionRequest> requests;
    QStringList models;

    // The returned function holds `this`, so the script must outlive the Eval that is given it.
    // The model and request are noted before the outcome is played, so failed calls are recorded
    // too.
    Eval::Ask ask() {
        return [this](QString model, llm::ChatCompletionRequest request) -> QCoro::Task<QString> {
            models << model;
            requests << request;
            auto next = outcomes.front();
            outcomes.pop_front();
            // Thrown inside the coroutine, so the failure surfaces where the evaluator awaits the
            // task, as a real one would.
            if (auto* failure = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*failure);
            co_return std::get<QString>(next);
        };
    }
};

// Takes the segment by value, so the caller's line is left as it was.
Session::Segment labelled(Session::Segment s, const QString& label) {
    s.speaker = label;
    return s;
}

// Four far-end voices, each in a different state: 0 confirmed by the user, 1 named only by its
// segment label, 2 named automatically, 3 not named. Lines with nullopt are the microphone's.
Session designReview() {
    Session s;
    s.id = QStringLiteral("A");
    s.title = QStringLiteral("Design review");
    s.createdAt = core::Date::fromUnix(1767621840);  // 2026-01-05 14:04 UTC
    s.participants = {person(QStringLiteral("Cy"), QStringLiteral("cy@example.com"), RSVP::needsAction),
                      person(QStringLiteral("Bo"), QStringLiteral("bo@example.com")),
                      person(QStringLiteral("Ana"), QStringLiteral("ana@example.com"), RSVP::accepted, true)};
    // Voice 0 speaks for 6 s and 30 s, which makes the 36000 ms expected in TruthRules. The
    // lower-case "bo" must still find Bo's address among the participants.
    s.segments = {
        labelled(line(0, 0, QStringLiteral("Morning, thanks for joining the design review."), 6), "Ana"),
        line(6, std::nullopt, QStringLiteral("Thanks Ana, happy to be here."), 4),
        labelled(line(10, 1, QStringLiteral("Bo here, I have the mockups ready."), 9), "bo"),
        labelled(line(20, 2, QStringLiteral("Quick question on the colours."), 8), "Cy"),
        line(30, 3, QStringLiteral("I can take notes if you like."), 5),
        labelled(line(40, 0, QStringLiteral("Let's start with the mockups."), 30), "Ana"),
    };
    // The address has stray spaces and capitals so that comparing it needs trimming and case
    // folding.
    s.speakerAttributions = {
        naming(0, QStringLiteral("Ana"), State::confirmed, std::nullopt, QStringLiteral(" ANA@example.com "),
               Source::user),
        naming(2, QStringLiteral("Cy"), State::automatic, 0.9, QStringLiteral("cy@example.com"), Source::voice),
    };
    return s;
}

// One confirmed far-end voice, so this session has truth to score against even when the model call
// fails.
Session oneToOne() {
    Session s;
    s.id = QStringLiteral("B");
    s.title = QStringLiteral("1:1 with Eve");
    s.createdAt = core::Date::fromUnix(1767691800);  // 2026-01-06 09:30 UTC
    s.participants = {person(QStringLiteral("Eve"), QStringLiteral("eve@example.com"))};
    s.segments = {labelled(line(0, 0, QStringLiteral("How was the trip?"), 90), "Eve"),
                  line(95, std::nullopt, QStringLiteral("Long, but good."), 5)};
    s.speakerAttributions = {naming(0, QStringLiteral("Eve"), State::confirmed, std::nullopt,
                                    QStringLiteral("eve@example.com"), Source::user)};
    return s;
}

// No labels and no namings, so there is no truth. The only candidate comes from `attendees`, a
// bare name with no address.
Session standup() {
    Session s;
    s.id = QStringLiteral("C");
    s.title = QStringLiteral("Standup");
    s.createdAt = core::Date::fromUnix(1767772800);  // 2026-01-07 08:00 UTC
    s.attendees = {QStringLiteral("Gus")};
    s.segments = {line(0, 0, QStringLiteral("Hi, it's Gus, nothing blocking today."), 12)};
    return s;
}

// Wrapped in a code fence that has to be removed before parsing. The entries cover a candidate
// picked by id, a null candidate with low confidence and a free name with no candidate; the
// evidence strings are fragments of the lines in designReview().
const QString kDesignReply = QStringLiteral(
    "```json\n{\"speakers\":["
    "{\"speaker\":\"Speaker 1\",\"candidate\":\"C1\",\"name\":null,\"confidence\":0.9,\"evidence\":[\"thanks for "
    "joining\"]},"
    "{\"speaker\":\"Speaker 2\",\"candidate\":\"C3\",\"confidence\":0.7,\"evidence\":[\"the mockups ready\"]},"
    "{\"speaker\":\"Speaker 3\",\"candidate\":null,\"confidence\":0.2,\"evidence\":[]},"
    "{\"speaker\":\"Speaker 4\",\"name\":\"Dee Vo\",\"confidence\":0.95,\"evidence\":[\"take notes if you like\"]}"
    "]}\n```");

// The same shape without a fence; its 0.88 turns up again in the report as "auto 0.88".
const QString kStandupReply = QStringLiteral(
    "{\"speakers\":[{\"speaker\":\"Speaker 1\",\"candidate\":\"C1\",\"confidence\":0.88,\"evidence\":[\"nothing "
    "blocking today\"]}]}");

// A fixed locale, so dates and numbers in the report do not depend on the machine's settings.
QLocale usEnglish() { return QLocale(QLocale::English, QLocale::UnitedStates); }

TEST(AttributionEval, TruthRules) {
    const std::vector<Eval::Truth> truth = Eval::truth(designReview());
    ASSERT_EQ(truth.size(), 2u);  // the automatic naming and the placeholder are no truth
    // The address is kept exactly as stored; tidying is left to the comparison. The last field is
    // false because a confirmed naming, not a segment label, gave this truth.
    EXPECT_EQ(truth[0], (Eval::Truth{0, QStringLiteral("Ana"), QStringLiteral(" ANA@example.com "), 36000, false}));
    // Known from the segment label alone, hence the true flag, with the address looked up from the
    // participants.
    EXPECT_EQ(truth[1], (Eval::Truth{1, QStringLiteral("bo"), QStringLiteral("bo@example.com"), 9000, true}));

    Session suggestedOnly = standup();
    // A suggestion that nobody confirmed is no truth, even though it names the right person.
    suggestedOnly.speakerAttributions = {naming(0, QStringLiteral("Gus"), State::suggested, 0.6)};
    EXPECT_TRUE(Eval::truth(suggestedOnly).empty());
    // A real name in place of the placeholder label does count. No participant is there to supply
    // an address, so the truth has none.
    suggestedOnly.segments[0].speaker = QStringLiteral("Gustav");
    const auto renamed = Eval::truth(suggestedOnly);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_TRUE(renamed[0].legacy);
    EXPECT_FALSE(renamed[0].email);
}

TEST(AttributionEval, EligibleSessionsNewestFirst) {
    // The two rejected sessions keep the dates of the ones they were copied from, so only their
    // content can rule them out.
    Session noCandidates = standup();
    noCandidates.id = QStringLiteral("no candidates");
    noCandidates.attendees.clear();
    Session noFarEnd = oneToOne();
    noFarEnd.id = QStringLiteral("no far end");
    noFarEnd.segments = {line(0, std::nullopt, QStringLiteral("Just me."))};
    // Deliberately out of date order: the result must be sorted by creation time, 7 January (C), 6
    // January (B), 5 January (A).
    const std::vector<Session> all{designReview(), noCandidates, standup(), noFarEnd, oneToOne()};
    auto ids = [](const std::vector<Session>& list) {
        QStringList out;
        for (const Session& s : list) out << s.id;
        return out;
    };
    EXPECT_EQ(ids(Eval::eligible(all, 30)), QStringList({"C", "B", "A"}));
    // The limit applies after filtering. "no candidates" is as new as C, so cutting to two first
    // would have lost B.
    EXPECT_EQ(ids(Eval::eligible(all, 2)), QStringList({"C", "B"}));
    EXPECT_TRUE(Eval::eligible(all, 0).empty());
}

TEST(AttributionEval, MatchingByAddressOrName) {
    const Eval::Truth withEmail{0, QStringLiteral("Ana"), QStringLiteral("ana@example.com"), 1000, false};
    // When both sides have an address it alone decides: a different name still matches here, and
    // in the next check the right name with another address does not.
    EXPECT_TRUE(Eval::matches(
        naming(0, QStringLiteral("Somebody"), State::automatic, 0.9, QStringLiteral("  ANA@Example.com\n")),
        withEmail));
    EXPECT_FALSE(
        Eval::matches(naming(0, QStringLiteral("Ana"), State::automatic, 0.9, QStringLiteral("a@b.c")), withEmail));
    // Without an address on both sides the names decide.
    EXPECT_TRUE(Eval::matches(naming(0, QStringLiteral("  aNA "), State::automatic), withEmail));
    // Only the naming has an address in the next check, so the names are compared, trimmed and
    // without regard to case.
    const Eval::Truth byName{0, QStringLiteral(" Ana Souza"), std::nullopt, 1000, true};
    EXPECT_TRUE(Eval::matches(
        naming(0, QStringLiteral("ana souza "), State::automatic, 0.9, QStringLiteral("ana@example.com")), byName));
    // Names must agree in full; "Ana" does not match "Ana Souza".
    EXPECT_FALSE(Eval::matches(naming(0, QStringLiteral("Ana"), State::automatic), byName));
}

TEST(AttributionEval, AppliedSuggestedAndTheSweep) {
    Eval::SessionResult r;
    // The times add up to 100000 ms, so each 1000 ms is one per cent in the shares below.
    r.truth = {{0, QStringLiteral("Ana"), std::nullopt, 60000, false},
               {1, QStringLiteral("Bo"), std::nullopt, 30000, false},
               {2, QStringLiteral("Cy"), std::nullopt, 10000, false}};
    r.transcript = {
        naming(0, QStringLiteral("Ana"), State::automatic, std::nullopt, std::nullopt, Source::transcript),
        naming(0, QStringLiteral("Bob"), State::automatic, 0.9, std::nullopt, Source::transcript),
        naming(1, QStringLiteral("Bo"), State::suggested, 0.8, std::nullopt, Source::transcript),
        naming(1, QStringLiteral("Zed"), State::suggested, 0.8, std::nullopt, Source::transcript),
        naming(2, QStringLiteral("Cyd"), State::suggested, 0.8, std::nullopt, Source::transcript),
    };
    // The sweep leaves out names off the invite, and this text is what marks "Cyd" as one.
    r.transcript[4].evidence = QStringLiteral("\u201cI'm Cyd\u201d at 0:10 (not on the invite)");

    // No confidence counts as 1.0 when picking; the first of equals wins.
    EXPECT_EQ(Eval::applied(r.transcript, 0)->name, QStringLiteral("Ana"));
    // Voice 0 has automatic namings only, and those are never offered as suggestions.
    EXPECT_FALSE(Eval::suggested(r.transcript, 0));
    EXPECT_EQ(Eval::suggested(r.transcript, 1)->name, QStringLiteral("Bo"));

    // Applied names decide the verdict: Ana is correct for 60000 ms. Voices 1 and 2 have only
    // suggestions, so their 30000 + 10000 ms are unknown, while Bo and Cyd go into the separate
    // right and wrong suggestion counts.
    const Eval::Tally t = Eval::tally({r}, Eval::Source::transcript);
    EXPECT_EQ(t.ms(Eval::Verdict::correct), 60000);
    EXPECT_EQ(t.ms(Eval::Verdict::unknown), 40000);
    EXPECT_EQ(t.count(Eval::Verdict::wrong), 0);
    EXPECT_EQ(t.suggestedRight, 1);
    EXPECT_EQ(t.suggestedWrong, 1);
    EXPECT_EQ(t.totalMs(), 100000);
    EXPECT_EQ(t.wrongOfAttributed(), 0.0);

    // ... but as 0 against a threshold, so only "Bob" is counted; names off the invite never are.
    const auto rows = Eval::sweep({r}, {0.7, 0.85, 0.95});
    ASSERT_EQ(rows.size(), 3u);
    // The fields are threshold, attributed share, wrong share, wrong part of the attributed time,
    // and voices attributed. At 0.7 "Bob" (wrong, 60000 ms) and "Bo" (right, 30000 ms) pass: 0.9
    // attributed, 0.6 wrong, 60000/90000 of it wrong, 2 voices.
    EXPECT_EQ(rows[0], (Eval::SweepRow{0.7, 0.9, 0.6, 60000.0 / 90000.0, 2}));
    // At 0.85 Bo's 0.8 drops out, so all that is still attributed is the wrong "Bob".
    EXPECT_EQ(rows[1], (Eval::SweepRow{0.85, 0.6, 0.6, 1.0, 1}));
    // Nothing reaches 0.95; the ratio is then 0 rather than a division by zero.
    EXPECT_EQ(rows[2], (Eval::SweepRow{0.95, 0.0, 0.0, 0.0, 0}));
    EXPECT_TRUE(Eval::sweep({r}, {}).empty());
    // Each threshold gets its row even without sessions, and the zero total must not be divided
    // by.
    EXPECT_EQ(Eval::sweep({}, {0.7}).front(), (Eval::SweepRow{0.7, 0, 0, 0, 0}));

    EXPECT_EQ(Eval::verdictFromRaw(QStringLiteral("wrong")), Eval::Verdict::wrong);
    // Raw values are matched exactly, including case; anything else gives no verdict.
    EXPECT_FALSE(Eval::verdictFromRaw(QStringLiteral("Wrong")));
}

TEST(AttributionEval, EvaluatesCopiesAndWritesTheReport) {
    ScriptedAsk script;
    // The order has to follow the sessions in the loop below. The failure sits in the middle to
    // show that the next session is still evaluated.
    script.outcomes = {kDesignReply, std::make_exception_ptr(std::runtime_error("The model is offline.")),
                       kStandupReply};
    const Eval eval(script.ask(), QStringLiteral("naming-model"), QStringLiteral("Priya"));

    const Session stored = designReview();
    std::vector<Eval::SessionResult> results;
    // Each evaluation finishes before the next begins, which keeps scripted outcomes paired with
    // their sessions.
    for (const Session& s : {stored, oneToOne(), standup()}) results.push_back(runTask(eval.evaluate(s)));

    ASSERT_EQ(script.requests.size(), 3);
    EXPECT_EQ(script.models, QStringList({"naming-model", "naming-model", "naming-model"}));
    const llm::ChatCompletionRequest& sent = script.requests[0];
    ASSERT_EQ(sent.messages.size(), 2);
    EXPECT_EQ(sent.messages[0].role, QStringLiteral("system"));
    EXPECT_EQ(sent.messages[1].role, QStringLiteral("user"));
    // The copy carries no names: every far-end speaker is asked about.
    EXPECT_TRUE(
        sent.messages[1].content.contains(QStringLiteral("Identify: Speaker 1, Speaker 2, Speaker 3, Speaker 4\n")));
    EXPECT_TRUE(sent.messages[1].content.contains(QStringLiteral("[0:00] Speaker 1: Morning")));
    // The user's own name, given to Eval, labels the microphone line; "You" is not among the
    // speakers to identify.
    EXPECT_TRUE(sent.messages[1].content.contains(QStringLiteral("[0:06] You (Priya): Thanks Ana")));
    // The session has a confirmed name for voice 0, so this text would show that the answer had
    // leaked into the question.
    EXPECT_FALSE(sent.messages[1].content.contains(QStringLiteral("Already known")));

    // The exception's message becomes the failure text, and the result stays in the list so the
    // report can show it.
    EXPECT_EQ(results[1].failure, QStringLiteral("The model is offline."));
    EXPECT_TRUE(results[1].transcript.empty());
    EXPECT_FALSE(results[0].failure);

    // The time, locale and time zone are all fixed, so the report can be compared byte for byte
    // with the stored one.
    expectGolden(Eval::report(results, core::Date::fromUnix(1767800000), usEnglish(), QTimeZone::utc()),
                 QStringLiteral("eval-report.md"));
}

// The model does name Gus, but with no truth there is no labelled time, so every share has a zero
// total and must print as 0.0%.
TEST(AttributionEval, NoLabelledSessionPrintsZeros) {
    ScriptedAsk script;
    script.outcomes = {kStandupReply};
    const Eval eval(script.ask(), QStringLiteral("m"), std::nullopt);
    const auto result = runTask(eval.evaluate(standup()));
    const QString report = Eval::report({result}, core::Date::fromUnix(1767800000), usEnglish(), QTimeZone::utc());
    for (const char* line : {"| structural | 0.0% | 0.0% | 0.0% | 0.0% | 0/0/0 | 0 / 0 |",
                             "| combined | 0.0% | 0.0% | 0.0% | 0.0% | 0/0/0 | 0 / 0 |",
                             "| 0.85 (current) | 0.0% | 0.0% | 0.0% | 0 |", "| 0.95 | 0.0% | 0.0% | 0.0% | 0 |",
                             "None yet: name some speakers and run this again.", "1 sessions \u00b7 0 labelled"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line;
    // The standup is listed among the unlabelled sessions, so that section's "None." must be
    // absent. "None yet:" above does not contain it, because of the full stop.
    EXPECT_FALSE(report.contains(QStringLiteral("None.")));

    // With no sessions at all the section keeps its heading and closes with "None.".
    const QString empty = Eval::report({}, core::Date::fromUnix(1767800000), usEnglish(), QTimeZone::utc());
    EXPECT_TRUE(empty.endsWith(QStringLiteral("## Sessions with no labels\n\nName the speakers in these and run "
                                              "again to add them to the set.\n\nNone.\n")));
}

TEST(AttributionEval, TheWindowRunEvaluatesEachSessionInTurn) {
    ScriptedAsk script;
    script.outcomes = {std::make_exception_ptr(std::runtime_error("offline")), kStandupReply};
    // The sessions are handed over up front; the caller then runs step(i) for each index below
    // `count` and asks for the report afterwards.
    const diagnostics::EvaluationRun run =
        llm::attributionEvalRun(Eval(script.ask(), QStringLiteral("m"), std::nullopt), {oneToOne(), standup()});
    ASSERT_EQ(run.count, 2);
    runTask(run.step(0));
    // One request for each step, and a failing model call does not make the step itself throw.
    EXPECT_EQ(script.requests.size(), 1);
    runTask(run.step(1));
    const QString report = run.report(core::Date::fromUnix(1767800000));
    // Only the one-to-one has truth, one confirmed voice, hence 1 labelled session out of 2.
    EXPECT_TRUE(report.contains(QStringLiteral("\u00b7 2 sessions \u00b7 1 labelled \u00b7 1 labelled voices")));
    EXPECT_TRUE(report.contains(QStringLiteral("**Transcript pass failed:** offline")));
    EXPECT_TRUE(report.contains(QStringLiteral("  - transcript: Gus \u00b7 auto 0.88")));
}

// The request as the chat service puts it on the wire, through the loopback model service.
TEST(AttributionEval, TheRequestOnTheWire) {
    fakes::FakeLlmServer fake;
    // Checked first, because the configuration below is made from this server.
    ASSERT_TRUE(fake.isListening());
    fake.chatReplies = {fakes::FakeLlmServer::ChatReply{.text = kStandupReply}};
    auto runtime = std::make_shared<llm::AttestedRuntime>();
    const llm::AttestedChatService chat(runtime, llmtest::configFor(fake),
                                        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); });
    const Eval eval(
        [chat](QString model, llm::ChatCompletionRequest request) -> QCoro::Task<QString> {
            // The evaluator hands over the model separately, so it must be put into the request
            // here to reach the body. The parameter is a by-value copy that the coroutine owns, so
            // changing it affects nobody else.
            request.model = model;
            co_return co_await chat.ask(std::move(request));
        },
        QStringLiteral("naming-model"), std::nullopt);
    const auto result = runTask(eval.evaluate(standup()), 20000);
    // Prints the failure text, which tells a transport or script problem from a wrong answer.
    EXPECT_FALSE(result.failure) << result.failure.value_or(QString()).toStdString();
    ASSERT_EQ(result.transcript.size(), 1u);
    EXPECT_EQ(result.transcript[0].name, QStringLiteral("Gus"));

    ASSERT_EQ(fake.chatRequests().size(), 1);
    const auto body = core::OrderedJson::parse(fake.chatRequests()[0].body.toStdString());
    // OrderedJson keeps the keys as they stood in the body, so this list pins their order as well
    // as their presence.
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "temperature", "max_completion_tokens",
                                              "top_p", "top_k", "presence_penalty", "chat_template_kwargs"}));
    EXPECT_EQ(body["model"], "naming-model");
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(core::toQString(body["messages"][0]["content"].get<std::string>()),
              speakers::TranscriptAttribution::systemPrompt());
    EXPECT_EQ(body["messages"][1]["role"], "user");
    // The transcript must come last in the user message; everything else precedes it.
    EXPECT_TRUE(core::toQString(body["messages"][1]["content"].get<std::string>())
                    .endsWith(QStringLiteral("[0:00] Speaker 1: Hi, it's Gus, nothing blocking today.")));
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["temperature"], 0.0);
    EXPECT_EQ(body["max_completion_tokens"], 1200);
    EXPECT_EQ(body["top_p"], 0.95);
    EXPECT_EQ(body["top_k"], 20);
    EXPECT_EQ(body["presence_penalty"], 0.0);
    EXPECT_EQ(body["chat_template_kwargs"], core::OrderedJson::parse(R"({"enable_thinking":false})"));
}

}  // namespace
