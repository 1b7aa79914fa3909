/*
 * Checks how speaker names survive when a transcript is diarized again and its speakers get other
 * numbers, and how a user's dismissals and renames change the stored namings. An old number is
 * traced to a new one by pairing lines of the same id; namings and dismissals then move along that
 * mapping or are dropped. Merging writes the person ids back onto the lines and holds back names
 * the user has cleared. The last test runs these steps in sequence, where each one needs the
 * result of the one before it.
 */
#include "sessions/SpeakerAttributionRules.h"
#include "sessions/SpeakerLabels.h"
#include "sessions/attribution_fixtures.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttributions;
using sessions::SpeakerLabels;
using namespace fixtures;

namespace {

// The same line after a re-diarization: same id, another number and label.
Segment rediarized(const Segment& old, std::optional<std::int64_t> speakerId, const QString& label) {
    Segment s = old;
    s.speakerId = speakerId;
    s.speaker = label;
    // A plain copy would keep the old person id, and a later check could not tell whether merging
    // had written it afresh.
    s.personId.reset();
    return s;
}

}  // namespace

TEST(SpeakerAttributionCarryOver, ClusterMappingVotesOverFarEndLinesPairedById) {
    const Segment a = them("a", 0, 1, 0), b = them("b", 1, 2, 0), c = them("c", 2, 3, 1);
    // The microphone line has a number on both sides, 7 and then 4, yet gives no mapping entry:
    // far-end lines alone vote.
    const Segment mic = line(Track::you, "m", 3, 4, 7, QStringLiteral("You"));
    // None of these three can vote: the first has no old number, the second has a negative one,
    // and the third has no line of its id in the new list.
    const Segment unnumbered = them("u", 4, 5), negative = them("n", 5, 6, -1), gone = them("g", 6, 7, 8);
    // Here the old numbers 9 and 10 are valid but the new ones are not, being negative and absent,
    // so neither may appear in the mapping.
    const Segment toNegative = them("x", 7, 8, 9), toNothing = them("y", 8, 9, 10);
    const std::vector<Segment> from = {a, b, c, mic, unnumbered, negative, gone, toNegative, toNothing};
    const std::vector<Segment> to = {
        rediarized(a, 2, {}),           rediarized(b, 2, {}),
        rediarized(c, 3, {}),           rediarized(mic, 4, {}),
        rediarized(unnumbered, 5, {}),  rediarized(negative, 5, {}),
        rediarized(toNegative, -1, {}), rediarized(toNothing, std::nullopt, {}),
        rediarized(a, 6, {}),  // a repeated id: the first occurrence counts
    };
    // Lines a and b both take speaker 0 to 2, and c takes 1 to 3; the other old numbers get no
    // entry at all, not an entry with an empty target.
    EXPECT_EQ(SpeakerAttributions::clusterMapping(from, to), (SpeakerAttributions::ClusterMapping{{0, 2}, {1, 3}}));
    EXPECT_TRUE(SpeakerAttributions::clusterMapping({}, to).empty());
    EXPECT_TRUE(SpeakerAttributions::clusterMapping(from, {}).empty());

    // A tie goes to the smaller new number, whatever the order of the lines.
    const std::vector<Segment> split = {rediarized(b, 7, {}), rediarized(a, 3, {})};
    // Speaker 0 gets one vote for 7 from b and one for 3 from a, so the tie gives 3, although the
    // vote for 7 is listed first.
    EXPECT_EQ(SpeakerAttributions::clusterMapping({a, b}, split), (SpeakerAttributions::ClusterMapping{{0, 3}}));
    EXPECT_EQ(SpeakerAttributions::clusterMapping({b, a}, split), (SpeakerAttributions::ClusterMapping{{0, 3}}));
}

TEST(SpeakerAttributionCarryOver, RemapFollowsTheMappingAndDropsTheRest) {
    const std::vector<SpeakerAttribution> list = {naming(0, QStringLiteral("Ana"), State::automatic, 0.9),
                                                  naming(5, QStringLiteral("Eve"), State::confirmed),
                                                  naming(1, QStringLiteral("Bo"), State::suggested, 0.5)};
    // Two old numbers may map to one new number. Remapping keeps both namings, in list order, and
    // does not choose between them; that is left to reconciling. Speaker 5 has no entry, so even
    // its confirmed naming is dropped.
    const auto out = SpeakerAttributions::remap(list, {{0, 2}, {1, 2}});
    EXPECT_EQ(summary(out), (std::vector<std::string>{"2:Ana/auto", "2:Bo/suggested"}));
    EXPECT_EQ(out[0].confidence, 0.9);
    EXPECT_TRUE(SpeakerAttributions::remap(list, {}).empty());
}

