#include "speakers/PostHocAttribution.h"

#include "core/SpanMath.h"
#include "sessions/SpeakerLabels.h"
#include "speakers/SpeakerNameCarry.h"

#include <algorithm>
#include <map>
#include <set>

namespace speakers {

using sessions::Session;
using sessions::SpeakerLabels;

QString PostHocAttribution::placeholder(std::int64_t speakerId) {
    return speakerId < 0 ? QStringLiteral("Them") : SpeakerLabels::placeholder(speakerId);
}

std::vector<Span> PostHocAttribution::compacted(const std::vector<Span>& spans, std::int64_t firstNumber) {
    std::set<std::int64_t> ids;
    for (const Span& s : spans)
        if (s.speakerId != -1) ids.insert(s.speakerId);
    const auto count = static_cast<std::int64_t>(ids.size());
    // Already firstNumber … firstNumber + count - 1.
    if (ids.empty() || (*ids.begin() == firstNumber && *ids.rbegin() == firstNumber + count - 1)) return spans;
    std::map<std::int64_t, std::int64_t> dense;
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

    std::map<std::int64_t, QString> oldNames;
    for (const Session::Segment& s : segments)
        if (s.speakerId && *s.speakerId != -1 && !SpeakerLabels::isPlaceholder(s.speaker))
            oldNames[*s.speakerId] = s.speaker;

    const auto speakerOf = [&](const Session::Segment& s) {
        return SpeakerOverlap::speaker(s.startMs, s.endMs, spans);
    };
    const SpeakerNameCarry::Result carried = SpeakerNameCarry::namesByNewID(segments, speakerOf);

    for (Session::Segment& segment : result.segments) {
        if (segment.track != Session::Track::them) continue;
        const std::optional<std::int64_t> found = speakerOf(segment);
        if (!found) continue;
        const std::int64_t w = *found;
        if (w == -1 &&
            ((segment.speakerId && *segment.speakerId != -1) || !SpeakerLabels::isPlaceholder(segment.speaker)))
            continue;
        QString name;
        if (auto it = carried.names.find(w); it != carried.names.end())
            name = it->second;
        else if (carried.voted.contains(w))
            name = placeholder(w);
        else if (auto old = oldNames.find(w); old != oldNames.end())
            name = old->second;
        else
            name = placeholder(w);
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
        const std::int64_t duration = std::max<std::int64_t>(core::spanmath::subtractSaturating(s.endMs, s.startMs), 0);
        spoken[s.speakerId] = core::spanmath::addSaturating(spoken[s.speakerId], duration);
    }
    if (spoken.empty()) return {};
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
