/*
 * Checks the text rules behind speaker labels: which names are mere placeholders, which are
 * refused, and what renaming, display and suggestions make of them. The same notion of a proper
 * name runs through the tests: a speaker's summary takes the first one, renaming and suggestions
 * turn down the rest, and a lone speaker is labelled once it has one. rename() changes the
 * segments in place, while segmentsForDisplay() returns new ones.
 */
#include "sessions/SpeakerLabels.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

using sessions::SpeakerLabels;
using namespace fixtures;

// A label is a placeholder when it is blank, a reserved word, or the word Speaker followed by
// exactly one space and number characters up to the end. Outer spaces are trimmed first, so
// "Speaker " becomes the bare word and fails. Whole labels are compared, hence Youssef is a name
// although it begins with You.
TEST(SpeakerLabels, PlaceholderTable) {
    struct Case {
        const char16_t* label;
        bool placeholder;
    };
    const Case cases[] = {
        {u"", true},
        {u"   ", true},
        {u" \n\t", true},
        {u" You ", true},
        {u"THEM", true},
        {u"\tpeer\n", true},
        {u"Local", true},
        {u"Speaker 12", true},
        {u"SPEAKER 3", true},
        {u"  speaker 7  ", true},
        {u"speaker \u0663", true},  // Arabic-Indic digit three
        {u"Speaker \u00BD", true},  // a vulgar fraction is a number character
        {u"Spea\u212Aer 2", true},  // Kelvin sign lower-cases to k
        {u"Speaker", false},
        {u"Speaker ", false},
        {u"Speaker 3a", false},
        {u"Speakers 2", false},
        {u"Speaker one", false},
        {u"Speaker  2", false},  // two spaces
        {u"Ana", false},
        {u"Youssef", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeakerLabels::isPlaceholder(QString::fromUtf16(c.label)), c.placeholder)
            << QString::fromUtf16(c.label).toStdString();
    EXPECT_EQ(SpeakerLabels::reservedTokens().size(), 6);
}

// Speaker 0 has 500 from its far-end line and 100 from its microphone line, which gives 600 over 2
// lines with the start at 4000. Speaker 1 gets 1000 twice; the line that ends before it starts is
// counted but adds 0, so 3 lines give 2000. Its name is Ana, as "Speaker 2" is passed over and Bo
// comes later.
TEST(SpeakerLabels, SpeakersAreOrderedAndTakeTheFirstProperName) {
    const std::vector<Segment> segments = {
        them("a", 5000, 6000, 1, QStringLiteral("Speaker 2")),
        them("b", 5000, 5500, 0, QStringLiteral("Speaker 1")),
        you("mine", 100, 900),    // no number
        them("c", 200, 300, -1),  // no identified speaker
        them("d", 7000, 8000, 1, QStringLiteral("Ana")),
        them("e", 9000, 8000, 1, QStringLiteral("Bo")),              // ends before it starts
        line(Track::you, "f", 4000, 4100, 0, QStringLiteral("Cy")),  // the track is not looked at
    };
    const auto speakers = SpeakerLabels::speakers(segments);
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers[0], (SpeakerLabels::Speaker{0, QStringLiteral("Cy"), 4000, 2, 600}));
    EXPECT_EQ(speakers[1], (SpeakerLabels::Speaker{1, QStringLiteral("Ana"), 5000, 3, 2000}));
    EXPECT_TRUE(SpeakerLabels::speakers({}).empty());
}

// The reason quotes the name trimmed but in its given case. A blank name yields no reason, which
// fits rename(), where a blank name is the way back to the placeholder.
TEST(SpeakerLabels, RejectionTexts) {
    struct Case {
        QString name;
        std::optional<std::string> reason;
    };
    const std::string reserved =
        " is reserved - it means \"the other side of the conversation\" on your other devices, so this speaker "
        "would show up there as the wrong person.";
    const Case cases[] = {
        {QStringLiteral(" me "), "\"me\"" + reserved},
        {QStringLiteral("THEM"), "\"THEM\"" + reserved},
        {QStringLiteral("Speaker 4"),
         "\"Speaker 4\" is a placeholder name - pick something that identifies the person."},
        {QStringLiteral("Ana"), std::nullopt},
        {QStringLiteral("  "), std::nullopt},
    };
    for (const Case& c : cases) {
        auto reason = SpeakerLabels::rejection(c.name);
        EXPECT_EQ(reason ? std::optional(reason->toStdString()) : std::nullopt, c.reason) << c.name.toStdString();
    }
}

