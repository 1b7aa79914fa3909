// Proposing invitees for far-end speakers by voice, the key a confirmed voice
// is learned under, and reconciling voice namings with the transcript's.
#include "sessions/attribution_fixtures.h"
#include "speakers/VoiceMatcher.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace speakers;
using sessions::Participant;
using sessions::Session;
using Attribution = sessions::SpeakerAttribution;
using State = Attribution::State;
using Source = Attribution::Source;
using Person = VoiceMemoryStore::Person;

namespace {

// A unit vector whose cosine with (1, 0) is `score`.
VoiceVector at(double score) {
    // The second component is the square root of 1 - score², which makes the length 1, so a cosine
    // with (1, 0) is the first component: at(0.8) is (0.8, 0.6) and at(1) is (1, 0) itself. A
    // score outside -1 to 1 would give NaN. The trailing 30 is the seconds of speech, the same for
    // every voice here so that it never sets two of them apart.
    return VoiceVector{{static_cast<float>(score), static_cast<float>(std::sqrt(1 - score * score))}, 30};
}
// A unit vector at `degrees` from (1, 0).
std::vector<float> angle(double degrees) {
    // The standard cosine and sine take radians. Angles add up where cosines don't, which lets a
    // test place one voice relative to another: angle(20) and angle(70) are 50° apart and score
    // about 0.643 against each other.
    const double r = degrees * M_PI / 180;
    return {static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r))};
}

// Builds a remembered person from bare voices. The name is only what the memory holds; the key it
// is filed under is chosen by the caller.
Person person(const QString& name, std::vector<VoiceVector> voices) {
    Person p{name, {}};
    int i = 0;
    // Each voice gets its own session id, m0, m1 and so on, because meetings are counted by
    // distinct session. Two voices therefore read as two earlier meetings, even if they are equal.
    for (VoiceVector& v : voices) p.exemplars.push_back({QStringLiteral("m%1").arg(i++), 0, std::move(v), {}});
    return p;
}

// With the defaults the invitee has no e-mail, so it can only be found in the memory by name, and
// it has neither declined nor is it the user, so it stays a candidate.
Participant invitee(const QString& name, std::optional<QString> email = std::nullopt,
                    Participant::Role role = Participant::Role::attendee,
                    std::optional<Participant::RSVP> rsvp = std::nullopt) {
    Participant p;
    p.name = name;
    p.email = std::move(email);
    p.role = role;
    p.rsvp = rsvp;
    return p;
}

// A naming with its source first, as these tests read best.
Attribution named(std::int64_t speaker, const QString& name, Source source, State state,
                  std::optional<double> confidence = std::nullopt, std::optional<QString> email = std::nullopt) {
    return fixtures::naming(speaker, name, state, confidence, std::move(email), source);
}

// A meeting whose far-end track has the given speakers, in that order.
Session meeting(std::vector<Participant> participants, std::vector<std::int64_t> farEnd = {0, 1, 2}) {
    Session s;
    s.participants = std::move(participants);
    std::int64_t t = 0;
    for (std::int64_t speaker : farEnd) {
        Session::Segment seg;
        seg.track = Session::Track::them;
        // The assignment advances t before it is used, so the speakers talk at 1000–1500,
        // 2000–2500, 3000–3500 ms and so on, half a second each and never overlapping.
        seg.startMs = t += 1000;
        seg.endMs = t + 500;
        seg.speakerId = speaker;
        s.segments.push_back(seg);
    }
    // Speaker 7 is heard only on the user's own track. Every meeting carries this line, so speaker
    // numbers from the near-end track are present while the matcher collects its far-end speakers.
    Session::Segment mine;
    mine.track = Session::Track::you;
    mine.speakerId = 7;
    s.segments.push_back(mine);
    return s;
}

// What a proposal must say. The source is left out because expectProposals requires voice for each
// of them.
struct Expected {
    std::int64_t speaker;
    QString name;
    State state;
};

