// The transcript as text for the language model and synced records.
#include "sessions/WireTranscript.h"
#include "sessions/transcript_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

TEST(WireTranscript, OneLinePerSegmentByStartTime) {
    EXPECT_EQ(sessions::wireTranscript(std::vector<Segment>{}), QString());
    EXPECT_EQ(sessions::wireTranscript(sessions::Session::Transcript{}), QString());
    const std::vector<Segment> segments{them("Second", 2000, 2500, std::nullopt, "Ana"), you("First", 1000, 1500),
                                        them("Also first", 1000, 1200, std::nullopt, "")};
    EXPECT_EQ(sessions::wireTranscript(segments), QStringLiteral("You: First\n: Also first\nAna: Second"));
    // A session's own lines give the same text without being copied out first.
    EXPECT_EQ(sessions::wireTranscript(sessions::Session::Transcript(segments)),
              QStringLiteral("You: First\n: Also first\nAna: Second"));
}
