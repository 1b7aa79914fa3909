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

} // namespace sessions
