#pragma once
// A read-only diagnosis of a running system-audio tap, as one line of text.
//
// On Linux the tap is a record stream on a sink's monitor source: the "tap" is
// our stream, the "aggregate" the monitor source it records, and the "sub-tap"
// what the stream is attached to (the application's playback stream, or our
// own recording on the monitor for the whole system).
#include <QString>

#include <optional>

namespace capture {

struct TapHealth {
    bool tapValid = false;             // our stream is connected and ready
    bool aggregateAlive = false;       // the monitor source still exists
    bool aggregateRunning = false;     // the stream is neither corked nor suspended
    bool subTapPresent = false;        // what we record is still attached
    std::optional<double> sampleRate;  // the monitor's rate; absent when unreadable or not above 0

    // "tap=valid aggregate=alive/running subtap=present 48000 Hz — no fault detected"
    QString summary() const;
};

}  // namespace capture
