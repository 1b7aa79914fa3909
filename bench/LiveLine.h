#pragma once
// A line the live meeting hears while a benchmark measures the page.
#include "sessions/Session.h"

#include <QString>

#include <cstdint>

namespace benchsupport {

inline sessions::Session::Segment arrivingLine(std::int64_t startMs, int number) {
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.speaker = QStringLiteral("Speaker 2");
    seg.speakerId = 1;
    seg.startMs = startMs;
    seg.endMs = startMs + 1800;
    seg.text = QStringLiteral("a new line arriving live number %1").arg(number);
    return seg;
}

}  // namespace benchsupport