void expectProposals(const VoiceMatcher::Attributions& got, const std::vector<Expected>& expected, const char* name) {
    // A fatal check, since the loop indexes both lists by the same i and a shorter expected list
    // would be read past its end. It leaves only this helper; the calling test goes on with its
    // next case.
    ASSERT_EQ(got.size(), expected.size()) << name;
    // Proposals are compared position by position, so the expected ones must be listed in the
    // order the matcher returns them.
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].speakerId, expected[i].speaker) << name;
        EXPECT_EQ(got[i].name, expected[i].name) << name;
        EXPECT_EQ(got[i].state, expected[i].state) << name;
        EXPECT_EQ(got[i].source, Source::voice) << name;
    }
}

}  // namespace

TEST(VoiceMatcher, OneSpeakerOneRememberedInvitee) {
    // The address has capitals and surrounding spaces while the memory key has neither. The match
    // works only if the address is trimmed and lower-cased first, and the proposal carries that
    // cleaned form.
    const Session s = meeting({invitee("Ana", "  Ana@Example.org ")}, {0});
    // Ana is remembered at (1, 0), so the confidence of a proposal for her is simply the score
    // passed to at(): 0.8 here.
    const VoiceMatcher::People people{{"email:ana@example.org", person("Ana", {at(1)})}};
    const auto out = VoiceMatcher::proposals(s, {{0, at(0.8)}}, people);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].state, State::automatic);
    EXPECT_NEAR(*out[0].confidence, 0.8, 1e-6);
    EXPECT_EQ(out[0].email, QStringLiteral("ana@example.org"));
    EXPECT_EQ(out[0].evidence, QStringLiteral("sounds like Ana (1 earlier meeting)"));

    // The second voice equals the first, so the averaged voice and the score stay as they were.
    // Only the meeting count, and with it the plural, changes.
    const VoiceMatcher::People twice{{"email:ana@example.org", person("Ana", {at(1), at(1)})}};
    EXPECT_EQ(VoiceMatcher::proposals(s, {{0, at(0.8)}}, twice)[0].evidence,
              QStringLiteral("sounds like Ana (2 earlier meetings)"));
    // A name holding %1 and %2 must come out untouched. Chained QString::arg calls would fill the
    // count into the name's own placeholders. The evidence also uses the invitee's name, not the
    // remembered "x".
    const Session odd = meeting({invitee("Ana %1 %2")}, {0});
    EXPECT_EQ(VoiceMatcher::proposals(odd, {{0, at(0.8)}}, {{"name:ana %1 %2", person("x", {at(1)})}})[0].evidence,
              QStringLiteral("sounds like Ana %1 %2 (1 earlier meeting)"));
}

