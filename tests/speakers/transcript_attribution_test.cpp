// Naming speakers from the transcript: the prompt texts, which lines are
// shown, and which of the model's answers survive.
#include "speakers/NamingFixtures.h"
#include "speakers/TranscriptAttribution.h"

#include "core/Json.h"

#include <gtest/gtest.h>

using namespace namingtest;
using speakers::TranscriptAttribution;
using State = SpeakerAttribution::State;
using RSVP = Participant::RSVP;

namespace {

// Numbers the people C1, C2 and so on in the order given, without the filtering and ranking that
// request() does. The size is read before the push, hence the + 1.
std::vector<TranscriptAttribution::Candidate> keyed(const std::vector<Participant>& people) {
    std::vector<TranscriptAttribution::Candidate> out;
    for (const Participant& p : people) out.push_back({QStringLiteral("C%1").arg(out.size() + 1), p});
    return out;
}

// Speaker attributions start out empty; tests that need confirmed or automatic namings assign them
// on the returned session.
Session sessionWith(std::vector<Session::Segment> segments, std::vector<Participant> participants = {}) {
    Session s;
    s.id = QStringLiteral("S1");
    s.segments = std::move(segments);
    s.participants = std::move(participants);
    return s;
}

// ---- the prompt -----------------------------------------------------------------------

TEST(TranscriptAttributionPrompt, SystemTextIsFixed) {
    // The two counts below are held apart from the golden text, so a line or an ambiguous name
    // that is added or lost has to be changed here too.
    expectGolden(TranscriptAttribution::systemPrompt(), QStringLiteral("system-prompt.txt"));
    EXPECT_EQ(TranscriptAttribution::systemPrompt().count(QLatin1Char('\n')), 10);
    EXPECT_EQ(TranscriptAttribution::ambiguousNames().size(), 38);
}

TEST(TranscriptAttributionPrompt, InviteWithRolesStatusesAndGaps) {
    // By the sampling rules tested further down, the unlabelled lines at 0, 9 and 40 s are neither
    // mentions nor next to one, so they fall out and leave gaps. The line at 26 s names Ana and
    // Tom and keeps its neighbours at 21 and 31 s. The last line starts at 1 h 2 min 5 s, which
    // puts a time beyond the hour into the excerpt.
    const Session s = sessionWith({
        line(0, std::nullopt, QStringLiteral("Morning all, shall we start?")),
        line(4, 0, QStringLiteral("Sure. Quick update from the platform side.")),
        line(9, std::nullopt, QStringLiteral("Okay.")),
        line(15, 1, QStringLiteral("I have the numbers ready.")),
        line(21, 0, QStringLiteral("Latency is down again.")),
        line(26, std::nullopt, QStringLiteral("Great, thanks Ana. Tom, anything from sales?")),
        line(31, 1, QStringLiteral("Yes, pipeline looks healthy.")),
        line(40, std::nullopt, QStringLiteral("Good.")),
        line(3725, 2, QStringLiteral("Sorry, I joined late.")),
    });
    // The list is deliberately not in order of likelihood: Ana, the accepted organizer, stands
    // last here and must still come out as C1.
    const std::vector<Participant> people{
        person(QStringLiteral("Lee Park"), QStringLiteral("lee@example.com"), RSVP::needsAction),
        person(QStringLiteral("Dee"), std::nullopt, RSVP::declined),
        person(QStringLiteral("Tom"), QStringLiteral("tom@example.com"), RSVP::tentative),
        person(QStringLiteral("Ana"), QStringLiteral("Ana@Example.com"), RSVP::accepted, true),
    };
    // Roles are looked up by e-mail address, and the key for Ana has the same mixed case as her
    // participant entry.
    const std::map<QString, QString> roles{{QStringLiteral("Ana@Example.com"), QStringLiteral("Product lead")},
                                           {QStringLiteral("tom@example.com"), QStringLiteral("Sales, EMEA")}};
    const auto request = TranscriptAttribution::request(s, people, QStringLiteral("Priya"), roles, true);
    ASSERT_TRUE(request);
    expectGolden(request->user, QStringLiteral("prompt-invite.txt"));
    EXPECT_EQ(request->system, TranscriptAttribution::systemPrompt());
    ASSERT_EQ(request->candidates.size(), 3u);  // the declined invitee is left out
    EXPECT_EQ(request->candidates[0].key, QStringLiteral("C1"));
    EXPECT_EQ(request->candidates[0].participant.name, QStringLiteral("Ana"));
    // Labels lead back from the text the model sees to the session's speaker ids. They count from
    // 1 while the ids count from 0, so an answer about "Speaker 1" has to land on id 0.
    const std::map<QString, std::int64_t> labels{
        {QStringLiteral("Speaker 1"), 0}, {QStringLiteral("Speaker 2"), 1}, {QStringLiteral("Speaker 3"), 2}};
    EXPECT_EQ(request->labels, labels);
}

TEST(TranscriptAttributionPrompt, NoInviteWithConfirmedSpeakers) {
    Session s = sessionWith({
        line(0, 0, QStringLiteral("Hello there.")),
        line(3, 1, QStringLiteral("Bea here, hi.")),
        line(6, -1, QStringLiteral("Cyrus, are you there?")),
        line(9, std::nullopt, QStringLiteral("Welcome, both.")),
    });
    // Only a confirmed naming settles a speaker. Speaker 0 has an automatic one at 0.9 and is
    // still asked about, while speaker 1 is settled and gets no label. The id -1 gets no label
    // either.
    s.speakerAttributions = {
        naming(0, QStringLiteral("Ann"), State::automatic, 0.9),
        naming(1, QStringLiteral("Bea Jones"), State::confirmed),
        naming(1, QStringLiteral("Somebody Else"), State::confirmed),  // the first confirmed naming wins
    };
    // A participant without an RSVP status still counts as a candidate; only a declined one is
    // left out.
    const std::vector<Participant> people{person(QStringLiteral("Cyrus"), std::nullopt, std::nullopt)};
    const auto request = TranscriptAttribution::request(s, people, std::nullopt, {}, false);
    ASSERT_TRUE(request);
    expectGolden(request->user, QStringLiteral("prompt-no-invite.txt"));
    EXPECT_EQ(request->labels, (std::map<QString, std::int64_t>{{QStringLiteral("Speaker 1"), 0}}));
}

TEST(TranscriptAttributionPrompt, EmptyExcerptEndsWithTheHeaderLineFeed) {
    // One line of 14000 characters is more than the excerpt can hold (the sampling test below puts
    // the limit for such a line at 13976), so no line is shown. The request is still made, because
    // there is an open speaker and a candidate.
    const Session s = sessionWith({line(0, 0, QString(14000, QLatin1Char('x')))});
    const auto request = TranscriptAttribution::request(s, {person(QStringLiteral("Ana"))}, std::nullopt, {}, true);
    ASSERT_TRUE(request);
    expectGolden(request->user, QStringLiteral("prompt-empty-excerpt.txt"));
    EXPECT_TRUE(request->user.endsWith(QStringLiteral("skipped parts):\n")));
}

TEST(TranscriptAttributionPrompt, NothingToAsk) {
    // A request needs both an open speaker and a candidate. Here each speaker is already
    // confirmed, so the candidate does not help.
    Session allNamed = sessionWith({line(0, 0, QStringLiteral("Hi.")), line(2, 1, QStringLiteral("Hello."))});
    allNamed.speakerAttributions = {naming(0, QStringLiteral("Ann"), State::confirmed),
                                    naming(1, QStringLiteral("Bea"), State::confirmed)};
    EXPECT_FALSE(TranscriptAttribution::request(allNamed, {person(QStringLiteral("Cy"))}, std::nullopt, {}, true));

    // The reverse case: speaker 0 is open, but the only invitee declined, and after that the list
    // is empty altogether.
    const Session open = sessionWith({line(0, 0, QStringLiteral("Hi."))});
    EXPECT_FALSE(TranscriptAttribution::request(open, {person(QStringLiteral("Ann"), std::nullopt, RSVP::declined)},
                                                std::nullopt, {}, true));
    EXPECT_FALSE(TranscriptAttribution::request(open, {}, std::nullopt, {}, true));
    // A line with no speaker and a line with speaker -1 both leave nobody to ask about, even with
    // a candidate at hand.
    const Session microphoneOnly = sessionWith({line(0, std::nullopt, QStringLiteral("Hi.")), line(2, -1, {})});
    EXPECT_FALSE(
        TranscriptAttribution::request(microphoneOnly, {person(QStringLiteral("Ann"))}, std::nullopt, {}, true));
}

// Of the 25 people, the declined one goes although marked as organizer. The other 24 are ranked
// before the cut to 20: organizer, accepted, then the guests in their given order. Two places are
// taken by the first two, so guests 0 to 17 fill the remaining 18 and guests 18 to 21 are lost.
// Cutting before ranking would lose the organizer, who is 23rd in the list.
TEST(TranscriptAttributionPrompt, TwentyMostLikelyCandidates) {
    std::vector<Participant> people;
    for (int i = 0; i < 22; ++i)
        people.push_back(person(QStringLiteral("Guest %1").arg(i), std::nullopt, RSVP::needsAction));
    people.push_back(person(QStringLiteral("Late Organizer"), std::nullopt, RSVP::accepted, true));
    people.push_back(person(QStringLiteral("Declined"), std::nullopt, RSVP::declined, true));
    people.push_back(person(QStringLiteral("Accepted"), std::nullopt, RSVP::accepted));
    const auto request = TranscriptAttribution::request(sessionWith({line(0, 0, QStringLiteral("Hi."))}), people,
                                                        std::nullopt, {}, true);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->candidates.size(), 20u);
    EXPECT_EQ(request->candidates.front().participant.name, QStringLiteral("Late Organizer"));
    EXPECT_EQ(request->candidates[1].participant.name, QStringLiteral("Accepted"));
    EXPECT_EQ(request->candidates.back().key, QStringLiteral("C20"));
    EXPECT_EQ(request->candidates.back().participant.name, QStringLiteral("Guest 17"));
}

