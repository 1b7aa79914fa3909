#include "sessions/TranscriptCopy.h"

#include "sessions/EchoFilter.h"
#include "sessions/Timecode.h"
#include "sessions/TranscriptMerge.h"

#include <algorithm>

namespace sessions {

QString formatTranscriptForCopy(std::vector<Session::Segment> segments, bool withTimecodes) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Session::Segment& a, const Session::Segment& b) { return a.startMs < b.startMs; });
    QString out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Session::Segment& segment = segments[i];
        if (i > 0) out += QLatin1Char('\n');
        if (withTimecodes) {
            out += QLatin1Char('[');
            out += Timecode::format(double(segment.startMs) / 1000.0);
            out += QLatin1String("] ");
        }
        out += segment.speaker;
        out += QLatin1String(": ");
        out += segment.text;
    }
    return out;
}

QString transcriptForCopy(const Session& session, bool withTimecodes) {
    // The filter reads the shared lines as they are: a copy of every line with
    // its word timings first would be fresh memory for the whole transcript.
    return formatTranscriptForCopy(TranscriptMerge::merged(EchoFilter::withoutEchoes(session.segments)), withTimecodes);
}

}  // namespace sessions
