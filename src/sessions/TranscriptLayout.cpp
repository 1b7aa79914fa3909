#include "sessions/TranscriptLayout.h"

#include "core/Text.h"

#include <algorithm>

namespace sessions {
namespace {

QString hypothesisName(Session::Track track) {
    return track == Session::Track::you ? QStringLiteral("You") : QStringLiteral("Them");
}

// The identifier text that orders lines of the same start and track is made
// only for such ties: a rebuild of a long transcript would otherwise format
// every line's identifier.
struct SortKey {
    double time = 0;
    bool isHypothesis = false;
    Session::Track track = Session::Track::you;
    std::size_t index = 0;  // the segment's, or past the segments the live line's
};

double startSeconds(const Session::Segment& segment) { return double(segment.startMs) / 1000.0; }

}  // namespace

// A line holds either a segment or a hypothesis, so a null segment means the hypothesis is there
// to read.
Session::Track TranscriptLayout::Line::track() const {
    if (const auto* s = segment()) return s->track;
    return std::get<Hypothesis>(payload_).track;
}

const QString& TranscriptLayout::Line::text() const {
    if (const auto* s = segment()) return s->text;
    return std::get<Hypothesis>(payload_).text;
}

QString TranscriptLayout::Line::id() const {
    if (const auto* s = segment()) return QStringLiteral("c-") + core::text::uuidText(s->id);
    return QStringLiteral("h-") + hypothesisName(std::get<Hypothesis>(payload_).track);
}

std::vector<TranscriptLayout::Line> TranscriptLayout::lines(std::vector<Session::Segment> segments,
                                                            const std::map<Session::Track, QString>& hypotheses,
                                                            const std::map<Session::Track, double>& hypothesisStarts) {
    // Starts from the first segment rather than 0, so that a transcript with only negative starts
    // still yields its true maximum.
    double base = segments.empty() ? 0 : startSeconds(segments.front());
    for (const auto& segment : segments) base = std::max(base, startSeconds(segment));
    double latest = base > 0 ? base : 0;
    if (!hypothesisStarts.empty()) {
        latest = base;
        // Takes in recorded starts even of tracks without text. With segments at 4 s and 9 s and a
        // start of 12 s for one track, a live line of the other track gets 13 s.
        for (const auto& [track, start] : hypothesisStarts) latest = std::max(latest, start);
    }

    // Keys carry the position of their payload; the lines are made in sorted order.
    std::vector<SortKey> keys;
    // Room for one live line per track on top of the segments.
    keys.reserve(segments.size() + 2);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        keys.push_back(SortKey{startSeconds(segment), false, segment.track, i});
    }
    std::vector<Line::Hypothesis> live;
    for (Session::Track track : {Session::Track::you, Session::Track::them}) {
        auto text = hypotheses.find(track);
        if (text == hypotheses.end() || text->second.isEmpty()) continue;
        auto start = hypothesisStarts.find(track);
        double time = start != hypothesisStarts.end() ? start->second : latest + 1;
        // live.size() is the position the next push fills, so the key must be made before the
        // hypothesis is added.
        keys.push_back(SortKey{time, true, track, segments.size() + live.size()});
        live.push_back({track, text->second});
    }

    const auto tiebreak = [&](const SortKey& key) {
        return key.index < segments.size() ? core::text::uuidText(segments[key.index].id)
                                           : hypothesisName(live[key.index - segments.size()].track);
    };
    const auto before = [&](const SortKey& a, const SortKey& b) {
        // Kind outranks time: a live line that began at 3 s still follows a segment at 9 s. Times
        // are compared only between lines of the same kind.
        if (a.isHypothesis != b.isHypothesis) return !a.isHypothesis;
        if (a.time != b.time) return a.time < b.time;
        if (a.track != b.track) return a.track == Session::Track::you;
        // Only confirmed lines get this far, as two live lines always differ in track. The
        // identifier gives tied segments the same order on each rebuild, whatever order they came
        // in.
        return tiebreak(a) < tiebreak(b);
    };
    // Stored lines mostly come in order already.
    if (!std::is_sorted(keys.begin(), keys.end(), before)) std::stable_sort(keys.begin(), keys.end(), before);
    std::vector<Line> result;
    result.reserve(keys.size());
    for (const SortKey& key : keys) {
        const std::size_t index = key.index;
        // Each index occurs in one key, so a segment is moved out once. Moving has to wait until
        // sorting is over, because the tiebreak reads segment identifiers.
        if (index < segments.size())
            result.push_back(Line::confirmed(std::move(segments[index])));
        else
            result.push_back(Line::hypothesis(live[index - segments.size()].track, live[index - segments.size()].text));
    }
    return result;
}

std::set<std::size_t> TranscriptLayout::stampIndices(const std::vector<Line>& lines, double minGap) {
    std::set<std::size_t> stamped;
    restampFrom(lines, minGap, 0, stamped);
    return stamped;
}

// Relies on the lines before from being unchanged and on stamps having been made with the same
// minGap. With starts 0, 10, 35, 50, 70 and a gap of 30, the stamps are 0, 2 and 4; restarting
// from 3 keeps 0 and 2, measures from 35, skips 50 and stamps 70 again.
void TranscriptLayout::restampFrom(const std::vector<Line>& lines, double minGap, std::size_t from,
                                   std::set<std::size_t>& stamps) {
    // The list may have become shorter than from; clamping makes the erase below drop stamps past
    // the new end.
    from = std::min(from, lines.size());
    stamps.erase(stamps.lower_bound(from), stamps.end());
    bool any = false;
    double lastStamp = 0;
    if (!stamps.empty()) {
        any = true;
        // Stamps are set only on confirmed lines, so the last one kept must still have a segment;
        // a live line at that index would give a null pointer.
        lastStamp = startSeconds(*lines[*stamps.rbegin()].segment());
    }
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto* segment = lines[i].segment();
        if (!segment) continue;
        double start = startSeconds(*segment);
        // The flag, not a zero lastStamp, marks that nothing is stamped yet, so a first line at 5
        // s is stamped even with a gap of 30.
        if (!any || start - lastStamp >= minGap) {
            stamps.insert(i);
            lastStamp = start;
            any = true;
        }
    }
}

}  // namespace sessions
