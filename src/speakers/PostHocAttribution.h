#pragma once
// Applies diarized spans to a session's far-end lines (speaker number and
// label), with the span operations around it: shifting, the session clock,
// dense renumbering, counting and the diagnostic summary line. All pure.
#include "capture/TrackTimeline.h"
#include "sessions/Session.h"
#include "speakers/SpeakerOverlap.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace speakers {

struct PostHocAttribution {
    PostHocAttribution() = delete;

    struct Applied {
        std::vector<sessions::Session::Segment> segments;
        int changed = 0;  // segments whose number or label changed
    };

    // `spans` on the session clock. Their speakers are numbered from
    // `firstNumber` on: a resumed recording's new voices take numbers after
    // those of the lines recorded before, never an earlier speaker's.
    static Applied apply(const std::vector<Span>& spans, const std::vector<sessions::Session::Segment>& segments,
                         std::int64_t firstNumber = 0);

    // Speaker numbers renumbered firstNumber, firstNumber + 1, … in ascending order; -1 stays.
    static std::vector<Span> compacted(const std::vector<Span>& spans, std::int64_t firstNumber = 0);
    static std::vector<Span> shifted(const std::vector<Span>& spans, std::int64_t byMs);
    // From the retained file's clock to session milliseconds.
    static std::vector<Span> onSessionClock(const std::vector<Span>& spans, const capture::TrackTimeline& timeline);
    // Distinct speaker numbers other than -1.
    static int speakerCount(const std::vector<Span>& spans);
    // "[end] Speaker clusters: Speaker 1 63.5s/12 lines, …", or empty without
    // speakers; the spans numbered as apply() numbers them.
    static QString clusterSummary(const std::vector<Span>& spans,
                                  const std::vector<sessions::Session::Segment>& segments,
                                  std::int64_t firstNumber = 0);

    // "Speaker <n + 1>", or "Them" for a negative number.
    static QString placeholder(std::int64_t speakerId);
};

}  // namespace speakers
