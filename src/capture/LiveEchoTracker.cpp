#include "capture/LiveEchoTracker.h"

#include "sessions/EchoFilter.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <set>

namespace capture {

namespace {

// The first `count` user-perceived characters.
QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
    }
    return text.left(end);
}

}  // namespace

using sessions::Session;

namespace {

using Seen = LiveEchoTracker::Seen;
using Vanished = LiveEchoTracker::Vanished;

// More microphone lines to recheck than this are rechecked in one pass over the whole list.
constexpr std::size_t kFewRechecks = 64;

Seen seenOf(const Session::Segment& s, bool visible) { return {s.id, s.track, s.startMs, s.endMs, s.text, visible}; }

bool decidesAlike(const Seen& seen, const Session::Segment& s) {
    return seen.track == s.track && seen.startMs == s.startMs && seen.endMs == s.endMs && seen.text == s.text;
}

// Remembers the list and which of its lines are visible for the next call; an
// identifier that repeats leaves the index empty, so that the next call checks
// the whole list again.
template <class Lines>
void remember(LiveEchoTracker& tracker, const Lines& segments, const std::vector<char>& visible) {
    tracker.seen.clear();
    tracker.seenIndex.clear();
    tracker.seen.reserve(std::size_t(segments.size()));
    tracker.seenIndex.reserve(qsizetype(segments.size()));
    bool repeated = false;
    for (const auto& segment : segments) {
        if (!repeated && tracker.seenIndex.contains(segment.id)) repeated = true;
        if (!repeated) tracker.seenIndex.insert(segment.id, tracker.seen.size());
        tracker.seen.push_back(seenOf(segment, visible[tracker.seen.size()] != 0));
    }
    if (repeated) tracker.seenIndex.clear();
}

// Which lines of the list are visible, by one pass of the filter.
template <class Lines>
std::vector<char> visibleLines(const Lines& segments) {
    std::set<QUuid> kept;
    for (const auto& segment : sessions::EchoFilter::withoutEchoes(segments))
        if (segment.track == Session::Track::you) kept.insert(segment.id);
    std::vector<char> out;
    out.reserve(std::size_t(segments.size()));
    for (const auto& segment : segments)
        out.push_back(segment.track == Session::Track::you && kept.count(segment.id) ? 1 : 0);
    return out;
}

// Brings the first-seen times in line with the remembered list, as a pass
// over the whole list would.
std::vector<Vanished> stampAll(LiveEchoTracker& tracker, std::int64_t nowMs) {
    for (const Seen& line : tracker.seen)
        if (line.visible) tracker.shownAt.try_emplace(line.id, nowMs);
    std::vector<Vanished> result;
    for (auto it = tracker.shownAt.begin(); it != tracker.shownAt.end();) {
        const auto at = tracker.seenIndex.constFind(it->first);
        if (at != tracker.seenIndex.cend() && tracker.seen[*at].visible) {
            ++it;
            continue;
        }
        if (at != tracker.seenIndex.cend())
            result.push_back(Vanished{tracker.seen[*at].text, std::max<std::int64_t>(nowMs - it->second, 0)});
        it = tracker.shownAt.erase(it);
    }
    tracker.unstamped = false;
    return result;
}

// Every line checked again.
template <class Lines>
std::vector<Vanished> observeAll(LiveEchoTracker& tracker, const Lines& segments, std::int64_t nowMs) {
    std::map<QUuid, std::int64_t>& shownAt = tracker.shownAt;
    const std::vector<char> flags = visibleLines(segments);
    std::set<QUuid> visible;
    std::size_t at = 0;
    for (const auto& segment : segments)
        if (flags[at++]) visible.insert(segment.id);
    for (const auto& segment : segments)
        if (segment.track == Session::Track::you && visible.count(segment.id)) shownAt.try_emplace(segment.id, nowMs);

    std::map<QUuid, const Session::Segment*> byID;
    for (const auto& segment : segments) byID.emplace(segment.id, &segment);

    std::vector<Vanished> result;
    for (auto it = shownAt.begin(); it != shownAt.end();) {
        if (visible.count(it->first)) {
            ++it;
            continue;
        }
        // A line gone from the list altogether was merged or replaced, or
        // belongs to an earlier recording: dropped without a report.
        if (auto found = byID.find(it->first); found != byID.end())
            result.push_back(Vanished{found->second->text, std::max<std::int64_t>(nowMs - it->second, 0)});
        it = shownAt.erase(it);
    }
    remember(tracker, segments, flags);
    tracker.unstamped = false;
    return result;
}

// Only the microphone lines the difference from the last list can change. The
// first `same` lines are known to be the remembered ones, unchanged.
template <class Lines>
std::vector<Vanished> observeChanges(LiveEchoTracker& tracker, const Lines& segments, std::int64_t nowMs,
                                     std::size_t same = 0) {
    std::vector<Seen>& seen = tracker.seen;
    if (tracker.seenIndex.size() != qsizetype(seen.size())) return observeAll(tracker, segments, nowMs);

    std::vector<const Session::Segment*> lines;
    lines.reserve(std::size_t(segments.size()));
    for (const auto& segment : segments) lines.push_back(&segment);

    constexpr std::size_t kNew = std::numeric_limits<std::size_t>::max();
    std::vector<char> kept(seen.size(), 0);
    std::vector<char> marked(lines.size(), 0);
    std::vector<char> alike(lines.size(), 0);                   // kept at its place and deciding as before
    std::vector<std::size_t> from(lines.size(), kNew);          // each line's place in the remembered list
    std::vector<std::size_t> recheck;                           // "you" lines, by index
    std::vector<std::pair<std::int64_t, std::int64_t>> farEnd;  // times of far-end lines added, changed or removed
    QSet<QUuid> added;
    bool inPlace = lines.size() >= seen.size();  // every earlier line still at its place
    same = std::min({same, lines.size(), seen.size()});
    std::fill(kept.begin(), kept.begin() + std::ptrdiff_t(same), 1);
    std::fill(alike.begin(), alike.begin() + std::ptrdiff_t(same), 1);
    for (std::size_t i = 0; i < same; ++i) from[i] = i;
    for (std::size_t i = same; i < lines.size(); ++i) {
        const Session::Segment& s = *lines[i];
        std::size_t was = kNew;
        if (i < seen.size() && seen[i].id == s.id) {
            was = i;
        } else {
            // A line after the remembered ones is an append, which keeps every earlier line in place.
            if (i < seen.size()) inPlace = false;
            if (auto it = tracker.seenIndex.constFind(s.id); it != tracker.seenIndex.cend()) was = *it;
        }
        from[i] = was;
        if (was == kNew) {
            if (added.contains(s.id)) return observeAll(tracker, segments, nowMs);  // an identifier twice
            added.insert(s.id);
        } else {
            if (kept[was]) return observeAll(tracker, segments, nowMs);
            kept[was] = 1;
            if (decidesAlike(seen[was], s)) {
                alike[i] = was == i ? 1 : 0;
                continue;
            }
            if (seen[was].track == Session::Track::them) farEnd.emplace_back(seen[was].startMs, seen[was].endMs);
        }
        if (s.track == Session::Track::them) farEnd.emplace_back(s.startMs, s.endMs);
        // A "you" line, or one that was (now on the far side, it is no longer shown as ours).
        if (s.track == Session::Track::you || (was != kNew && seen[was].track == Session::Track::you)) {
            recheck.push_back(i);
            marked[i] = 1;
        }
    }

    std::vector<Vanished> result;
    for (std::size_t j = 0; j < seen.size(); ++j) {
        if (kept[j]) continue;
        if (seen[j].track == Session::Track::them) farEnd.emplace_back(seen[j].startMs, seen[j].endMs);
        // Gone from the list: merged or replaced, or of an earlier recording; not reported.
        tracker.shownAt.erase(seen[j].id);
    }
    if (!farEnd.empty()) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (marked[i] || lines[i]->track != Session::Track::you) continue;
            for (const auto& [from, to] : farEnd) {
                if (!sessions::EchoFilter::farEndReaches(*lines[i], from, to)) continue;
                recheck.push_back(i);
                marked[i] = 1;
                break;
            }
        }
    }

    // Which lines are visible now: the rechecked ones anew, the others as before.
    std::vector<char> flags(lines.size(), 0);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!marked[i] && from[i] != kNew) flags[i] = seen[from[i]].visible ? 1 : 0;
    if (recheck.size() > kFewRechecks) {
        flags = visibleLines(segments);
    } else if (!recheck.empty()) {
        // The rechecked lines with every far-end line that reaches one of them
        // decide exactly as the whole list does.
        std::vector<Session::Segment> part;
        for (std::size_t i : recheck) part.push_back(*lines[i]);
        for (const Session::Segment* s : lines) {
            if (s->track != Session::Track::them) continue;
            for (std::size_t i : recheck) {
                if (!sessions::EchoFilter::farEndReaches(*lines[i], s->startMs, s->endMs)) continue;
                part.push_back(*s);
                break;
            }
        }
        std::set<QUuid> kept;
        for (const auto& segment : sessions::EchoFilter::withoutEchoes(part))
            if (segment.track == Session::Track::you) kept.insert(segment.id);
        for (std::size_t i : recheck) flags[i] = kept.count(lines[i]->id) ? 1 : 0;
    }
    std::sort(recheck.begin(), recheck.end());
    for (std::size_t i : recheck) {
        const Session::Segment& s = *lines[i];
        if (flags[i]) {
            tracker.shownAt.try_emplace(s.id, nowMs);
        } else if (auto it = tracker.shownAt.find(s.id); it != tracker.shownAt.end()) {
            result.push_back(Vanished{s.text, std::max<std::int64_t>(nowMs - it->second, 0)});
            tracker.shownAt.erase(it);
        }
    }

    if (!inPlace) {
        remember(tracker, segments, flags);
    } else {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i >= seen.size()) {
                tracker.seenIndex.insert(lines[i]->id, seen.size());
                seen.push_back(seenOf(*lines[i], flags[i] != 0));
            } else if (marked[i] || !alike[i]) {
                seen[i] = seenOf(*lines[i], flags[i] != 0);
            }
        }
    }
    if (tracker.unstamped) {
        std::vector<Vanished> more = stampAll(tracker, nowMs);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

}  // namespace