TEST(SpeakerAttributionCarryOver, ReconcileTable) {
    // Old far-end lines of speakers 0, 1, 4 and 6.
    const Segment o0 = them("a", 0, 1, 0), o1 = them("b", 2, 3, 1), o4 = them("c", 4, 5, 4), o6 = them("d", 6, 7, 6);
    // Speaker 9, used in several cases below, is absent here, which makes its naming untraced: it
    // can be placed by its name alone.
    const std::vector<Segment> from = {o0, o1, o4, o6};
    const QString bo = QStringLiteral("Bo"), ana = QStringLiteral("Ana");
    struct Case {
        const char* name;
        std::vector<Segment> to;
        std::vector<SpeakerAttribution> attributions;
        std::vector<std::string> expected;
    };
    // A traced naming needs two things to survive: a new number for its speaker, and that number's
    // lines showing exactly its name. In the first case 0 goes to 2 and the line says "Bo", giving
    // "2:Bo/auto"; with "bo" on the line the same naming is lost.
    const Case cases[] = {
        {"kept on its new number when the new lines show the name",
         {rediarized(o0, 2, bo)},
         {naming(0, bo, State::automatic, 0.9)},
         {"2:Bo/auto"}},
        {"dropped when the new lines show the placeholder",
         {rediarized(o0, 2, QStringLiteral("Speaker 3"))},
         {naming(0, bo, State::automatic, 0.9)},
         {}},
        {"the label is compared exactly",
         {rediarized(o0, 2, QStringLiteral("bo"))},
         {naming(0, bo, State::automatic, 0.9)},
         {}},
        {"an untraced naming moves to the one speaker showing its name",
         {rediarized(o0, 2, QStringLiteral("Speaker 3")), them("new", 9, 10, 5, ana)},
         {naming(9, ana, State::confirmed)},
         {"5:Ana/confirmed"}},
        {"an untraced naming with two speakers showing its name is dropped",
         {them("x", 9, 10, 5, ana), them("y", 11, 12, 7, ana)},
         {naming(9, ana, State::confirmed)},
         {}},
        {"an untraced naming cannot take a traced speaker's number",
         {rediarized(o0, 2, ana)},
         {naming(0, bo, State::automatic, 0.9), naming(9, ana, State::confirmed)},
         {}},
        {"two namings on one speaker: the second only when strictly stronger",
         {rediarized(o0, 2, bo), rediarized(o1, 2, bo)},
         {naming(0, bo, State::automatic, 0.9, QStringLiteral("a@x.io")),
          naming(1, bo, State::automatic, 0.9, QStringLiteral("b@x.io"))},
         {"2:Bo/auto"}},
        {"suggestions and empty names never survive",
         {rediarized(o0, 2, bo), rediarized(o4, 3, QStringLiteral("Speaker 4"))},
         {naming(0, bo, State::suggested, 0.9), naming(4, QString(), State::automatic, 0.9)},
         {}},
        {"sorted by the new numbers",
         {rediarized(o0, 8, bo), rediarized(o6, 1, ana)},
         {naming(0, bo, State::automatic, 0.9), naming(6, ana, State::confirmed)},
         {"1:Ana/confirmed", "8:Bo/auto"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summary(SpeakerAttributions::reconcile(c.attributions, from, c.to)), c.expected) << c.name;

    // The stronger second naming replaces the first.
    const auto stronger =
        SpeakerAttributions::reconcile({naming(0, bo, State::automatic, 0.9, QStringLiteral("a@x.io")),
                                        naming(1, bo, State::confirmed, std::nullopt, QStringLiteral("b@x.io"))},
                                       from, {rediarized(o0, 2, bo), rediarized(o1, 2, bo)});
    // Both namings land on speaker 2 with the same name, so the e-mail is what tells them apart.
    // The confirmed one wins although it has no confidence, while an equal automatic one would
    // have left the first in place.
    ASSERT_EQ(stronger.size(), 1u);
    EXPECT_EQ(stronger[0].email, QStringLiteral("b@x.io"));
}

TEST(SpeakerAttributionCarryOver, DismissSuggestion) {
    std::vector<SpeakerAttribution> list = {naming(1, QStringLiteral("Ana"), State::automatic, 0.9),
                                            naming(2, QStringLiteral("Bo"), State::suggested, 0.7)};
    std::vector<SpeakerAttribution> dismissed = {naming(9, QString(), State::suggested)};
    // Speaker 1 has an automatic naming, not a suggestion, so there is nothing to dismiss and both
    // lists stay as they were.
    SpeakerAttributions::dismissSuggestion(1, list, dismissed);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(dismissed.size(), 1u);

    SpeakerAttributions::dismissSuggestion(2, list, dismissed);
    EXPECT_EQ(summary(list), (std::vector<std::string>{"1:Ana/auto"}));
    // The suggestion is moved, not copied: it leaves the list and goes behind the earlier
    // dismissal, with its confidence of 0.7 intact.
    EXPECT_EQ(summary(dismissed), (std::vector<std::string>{"9:/suggested", "2:Bo/suggested"}));
    EXPECT_EQ(dismissed.back().confidence, 0.7);
}

TEST(SpeakerAttributionCarryOver, ClearingANameBlocksAutomaticNamingOnce) {
    // The second line is on the microphone track but has the same speaker number 1, so it shows
    // whether clearing a name reaches lines of either track.
    std::vector<Segment> segments = {them("a", 0, 1, 1, QStringLiteral("Ana"), QStringLiteral("name:ana")),
                                     line(Track::you, "b", 2, 3, 1, QStringLiteral("Ana"), QStringLiteral("mic")),
                                     them("c", 4, 5, 2, QStringLiteral("Bo"), QStringLiteral("name:bo"))};
    std::vector<SpeakerAttribution> list = {naming(1, QStringLiteral("Ana"), State::automatic, 0.9),
                                            naming(1, QStringLiteral("Ana"), State::suggested, 0.2),
                                            naming(2, QStringLiteral("Bo"), State::automatic, 0.9)};
    std::vector<SpeakerAttribution> dismissed;
    // A name of nothing but white space counts as cleared. Doing it twice shows that the second
    // call finds the block already there and does not add another.
    for (int i = 0; i < 2; ++i)
        SpeakerAttributions::recordUserRename(1, QStringLiteral(" \n"), {}, list, dismissed, segments);
    EXPECT_EQ(summary(list), (std::vector<std::string>{"2:Bo/auto"}));
    ASSERT_EQ(dismissed.size(), 1u);
    // The block is a dismissal with an empty name, put down to the user. The missing name makes it
    // cover whatever name is proposed for speaker 1, not just "Ana".
    EXPECT_EQ(dismissed[0], naming(1, QString(), State::suggested, std::nullopt, std::nullopt, Source::user));
    // Both lines of speaker 1 lose their person id, and the line of speaker 2 keeps its own.
    EXPECT_EQ(personIds(segments), (std::vector<std::string>{"-", "-", "name:bo"}));
    // The labels are the caller's to write.
    EXPECT_EQ(labels(segments), (std::vector<std::string>{"Ana", "Ana", "Bo"}));

    // Later automatic namings of the speaker stay suggestions.
    SpeakerAttributions::merge({naming(1, QStringLiteral("Ana"), State::automatic, 0.99)}, list, dismissed, segments);
    // Even at a confidence of 0.99 the naming is demoted to a suggestion by the block, while
    // speaker 2 keeps its automatic one.
    EXPECT_EQ(summary(list), (std::vector<std::string>{"1:Ana/suggested", "2:Bo/auto"}));
}

TEST(SpeakerAttributionCarryOver, RenamingTable) {
    auto participant = [](const char* name, const char* email) {
        Participant p;
        p.name = QString::fromUtf8(name);
        if (email) p.email = QString::fromUtf8(email);
        return p;
    };
    // The first two names are equal once case is folded, since "ß" folds to "ss". The first has no
    // address and the second does, so the resulting e-mail shows which of them was taken.
    const std::vector<Participant> candidates = {participant("Bea Stra\u00DFe", nullptr),
                                                 participant("bea strasse", "bea@x.io"),
                                                 participant("Cy", " CY@X.io ")};
    const SpeakerAttribution bea3 = naming(3, QStringLiteral("Cy"), State::automatic, 0.9, QStringLiteral("cy@x.io"));
    const SpeakerAttribution beaConfirmed3 =
        naming(3, QStringLiteral("Cy"), State::confirmed, std::nullopt, QStringLiteral("cy@x.io"), Source::user);
    struct Case {
        const char* name;
        QString typed;
        std::vector<SpeakerAttribution> list;
        std::vector<SpeakerAttribution> dismissed;
        std::vector<std::string> expected;
        std::optional<QString> email;
        std::vector<std::string> dismissedAfter;
        std::vector<std::string> labelsAfter;  // speakers 1 and 3
    };
    // Speaker 1 is the one renamed in each case, and its label stays "Speaker 2" because the
    // caller writes it. Speaker 3 is changed when an automatic naming for the same person is taken
    // away from it: its label then falls back to the placeholder, which is the number plus one,
    // "Speaker 4".
    const Case cases[] = {
        {"the first candidate matching without case decides the e-mail",
         QStringLiteral("  BEA STRASSE "),
         {},
         {},
         {"1:BEA STRASSE/confirmed"},
         std::nullopt,
         {},
         {"Speaker 2", "Cy"}},
        {"a matching candidate's address is normalised",
         QStringLiteral("cy"),
         {},
         {},
         {"1:cy/confirmed"},
         QStringLiteral("cy@x.io"),
         {},
         {"Speaker 2", "Cy"}},
        {"no candidate, no e-mail",
         QStringLiteral("Dee"),
         {naming(1, QStringLiteral("Old"), State::automatic, 0.5)},
         {},
         {"1:Dee/confirmed"},
         std::nullopt,
         {},
         {"Speaker 2", "Cy"}},
        {"the person leaves another speaker's automatic naming",
         QStringLiteral("Cy"),
         {bea3},
         {},
         {"1:Cy/confirmed"},
         QStringLiteral("cy@x.io"),
         {},
         {"Speaker 2", "Speaker 4"}},
        {"a confirmed naming elsewhere stays",
         QStringLiteral("Cy"),
         {beaConfirmed3},
         {},
         {"1:Cy/confirmed", "3:Cy/confirmed"},
         QStringLiteral("cy@x.io"),
         {},
         {"Speaker 2", "Cy"}},
        {"renaming lifts the block but not a named dismissal",
         QStringLiteral("Dee"),
         {},
         {naming(1, QString(), State::suggested), naming(1, QStringLiteral("Eve"), State::suggested, 0.5),
          naming(2, QString(), State::suggested)},
         {"1:Dee/confirmed"},
         std::nullopt,
         {"1:Eve/suggested", "2:/suggested"},
         {"Speaker 2", "Cy"}},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segments = {them("a", 0, 1, 1, QStringLiteral("Speaker 2")),
                                         them("b", 2, 3, 3, QStringLiteral("Cy"), QStringLiteral("email:cy@x.io"))};
        // The cases are const and the rename edits both lists in place, so it has to work on
        // copies.
        auto list = c.list;
        auto dismissed = c.dismissed;
        SpeakerAttributions::recordUserRename(1, c.typed, candidates, list, dismissed, segments);
        EXPECT_EQ(summary(list), c.expected) << c.name;
        const auto it = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.speakerId == 1; });
        // This must stop the test on failure, as the lines after it dereference the iterator.
        ASSERT_NE(it, list.end()) << c.name;
        EXPECT_EQ(it->email, c.email) << c.name;
        EXPECT_EQ(it->source, Source::user) << c.name;
        // A name typed by the user is a fact, not an estimate, so nothing of an earlier automatic
        // naming, such as the 0.5 of "Old", may remain on it.
        EXPECT_FALSE(it->confidence || it->evidence) << c.name;
        EXPECT_EQ(summary(dismissed), c.dismissedAfter) << c.name;
        EXPECT_EQ(labels(segments), c.labelsAfter) << c.name;
        // Label and person id go together: when speaker 3 falls back to its placeholder, its line
        // must not still point to Cy.
        EXPECT_EQ(segments[1].personId.has_value(), c.labelsAfter[1] == "Cy") << c.name;
    }
}

