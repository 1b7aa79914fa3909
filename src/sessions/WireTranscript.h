#pragma once
// The transcript as the language model and synced records carry it.
#include "sessions/Session.h"

#include <QString>

#include <vector>

namespace sessions {

// One "speaker: text" line per segment, by start time (equal starts keep their
// order), joined with line feeds; empty for no segments. No time codes.
QString wireTranscript(const std::vector<Session::Segment>& segments);
QString wireTranscript(const Session::Transcript& segments);

}  // namespace sessions
