#include "sessions/WireTranscript.h"

#include "sessions/TranscriptCopy.h"

namespace sessions {

QString wireTranscript(const std::vector<Session::Segment>& segments) {
    return formatTranscriptForCopy(segments, false);
}

}  // namespace sessions