// The whole sequence the app runs after a re-diarization that renumbers speakers.
TEST(SpeakerAttributionCarryOver, ARenumberingRediarizationKeepsTheNames) {
    Session session;
    session.segments = {
        them("hello all", 0, 1000, 0, QStringLiteral("Ana")),
        them("thanks", 2000, 3000, 1, QStringLiteral("Bo")),
        them("agreed", 4000, 5000, 0, QStringLiteral("Ana")),
        them("one more thing", 6000, 7000, 2, QStringLiteral("Speaker 3")),
        you("sounds good", 8000, 9000),
    };
    session.speakerAttributions = {
        naming(0, QStringLiteral("Ana"), State::automatic, 0.9),
        naming(1, QStringLiteral("Bo"), State::confirmed, std::nullopt, QStringLiteral("bo@x.io"), Source::user),
        naming(2, QStringLiteral("Cy"), State::suggested, 0.6),
    };
    session.dismissedAttributions = {naming(2, QStringLiteral("Dee"), State::suggested, 0.5),
                                     naming(1, QString(), State::suggested),
                                     naming(7, QStringLiteral("Gone"), State::suggested, 0.5)};
    // Merging an empty list still has an effect: it writes the person ids of the existing namings
    // onto the lines, as the next check shows for Bo.
    SpeakerAttributions::merge({}, session.speakerAttributions, session.dismissedAttributions, session.segments);
    ASSERT_EQ(session.segments[1].personId, QStringLiteral("email:bo@x.io"));

    // The diarizer numbers the speakers afresh and carries the labels it could.
    const std::vector<Segment> old = session.segments;
    // Starting from a copy leaves the last line, the user's own, as it was; the four far-end lines
    // are then replaced one by one.
    std::vector<Segment> fresh = old;
    fresh[0] = rediarized(old[0], 5, QStringLiteral("Ana"));
    fresh[1] = rediarized(old[1], 3, QStringLiteral("Bo"));
    fresh[2] = rediarized(old[2], 5, QStringLiteral("Ana"));
    fresh[3] = rediarized(old[3], 4, QStringLiteral("Speaker 5"));

    // The mapping needs the old and the new lines together, which is why the old ones were copied
    // before the session's segments are replaced.
    const auto mapping = SpeakerAttributions::clusterMapping(old, fresh);
    EXPECT_EQ(mapping, (SpeakerAttributions::ClusterMapping{{0, 5}, {1, 3}, {2, 4}}));
    // Dismissals must be renumbered before the merge below, which consults them. Under its old
    // number 1, the block would no longer apply to the speaker who is now 3.
    session.dismissedAttributions = SpeakerAttributions::remap(session.dismissedAttributions, mapping);
    session.segments = fresh;
    // Ana moves from 0 to 5 and Bo from 1 to 3, as their new lines show those names. Cy was just a
    // suggestion and is dropped.
    session.speakerAttributions = SpeakerAttributions::reconcile(session.speakerAttributions, old, fresh);
    SpeakerAttributions::merge(SpeakerAttributions::structural(session), session.speakerAttributions,
                               session.dismissedAttributions, session.segments);

    // Bo stays confirmed although the block for that speaker moved to 3 as well: it holds back
    // automatic names, not one the user has confirmed.
    EXPECT_EQ(summary(session.speakerAttributions), (std::vector<std::string>{"3:Bo/confirmed", "5:Ana/auto"}));
    // Speaker 7 had no line to trace, so the dismissal of "Gone" disappears. The other two keep
    // their list order and are not sorted by number.
    EXPECT_EQ(summary(session.dismissedAttributions), (std::vector<std::string>{"4:Dee/suggested", "3:/suggested"}));
    EXPECT_EQ(labels(session.segments), (std::vector<std::string>{"Ana", "Bo", "Ana", "Speaker 5", "You"}));
    // The new far-end lines came in without person ids, so the ids seen here were written by the
    // last merge.
    EXPECT_EQ(personIds(session.segments),
              (std::vector<std::string>{"name:ana", "email:bo@x.io", "name:ana", "-", "-"}));
    // The far-end numbers are 5, 3 and 4; Ana's two lines count once, and the user's own line adds
    // no speaker.
    EXPECT_EQ(SpeakerLabels::speakers(session.segments).size(), 3u);
}
