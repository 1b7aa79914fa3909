#pragma once
// A transcript as plain text for the clipboard and for export.
#include "sessions/Session.h"

#include <QString>

#include <vector>

namespace sessions {

// One "speaker: text" line per segment, by start time (equal starts keep their
// order), joined with line feeds; with time codes each line starts "[m:ss] ".
// The segments are expected to be echo-free and merged already.
QString formatTranscriptForCopy(std::vector<Session::Segment> segments, bool withTimecodes);

// The session's transcript for copying and export: microphone echoes dropped,
// neighbouring lines merged, then formatted as above.
QString transcriptForCopy(const Session& session, bool withTimecodes);

// The lines with every field but their word timings, which neither the echo
// rules, the merge nor the text read, and which would be copied at each step.
std::vector<Session::Segment> withoutWordTimings(const Session::Transcript& segments);

}  // namespace sessions