// ---- which lines are shown ------------------------------------------------------------

TEST(TranscriptAttributionSample, MentionsPullInTheirNeighbours) {
    // The set of open speakers is empty in both calls, so whatever is returned comes from the
    // mention rule alone. A mention brings the line before and the line after it; at index 0 there
    // is no line before, and the result must start at 0 without stepping below it.
    const auto candidates = keyed({person(QStringLiteral("Ana Souza"))});
    const std::vector<Session::Segment> first{line(0, std::nullopt, QStringLiteral("Ana, can you start?")),
                                              line(2, std::nullopt, QStringLiteral("Next.")),
                                              line(4, std::nullopt, QStringLiteral("Later."))};
    EXPECT_EQ(TranscriptAttribution::sample(first, {}, candidates), (std::vector<std::size_t>{0, 1}));
    // The surname alone is enough: "Souza" at index 2 pulls in 1 and 3, while index 0 is too far
    // away.
    const std::vector<Session::Segment> middle{
        line(0, std::nullopt, QStringLiteral("Before.")), line(2, std::nullopt, QStringLiteral("Right.")),
        line(4, std::nullopt, QStringLiteral("Great, thanks Souza.")), line(6, 0, QStringLiteral("Sure."))};
    EXPECT_EQ(TranscriptAttribution::sample(middle, {}, candidates), (std::vector<std::size_t>{1, 2, 3}));
}

