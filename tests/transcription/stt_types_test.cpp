/*
 * Checks the plain value logic of transcription, with no model or audio involved: health warnings
 * computed from track statistics, the text forms of states and engines, status messages, and the
 * cleaning of recogniser output. Most tests walk a table of inputs and expected results, where an
 * absent optional means no warning, no match or no text left. Times are measured from one fixed
 * moment, so results do not depend on the clock.
 */
#include "transcription/SpeechText.h"
#include "transcription/SttStats.h"
#include "transcription/SttTypes.h"

#include <gtest/gtest.h>

#include <optional>

using namespace transcription;
using core::Date;

namespace {
const Date kNow(800000000.0);

std::optional<QString> none() { return std::nullopt; }
// Decodes UTF-8 explicitly and gives the optional type the tables compare with, so that accents
// and the ellipsis survive.
std::optional<QString> text(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEST(SttHealth, TrackWarningsFirstRuleWins) {
    struct Case {
        const char* name;
        SttTrackStats stats;
        std::optional<QString> warning;
    };
    // Builds statistics relative to kNow. Without secondsSinceChunk, lastChunkAt stays unset, as
    // on a track that never got audio; a negative value puts the chunk in the future, so -5 means
    // kNow + 5 s.
    auto stats = [](SttStreamState state, std::optional<double> secondsSinceChunk, double audible) {
        SttTrackStats s;
        s.streamState = state;
        if (secondsSinceChunk) s.lastChunkAt = kNow.addingSeconds(-*secondsSinceChunk);
        s.audibleSecondsSinceLastResult = audible;
        return s;
    };
    using S = SttStreamState;
    // The order of precedence is failed, then stopped audio, then untranscribed audio. The limits
    // differ at the edge: a gap must exceed 15 s, while 30 audible seconds are already enough.
    // Seconds are cut, not rounded: 15.5 shows as 15, 100.9 as 100 and 31.7 as 31.
    const Case cases[] = {
        {"failed beats stopped audio", stats(S::failed, 600, 45), text("transcription stopped")},
        {"exactly 15 s since the last chunk", stats(S::live, 15.0, 0), none()},
        {"15.5 s since the last chunk", stats(S::live, 15.5, 0), text("audio stopped flowing 15 s ago")},
        {"stopped audio beats untranscribed audio", stats(S::live, 100.9, 40), text("audio stopped flowing 100 s ago")},
        {"exactly 30 audible seconds", stats(S::live, 1, 30.0), text("hearing audio but nothing transcribed for 30 s")},
        {"31.7 audible seconds", stats(S::live, 1, 31.7), text("hearing audio but nothing transcribed for 31 s")},
        {"29.99 audible seconds", stats(S::live, 1, 29.99), none()},
        {"never a chunk", stats(S::idle, std::nullopt, 0), none()},
        {"chunk in the future", stats(S::live, -5, 0), none()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.stats.warning(kNow), c.warning) << c.name;
}

TEST(SttHealth, WarningsListTheMicrophoneFirst) {
    SttStats both;
    both.you.streamState = SttStreamState::failed;
    both.them.lastChunkAt = kNow.addingSeconds(-20);
    EXPECT_EQ(SttHealth::warnings(both, kNow),
              (QStringList{"You: transcription stopped", "Them: audio stopped flowing 20 s ago"}));

    // The untouched You track adds no line, so a warning for Them can stand alone in the list.
    SttStats farOnly;
    farOnly.them.audibleSecondsSinceLastResult = 42;
    EXPECT_EQ(SttHealth::warnings(farOnly, kNow), QStringList{"Them: hearing audio but nothing transcribed for 42 s"});
    EXPECT_TRUE(SttHealth::warnings(SttStats(), kNow).isEmpty());
}

TEST(SttStreamState, RawValuesRoundTripAndAreCaseSensitive) {
    // The states are listed by hand, so a new one has to be added here to be covered.
    for (auto s : {SttStreamState::idle, SttStreamState::opening, SttStreamState::live, SttStreamState::restarting,
                   SttStreamState::failed, SttStreamState::ended})
        EXPECT_EQ(sttStreamStateFromRaw(rawValue(s)), s);
    EXPECT_EQ(rawValue(SttStreamState::restarting), "restarting");
    // Matching is exact: a capital letter, a trailing space or an empty string gives no state.
    EXPECT_EQ(sttStreamStateFromRaw("Live"), std::nullopt);
    EXPECT_EQ(sttStreamStateFromRaw("live "), std::nullopt);
    EXPECT_EQ(sttStreamStateFromRaw(""), std::nullopt);
}

TEST(SttEngine, NamesAndOrder) {
    // The order of the list is part of the check, not just its contents.
    EXPECT_EQ(allSttEngines(), (std::vector<SttEngine>{SttEngine::pocketSphinxEnUS, SttEngine::customModel}));
    // These raw names also appear in the engine log lines and as the model name in the warm-up
    // history, so a change here shows there too.
    EXPECT_EQ(rawValue(SttEngine::pocketSphinxEnUS), "pocketsphinx-en-us");
    EXPECT_EQ(rawValue(SttEngine::customModel), "custom-model");
    EXPECT_EQ(displayName(SttEngine::pocketSphinxEnUS), "PocketSphinx US English");
    EXPECT_EQ(displayName(SttEngine::customModel), "Custom model");
    EXPECT_EQ(languageTag(SttEngine::pocketSphinxEnUS), "en-US");
}

TEST(SttEngine, EnvironmentOverride) {
    using R = SttEngineRequest;
    struct Case {
        std::optional<QString> value;
        std::optional<R> request;
    };
    // The short and the full engine name match in any case, but spaces are not trimmed. A value
    // starting with "/" becomes a custom folder without a look at the disk, so even "/" is
    // accepted here. The name "custom-model" is refused, as it gives no folder.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"pocketsphinx", R{SttEngine::pocketSphinxEnUS, {}}},
        {"PocketSphinx-EN-US", R{SttEngine::pocketSphinxEnUS, {}}},
        {"POCKETSPHINX", R{SttEngine::pocketSphinxEnUS, {}}},
        {" pocketsphinx", std::nullopt},
        {"pocketsphinx ", std::nullopt},
        {"pocketsphinx-en-u", std::nullopt},
        {"custom-model", std::nullopt},
        {"", std::nullopt},
        {"/Models/My Model", R{SttEngine::customModel, "/Models/My Model"}},
        {"/", R{SttEngine::customModel, "/"}},
        {"relative/folder", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::fromEnvOverride(c.value), c.request) << c.value.value_or("<absent>").toStdString();
}

TEST(SttModelStatus, MessagesAndEquality) {
    EXPECT_EQ(SttModelStatus::failed("no model").userMessage(), text("Transcription unavailable: no model"));
    // Idle and ready have no message, so there is nothing to show the user in those states.
    EXPECT_EQ(SttModelStatus::loadingModel().userMessage(),
              text("Preparing on-device model… recording continues and the transcript will catch up"));
    EXPECT_EQ(SttModelStatus::idle().userMessage(), none());
    EXPECT_EQ(SttModelStatus::ready().userMessage(), none());
    // The failure text takes part in equality: two failures with different reasons are different
    // statuses.
    EXPECT_EQ(SttModelStatus::failed("a"), SttModelStatus::failed("a"));
    EXPECT_NE(SttModelStatus::failed("a"), SttModelStatus::failed("b"));
    EXPECT_NE(SttModelStatus::ready(), SttModelStatus::idle());

    EXPECT_EQ(DiarizationStatus::failed("x"), DiarizationStatus::failed("x"));
    EXPECT_NE(DiarizationStatus::failed("x"), DiarizationStatus::failed("y"));
    EXPECT_EQ(DiarizationStatus::of(DiarizationStatus::Kind::afterMeeting),
              DiarizationStatus::of(DiarizationStatus::Kind::afterMeeting));
    EXPECT_NE(DiarizationStatus::of(DiarizationStatus::Kind::ready),
              DiarizationStatus::of(DiarizationStatus::Kind::readyNextSession));
}

TEST(SpeechText, SpeechOnly) {
    struct Case {
        const char* in;
        std::optional<QString> out;
    };
    // Square and angle bracket tags are removed anywhere, but round brackets only when nothing
    // else is left: "(music)" gives nothing, "(laughs) okay" stays whole. Runs of spaces, tabs and
    // line breaks become one space, and the ends are trimmed.
    const Case cases[] = {
        {"[BLANK_AUDIO]", none()},
        {"  (music)  ", none()},
        {"(laughs) okay", text("(laughs) okay")},
        {"hello [NOISE] world", text("hello world")},
        {"<|en|><|transcribe|>", none()},
        {"<|en|>hello there", text("hello there")},
        {"two  spaces", text("two spaces")},
        {"line\nbreak\t here", text("line break here")},
        {"<sil> hi <s>", text("hi")},
        {"< Tag_1 > yes", text("yes")},
        {"</s> the(2)", text("</s> the(2)")},  // left to spokenWords
        {"", none()},
        {"   ", none()},
        {"café ünïcode", text("café ünïcode")},
    };
    for (const auto& c : cases) EXPECT_EQ(speechOnly(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(SpeechText, RecognizerTokens) {
    // A number in brackets at the end marks an alternative pronunciation in the dictionary and is
    // cut off. For "(2)" no word remains, so the result is absent rather than empty.
    EXPECT_EQ(spokenWord("the(2)"), text("the"));
    EXPECT_EQ(spokenWord("read(12)"), text("read"));
    EXPECT_EQ(spokenWord("(2)"), none());
    for (const char* filler : {"<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]"}) EXPECT_EQ(spokenWord(filler), none());
    EXPECT_EQ(spokenWord("agenda"), text("agenda"));
    EXPECT_EQ(spokenWord("it's"), text("it's"));
    // Four filler tokens are dropped and us(2) becomes us; the rest is joined with single spaces.
    EXPECT_EQ(spokenWords("<s> let us(2) start <sil> [NOISE] with </s>"), "let us start with");
    EXPECT_EQ(spokenWords(""), "");
}

TEST(SpeechText, FloatSamples) {
    // Samples are 16-bit, so a lone byte makes none. The lengths are passed explicitly because a
    // zero byte would otherwise end the array early.
    EXPECT_TRUE(floatSamples(QByteArray("\x01", 1)).empty());
    EXPECT_TRUE(floatSamples(QByteArray()).empty());
    // The low byte comes first: 00 80 is -32768, and divided by 32768 that gives -1.0. The odd
    // third byte is ignored.
    EXPECT_EQ(floatSamples(QByteArray("\x00\x80\x01", 3)), std::vector<float>{-1.0f});
    // ff 7f is 32767, the largest sample, which stays just below 1.0; 00 40 is 16384, so 0.5; ff
    // ff is -1.
    EXPECT_EQ(floatSamples(QByteArray("\xff\x7f\x00\x40\xff\xff", 6)),
              (std::vector<float>{32767.0f / 32768.0f, 0.5f, -1.0f / 32768.0f}));
}
