#pragma once
// Maps positions in the audio a consumer has been fed (its own buffer or file)
// back to session time. The capture can pause and rebind while chunk time
// stamps keep running, so the two clocks drift apart in jumps; each jump
// starts a new anchor.
#include <vector>

namespace capture {

struct TrackTimeline {
    struct Anchor {
        double position = 0;  // seconds into the fed audio
        double time = 0;      // session time of the audio at that position
        friend bool operator==(const Anchor&, const Anchor&) = default;
    };

    // Time stamps within this distance of the fed duration continue a stretch.
    static constexpr double kJumpSeconds = 1.0;

    std::vector<Anchor> anchors;  // increasing position
    double fedSeconds = 0;

    // Every chunk, in the order it is appended: its time stamp and duration.
    void note(double timestamp, double seconds);
    double time(double position) const;
    // The owner discarded `seconds` from the start of its audio.
    void dropFromFront(double seconds);

    friend bool operator==(const TrackTimeline&, const TrackTimeline&) = default;

private:
    // The last anchor at or before `position`, else the first one. Needs anchors.
    const Anchor& governing(double position) const;
};

}  // namespace capture
