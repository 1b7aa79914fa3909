/*
 * Checks the rules that give names to numbered speakers: how a naming is reduced to a key, what
 * the invitee list alone suggests, and how proposals are merged into held namings. merge() weighs
 * proposals against the held and the dismissed list, then brings the labels and person links of
 * the transcript into line. The merge tests share one transcript in which the position of a
 * speaker's far-end line equals the speaker's number, so changing that list shifts the
 * expectations.
 */
#include "sessions/PersonIdentity.h"
#include "sessions/SpeakerAttributionRules.h"
#include "sessions/attribution_fixtures.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

using sessions::Participant;
using sessions::PersonIdentity;
using sessions::Session;
using sessions::SpeakerAttributions;
using namespace fixtures;

// Two keys are compared. The identity key lower-cases the name but keeps its spaces, so "Ann Lee "
// gives "name:ann lee ", while the person key trims as well and gives "name:ann lee". An address
// with an at sign is trimmed and lower-cased in both. " AnnX.io " has none: the identity key still
// uses it, spaces included, but the person key falls back to the name, as it does for an empty
// address.
TEST(SpeakerAttributionKeys, IdentityAndPersonKeyTable) {
    struct Case {
        QString name;
        std::optional<QString> email;
        std::string identity;
        std::string person;
    };
    const Case cases[] = {
        {QStringLiteral("Ann Lee "), std::nullopt, "name:ann lee ", "name:ann lee"},
        {QStringLiteral("  Ann Lee  "), std::nullopt, "name:  ann lee  ", "name:ann lee"},
        {QStringLiteral("Bea"), QStringLiteral("  Bea@Example.COM\n"), "email:bea@example.com",
         "email:bea@example.com"},
        {QStringLiteral(" Ann "), QStringLiteral(" AnnX.io "), "email: annx.io ", "name:ann"},
        {QStringLiteral("\u00C9VA"), std::nullopt, "name:\u00E9va", "name:\u00E9va"},
        {QStringLiteral("Cy"), QStringLiteral(""), "email:", "name:cy"},
    };
    for (const Case& c : cases) {
        const SpeakerAttribution a = naming(0, c.name, State::automatic, std::nullopt, c.email);
        EXPECT_EQ(str(SpeakerAttributions::identityKey(a)), c.identity) << str(c.name);
        EXPECT_EQ(str(SpeakerAttributions::personKey(a)), c.person) << str(c.name);
        // The same person key must come out of the bare name and address, so that links made from
        // either source compare equal.
        EXPECT_EQ(str(PersonIdentity::identity(c.name, c.email)), c.person) << str(c.name);
    }
}

// Speaker 3 comes first through its line at 100, although its line at 5000 is listed earlier.
// Speakers 0 and 1 both start at 2000, and the lower number wins even though 1 is listed first.
// The microphone line of speaker 7, the line numbered -1 and the line without a number count for
// nothing.
TEST(SpeakerAttributionRules, RemoteClustersAreFarEndSpeakersEarliestFirst) {
    const std::vector<Segment> segments = {
        them("a", 5000, 6000, 3), line(Track::you, "b", 0, 1, 7, QStringLiteral("You")),
        them("c", 2000, 3000, 1), them("d", 2000, 2500, 0),
        them("e", 0, 1, -1),      them("f", 0, 1),
        them("g", 100, 200, 3),
    };
    EXPECT_EQ(SpeakerAttributions::remoteClusters(segments), (std::vector<std::int64_t>{3, 0, 1}));
    EXPECT_TRUE(SpeakerAttributions::remoteClusters({}).empty());
}