TEST(TranscriptAttributionSample, AtMostFourLinesPerOpenSpeaker) {
    // Speaker 0 has six lines and keeps the first four, indices 0 to 3. Index 6 belongs to speaker
    // 1, who is not in the open set, and index 7 is the only line of speaker 2. The limit counts
    // per speaker, so the full quota of speaker 0 does not shut speaker 2 out.
    std::vector<Session::Segment> segments;
    for (int i = 0; i < 6; ++i) segments.push_back(line(i * 2, 0, QStringLiteral("Line %1.").arg(i)));
    segments.push_back(line(20, 1, QStringLiteral("Already named.")));
    segments.push_back(line(22, 2, QStringLiteral("Other speaker.")));
    EXPECT_EQ(TranscriptAttribution::sample(segments, {0, 2}, {}), (std::vector<std::size_t>{0, 1, 2, 3, 7}));
}

TEST(TranscriptAttributionSample, BudgetGoesToMentionsFirstAndSkipsWhatDoesNotFit) {
    const auto candidates = keyed({person(QStringLiteral("Ana"))});
    // Mentions (1, 2, 3) come before speaker lines, so the long first line no longer fits.
    const std::vector<Session::Segment> priority{
        line(0, 0, QString(8000, QLatin1Char('a'))), line(2, 0, QString(6000, QLatin1Char('b'))),
        line(4, std::nullopt, QStringLiteral("Over to you, Ana.")), line(6, 1, QStringLiteral("Sure."))};
    EXPECT_EQ(TranscriptAttribution::sample(priority, {0, 1}, candidates), (std::vector<std::size_t>{1, 2, 3}));

    struct Case {
        int longLength;
        std::vector<std::size_t> expected;
    };
    // The two lengths sit on either side of the budget. At 13977 the long line does not fit and is
    // skipped, and the search goes on to the short ones. At 13976 it fits and leaves no room for
    // them. That the self-introduction at index 2 is missing then shows that such lines are tried
    // after the speaker lines; tried first, it would have been kept.
    for (const Case& c : {Case{13977, {1, 2}}, Case{13976, {0}}}) {
        const std::vector<Session::Segment> segments{line(0, 0, QString(c.longLength, QLatin1Char('x'))),
                                                     line(2, 0, QStringLiteral("Short.")),
                                                     line(4, std::nullopt, QStringLiteral("Hi, I'm Tom here."))};
        EXPECT_EQ(TranscriptAttribution::sample(segments, {0}, {}), c.expected) << c.longLength;
    }
}

