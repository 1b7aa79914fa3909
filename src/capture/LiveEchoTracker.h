#pragma once
// Measures how often microphone lines are shown live and then withdrawn as
// echoes of the far end: it remembers when each visible "you" line was first
// seen and reports the lines that disappeared again, with how long they were
// on screen. One tracker lives as long as the application.
#include "sessions/Session.h"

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

    std::map<QUuid, std::int64_t> shownAt;  // "you" line → session ms it was first seen visible

    // The whole segment list of the live session and the session time now.
    // Returns the lines withdrawn since the last call (in no particular order).
    std::vector<Vanished> observe(const std::vector<sessions::Session::Segment>& segments, std::int64_t nowMs);
    std::vector<Vanished> observe(const sessions::Session::Transcript& segments, std::int64_t nowMs);

    // "Echo (live): 2 mic lines shown then withdrawn, worst 900 ms — <text>"; absent for none.
    static std::optional<QString> describe(const std::vector<Vanished>& vanished);
};

}  // namespace capture