TEST(SpeakerAttributionRules, StructuralGuessTable) {
    auto invitee = [](const char* name, const char* email, std::optional<Participant::RSVP> rsvp,
                      Participant::Role role = Participant::Role::attendee) {
        Participant p;
        p.name = QString::fromUtf8(name);
        if (email) p.email = QString::fromUtf8(email);
        p.rsvp = rsvp;
        p.role = role;
        return p;
    };
    using R = Participant::RSVP;
    const std::vector<Segment> oneCluster = {them("hi", 0, 1, 0)};
    const std::vector<Segment> twoClusters = {them("hi", 0, 1, 0), them("yo", 5, 6, 1, QStringLiteral("Bo"))};
    const std::vector<SpeakerAttribution> boNamed = {naming(1, QStringLiteral("Bo"), State::automatic, 0.9)};

    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::vector<Participant> participants;
        std::vector<SpeakerAttribution> current;
        std::vector<SpeakerAttribution> expected;
    };
    SpeakerAttribution oneToOne =
        naming(0, QStringLiteral("Ana Li"), State::automatic, 0.99, QStringLiteral("ana@x.io"), Source::structural);
    oneToOne.evidence = QStringLiteral("1:1 with Ana Li");
    // No address is expected although the case gives Cy "no-at-sign", since a value without an at
    // sign is not taken over as one. The guess is also weaker than one-to-one: a suggestion at
    // 0.7, not an automatic naming at 0.99.
    SpeakerAttribution onlyLeft =
        naming(0, QStringLiteral("Cy"), State::suggested, 0.7, std::nullopt, Source::structural);
    onlyLeft.evidence = QStringLiteral("The only accepted invitee not yet matched");

    // Two routes lead to a guess. With one far-end cluster, a single invitee who is neither self
    // nor peer and has not declined is proposed, even against a confirmed Zed. Otherwise one
    // unnamed cluster and one unclaimed accepted invitee must remain: with Bo claimed by speaker 1
    // and Dee merely tentative, Cy goes to speaker 0. Bo as a suggestion claims nobody, so two
    // clusters and two invitees remain and the result is empty.
    const Case cases[] = {
        {"one cluster, one invitee without an answer",
         oneCluster,
         {invitee("Ana Li", "  ANA@X.io ", std::nullopt),
          invitee("Me", "me@x.io", R::accepted, Participant::Role::self)},
         {},
         {oneToOne}},
        {"one-to-one whatever the current naming",
         oneCluster,
         {invitee("Ana Li", " ana@x.io", R::tentative)},
         {naming(0, QStringLiteral("Zed"), State::confirmed)},
         {oneToOne}},
        {"the one invitee declined", oneCluster, {invitee("Ana Li", "ana@x.io", R::declined)}, {}, {}},
        {"only self and peers",
         oneCluster,
         {invitee("Me", nullptr, R::accepted, Participant::Role::self),
          invitee("Pat", nullptr, R::accepted, Participant::Role::peer)},
         {},
         {}},
        {"no far-end speakers", {you("hi", 0, 1)}, {invitee("Ana Li", nullptr, R::accepted)}, {}, {}},
        {"the only accepted invitee left",
         twoClusters,
         {invitee("Cy", "no-at-sign", R::accepted), invitee("Dee", nullptr, R::tentative),
          invitee("Bo", nullptr, R::accepted)},
         boNamed,
         {onlyLeft}},
        {"two accepted invitees left",
         twoClusters,
         {invitee("Cy", nullptr, R::accepted), invitee("Dee", nullptr, R::accepted)},
         boNamed,
         {}},
        {"a suggestion claims nothing",
         twoClusters,
         {invitee("Cy", nullptr, R::accepted), invitee("Bo", nullptr, R::accepted)},
         {naming(1, QStringLiteral("Bo"), State::suggested, 0.9)},
         {}},
        {"two clusters left",
         twoClusters,
         {invitee("Cy", nullptr, R::accepted), invitee("Dee", nullptr, R::accepted)},
         {},
         {}},
    };
    for (const Case& c : cases) {
        Session session;
        session.segments = c.segments;
        session.participants = c.participants;
        session.speakerAttributions = c.current;
        EXPECT_EQ(SpeakerAttributions::structural(session), c.expected) << c.name;
    }
}

namespace {

const QString kBea = QStringLiteral("Bea");
const QString kBeaMail = QStringLiteral("bea@x.io");
const QString kCy = QStringLiteral("Cy");

// Far-end lines of speakers 0 to 5, one microphone line of speaker 2, and
// far-end lines without a number and with -1.
std::vector<Segment> transcript() {
    // Tests index this list directly: 0 to 5 are the far-end lines by speaker number, 6 is the
    // microphone line of speaker 2, 7 and 8 have no usable speaker. Labels count from one, so
    // speaker 2 starts as "Speaker 3".
    std::vector<Segment> out;
    for (int id = 0; id <= 5; ++id)
        out.push_back(them("line", id * 1000, id * 1000 + 500, id, QStringLiteral("Speaker %1").arg(id + 1)));
    out.push_back(line(Track::you, "mine", 9000, 9500, 2, QStringLiteral("Speaker 3")));
    out.push_back(them("anon", 10000, 10500));
    out.push_back(them("anon", 11000, 11500, -1));
    return out;
}

}  // namespace

