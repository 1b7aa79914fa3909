/*
 * Gives transcript segments the speaker numbers and names that follow from a diarizer's spans.
 * apply first renumbers the spans densely, then asks for the speaker of each segment on the them
 * track and picks a name: one carried over from the earlier segments, else a kept name or a
 * placeholder. clusterSummary renumbers in the same way, so both must get the same spans and
 * firstNumber for their numbers to agree. The number -1 stands for an unknown speaker and is
 * neither renumbered nor counted. The functions work on copies and leave their inputs unchanged.
 */
#include "speakers/PostHocAttribution.h"

#include "core/SpanMath.h"
#include "sessions/SpeakerLabels.h"
#include "speakers/SpeakerNameCarry.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace speakers {

using sessions::Session;
using sessions::SpeakerLabels;

namespace {

// The speaker of a stretch as SpeakerOverlap::speaker gives it, without
// scanning every span for every line: the spans in order of start with the
// largest end so far, so two binary searches bound the spans that can meet a
// stretch. An hour holds about a thousand spans and six thousand lines.
class SpanLookup {
public:
    // Holds a reference to the spans, not a copy, so they must outlive the lookup. Sorting
    // positions keeps the spans' own order recoverable.
    explicit SpanLookup(const std::vector<Span>& spans) : spans_(spans), order_(spans.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return spans[a].startMs < spans[b].startMs; });
        // maxEnd_ never decreases, which the binary search needs although the ends themselves may
        // jump back: ends 9000, 3000, 6000 become 9000, 9000, 9000.
        maxEnd_.reserve(order_.size());
        for (std::size_t i : order_)
            maxEnd_.push_back(maxEnd_.empty() ? spans[i].endMs : std::max(maxEnd_.back(), spans[i].endMs));
    }

    std::optional<std::int64_t> speaker(std::int64_t startMs, std::int64_t endMs) const {
        if (spans_.empty()) return std::nullopt;
        // Only spans that start before the stretch ends (or at its start, for
        // an empty one) and end after it starts can meet it.
        const std::int64_t startsBefore = startMs < endMs ? endMs : core::spanmath::addSaturating(startMs, 1);
        const auto last = std::partition_point(order_.begin(), order_.end(),
                                               [&](std::size_t i) { return spans_[i].startMs < startsBefore; });
        // Every span before first ended at or before startMs. Those from first on may have too:
        // with ends 9000, 3000, 6000 and startMs 4000, first is the 9000 span, and the loop below
        // still has to drop the 3000 one.
        const auto first =
            order_.begin() +
            (std::upper_bound(maxEnd_.begin(), maxEnd_.begin() + (last - order_.begin()), startMs) - maxEnd_.begin());
        std::vector<std::size_t> met;
        for (auto it = first; it < last; ++it)
            if (spans_[*it].endMs > startMs) met.push_back(*it);
        // In their own order, which decides among spans that hold an empty stretch's start.
        std::sort(met.begin(), met.end());
        std::vector<Span> candidates;
        candidates.reserve(met.size());
        for (std::size_t i : met) candidates.push_back(spans_[i]);
        return SpeakerOverlap::speaker(startMs, endMs, candidates);
    }

private:
    const std::vector<Span>& spans_;
    std::vector<std::size_t> order_;
    std::vector<std::int64_t> maxEnd_;
};

}  // namespace

QString PostHocAttribution::placeholder(std::int64_t speakerId) {
    return speakerId < 0 ? QStringLiteral("Them") : SpeakerLabels::placeholder(speakerId);
}

std::vector<Span> PostHocAttribution::compacted(const std::vector<Span>& spans, std::int64_t firstNumber) {
    std::set<std::int64_t> ids;
    for (const Span& s : spans)
        if (s.speakerId != -1) ids.insert(s.speakerId);
    // In a sorted set without duplicates, first and last lying count - 1 apart leave no room for a
    // gap, so the two ends prove the whole range.
    const auto count = static_cast<std::int64_t>(ids.size());
    // Already firstNumber … firstNumber + count - 1.
    if (ids.empty() || (*ids.begin() == firstNumber && *ids.rbegin() == firstNumber + count - 1)) return spans;
    std::map<std::int64_t, std::int64_t> dense;
    // The size is read before the insertion, so it counts up from 0: with firstNumber 1, the ids 4
    // and 9 become 1 and 2.
    for (std::int64_t id : ids) dense.emplace(id, firstNumber + static_cast<std::int64_t>(dense.size()));
    std::vector<Span> out = spans;
    for (Span& s : out)
        if (s.speakerId != -1) s.speakerId = dense.at(s.speakerId);
    return out;
}

