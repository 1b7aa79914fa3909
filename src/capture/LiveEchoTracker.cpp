#include "capture/LiveEchoTracker.h"

#include "sessions/EchoFilter.h"

#include <QTextBoundaryFinder>

#include <algorithm>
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

template <class Lines>
std::vector<LiveEchoTracker::Vanished> observeLines(std::map<QUuid, std::int64_t>& shownAt, const Lines& segments,
                                                    std::int64_t nowMs) {
    using Vanished = LiveEchoTracker::Vanished;
    std::set<QUuid> visible;
    for (const auto& segment : sessions::EchoFilter::withoutEchoes(segments))
        if (segment.track == Session::Track::you) visible.insert(segment.id);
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
    return result;
}

}  // namespace

std::vector<LiveEchoTracker::Vanished> LiveEchoTracker::observe(const std::vector<Session::Segment>& segments,
                                                                std::int64_t nowMs) {
    return observeLines(shownAt, segments, nowMs);
}

std::vector<LiveEchoTracker::Vanished> LiveEchoTracker::observe(const Session::Transcript& segments,
                                                                std::int64_t nowMs) {
    return observeLines(shownAt, segments, nowMs);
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