TEST(TranscriptAttributionSample, SelfIntroductions) {
    // With no open speakers and no candidates only the self-introduction rule can pick a line. The
    // name must be capitalised, so "it's tom" fails, and "it is" inside "Profit is" must not
    // match. Extra spaces and a lower-case opening do no harm. Unlike a mention, an introduction
    // does not bring its neighbours: indices 1 and 3 stay out.
    const std::vector<Session::Segment> segments{
        line(0, std::nullopt, QStringLiteral("Hi, it's Tom here.")), line(2, -1, QStringLiteral("it's tom")),
        line(4, -1, QStringLiteral("This is   Ana speaking")), line(6, -1, QStringLiteral("Profit is Big")),
        line(8, -1, QStringLiteral("my name is Lee"))};
    EXPECT_EQ(TranscriptAttribution::sample(segments, {}, {}), (std::vector<std::size_t>{0, 2, 4}));
}

TEST(TranscriptAttributionSample, NameMentions) {
    // Each part of a name is matched by itself, so "May Chen" can be found through either word and
    // "Mary-Kate" through "Kate". "Jo Li" has only two-letter parts and can never be found.
    const auto candidates =
        keyed({person(QStringLiteral("May Chen")), person(QStringLiteral("Ana")), person(QStringLiteral("Jo Li")),
               person(QStringLiteral("Дмитрий Петров")), person(QStringLiteral("Mary-Kate Olsen"))});
    struct Case {
        const char* text;
        bool mentions;
    };
    const Case cases[] = {
        {"May I add something?", false},       // an ambiguous name opening a sentence
        {"Thanks. May, go ahead.", false},     // ... also after a full stop
        {"Right? May you go on", false},       // ... and a question mark
        {"Over to you May.", true},            // mid-sentence
        {"over to you, Chen", true},           // a later part of the name
        {"thanks may", false},                 // not capitalised
        {"Jo, go ahead. Li said so.", false},  // two-letter names never count
        {"Спасибо, Дмитрий!", true},           // another script
        {"Anabel is here", false},             // whole words only
        {"Kate will present", true},           // names split at non-letters
        {"thanks Ana", true},                  // at the very end of the text
        {"Mayhem. Then Chenille", false},      // longer words
        {"Over to 3Ana", true},                // digits are not letters
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptAttribution::mentionsCandidate(QString::fromUtf8(c.text), candidates), c.mentions)
            << c.text;
    EXPECT_FALSE(
        TranscriptAttribution::mentionsCandidate(QStringLiteral("Hi Al"), keyed({person(QStringLiteral("Al"))})));
}

// ---- reading the answer ---------------------------------------------------------------