TEST(SpeakerLabels, Rename) {
    const std::vector<Segment> base = {
        them("a", 0, 1, 2, QStringLiteral("Speaker 3")),
        line(Track::you, "b", 2, 3, 2, QStringLiteral("Speaker 3")),
        them("c", 4, 5, 1, QStringLiteral("Bo")),
    };
    struct Case {
        std::int64_t speakerId;
        QString name;
        bool changed;
        std::vector<std::string> labels;
    };
    // A blank name restores the placeholder, numbered one above the speaker: speaker 1 becomes
    // "Speaker 2". Otherwise the trimmed name goes on the speaker's lines on both tracks. The
    // result is false when nothing was altered, be it for a refused name, the number -1 or a name
    // already in place.
    const Case cases[] = {
        {2, QStringLiteral("  Ana \n"), true, {"Ana", "Ana", "Bo"}},
        {1, QStringLiteral("   "), true, {"Speaker 3", "Speaker 3", "Speaker 2"}},
        {2, QStringLiteral("Speaker 3"), false, {"Speaker 3", "Speaker 3", "Bo"}},  // refused placeholder
        {2, QStringLiteral("them"), false, {"Speaker 3", "Speaker 3", "Bo"}},
        {-1, QStringLiteral("Ana"), false, {"Speaker 3", "Speaker 3", "Bo"}},
        {1, QStringLiteral("Bo"), false, {"Speaker 3", "Speaker 3", "Bo"}},  // already so
    };
    for (const Case& c : cases) {
        auto segments = base;
        EXPECT_EQ(SpeakerLabels::rename(c.speakerId, c.name, segments), c.changed) << c.name.toStdString();
        EXPECT_EQ(labels(segments), c.labels) << c.name.toStdString();
    }
}

// The label, not the recorded track, picks the side: "@Me", "local" and " YOU " move to the near
// side, and "peer" recorded on the microphone moves to the far side. Other labels keep their track
// unless they match the handle passed in, where a leading at sign and case make no difference.
TEST(SpeakerLabels, SegmentsForDisplayFollowTheSideTheLabelNames) {
    const std::vector<Segment> segments = {
        them("1", 0, 1, std::nullopt, QStringLiteral("@Me")),
        them("2", 0, 1, std::nullopt, QStringLiteral("local")),
        them("3", 0, 1, std::nullopt, QStringLiteral(" YOU ")),
        you("4", 0, 1),
        line(Track::you, "5", 0, 1, std::nullopt, QStringLiteral("peer")),
        them("6", 0, 1, std::nullopt, QStringLiteral("Ana")),
        them("7", 0, 1, std::nullopt, QStringLiteral("Bo")),
        them("8", 0, 1, std::nullopt, QStringLiteral(" @@ ")),
    };
    auto tracksWith = [&](const std::optional<QString>& handle) {
        std::vector<Track> out;
        for (const Segment& s : SpeakerLabels::segmentsForDisplay(segments, handle)) out.push_back(s.track);
        return out;
    };
    const std::vector<Track> withoutHandle = {Track::you,  Track::you,  Track::you,  Track::you,
                                              Track::them, Track::them, Track::them, Track::them};
    std::vector<Track> withAna = withoutHandle;
    withAna[5] = Track::you;
    EXPECT_EQ(tracksWith(std::nullopt), withoutHandle);
    EXPECT_EQ(tracksWith(QStringLiteral("@ana")), withAna);
    EXPECT_EQ(tracksWith(QStringLiteral("ana")), withAna);
    // A handle of just an at sign has no name in it, so it must not match the " @@ " line, which
    // has none either.
    EXPECT_EQ(tracksWith(QStringLiteral("@")), withoutHandle);
    // Nothing but the track changes.
    auto shown = SpeakerLabels::segmentsForDisplay(segments, QStringLiteral("ana"));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        shown[i].track = segments[i].track;
        EXPECT_EQ(shown[i], segments[i]);
    }
}

TEST(SpeakerLabels, ShouldShowLabels) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        bool show;
    };
    // One speaker needs a real name before labels are shown; two speakers get them even with
    // placeholders.
    const Case cases[] = {
        {"no diarized lines", {you("a", 0, 1), them("b", 0, 1, -1)}, false},
        {"one placeholder speaker", {them("a", 0, 1, 0, QStringLiteral("Speaker 1"))}, false},
        {"one named speaker", {them("a", 0, 1, 0, QStringLiteral("Ana"))}, true},
        {"two placeholder speakers",
         {them("a", 0, 1, 0, QStringLiteral("Speaker 1")), them("b", 0, 1, 1, QStringLiteral("Speaker 2"))},
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeakerLabels::shouldShowLabels(c.segments), c.show) << c.name;
}

TEST(SpeakerLabels, SuggestionsSkipDuplicatesNamesInUseAndRefusedNames) {
    const std::vector<Segment> segments = {
        them("a", 0, 1, 0, QStringLiteral("Bo")),
        them("b", 2, 3, 1, QStringLiteral("Cy")),
        them("c", 4, 5, 2, QStringLiteral("Speaker 3")),
    };
    // For speaker 1 just Ana survives: "ana" repeats it, Bo is in use by speaker 0, Cy is the
    // speaker's own current name, and the others are refused or blank.
    const QStringList attendees = {QStringLiteral("Ana"),       QStringLiteral("ana"),  QStringLiteral(" Bo "),
                                   QStringLiteral("Speaker 2"), QStringLiteral("them"), QStringLiteral("Cy"),
                                   QStringLiteral("  ")};
    EXPECT_EQ(SpeakerLabels::suggestions(attendees, 1, segments), QStringList{QStringLiteral("Ana")});
    // A speaker that has no lines has no current name; names in use compare without case.
    EXPECT_EQ(SpeakerLabels::suggestions({QStringLiteral(" Dee "), QStringLiteral("CY")}, 7, segments),
              QStringList{QStringLiteral("Dee")});
}
