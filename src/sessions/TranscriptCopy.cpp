/*
 * Turns a session's segments into text, one line for each segment left after clean-up.
 * transcriptForCopy prepares the segments and hands them to formatTranscriptForCopy, which sorts
 * its own copy and writes the lines.
 */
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
        // Written before each line but the first, so the text has no trailing line feed.
        if (i > 0) out += QLatin1Char('\n');
        if (withTimecodes) {
            out += QLatin1Char('[');
            // Milliseconds become seconds and the fraction is dropped: 65500 gives 65.5 and reads
            // "1:05".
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
    // Echoes go before merging because merging looks only at the previous run: an echo left
    // between two lines of one speaker would keep them apart.
    return formatTranscriptForCopy(
        TranscriptMerge::merged(EchoFilter::withoutEchoes(withoutWordTimings(session.segments))), withTimecodes);
}

// Fields are copied by name, so a field added to Session::Segment keeps its default here until it
// is listed too.
std::vector<Session::Segment> withoutWordTimings(const Session::Transcript& segments) {
    std::vector<Session::Segment> out;
    out.reserve(segments.size());
    for (const Session::Segment& s : segments)
        out.push_back(Session::Segment{.id = s.id,
                                       .track = s.track,
                                       .speaker = s.speaker,
                                       .text = s.text,
                                       .startMs = s.startMs,
                                       .endMs = s.endMs,
                                       .words = std::nullopt,
                                       .speakerId = s.speakerId,
                                       .personId = s.personId});
    return out;
}

}  // namespace sessions