struct ReplyFixture : ::testing::Test {
    // Speaker 2 is confirmed, so "Speaker 3" is not among the labels and an answer about it must
    // be refused. The texts carry what the quote tests need: a run of spaces and straight
    // apostrophes in the line at 70 s, and "Annable", which begins with a candidate's first
    // letters, at 80 s.
    Session session = [] {
        Session s = sessionWith({
            line(0, std::nullopt, QStringLiteral("Thanks, Ana, over to you.")),
            line(5, 0, QStringLiteral("Right, so the Q3 plan is ready.")),
            line(62, 1, QStringLiteral("I'm Tom from sales, hello everyone.")),
            line(70, 1, QStringLiteral("Let's review O'Brien's   numbers")),
            line(80, 0, QStringLiteral("We met with Mike Annable today")),
            line(90, 2, QStringLiteral("And that closes it.")),
        });
        s.speakerAttributions = {naming(2, QStringLiteral("Cleo"), State::confirmed)};
        return s;
    }();
    // Ana's address has stray spaces and capitals and comes out cleaned; Tom's is no address at
    // all and comes out absent. Both have the same standing, so they keep this order and become C1
    // and C2, the keys the answers below use.
    std::vector<Participant> people{person(QStringLiteral("Ana"), QStringLiteral(" Ana@Example.COM ")),
                                    person(QStringLiteral("Tom"), QStringLiteral("not-an-address"))};
    // Members are initialised in the order they are declared, so this must stay below the session
    // and the people it is built from. The optional holds a value because speakers 0 and 1 are
    // open and there are two candidates.
    TranscriptAttribution::Request request = *TranscriptAttribution::request(session, people, {}, {}, true);

    std::vector<SpeakerAttribution> read(const QString& reply) const {
        return TranscriptAttribution::attributions(reply, request, session);
    }
};

// One reply element; absent fields are left out.
QString answer(const char* speaker, std::optional<const char*> candidate, std::optional<const char*> name,
               std::optional<double> confidence, std::vector<const char*> evidence) {
    // An empty evidence list leaves the key out rather than writing an empty array, so the "no
    // evidence" row below is about a missing field.
    core::OrderedJson j;
    j["speaker"] = speaker;
    if (candidate) j["candidate"] = *candidate;
    if (name) j["name"] = *name;
    if (confidence) j["confidence"] = *confidence;
    if (!evidence.empty()) j["evidence"] = evidence;
    return QString::fromStdString(j.dump());
}

// The elements are joined as raw text and not parsed, which lets a test slip a malformed element
// in among good ones.
QString reply(const QStringList& answers) {
    return QStringLiteral("{\"speakers\":[") + answers.join(QLatin1Char(',')) + QStringLiteral("]}");
}

// Writes each attribution as id:name/state/confidence/evidence; in list order, so one string
// comparison also checks count and order. Three decimals keep 0.849 and 0.850 apart, and a missing
// confidence shows as "-". E-mail and source are not included and need their own checks.
std::string summary(const std::vector<SpeakerAttribution>& list) {
    std::string out;
    for (const SpeakerAttribution& a : list) {
        out += std::to_string(a.speakerId) + ":" + a.name.toStdString() + "/" +
               SpeakerAttribution::rawValue(a.state).toStdString() + "/" +
               (a.confidence ? QString::number(*a.confidence, 'f', 3).toStdString() : "-") + "/" +
               a.evidence.value_or(QString()).toStdString() + ";";
    }
    return out;
}

TEST_F(ReplyFixture, ReadsACheckedCandidate) {
    // The object has to be found inside a code fence with prose on both sides. The unclosed brace
    // at the end must not matter, since reading stops once the first object is balanced.
    const QString text = QStringLiteral("Here you go:\n```json\n") +
                         reply({answer("Speaker 1", "C1", std::nullopt, 0.9, {"the Q3 plan is ready"})}) +
                         QStringLiteral("\n```\nHope that helps {not json");
    const auto result = read(text);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].speakerId, 0);
    EXPECT_EQ(result[0].name, QStringLiteral("Ana"));
    // The address is trimmed and put in lower case on the way from the invite to the attribution.
    EXPECT_EQ(result[0].email, QStringLiteral("ana@example.com"));
    EXPECT_EQ(result[0].source, SpeakerAttribution::Source::transcript);
    EXPECT_EQ(result[0].state, State::automatic);
    EXPECT_EQ(result[0].confidence, 0.9);
    // The quote is shown as the model wrote it, in curly quotation marks, with the start of the
    // line where it was found: 5 s gives 0:05.
    EXPECT_EQ(result[0].evidence, QStringLiteral("\u201cthe Q3 plan is ready\u201d at 0:05"));
}

