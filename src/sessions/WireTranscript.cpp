#include "sessions/WireTranscript.h"

#include <algorithm>

namespace sessions {

namespace {

// The lines are put in order by reference: a long meeting's lines (and their
// word timings) are not copied to be written.
template <class Lines>
QString joinedByStart(const Lines& segments) {
    std::vector<const Session::Segment*> order;
    order.reserve(segments.size());
    qsizetype length = 0;
    for (const Session::Segment& segment : segments) {
        order.push_back(&segment);
        length += segment.speaker.size() + segment.text.size() + 3;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Session::Segment* a, const Session::Segment* b) { return a->startMs < b->startMs; });
    QString out;
    out.reserve(length);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) out += QLatin1Char('\n');
        out += order[i]->speaker;
        out += QLatin1String(": ");
        out += order[i]->text;
    }
    return out;
}

}  // namespace

QString wireTranscript(const std::vector<Session::Segment>& segments) { return joinedByStart(segments); }

QString wireTranscript(const Session::Transcript& segments) { return joinedByStart(segments); }

}  // namespace sessions
