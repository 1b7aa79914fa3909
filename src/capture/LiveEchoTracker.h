#pragma once
// Measures how often microphone lines are shown live and then withdrawn as
// echoes of the far end: it remembers when each visible "you" line was first
// seen and reports the lines that disappeared again, with how long they were
// on screen. One tracker lives as long as the application.
//
// A new or changed line rechecks only the microphone lines it can change: the
// changed ones and those whose times a changed far-end line reaches. Of a
// transcript, the lines it still shares with the last one are not compared.
#include "sessions/Session.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace capture {

struct LiveEchoTracker {
    struct Vanished {
        QString text;
        std::int64_t visibleMs = 0;  // never negative
        friend bool operator==(const Vanished&, const Vanished&) = default;
    };

    // "you" line → session ms it was first seen visible; exactly the visible
    // "you" lines of the last list observed.
    std::map<QUuid, std::int64_t> shownAt;

    // The whole segment list of the live session and the session time now.
    // Returns the lines withdrawn since the last call (in no particular order).
    std::vector<Vanished> observe(const std::vector<sessions::Session::Segment>& segments, std::int64_t nowMs);
    std::vector<Vanished> observe(const sessions::Session::Transcript& segments, std::int64_t nowMs);
    // Checks a whole list ahead of its first observe() (a meeting resumed with
    // many lines), so that the first new line rechecks only what it can change.
    // The visible lines count as first seen at that observe().
    void prime(const sessions::Session::Transcript& segments);

    // "Echo (live): 2 mic lines shown then withdrawn, worst 900 ms — <text>"; absent for none.
    static std::optional<QString> describe(const std::vector<Vanished>& vanished);

    // What the last list observed held of each line, in its order: what decides
    // whether a line is an echo.
    struct Seen {
        QUuid id;
        sessions::Session::Track track = sessions::Session::Track::you;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        QString text;
        bool visible = false;  // a "you" line that is no echo
    };
    std::vector<Seen> seen;
    QHash<QUuid, std::size_t> seenIndex;  // empty after a list with repeated identifiers
    bool unstamped = false;               // primed: `shownAt` is brought in line at the next observe()
    // The last list observed when it came as a transcript: the lines in the
    // chunks the next one still shares with it are not compared again.
    sessions::Session::Transcript seenLines;
};

}  // namespace capture