TEST_F(ReplyFixture, AnswerTable) {
    struct Case {
        const char* what;
        QString answer;
        std::string expected;
    };
    // Exactly the longest name that is accepted: the last row adds one character and is refused,
    // and the check after the loop accepts it as it is.
    const QString longName(80, QLatin1Char('n'));
    // From 0.85 up a checked candidate is automatic, below that a suggestion, and 0.49 is already
    // too low. A name that is not on the invite is capped at 0.8, below the automatic limit, so it
    // can only be a suggestion: 0.95 becomes 0.800, while 0.6 stays 0.600. Quotes are compared
    // after normalising case, spaces and apostrophes, but all of them must be found and each needs
    // more than one word.
    const Case cases[] = {
        {"0.85 is automatic", answer("Speaker 1", "C1", std::nullopt, 0.85, {"q3 plan"}),
         "0:Ana/auto/0.850/\u201cq3 plan\u201d at 0:05;"},
        {"0.849 is a suggestion", answer("Speaker 1", "C1", std::nullopt, 0.849, {"q3 plan"}),
         "0:Ana/suggested/0.849/\u201cq3 plan\u201d at 0:05;"},
        {"0.49 is dropped", answer("Speaker 1", "C1", std::nullopt, 0.49, {"q3 plan"}), ""},
        {"no confidence is dropped", answer("Speaker 1", "C1", std::nullopt, std::nullopt, {"q3 plan"}), ""},
        {"1.7 is clamped", answer("Speaker 2", "C2", std::nullopt, 1.7, {"  I'm Tom from sales "}),
         "1:Tom/auto/1.000/\u201cI'm Tom from sales\u201d at 1:02;"},
        {"a one-word quote", answer("Speaker 2", "C2", std::nullopt, 0.9, {"sales"}), ""},
        {"no evidence", answer("Speaker 2", "C2", std::nullopt, 0.9, {}), ""},
        {"blank evidence", answer("Speaker 2", "C2", std::nullopt, 0.9, {"  ", "\n"}), ""},
        {"one of two quotes missing", answer("Speaker 2", "C2", std::nullopt, 0.9, {"from sales", "not said"}), ""},
        {"both quotes found: the first is kept",
         answer("Speaker 2", "C2", std::nullopt, 0.9, {"review O'Brien's numbers", "from sales"}),
         "1:Tom/auto/0.900/\u201creview O'Brien's numbers\u201d at 1:10;"},
        {"a typographic apostrophe", answer("Speaker 2", "C2", std::nullopt, 0.9, {"Review O\u2019Brien\u2019s"}),
         "1:Tom/auto/0.900/\u201cReview O\u2019Brien\u2019s\u201d at 1:10;"},
        {"not inside a longer word", answer("Speaker 1", "C1", std::nullopt, 0.9, {"met with Mike Ann"}), ""},
        {"a label not asked about", answer("Speaker 3", "C1", std::nullopt, 0.9, {"closes it"}), ""},
        {"an unknown label", answer("Speaker 9", "C1", std::nullopt, 0.9, {"closes it"}), ""},
        {"a label with spaces around it", answer(" Speaker 1\t", "C1", std::nullopt, 0.9, {"q3 plan"}),
         "0:Ana/auto/0.900/\u201cq3 plan\u201d at 0:05;"},
        {"an unknown key is not replaced by the name", answer("Speaker 1", "C7", "Ana", 0.9, {"q3 plan"}), ""},
        {"keys are not trimmed", answer("Speaker 1", " C1", std::nullopt, 0.9, {"q3 plan"}), ""},
        {"neither candidate nor name", answer("Speaker 1", std::nullopt, std::nullopt, 0.9, {"q3 plan"}), ""},
        {"a name not on the invite", answer("Speaker 1", std::nullopt, " Priya Raman ", 0.95, {"q3 plan"}),
         "0:Priya Raman/suggested/0.800/\u201cq3 plan\u201d at 0:05 (not on the invite);"},
        {"a low name keeps its confidence", answer("Speaker 1", std::nullopt, "Priya", 0.6, {"q3 plan"}),
         "0:Priya/suggested/0.600/\u201cq3 plan\u201d at 0:05 (not on the invite);"},
        {"a reserved name", answer("Speaker 1", std::nullopt, "Them", 0.9, {"q3 plan"}), ""},
        {"a placeholder name", answer("Speaker 1", std::nullopt, "Speaker 4", 0.9, {"q3 plan"}), ""},
        {"a blank name", answer("Speaker 1", std::nullopt, "  ", 0.9, {"q3 plan"}), ""},
        {"a control character", answer("Speaker 1", std::nullopt, "Pri\u0007ya", 0.9, {"q3 plan"}), ""},
        {"a line break", answer("Speaker 1", std::nullopt, "Priya\nRaman", 0.9, {"q3 plan"}), ""},
        {"a line separator", answer("Speaker 1", std::nullopt, "Priya\u2028Raman", 0.9, {"q3 plan"}), ""},
        {"81 characters", answer("Speaker 1", std::nullopt, (longName + "n").toUtf8().constData(), 0.9, {"q3 plan"}),
         ""},
    };
    // Every row is sent as a reply of its own, so an empty expectation means that this one answer
    // did not survive.
    for (const Case& c : cases) EXPECT_EQ(summary(read(reply({c.answer}))), c.expected) << c.what;

    // The byte array behind constData() lives until the end of this statement, which is long
    // enough because answer() copies the text into its JSON before returning.
    const auto eighty =
        read(reply({answer("Speaker 1", std::nullopt, longName.toUtf8().constData(), 0.9, {"q3 plan"})}));
    ASSERT_EQ(eighty.size(), 1u);
    EXPECT_EQ(eighty[0].name, longName);
}

