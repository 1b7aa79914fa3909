// The cloud speech wire protocol: handshake text, framing and event decoding.
#include "transcription/MuseWire.h"

#include <gtest/gtest.h>

#include <optional>

using namespace transcription;

namespace {

// One request and the full text it must produce. An empty list stands for an option the caller
// left out, and name shows up only in the failure message.
struct HandshakeCase {
    const char* name;
    Muse::Mode mode;
    QStringList keywords;
    QStringList languageBias;
    const char* expected;
};

// The comparison covers the whole string, so key order and spacing count as much as the values.
// The keys come out in alphabetical order, without blanks between them, whichever options are
// given.
TEST(MuseWire, HandshakeIsExactText) {
    // An empty list leaves its key out altogether instead of sending []. Given lists keep the
    // caller's order: "zeta" stays before "a/b", and the slash is not escaped, while a quote
    // inside a value is. The token is passed bare as "vutro" and gains its "Bearer " prefix in the
    // handshake.
    const HandshakeCase cases[] = {
        {"far end through the relay",
         Muse::Mode::diarization,
         {},
         {},
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer vutro"},"emitAudioProgress":true,)"
         R"("mode":"DIARIZATION","model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})"},
        {"microphone",
         Muse::Mode::endpointing,
         {},
         {},
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer vutro"},"emitAudioProgress":true,)"
         R"("mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})"},
        {"one keyword",
         Muse::Mode::endpointing,
         {"Quillmere"},
         {},
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer vutro"},"emitAudioProgress":true,)"
         R"("keywords":["Quillmere"],"mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0",)"
         R"("partialMode":"CUMULATIVE"})"},
        {"keywords and languages, in their order, slash kept",
         Muse::Mode::diarization,
         {"zeta", "a/b"},
         {"en", "de"},
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer vutro"},"emitAudioProgress":true,)"
         R"("keywords":["zeta","a/b"],"languageBias":["en","de"],"mode":"DIARIZATION",)"
         R"("model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})"},
        {"languages only, escaped quote",
         Muse::Mode::diarization,
         {},
         {"fr\"x"},
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer vutro"},"emitAudioProgress":true,)"
         R"("languageBias":["fr\"x"],"mode":"DIARIZATION","model":"muse-voice-transcribe-1.0",)"
         R"("partialMode":"CUMULATIVE"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Muse::handshakeJSON(QStringLiteral("vutro"), c.mode, c.keywords, c.languageBias),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
}

// Mode names are matched with case: "DIARIZATION" is found, "diarization" gives nullopt and not a
// default mode.
TEST(MuseWire, ModeRawValuesAreExact) {
    EXPECT_EQ(Muse::modeFromRawValue(QStringLiteral("PUSH_TO_TALK")), Muse::Mode::pushToTalk);
    EXPECT_EQ(Muse::modeFromRawValue(QStringLiteral("DIARIZATION")), Muse::Mode::diarization);
    EXPECT_EQ(Muse::modeFromRawValue(QStringLiteral("diarization")), std::nullopt);
    EXPECT_EQ(QString::fromLatin1(Muse::kEndStreamMessage), QStringLiteral(R"({"type":"endStream"})"));
    // The end message is sent without any blanks: {"type":"endStream"} is exactly 20 characters,
    // so an added space or line break shows here.
    EXPECT_EQ(QString::fromLatin1(Muse::kEndStreamMessage).size(), 20);
    EXPECT_EQ(Muse::realtimeURL().scheme(), QStringLiteral("wss"));
    EXPECT_EQ(Muse::realtimeURL().path(), QStringLiteral("/v1/asr/realtime"));
}

// Frames are 2560 bytes. append() returns only complete frames and keeps the remainder in buffer
// for the next call; flush() hands out what is left at the end of the audio.
TEST(MuseWire, FramerCutsFixedFramesAcrossRuns) {
    Muse::Framer framer;
    // One byte short of a frame: nothing may come out yet, and the 2559 bytes must be kept.
    EXPECT_TRUE(framer.append(QByteArray(2559, 'a')).isEmpty());
    const auto one = framer.append(QByteArray(1, 'b'));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].size(), 2560);
    EXPECT_EQ(one[0].back(), 'b');  // the frame joins the end of one run and the start of the next
    EXPECT_TRUE(framer.buffer.isEmpty());
    // After an exact frame there is no remainder, and flush() says so with nullopt, not with an
    // empty frame.
    EXPECT_EQ(framer.flush(), std::nullopt);

    QByteArray bytes(6000, '\0');
    // The pattern repeats every 251 bytes, which does not divide 2560: the second frame starts
    // with 2560 % 251 = 50 and not with 0, so swapped or repeated frames would not pass the
    // comparison below.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
    // 6000 = 2 * 2560 + 880: two frames come out at once and 880 bytes stay behind.
    const auto two = framer.append(bytes);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0] + two[1], bytes.left(5120));
    // The remainder is returned at its own length, without padding to 2560, and is taken out of
    // the framer, so a second flush() finds nothing.
    const auto rest = framer.flush();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, bytes.mid(5120));
    EXPECT_EQ(rest->size(), 880);
    EXPECT_EQ(framer.flush(), std::nullopt);
}

// An expected nullopt means the text is refused as a whole. That differs from Unknown, which is a
// well-formed object whose type has no event of its own.
struct DecodeCase {
    const char* name;
    const char* text;
    std::optional<Muse::Event> expected;
};