TEST(VoiceMatcher, ThresholdsAndMargins) {
    // Ana is remembered at 0°, Ben (when there) at the given angle. Clusters
    // need not be unit length: (3, 4) scores exactly 0.6 against Ana.
    struct Case {
        const char* name;
        std::map<std::int64_t, std::vector<float>> clusters;
        // Without an angle Ben is neither invited nor remembered, so Ana has no rival among the
        // invitees.
        std::optional<double> benDegrees;
        std::vector<Expected> expected;
    };
    // Turns a wanted cosine into an angle. The cluster (4, 3) is at deg(0.8), about 36.87°, from
    // Ana; putting Ben a further deg(0.71), about 44.77°, beyond it makes him score exactly 0.71
    // for the same cluster.
    const auto deg = [](double cosine) { return std::acos(cosine) * 180 / M_PI; };
    // A score of 0.6 is enough for a suggestion, while automatic also needs a clear lead over
    // rivals on both sides: other invitees for the speaker, and other speakers for the invitee.
    // 0.80 against 0.71 leads by 0.09 and stays a suggestion; against 0.69 it leads by 0.11 and is
    // automatic. With clusters at 20° and 30°, Ana scores 0.940 and 0.866, so speaker 0 gets her,
    // and speaker 1 takes Ben at cos 40°, 0.766. Neither leads by enough to be automatic.
    const std::vector<Case> cases{
        {"0.74 alone: suggested", {{0, at(0.74).vector}}, {}, {{0, "Ana", State::suggested}}},
        {"exactly 0.6: suggested", {{0, {3, 4}}}, {}, {{0, "Ana", State::suggested}}},
        {"0.5999: nothing", {{0, at(0.5999).vector}}, {}, {}},
        {"0.80 with another invitee at 0.71 for the speaker",
         {{0, {4, 3}}},
         deg(0.8) + deg(0.71),
         {{0, "Ana", State::suggested}}},
        {"0.80 with another speaker at 0.71 for the invitee",
         {{0, {4, 3}}, {1, at(0.71).vector}},
         {},
         {{0, "Ana", State::suggested}}},
        {"0.80 with rivals at most 0.65", {{0, {4, 3}}, {1, at(0.65).vector}}, {}, {{0, "Ana", State::automatic}}},
        {"0.80, 0.1 ahead of every rival", {{0, {4, 3}}}, deg(0.8) + deg(0.69), {{0, "Ana", State::automatic}}},
        {"both closest to Ana: the closer wins, the other takes Ben",
         {{0, angle(20)}, {1, angle(30)}},
         70.0,
         {{0, "Ana", State::suggested}, {1, "Ben", State::suggested}}},
        {"equal scores: the smaller speaker number", {{2, {4, 3}}, {1, {4, 3}}}, {}, {{1, "Ana", State::suggested}}},
    };
    for (const Case& c : cases) {
        std::vector<Participant> invitees =
            c.benDegrees ? std::vector<Participant>{invitee("Ana"), invitee("Ben")} : std::vector{invitee("Ana")};
        // The vector (1, 0) is the 0° from which the clusters' scores and Ben's angle are
        // measured.
        VoiceMatcher::People people{{"name:ana", person("Ana", {VoiceVector{{1, 0}, 30}})}};
        if (c.benDegrees) {
            people.emplace("name:ben", person("Ben", {VoiceVector{angle(*c.benDegrees), 30}}));
        }
        VoiceMatcher::Voices clusters;
        for (const auto& [speaker, v] : c.clusters) clusters.emplace(speaker, VoiceVector{v, 30});
        expectProposals(VoiceMatcher::proposals(meeting(invitees), clusters, people), c.expected, c.name);
    }
}

TEST(VoiceMatcher, WhoIsMatched) {
    // All three people have the same voice, so every candidate scores 0.9 for every cluster. Who
    // is proposed then depends only on who is eligible and on how ties are broken.
    const VoiceMatcher::People people{
        {"name:ana", person("Ana", {at(1)})}, {"name:ben", person("Ben", {at(1)})}, {"name:cy", person("Cy", {at(1)})}};
    // Confirmed speakers and speakers off the far-end track get nothing;
    // an invitee confirmed for some speaker is not proposed again.
    Session s = meeting({invitee("Ana"), invitee("Ben"), invitee("Cy")}, {0, 1});
    // This one confirmation removes both speaker 1 and Ben from the matching. Speaker 5 is not in
    // the far-end list, which leaves speaker 0 with Ana and Cy at 0.9 each; the tie has no lead,
    // so Cy is only suggested.
    s.speakerAttributions.push_back(named(1, "Ben", Source::user, State::confirmed));
    expectProposals(VoiceMatcher::proposals(s, {{0, at(0.9)}, {1, at(0.9)}, {5, at(0.9)}}, people),
                    {{0, "Cy", State::suggested}}, "confirmed and near-end");  // Ana and Cy tie; the larger key wins

    // The user and those who declined are never candidates.
    s = meeting({invitee("Ana", std::nullopt, Participant::Role::self),
                 invitee("Ben", std::nullopt, Participant::Role::attendee, Participant::RSVP::declined),
                 invitee("Cy", std::nullopt, Participant::Role::peer, Participant::RSVP::tentative)},
                {0});
    // Ana and Ben would tie with Cy if they were candidates, and a tie is never automatic. The
    // automatic state shows that excluded invitees don't count as rivals either.
    expectProposals(VoiceMatcher::proposals(s, {{0, at(0.9)}}, people), {{0, "Cy", State::automatic}}, "self");

    // Without participants the attendee texts are the candidates.
    s = meeting({}, {0});
    // An attendee text is matched by its name key, here name:ben. Ana and Cy are remembered with
    // the same voice but not listed, so they neither win nor hold Ben's proposal back.
    s.attendees = QStringList{"Ben"};
    expectProposals(VoiceMatcher::proposals(s, {{0, at(0.9)}}, people), {{0, "Ben", State::automatic}}, "attendees");
    EXPECT_TRUE(VoiceMatcher::proposals(s, {}, people).empty());
    EXPECT_TRUE(VoiceMatcher::proposals(s, {{0, at(0.9)}}, VoiceMatcher::People{}).empty());
}