TEST_F(ReplyFixture, SeveralAnswersKeepTheReplyOrder) {
    // Speaker 2 is answered first and stays first, so the result is not sorted by id. Both
    // speakers may claim C1; neither claim removes the other. The third element has a null
    // candidate, a null name and an unknown field: it decodes and is dropped by itself, without
    // harming the two before it.
    const auto result = read(reply({
        answer("Speaker 2", "C1", std::nullopt, 0.7, {"from sales"}),
        answer("Speaker 1", "C1", std::nullopt, 0.9, {"plan is ready"}),
        R"({"speaker":"Speaker 1","candidate":null,"name":null,"confidence":0.9,"evidence":["plan is ready"],"note":1})",
    }));
    EXPECT_EQ(summary(result), "1:Ana/suggested/0.700/\u201cfrom sales\u201d at 1:02;"
                               "0:Ana/auto/0.900/\u201cplan is ready\u201d at 0:05;");
    // An address that does not normalise is left out.
    const auto tom = read(reply({answer("Speaker 2", "C2", std::nullopt, 0.9, {"from sales"})}));
    ASSERT_EQ(tom.size(), 1u);
    EXPECT_FALSE(tom[0].email);
}

TEST_F(ReplyFixture, ReplyThatDoesNotDecodeGivesNothing) {
    const QString good = answer("Speaker 1", "C1", std::nullopt, 0.9, {"plan is ready"});
    // A field of the wrong type, or a missing speaker, makes the whole reply undecodable, and the
    // good answer beside it is lost too. That differs from the table above, where an unsuitable
    // value costs only its own answer. The last text does decode, trailing word and all, but its
    // list is empty.
    const QString cases[] = {
        QStringLiteral("I cannot tell who is who."),
        QStringLiteral("{\"speakers\":[") + good,
        reply({good, R"({"speaker":"Speaker 2","candidate":"C2","confidence":"0.9","evidence":["from sales"]})"}),
        reply({good, R"({"speaker":"Speaker 2","candidate":"C2","confidence":0.9,"evidence":"from sales"})"}),
        reply({good, R"({"candidate":"C2","confidence":0.9,"evidence":["from sales"]})"}),
        reply({good, R"({"speaker":"Speaker 2","candidate":2,"confidence":0.9,"evidence":["from sales"]})"}),
        QStringLiteral("{\"answers\":[") + good + QStringLiteral("]}"),
        QStringLiteral("{\"speakers\":null}"),
        QStringLiteral("{\"speakers\":[]} trailing"),
    };
    for (const QString& text : cases) {
        const auto result = read(text);
        EXPECT_TRUE(result.empty()) << text.toStdString();
    }
    // The control: by itself the good answer is accepted, so the empty results above come from
    // what was put around it.
    EXPECT_EQ(read(reply({good})).size(), 1u);
}

