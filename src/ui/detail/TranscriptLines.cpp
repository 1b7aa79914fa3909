/*
 * Turns transcript segments and still-changing hypotheses into display lines, in two stages that
 * can run apart. confirmed() relabels the segments, removes echoes, merges and lays them out, and
 * returns both the relabelled segments and the lines. live() needs both: it filters hypotheses
 * against the segments and takes the latest start from the lines. build() runs the two in turn and
 * puts the live lines after the confirmed ones.
 */
#include "ui/detail/TranscriptLines.h"

#include "sessions/SpeakerLabels.h"
#include "sessions/TranscriptMerge.h"

#include <algorithm>

namespace ui::detail {

TranscriptLines::Confirmed TranscriptLines::confirmed(const std::vector<sessions::Session::Segment>& segments,
                                                      const std::optional<QString>& myHandle) {
    Confirmed out;
    out.display = sessions::SpeakerLabels::segmentsForDisplay(segments, myHandle);
    // Echoes are removed only on the way to the layout. out.display keeps them, so live() compares
    // hypotheses with the full relabelled segments.
    const std::vector<sessions::Session::Segment> merged =
        sessions::TranscriptMerge::merged(sessions::EchoFilter::withoutEchoes(out.display));
    out.lines = sessions::TranscriptLayout::lines(merged, {}, {});
    return out;
}

std::vector<TranscriptLines::Line> TranscriptLines::live(const Confirmed& confirmed, const Hypotheses& hypotheses,
                                                         const Starts& starts) {
    if (hypotheses.empty()) return {};
    Hypotheses kept = sessions::EchoFilter::withoutSettledHypotheses(
        sessions::EchoFilter::withoutEchoedHypothesis(hypotheses, confirmed.display), confirmed.display);
    std::erase_if(kept, [](const auto& entry) { return entry.second.isEmpty(); });
    if (kept.empty()) return {};
    // The layout places a hypothesis without a start after the latest start it
    // knows; the latest confirmed line is all it needs to know it.
    std::vector<sessions::Session::Segment> latest;
    const auto byStart = [](const Line& a, const Line& b) { return a.segment()->startMs < b.segment()->startMs; };
    if (const auto it = std::max_element(confirmed.lines.begin(), confirmed.lines.end(), byStart);
        it != confirmed.lines.end())
        latest.push_back(*it->segment());
    std::vector<Line> lines = sessions::TranscriptLayout::lines(latest, kept, starts);
    // The confirmed line lent to the layout comes back in its result. Left in, it would appear
    // twice once build() appends these lines.
    std::erase_if(lines, [](const Line& line) { return line.isConfirmed(); });
    return lines;
}

std::vector<TranscriptLines::Line> TranscriptLines::build(const std::vector<sessions::Session::Segment>& segments,
                                                          const std::optional<QString>& myHandle,
                                                          const Hypotheses& hypotheses, const Starts& starts) {
    Confirmed c = confirmed(segments, myHandle);
    // The lines are moved out and just the one with the latest start is copied back for live(),
    // which spares a copy of the whole transcript.
    std::vector<Line> lines = std::move(c.lines);
    c.lines = {};
    // live() needs the latest start of the confirmed lines: hand it those.
    Confirmed forLive{std::move(c.display), {}};
    if (!lines.empty()) {
        const auto it = std::max_element(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
            return a.segment()->startMs < b.segment()->startMs;
        });
        forLive.lines.push_back(*it);
    }
    for (Line& l : live(forLive, hypotheses, starts)) lines.push_back(std::move(l));
    return lines;
}

}  // namespace ui::detail