TEST(VoiceMatcher, EqualScoresGoToTheLargerKeyInCodePointOrder) {
    // U+1F600 is written with surrogates (0xD83D …), which sort below U+FB01
    // as UTF-16 code units but above it as code points.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString ligature = QString::fromUcs4(U"\uFB01");
    // QString's own ordering compares UTF-16 code units, so the plain order of the map's keys
    // would put the ligature last and let it win. Getting the emoji requires a comparison by code
    // point.
    const VoiceMatcher::People people{{"name:" + emoji, person(emoji, {at(1)})},
                                      {"name:" + ligature, person(ligature, {at(1)})}};
    const Session s = meeting({invitee(ligature), invitee(emoji)}, {0});
    const auto out = VoiceMatcher::proposals(s, {{0, at(0.9)}}, people);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, emoji);
    EXPECT_EQ(out[0].state, State::suggested);  // the other scores the same
}

TEST(VoiceMatcher, TheTranscriptCapsVoiceProposalsAtSuggestions) {
    const VoiceMatcher::People people{{"name:ben", person("Ben", {at(1)})}};
    // The two ways a transcript naming can stand against the voice: it names the same speaker
    // differently, or it gives the same name to another speaker. Even a mere suggestion is enough.
    // Without either, 0.95 with no rival would be automatic.
    for (const Attribution& transcript : {named(2, "Ana", Source::transcript, State::automatic),
                                          named(1, "Ben", Source::transcript, State::suggested)}) {
        Session s = meeting({invitee("Ben")}, {1, 2});
        s.speakerAttributions.push_back(transcript);
        expectProposals(VoiceMatcher::proposals(s, {{2, at(0.95)}}, people), {{2, "Ben", State::suggested}},
                        qPrintable(transcript.name));
    }
}

TEST(VoiceMatcher, VoiceprintOfAParticipant) {
    // Lookup tries the e-mail key, then the name key, then a single e-mail-keyed person whose name
    // matches regardless of case.
    const VoiceMatcher::People people{{"email:ana@x.org", person("Ana", {at(1)})},
                                      {"name:ben", person("Ben", {at(0.5)})},
                                      {"email:cy@x.org", person("Cy", {at(1)})},
                                      {"email:cy2@x.org", person("cy", {at(1)})}};
    // The address alone decides here: the invitee's name "A" matches nobody, yet the trimmed,
    // lower-cased address finds Ana.
    EXPECT_EQ(VoiceMatcher::print(invitee("A", "ANA@x.org "), people)->name, "Ana");
    EXPECT_EQ(VoiceMatcher::print(invitee("Ben", "ben@x.org"), people)->name, "Ben");  // falls back to the name
    EXPECT_EQ(VoiceMatcher::print(invitee("ANA"), people)->name, "Ana");               // the one e-mail person so named
    EXPECT_FALSE(VoiceMatcher::print(invitee("Cy"), people));                          // two of them
    EXPECT_FALSE(VoiceMatcher::print(invitee("Dee", "dee@x.org"), people));
}