std::vector<Span> PostHocAttribution::shifted(const std::vector<Span>& spans, std::int64_t byMs) {
    if (byMs == 0) return spans;
    std::vector<Span> out = spans;
    for (Span& s : out) {
        s.startMs = core::spanmath::addSaturating(s.startMs, byMs);
        s.endMs = core::spanmath::addSaturating(s.endMs, byMs);
    }
    return out;
}

std::vector<Span> PostHocAttribution::onSessionClock(const std::vector<Span>& spans,
                                                     const capture::TrackTimeline& timeline) {
    const auto convert = [&](std::int64_t ms) {
        return core::spanmath::roundedToInt64(timeline.time(static_cast<double>(ms) / 1000.0) * 1000.0);
    };
    std::vector<Span> out = spans;
    for (Span& s : out) {
        s.startMs = convert(s.startMs);
        s.endMs = convert(s.endMs);
    }
    return out;
}

int PostHocAttribution::speakerCount(const std::vector<Span>& spans) {
    std::set<std::int64_t> ids;
    for (const Span& s : spans)
        if (s.speakerId != -1) ids.insert(s.speakerId);
    return static_cast<int>(ids.size());
}

PostHocAttribution::Applied PostHocAttribution::apply(const std::vector<Span>& rawSpans,
                                                      const std::vector<Session::Segment>& segments,
                                                      std::int64_t firstNumber) {
    Applied result{segments, 0};
    if (rawSpans.empty()) return result;
    const std::vector<Span> spans = compacted(rawSpans, firstNumber);

    // Names that are not placeholders, by the number their segment has now. When segments of one
    // number carry different names, the last one wins.
    std::map<std::int64_t, QString> oldNames;
    for (const Session::Segment& s : segments)
        if (s.speakerId && *s.speakerId != -1 && !SpeakerLabels::isPlaceholder(s.speaker))
            oldNames[*s.speakerId] = s.speaker;

    const SpanLookup lookup(spans);
    const auto speakerOf = [&](const Session::Segment& s) { return lookup.speaker(s.startMs, s.endMs); };
    const SpeakerNameCarry::Result carried = SpeakerNameCarry::namesByNewID(segments, speakerOf);

    for (Session::Segment& segment : result.segments) {
        if (segment.track != Session::Track::them) continue;
        const std::optional<std::int64_t> found = speakerOf(segment);
        if (!found) continue;
        const std::int64_t w = *found;
        // An unknown speaker does not replace what a segment already knows, be it a number or a
        // real name.
        if (w == -1 &&
            ((segment.speakerId && *segment.speakerId != -1) || !SpeakerLabels::isPlaceholder(segment.speaker)))
            continue;
        QString name;
        // A carried name goes first. A number in voted without a carried name takes a placeholder,
        // not the old name under that number, which may now stand for somebody else. Old names
        // serve only numbers outside voted.
        if (auto it = carried.names.find(w); it != carried.names.end())
            name = it->second;
        else if (carried.voted.contains(w))
            name = placeholder(w);
        else if (auto old = oldNames.find(w); old != oldNames.end())
            name = old->second;
        else
            name = placeholder(w);
        // Segments that already match are skipped, so changed counts only those whose number or
        // name really differs.
        if (segment.speakerId == w && segment.speaker == name) continue;
        segment.speakerId = w;
        segment.speaker = name;
        ++result.changed;
    }
    return result;
}

QString PostHocAttribution::clusterSummary(const std::vector<Span>& rawSpans,
                                           const std::vector<Session::Segment>& segments, std::int64_t firstNumber) {
    const std::vector<Span> spans = compacted(rawSpans, firstNumber);
    std::map<std::int64_t, std::int64_t> spoken;
    for (const Span& s : spans) {
        if (s.speakerId == -1) continue;
        // A span that ends before it starts counts as 0 rather than taking time from its speaker.
        // Overlapping spans each count in full.
        const std::int64_t duration = std::max<std::int64_t>(core::spanmath::subtractSaturating(s.endMs, s.startMs), 0);
        spoken[s.speakerId] = core::spanmath::addSaturating(spoken[s.speakerId], duration);
    }
    if (spoken.empty()) return {};
    // Lines are counted by the numbers the segments hold now, whatever their track, so the counts
    // fit the clusters once apply's numbers are in the segments.
    std::map<std::int64_t, int> lines;
    for (const Session::Segment& s : segments)
        if (s.speakerId && *s.speakerId != -1) ++lines[*s.speakerId];
    QStringList parts;
    for (const auto& [id, ms] : spoken) {
        const auto count = lines.find(id);
        parts << QStringLiteral("%1 %2s/%3 lines")
                     .arg(placeholder(id))
                     .arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1)
                     .arg(count == lines.end() ? 0 : count->second);
    }
    return QStringLiteral("[end] Speaker clusters: ") + parts.join(QStringLiteral(", "));
}

}  // namespace speakers