// Absent or null keys take defaults: time 0, turn id -1, empty text, final false. A key of the
// wrong kind refuses the whole message, even when the given type does not use that key, as with a
// numeric label on a transcript.
TEST(MuseWire, DecodeFollowsTheTypeRules) {
    using namespace Muse;
    // Times and turn ids are converted differently. Times round half away from zero (1234.5 gives
    // 1235, -2.5 gives -3), while turn ids are cut toward zero (7.9 gives 7, -3.9 gives -3). A
    // turn id may also be a string of digits with an optional sign. Values outside the signed
    // 64-bit range are refused instead of wrapping: 9223372036854775808 is one above the largest,
    // whereas -9223372036854775808 still fits.
    const DecodeCase cases[] = {
        {"only a session id", R"({"sessionId":"abc"})", HandshakeAck{"abc"}},
        {"session id with a type is not used", R"({"type":"audioProgress","sessionId":"abc"})", AudioProgress{0}},
        {"empty object", "{}", Unknown{""}},
        {"null counts as absent", R"({"type":null,"sessionId":"s","final":null})", HandshakeAck{"s"}},
        {"transcript rounds half away", R"({"type":"transcript","transcript":"hi","audioProcessedMs":1234.5})",
         Transcript{"hi", false, 1235}},
        {"negative half rounds away", R"({"type":"transcript","transcript":"hi","audioProcessedMs":-2.5})",
         Transcript{"hi", false, -3}},
        {"no time is zero", R"({"type":"transcript","transcript":"x","final":true})", Transcript{"x", true, 0}},
        {"final false", R"({"type":"transcript","final":false,"audioProcessedMs":10})", Transcript{"", false, 10}},
        {"turn id as string", R"({"type":"speechStart","turnId":"7","audioProcessedMs":5})", SpeechStart{7, 5}},
        {"turn id with sign", R"({"type":"speechStart","turnId":"-12"})", SpeechStart{-12, 0}},
        {"turn id with plus", R"({"type":"speechEnd","turnId":"+3"})", SpeechEnd{3, 0}},
        {"turn id truncated", R"({"type":"speechStart","turnId":7.9})", SpeechStart{7, 0}},
        {"negative turn id truncated toward zero", R"({"type":"speechEnd","turnId":-3.9})", SpeechEnd{-3, 0}},
        {"missing turn id", R"({"type":"speechEnd"})", SpeechEnd{-1, 0}},
        {"speech complete", R"({"type":"speechComplete","turnId":2,"transcript":"done","audioProcessedMs":900})",
         SpeechComplete{2, "done", 900}},
        {"speaker", R"({"type":"speaker","label":"B","audioProcessedMs":1})", Speaker{"B", 1}},
        {"speaker without label", R"({"type":"speaker"})", Speaker{"", 0}},
        {"error type only", R"({"type":"error","errorType":"quota"})", Error{"", QString("quota")}},
        {"error code wins", R"({"type":"error","message":"m","errorCode":"c","errorType":"t"})",
         Error{"m", QString("c")}},
        {"error without code", R"({"type":"error","message":"m"})", Error{"m", std::nullopt}},
        {"type case differs", R"({"type":"Transcript","transcript":"x"})", Unknown{"Transcript"}},
        {"unknown keys ignored", R"({"type":"later","whatever":[1,2]})", Unknown{"later"}},
        {"final as string", R"({"type":"transcript","final":"true"})", std::nullopt},
        {"turn id not digits", R"({"type":"speechStart","turnId":"7a"})", std::nullopt},
        {"turn id empty string", R"({"type":"speechStart","turnId":""})", std::nullopt},
        {"turn id with blank", R"({"type":"speechStart","turnId":" 7"})", std::nullopt},
        {"turn id as boolean", R"({"type":"speechStart","turnId":true})", std::nullopt},
        {"turn id beyond 64 bits", R"({"type":"speechStart","turnId":9223372036854775808})", std::nullopt},
        {"turn id string beyond 64 bits", R"({"type":"speechStart","turnId":"9223372036854775808"})", std::nullopt},
        {"turn id smallest", R"({"type":"speechStart","turnId":"-9223372036854775808"})", SpeechStart{INT64_MIN, 0}},
        {"turn id float beyond 64 bits", R"({"type":"speechStart","turnId":1e19})", std::nullopt},
        {"time beyond 64 bits", R"({"type":"audioProgress","audioProcessedMs":1e19})", std::nullopt},
        {"time beyond any double", R"({"type":"audioProgress","audioProcessedMs":1e400})", std::nullopt},
        {"time as string", R"({"type":"audioProgress","audioProcessedMs":"5"})", std::nullopt},
        {"label of the wrong type fails any type", R"({"type":"transcript","label":3})", std::nullopt},
        {"not JSON", "hello", std::nullopt},
        {"not an object", "[1]", std::nullopt},
        {"trailing garbage", R"({"type":"speaker"} x)", std::nullopt},
    };
    // Both sides are optionals, so a refused text equals an expected nullopt, and an event must
    // match in its kind as well as in its fields.
    for (const auto& c : cases) EXPECT_EQ(decode(QString::fromUtf8(c.text)), c.expected) << c.name;
}

}  // namespace
