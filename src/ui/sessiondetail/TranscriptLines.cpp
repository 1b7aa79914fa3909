/*
 * Turns stored segments and live hypotheses into the lines the transcript panel shows. The costly
 * half, confirmed, judges echoes, merges neighbours and lays out the result, and sets aside the
 * small extracts that the cheap half, live, works from. A changed hypothesis therefore needs no
 * new walk through the transcript. Nothing is kept between calls: the caller holds the Confirmed
 * and hands it back, either as previous for the next build or as the base for live lines.
 */
#include "ui/sessiondetail/TranscriptLines.h"

#include "sessions/SpeakerLabels.h"
#include "sessions/TranscriptMerge.h"

#include <algorithm>
#include <numeric>

namespace ui::sessiondetail {

namespace {

// The hypothesis filters look at the last few lines of each track by start
// (ties in stored order); these lines are kept, still in stored order, so the
// filters give the same answer from them as from the whole transcript.
std::vector<sessions::Session::Segment> latestOfEachTrack(const std::vector<sessions::Session::Segment>& display) {
    std::vector<std::size_t> kept;
    for (const sessions::Session::Track track : {sessions::Session::Track::you, sessions::Session::Track::them}) {
        std::vector<std::size_t> ofTrack;
        for (std::size_t i = 0; i < display.size(); ++i)
            if (display[i].track == track) ofTrack.push_back(i);
        // Latest start first, and for equal starts the higher index, so the order has no ties
        // left. Starts 5, 9, 9 at indexes 0, 1, 2 come out as 2, 1, 0.
        const auto later = [&](std::size_t a, std::size_t b) {
            return display[a].startMs != display[b].startMs ? display[a].startMs > display[b].startMs : a > b;
        };
        const std::size_t n = std::min(ofTrack.size(), TranscriptLines::kRecentPerTrack);
        std::partial_sort(ofTrack.begin(), ofTrack.begin() + std::ptrdiff_t(n), ofTrack.end(), later);
        kept.insert(kept.end(), ofTrack.begin(), ofTrack.begin() + std::ptrdiff_t(n));
    }
    // The tracks were appended one after the other; sorting the indexes brings back the stored
    // order across both.
    std::sort(kept.begin(), kept.end());
    std::vector<sessions::Session::Segment> out;
    out.reserve(kept.size());
    for (std::size_t i : kept) out.push_back(display[i]);
    return out;
}

}  // namespace

TranscriptLines::Confirmed TranscriptLines::confirmed(const std::vector<sessions::Session::Segment>& segments,
                                                      const std::optional<QString>& myHandle,
                                                      const Confirmed* previous) {
    Confirmed out;
    out.echoes = std::make_shared<const sessions::EchoFilter::Judged>(
        sessions::EchoFilter::judge(sessions::SpeakerLabels::segmentsForDisplay(segments, myHandle),
                                    previous && previous->echoes ? previous->echoes.get() : nullptr));
    const std::vector<sessions::Session::Segment>& display = out.echoes->segments;
    out.lines = sessions::TranscriptLayout::lines(
        sessions::TranscriptMerge::merged(sessions::EchoFilter::kept(*out.echoes)), {}, {});
    out.recent = latestOfEachTrack(display);
    const auto byStart = [](const Line& a, const Line& b) { return a.segment()->startMs < b.segment()->startMs; };
    // With no lines max_element gives end, and latest stays unset. The dereference relies on each
    // line having a segment, which holds because no hypotheses were passed to the layout above.
    if (const auto it = std::max_element(out.lines.begin(), out.lines.end(), byStart); it != out.lines.end())
        out.latest = *it->segment();
    return out;
}

std::vector<TranscriptLines::Line> TranscriptLines::live(const Confirmed& confirmed, const Hypotheses& hypotheses,
                                                         const Starts& starts) {
    if (hypotheses.empty()) return {};
    Hypotheses kept = sessions::EchoFilter::withoutSettledHypotheses(
        sessions::EchoFilter::withoutEchoedHypothesis(hypotheses, confirmed.recent), confirmed.recent);
    // A hypothesis with empty text gets no line, and when none is left the layout is not run.
    std::erase_if(kept, [](const auto& entry) { return entry.second.isEmpty(); });
    if (kept.empty()) return {};
    // The layout places a hypothesis without a start after the latest start it
    // knows; the latest confirmed line is all it needs to know it.
    std::vector<sessions::Session::Segment> latest;
    if (confirmed.latest) latest.push_back(*confirmed.latest);
    std::vector<Line> lines = sessions::TranscriptLayout::lines(std::move(latest), kept, starts);
    // The latest confirmed line was only lent to the layout as a reference point; it already
    // stands in confirmed.lines and would show twice.
    std::erase_if(lines, [](const Line& line) { return line.isConfirmed(); });
    return lines;
}

std::vector<TranscriptLines::Line> TranscriptLines::build(const std::vector<sessions::Session::Segment>& segments,
                                                          const std::optional<QString>& myHandle,
                                                          const Hypotheses& hypotheses, const Starts& starts) {
    // live reads recent and latest of c, not its lines, which are moved out only afterwards.
    Confirmed c = confirmed(segments, myHandle);
    std::vector<Line> extra = live(c, hypotheses, starts);
    std::vector<Line> lines = std::move(c.lines);
    for (Line& l : extra) lines.push_back(std::move(l));
    return lines;
}

}  // namespace ui::sessiondetail
