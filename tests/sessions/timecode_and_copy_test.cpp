/*
 * Checks how seconds become a clock text and how a transcript becomes text for the clipboard. The
 * copy tests cover two levels: formatTranscriptForCopy sorts and prints the lines it gets, while
 * transcriptForCopy takes a whole session and also drops echoes and joins neighbouring lines.
 */
#include "sessions/Timecode.h"
#include "sessions/TranscriptCopy.h"

#include <gtest/gtest.h>

#include <limits>

using sessions::Session;

TEST(Timecode, FormatTable) {
    struct Case {
        double seconds;
        const char* expected;
    };
    // Fractions are cut, not rounded, so 59.9 gives 0:59. Negative values and NaN give 0:00.
    // Positive infinity is held at the largest 64-bit count of seconds, 9223372036854775807, which
    // is 2562047788015215 hours and 1807 seconds, hence 30:07.
    const Case cases[] = {
        {0, "0:00"},
        {0.99, "0:00"},
        {-5, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {59.9, "0:59"},
        {61, "1:01"},
        {540, "9:00"},
        {600, "10:00"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {86399, "23:59:59"},
        {25 * 3600 + 61, "25:01:01"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        {std::numeric_limits<double>::infinity(), "2562047788015215:30:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessions::Timecode::format(c.seconds), QString::fromLatin1(c.expected)) << c.seconds;
}

namespace {

Session::Segment timedLine(const char* speaker, const char* text, std::int64_t startMs) {
    Session::Segment s;
    s.speaker = QString::fromUtf8(speaker);
    s.text = QString::fromUtf8(text);
    s.startMs = startMs;
    s.endMs = startMs + 1000;
    return s;
}

}  // namespace

TEST(TranscriptCopy, LinesByStartWithAndWithoutTimecodes) {
    // The two lines at 75400 ms (75.4 s, so 1:15) must keep their input order, Guest before B. The
    // start of -20 sorts first and prints as 0:00, and spaces in labels and texts are kept.
    const std::vector<Session::Segment> segments = {timedLine("Guest", "Let's start.", 75400),
                                                    timedLine("You", " hi ", -20), timedLine("B", "second", 75400),
                                                    timedLine("  Ana", "late", 3600000)};
    EXPECT_EQ(sessions::formatTranscriptForCopy(segments, true),
              QStringLiteral("[0:00] You:  hi \n[1:15] Guest: Let's start.\n[1:15] B: second\n[1:00:00]   Ana: late"));
    EXPECT_EQ(sessions::formatTranscriptForCopy(segments, false),
              QStringLiteral("You:  hi \nGuest: Let's start.\nB: second\n  Ana: late"));
    EXPECT_EQ(sessions::formatTranscriptForCopy({}, true), QString());
}

TEST(TranscriptCopy, SessionDropsEchoesAndMergesLines) {
    Session session;
    auto them = timedLine("Ana", "we should ship the release on friday", 10000);
    them.track = Session::Track::them;
    // The default length of one second is replaced so that this line and its echo overlap from
    // 10200 to 14000 ms.
    them.endMs = 14000;
    auto echo = timedLine("You", "we should ship the release on friday", 10200);
    echo.endMs = 14100;
    session.segments = {them, echo, timedLine("You", "sounds good", 20000), timedLine("You", "thanks", 22000)};
    EXPECT_EQ(sessions::transcriptForCopy(session, true),
              QStringLiteral("[0:10] Ana: we should ship the release on friday\n[0:20] You: sounds good thanks"));
    EXPECT_EQ(sessions::transcriptForCopy(Session(), true), QString());
}