// ---- matching helpers -------------------------------------------------------------------

TEST(TranscriptAttributionText, ExtractsTheFirstBalancedObject) {
    struct Case {
        const char* text;
        std::optional<const char*> object;
    };
    // Braces inside a string do not count, an escaped quote does not end the string, and an
    // escaped backslash does not escape the quote after it. In the last row the inner object is
    // balanced but the outer one never closes; the result is nothing, not the inner object.
    const Case cases[] = {
        {"no braces here", std::nullopt},
        {"before {\"a\":{\"b\":1}} after {\"c\":2}", "{\"a\":{\"b\":1}}"},
        {"{\"a\":\"}{\\\"}\"} tail", "{\"a\":\"}{\\\"}\"}"},
        {"{\"a\":\"\\\\\"}", "{\"a\":\"\\\\\"}"},
        {"```json\n{\"open\": {\"never\": 1}\n```", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = TranscriptAttribution::extractJSONObject(QString::fromUtf8(c.text));
        EXPECT_EQ(got.has_value(), c.object.has_value()) << c.text;
        // EXPECT_EQ lets the test run on after a mismatch, so both optionals are checked again
        // before they are read.
        if (got && c.object) {
            EXPECT_EQ(*got, QString::fromUtf8(*c.object)) << c.text;
        }
    }
}

TEST(TranscriptAttributionText, WholeWordsAndNormalisation) {
    // The line feed and the no-break space after "WORLD" fold into one space together, the ends
    // are trimmed, and the curly apostrophe becomes a straight one. This is what lets a quote
    // match a transcript that is typed differently.
    EXPECT_EQ(TranscriptAttribution::normalise(QStringLiteral("  Hello\tWORLD\n\u00a0it\u2019s  ")),
              QStringLiteral("hello world it's"));
    struct Case {
        const char* haystack;
        const char* needle;
        bool contains;
    };
    // Letters beyond ASCII and digits both count as part of a word, so "éhello" and "world2" block
    // a match; in the name mentions above, a digit does not. In "hello worldly, hello world" the
    // first hit fails at its right edge, and the search has to go on to the second.
    const Case cases[] = {
        {"hello world", "hello world", true},   {"say hello world.", "hello world", true},
        {"xhello world", "hello world", false}, {"hello worlds", "hello world", false},
        {"hello world2", "hello world", false}, {"hello worldly, hello world", "hello world", true},
        {"é hello world", "hello world", true}, {"éhello world", "hello world", false},
        {"hello", "hello world", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptAttribution::containsWords(QString::fromUtf8(c.haystack), QString::fromUtf8(c.needle)),
                  c.contains)
            << c.haystack;
}

TEST(TranscriptAttributionText, LocateNeedsEveryQuote) {
    // Both segments contain the phrase, and the later one in time stands first, so 65000 ms shows
    // that the list order decides.
    const std::vector<Session::Segment> segments{line(65, 0, QStringLiteral("so the plan is ready")),
                                                 line(5, 1, QStringLiteral("the plan is ready now"))};
    // Segments are searched as given (callers sort them by time).
    const auto found = TranscriptAttribution::locate({QStringLiteral("Plan is  ready")}, segments);
    ASSERT_TRUE(found);
    // The quote comes back untouched, capital and double space included; only the comparison uses
    // the normalised form.
    EXPECT_EQ(found->quote, QStringLiteral("Plan is  ready"));
    EXPECT_EQ(found->startMs, 65000);
    // "ready" does occur in both segments, but a one-word quote is not accepted, and one failing
    // quote fails the whole set.
    EXPECT_FALSE(TranscriptAttribution::locate({QStringLiteral("plan is ready"), QStringLiteral("ready")}, segments));
    // An empty list has no quote that could fail, yet it must not count as found, or answers
    // without evidence would pass.
    EXPECT_FALSE(TranscriptAttribution::locate({}, segments));
}

}  // namespace