// Held namings, incoming proposals and the dismissed list; the merged list and
// what the transcript shows afterwards.
TEST(SpeakerAttributionRules, MergeTable) {
    const SpeakerAttribution beaAuto2 = naming(2, kBea, State::automatic, 0.9, kBeaMail);
    const SpeakerAttribution beaAuto1 = naming(1, kBea, State::automatic, 0.8, kBeaMail);
    const SpeakerAttribution confirmed0 = naming(0, kBea, State::confirmed, std::nullopt, kBeaMail, Source::user);
    // In the dismissed list an entry with an empty name blocks the speaker, not a person: an
    // automatic naming for speaker 4 is lowered to a suggestion, while a confirmed one still goes
    // through.
    const SpeakerAttribution blockFor4 =
        naming(4, QString(), State::suggested, std::nullopt, std::nullopt, Source::user);
    const SpeakerAttribution beaDismissedFor4 = naming(4, kBea, State::suggested, 0.6, kBeaMail);
    const std::string bea = "email:bea@x.io", cy = "name:cy";

    struct Case {
        const char* name;
        std::vector<SpeakerAttribution> current;
        std::vector<SpeakerAttribution> incoming;
        std::vector<SpeakerAttribution> dismissed;
        // Held namings after the merge in speaker order, written as number, name and state, such
        // as "2:Bea/auto".
        std::vector<std::string> expected;
        // Labels of speakers 0..5 and of the microphone line of speaker 2.
        std::vector<std::string> labels;
        // Person links of the far-end lines of speakers 0..5, then the rest.
        std::vector<std::string> persons;
        // Whether a naming or the transcript came out different; dropping a duplicate held entry
        // does not count.
        bool changed;
    };
    const std::vector<std::string> placeholders = {"Speaker 1", "Speaker 2", "Speaker 3", "Speaker 4",
                                                   "Speaker 5", "Speaker 6", "Speaker 3"};
    const std::vector<std::string> none(9, "-");
    auto labelsWith = [&](std::initializer_list<std::pair<int, const char*>> names) {
        auto out = placeholders;
        for (auto [id, name] : names) {
            out[std::size_t(id)] = name;
            // A label goes to both tracks of a speaker, so naming speaker 2 also changes its
            // microphone line at position 6.
            if (id == 2) out[6] = name;
        }
        return out;
    };
    auto personsWith = [&](std::initializer_list<std::pair<int, std::string>> keys) {
        auto out = none;
        // Position 6 stays untouched here, because merging puts person links on far-end lines but
        // not on microphone lines.
        for (auto [id, key] : keys) out[std::size_t(id)] = key;
        return out;
    };

    // State outranks confidence: an automatic naming at 0.1 beats a suggestion at 0.99. For the
    // same speaker a tie goes to the incoming naming, but taking a person from another speaker
    // needs more, so 0.8 against 0.8 stays put and 0.85 moves Bea from speaker 1 to 3. The same
    // person may return weaker, and a confirmed naming gives up neither its speaker nor its
    // person. Suggestions leave the placeholder in place. In the last case speaker 5 keeps the 0.5
    // entry over the 0.3 one, while Cy stays suggested for two speakers.
    const Case cases[] = {
        {"a weaker suggestion of someone else is skipped",
         {beaAuto2},
         {naming(2, kCy, State::suggested, 0.95)},
         {},
         {"2:Bea/auto"},
         labelsWith({{2, "Bea"}}),
         personsWith({{2, bea}}),
         false},
        {"equal strength favours the incoming naming",
         {beaAuto2},
         {naming(2, kCy, State::automatic, 0.9)},
         {},
         {"2:Cy/auto"},
         labelsWith({{2, "Cy"}}),
         personsWith({{2, cy}}),
         true},
        {"the same person may come back weaker",
         {beaAuto2},
         {naming(2, kBea, State::suggested, 0.5, kBeaMail)},
         {},
         {"2:Bea/suggested"},
         placeholders,
         none,
         true},
        {"moving a person needs strictly more strength",
         {beaAuto1},
         {naming(3, kBea, State::automatic, 0.8, kBeaMail)},
         {},
         {"1:Bea/auto"},
         labelsWith({{1, "Bea"}}),
         personsWith({{1, bea}}),
         false},
        {"a stronger naming moves the person",
         {beaAuto1},
         {naming(3, kBea, State::automatic, 0.85, QStringLiteral(" BEA@x.io"))},
         {},
         {"3:Bea/auto"},
         labelsWith({{3, "Bea"}}),
         personsWith({{3, bea}}),
         true},
        {"a confirmed naming survives its speaker's proposals",
         {confirmed0},
         {naming(0, kCy, State::confirmed), naming(0, kCy, State::automatic, 1.0)},
         {},
         {"0:Bea/confirmed"},
         labelsWith({{0, "Bea"}}),
         personsWith({{0, bea}}),
         false},
        {"a confirmed naming keeps its person from other speakers",
         {confirmed0},
         {naming(3, kBea, State::confirmed, 1.0, kBeaMail)},
         {},
         {"0:Bea/confirmed"},
         labelsWith({{0, "Bea"}}),
         personsWith({{0, bea}}),
         false},
        {"a blocked speaker's automatic naming becomes a suggestion",
         {},
         {naming(4, kCy, State::automatic, 0.9)},
         {blockFor4},
         {"4:Cy/suggested"},
         placeholders,
         none,
         true},
        {"a blocked speaker still takes a confirmed naming",
         {},
         {naming(4, kCy, State::confirmed)},
         {blockFor4},
         {"4:Cy/confirmed"},
         labelsWith({{4, "Cy"}}),
         personsWith({{4, cy}}),
         true},
        {"a dismissed person is not proposed again for that speaker",
         {},
         {naming(4, QStringLiteral("B."), State::automatic, 0.99, QStringLiteral(" Bea@X.io "))},
         {beaDismissedFor4},
         {},
         placeholders,
         none,
         false},
        {"a dismissed person may name another speaker",
         {},
         {naming(5, kBea, State::automatic, 0.99, kBeaMail)},
         {beaDismissedFor4},
         {"5:Bea/auto"},
         labelsWith({{5, "Bea"}}),
         personsWith({{5, bea}}),
         true},
        {"stronger proposals go first",
         {},
         {naming(1, kCy, State::suggested, 0.99), naming(1, kBea, State::automatic, 0.1, kBeaMail)},
         {},
         {"1:Bea/auto"},
         labelsWith({{1, "Bea"}}),
         personsWith({{1, bea}}),
         true},
        {"a refused name still links the person",
         {},
         {naming(3, QStringLiteral("them"), State::automatic, 0.9)},
         {},
         {"3:them/auto"},
         placeholders,
         personsWith({{3, "name:them"}}),
         true},
        {"nothing incoming re-sorts and dedups without a change",
         {naming(5, kCy, State::suggested, 0.5), naming(1, kCy, State::suggested, 0.4),
          naming(5, kBea, State::suggested, 0.3)},
         {},
         {},
         {"1:Cy/suggested", "5:Cy/suggested"},
         placeholders,
         none,
         false},
    };
    for (const Case& c : cases) {
        auto segments = transcript();
        auto current = c.current;
        SpeakerAttributions::apply(current, segments);  // the transcript agrees with the held namings
        const bool changed = SpeakerAttributions::merge(c.incoming, current, c.dismissed, segments);
        EXPECT_EQ(summary(current), c.expected) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        auto shown = labels(segments);
        EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 7), c.labels) << c.name;
        auto persons = personIds(segments);
        auto expectedPersons = c.persons;
        expectedPersons[6] = "-";  // microphone lines keep their (absent) link
        EXPECT_EQ(persons, expectedPersons) << c.name;
    }
}

