/*
 * Maps audio positions to session time through a sorted list of anchors: note() extends it chunk
 * by chunk, time() reads it, and dropFromFront() rebases it once leading audio is gone.
 */
#include "capture/TrackTimeline.h"

#include <algorithm>
#include <cmath>

namespace capture {

const TrackTimeline::Anchor& TrackTimeline::governing(double position) const {
    for (auto it = anchors.rbegin(); it != anchors.rend(); ++it)
        if (it->position <= position) return *it;
    return anchors.front();
}

void TrackTimeline::note(double timestamp, double seconds) {
    const double c = fedSeconds;
    if (!anchors.empty()) {
        const Anchor& a = governing(c);
        // With an anchor at position 10, time 50 and 12 s fed, 52 is expected: a stamp of 52.8
        // continues the stretch, 53.5 starts an anchor at position 12.
        const double expected = c - a.position + a.time;
        if (std::abs(timestamp - expected) <= kJumpSeconds) {
            fedSeconds = c + seconds;
            return;
        }
    }
    anchors.push_back(Anchor{c, timestamp});
    fedSeconds = c + seconds;
}

double TrackTimeline::time(double position) const {
    if (anchors.empty()) return position;
    const Anchor& a = governing(position);  // the first anchor extrapolates backwards
    return position - a.position + a.time;
}

void TrackTimeline::dropFromFront(double seconds) {
    if (!(seconds > 0) || anchors.empty()) return;
    const Anchor& a = governing(seconds);
    // Dropping 5 s from anchors (0, 100) and (8, 200) leaves (0, 105) and (3, 200).
    std::vector<Anchor> kept{Anchor{0, seconds - a.position + a.time}};
    for (const Anchor& anchor : anchors)
        if (anchor.position > seconds) kept.push_back(Anchor{anchor.position - seconds, anchor.time});
    anchors = std::move(kept);
    fedSeconds = std::max(fedSeconds - seconds, 0.0);
}

}  // namespace capture