TEST(VoiceMatcher, LearningKey) {
    struct Case {
        const char* name;
        Attribution confirmed;
        std::optional<VoiceVector> voice;
        VoiceMatcher::People people;
        // The key to learn under comes first, then the key of an existing person to be moved there
        // beforehand. Empty braces mean that nobody is moved.
        VoiceMatcher::LearningKey expected;
    };
    const auto ana = named(0, "Ana", Source::user, State::confirmed, std::nullopt, QStringLiteral("Ana@X.org"));
    const auto anaByName = named(0, "Ana", Source::user, State::confirmed);
    // Each remembered voice is (1, 0), so the number given to at() is the score that decides. A
    // person already under the confirmed address is used even at 0.1. Joining a name with an
    // address needs a likeness: 0.65 is enough and 0.55 is not, and without a voice there is
    // nothing to compare, so no one is adopted. Two people with the same name are ambiguous even
    // at 0.9, and the voice goes under the name key.
    const std::vector<Case> cases{
        {"known under its own key",
         ana,
         at(0.1),
         {{"email:ana@x.org", person("Ana", {at(1)})}},
         {"email:ana@x.org", {}}},
        {"name-keyed person adopted at 0.65",
         ana,
         at(0.65),
         {{"name:ana", person("Ana", {at(1)})}},
         {"email:ana@x.org", "name:ana"}},
        {"name-keyed person not adopted at 0.55",
         ana,
         at(0.55),
         {{"name:ana", person("Ana", {at(1)})}},
         {"email:ana@x.org", {}}},
        {"no voice", ana, std::nullopt, {{"name:ana", person("Ana", {at(1)})}}, {"email:ana@x.org", {}}},
        {"the one e-mail-keyed Ana",
         anaByName,
         at(0.9),
         {{"email:a@x.org", person("ana", {at(1)})}},
         {"email:a@x.org", {}}},
        {"the one e-mail-keyed Ana, another voice",
         anaByName,
         at(0.5),
         {{"email:a@x.org", person("ana", {at(1)})}},
         {"name:ana", {}}},
        {"two e-mail-keyed Anas",
         anaByName,
         at(0.9),
         {{"email:a@x.org", person("Ana", {at(1)})}, {"email:b@x.org", person("Ana", {at(1)})}},
         {"name:ana", {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoiceMatcher::learningKey(c.confirmed, c.voice, c.people), c.expected) << c.name;
}

TEST(VoiceMatcher, ArbitrationWithTheTranscript) {
    const auto voiceAna = named(1, "Ana", Source::voice, State::automatic, 0.9);
    // A suggested transcript naming that contradicts: the voice one is demoted, the transcript one dropped.
    auto result = VoiceMatcher::arbitrate({named(1, "Ben", Source::transcript, State::suggested, 0.5)}, {voiceAna});
    // A demotion is the voice naming itself with its state lowered: the name remains Ana, and only
    // the claim to be automatic goes.
    ASSERT_EQ(result.demotions.size(), 1u);
    EXPECT_EQ(result.demotions[0].state, State::suggested);
    EXPECT_EQ(result.demotions[0].name, "Ana");
    EXPECT_TRUE(result.proposals.empty());
    // An automatic one is kept.
    result = VoiceMatcher::arbitrate({named(1, "Ben", Source::transcript, State::automatic, 0.5)}, {voiceAna});
    // The voice is demoted although its confidence is 0.9 against 0.5, so between contradicting
    // namings the state decides and not the number. Both stay visible, Ana as a suggestion and Ben
    // as proposed.
    EXPECT_EQ(result.demotions.size(), 1u);
    ASSERT_EQ(result.proposals.size(), 1u);
    EXPECT_EQ(result.proposals[0].name, "Ben");

    struct Case {
        const char* name;
        Attribution voice;
        Attribution transcript;
        // Whether the transcript naming survives next to the voice naming.
        bool kept;
    };
    // A transcript naming is dropped as redundant when the voice already gives that speaker the
    // same name at least as strongly. State is compared first and confidence only between equal
    // states: confirmed at 0.1 beats automatic at 1.0, and automatic at 0.1 beats suggested at
    // 0.9. At equal confidence, 0.8 and 0.8, the voice naming is enough.
    const std::vector<Case> agreeing{
        {"same state, voice as confident", named(1, "Ana", Source::voice, State::automatic, 0.8),
         named(1, "Ana", Source::transcript, State::automatic, 0.8), false},
        {"same state, transcript more confident", named(1, "Ana", Source::voice, State::automatic, 0.8),
         named(1, "Ana", Source::transcript, State::automatic, 0.9), true},
        {"against a confirmed voice naming", named(1, "Ana", Source::voice, State::confirmed, 0.1),
         named(1, "Ana", Source::transcript, State::automatic, 1.0), false},
        {"stronger state than a suggestion", named(1, "Ana", Source::voice, State::suggested, 0.9),
         named(1, "Ana", Source::transcript, State::automatic, 0.1), true},
        {"another speaker", named(2, "Ana", Source::voice, State::automatic, 0.9),
         named(1, "Ana", Source::transcript, State::automatic, 0.1), true},
    };
    for (const Case& c : agreeing)
        EXPECT_EQ(VoiceMatcher::withoutAgreeing({c.transcript}, {c.voice}).size(), c.kept ? 1u : 0u) << c.name;

    // Only automatic voice namings are demoted.
    EXPECT_TRUE(VoiceMatcher::demotions({named(1, "Ana", Source::voice, State::suggested)},
                                        {named(1, "Ben", Source::transcript, State::automatic)})
                    .empty());
    // The speakers differ, but the name is the same: one person can't be both speaker 1 and
    // speaker 2, so the voice naming gives way here too.
    EXPECT_EQ(VoiceMatcher::demotions({named(2, "Ana", Source::voice, State::automatic)},
                                      {named(1, "Ana", Source::transcript, State::automatic)})
                  .size(),
              1u);
}

TEST(VoiceMatcher, ApplyingProposalsNotesTheCounts) {
    Session s = meeting({invitee("Ana"), invitee("Ben")}, {0, 1});
    // With nothing to apply the session is left alone, and no line about zero voices is added to
    // its diagnostics.
    EXPECT_FALSE(VoiceMatcher::apply({}, s));
    EXPECT_TRUE(s.diagnostics.isEmpty());
    const VoiceMatcher::People people{{"name:ana", person("Ana", {at(1)})},
                                      {"name:ben", person("Ben", {VoiceVector{{0, 1}, 30}})}};
    // Speaker 0 scores 0.95 for Ana, well ahead of speaker 1's cos 42°, about 0.743, so that
    // naming is automatic. Ana is then taken, and speaker 1 is left with Ben at sin 42°, about
    // 0.669, enough only for a suggestion. That gives one proposal of each kind to count.
    const auto proposals = VoiceMatcher::proposals(s, {{0, at(0.95)}, {1, VoiceVector{angle(42), 30}}}, people);
    ASSERT_EQ(proposals.size(), 2u);
    EXPECT_TRUE(VoiceMatcher::apply(proposals, s));
    EXPECT_EQ(s.diagnostics.last(), QStringLiteral("[end] Voices: 1 named, 1 suggested from voice memory"));
    EXPECT_EQ(s.speakerAttributions.size(), 2u);
}
