#pragma once
// Merges streamed final transcript lines into a session's segment list. The
// same line may arrive again with a revised text, end, words or speaker.
#include "sessions/Session.h"

#include <cstdint>
#include <vector>

namespace sessions {

struct SegmentUpsert {
    SegmentUpsert() = delete;

    // The start tolerance the live session uses.
    static constexpr std::int64_t liveStartEpsilonMs = 50;

    // Updates the first held line of the same track whose start lies within
    // `startEpsilonMs` of the incoming one (keeping its id and start), or
    // appends the incoming line. Returns whether the list changed.
    static bool upsert(const Session::Segment& segment, std::vector<Session::Segment>& into,
                       std::int64_t startEpsilonMs);
    // The same on a note's shared lines: only the chunk of the changed line is copied.
    static bool upsert(const Session::Segment& segment, Session::Transcript& into, std::int64_t startEpsilonMs);

    // The incoming line with the name and person link of an earlier named
    // line of the same diarized speaker on the same track, when it has one.
    static Session::Segment relabelled(const Session::Segment& segment, const std::vector<Session::Segment>& toMatch);
    static Session::Segment relabelled(const Session::Segment& segment, const Session::Transcript& toMatch);
};

}  // namespace sessions