std::vector<LiveEchoTracker::Vanished> LiveEchoTracker::observe(const std::vector<Session::Segment>& segments,
                                                                std::int64_t nowMs) {
    seenLines = {};
    return observeChanges(*this, segments, nowMs);
}

std::vector<LiveEchoTracker::Vanished> LiveEchoTracker::observe(const Session::Transcript& segments,
                                                                std::int64_t nowMs) {
    const std::size_t same = sharedHead(seenLines, segments);
    // Held from here on, so that a change of the caller's list copies the chunk it touches.
    seenLines = segments;
    return observeChanges(*this, segments, nowMs, same);
}

void LiveEchoTracker::prime(const Session::Transcript& segments) {
    remember(*this, segments, visibleLines(segments));
    seenLines = segments;
    unstamped = true;
}

std::optional<QString> LiveEchoTracker::describe(const std::vector<Vanished>& vanished) {
    if (vanished.empty()) return std::nullopt;
    // The first of equal maxima.
    const auto worst = std::max_element(vanished.begin(), vanished.end(),
                                        [](const Vanished& a, const Vanished& b) { return a.visibleMs < b.visibleMs; });
    const QString count = vanished.size() == 1 ? QStringLiteral("1 mic line")
                                               : QString::number(vanished.size()) + QStringLiteral(" mic lines");
    return QStringLiteral("Echo (live): ") + count + QStringLiteral(" shown then withdrawn, worst ") +
           QString::number(worst->visibleMs) + QStringLiteral(" ms — ") + firstCharacters(worst->text, 40);
}

}  // namespace capture