// Even without proposals merge() brings the transcript into line with the held namings. Speaker
// 2's naming was not applied beforehand, and speaker 1 carries a link that no naming backs. The
// call sets the label on both tracks and the link on the far-end line alone, and clears the stale
// link. The second call returns false because nothing is left to correct.
TEST(SpeakerAttributionRules, MergingNothingCorrectsATranscriptThatDisagrees) {
    auto segments = transcript();
    segments[1].personId = QStringLiteral("stale");
    std::vector<SpeakerAttribution> current = {naming(2, kBea, State::automatic, 0.9, kBeaMail)};
    EXPECT_TRUE(SpeakerAttributions::merge({}, current, {}, segments));
    EXPECT_EQ(str(segments[2].speaker), "Bea");
    EXPECT_EQ(str(segments[6].speaker), "Bea");
    EXPECT_EQ(segments[2].personId, QStringLiteral("email:bea@x.io"));
    EXPECT_FALSE(segments[1].personId);
    EXPECT_FALSE(segments[6].personId);
    EXPECT_FALSE(SpeakerAttributions::merge({}, current, {}, segments));
}

// unapplyLost() compares the namings before and after: speaker 2 drops from automatic to
// suggested, so its naming no longer shows and the label returns to "Speaker 3", its number plus
// one. Speaker 3 was merely suggested and had nothing to restore.
TEST(SpeakerAttributionRules, LosingAnAppliedNamingRestoresThePlaceholderOnBothTracks) {
    auto segments = transcript();
    const SpeakerAttributions::BySpeaker before = {{2, naming(2, kBea, State::automatic, 0.9, kBeaMail)},
                                                   {3, naming(3, kCy, State::suggested, 0.9)}};
    SpeakerAttributions::apply({before.at(2)}, segments);
    // Unlike merging, which sets no link on microphone lines, undoing also clears a link that such
    // a line of the speaker has.
    segments[6].personId = QStringLiteral("mic-link");
    const SpeakerAttributions::BySpeaker after = {{2, naming(2, kBea, State::suggested, 0.9, kBeaMail)}};
    EXPECT_TRUE(SpeakerAttributions::unapplyLost(before, after, segments));
    EXPECT_EQ(str(segments[2].speaker), "Speaker 3");
    EXPECT_EQ(str(segments[6].speaker), "Speaker 3");
    EXPECT_FALSE(segments[2].personId);
    EXPECT_FALSE(segments[6].personId);
    EXPECT_FALSE(SpeakerAttributions::unapplyLost(before, after, segments));
}
