/*
 * Searches meeting transcripts for terms, addressing each meeting by its position. The base class
 * builds its answers from hasTranscript() and text(), so a subclass need only supply those and
 * size(). ChatSessionTranscripts renders texts from session lines, keeps recent ones in a bounded
 * cache, and spreads the counting of uncached ones over a few threads. The cache and the render
 * count are touched by the calling thread alone; the workers share only read access and a counter
 * that hands out work.
 */
#include "chat/ChatTranscripts.h"

#include "sessions/EchoFilter.h"
#include "sessions/TranscriptMerge.h"
#include "sessions/WireTranscript.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace chat {

bool ChatTranscripts::anyContains(const QStringList& terms) {
    if (terms.isEmpty()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if (containsAny(i, terms)) return true;
    return false;
}

// Goes through the virtual mentionsAmong(), so a subclass that overrides only that method speeds
// up this one as well.
ChatTranscripts::Mentions ChatTranscripts::mentions(const QStringList& terms) {
    Mentions out(size());
    std::vector<std::size_t> all(size());
    for (std::size_t i = 0; i < size(); ++i) all[i] = i;
    mentionsAmong(terms, all, out);
    return out;
}

void ChatTranscripts::mentionsAmong(const QStringList& terms, const std::vector<std::size_t>& positions,
                                    Mentions& out) {
    if (terms.isEmpty()) return;
    for (const std::size_t i : positions) {
        out[i].clear();
        countInto(i, terms, out[i]);
    }
}

std::optional<std::vector<std::size_t>> ChatTranscripts::ranked(const QStringList&, std::size_t) {
    return std::nullopt;
}

void ChatTranscripts::countInto(std::size_t index, const QStringList& terms, std::vector<ChatQuery::Match>& out) {
    if (!hasTranscript(index)) return;
    // Prepared once per transcript, before the loop, because lower-casing and composing cost a
    // pass over the whole text.
    const QString countable = ChatQuery::countable(text(index));
    for (const QString& term : terms)
        if (const auto n = ChatQuery::occurrences(term, countable); n > 0) out.push_back({term, n});
}

bool ChatTranscripts::containsAny(std::size_t index, const QStringList& terms) {
    if (!hasTranscript(index)) return false;
    const QString countable = ChatQuery::countable(text(index));
    for (const QString& term : terms)
        if (ChatQuery::occursIn(term, countable)) return true;
    return false;
}

QString ChatTranscripts::rendered(const std::vector<sessions::Session::Segment>& segments) {
    // Echoes are dropped before merging, while each line is still a segment of its own.
    return sessions::wireTranscript(sessions::TranscriptMerge::merged(sessions::EchoFilter::withoutEchoes(segments)));
}

ChatSessionTranscripts::ChatSessionTranscripts(std::vector<const sessions::Session*> sessions,
                                               ChatTranscriptLines lines, qsizetype cacheCharacters)
    : sessions_(std::move(sessions)),
      lines_(std::move(lines)),
      cache_(cacheCharacters) {}

bool ChatSessionTranscripts::hasTranscript(std::size_t index) {
    const sessions::Session& s = *sessions_[index];
    // Each hook falls back to the session's own segments by itself, so a library that keeps only
    // headers must set both: with `lines` alone, its sessions would seem to have no transcript.
    return lines_.hasLines ? lines_.hasLines(s) : !s.segments.empty();
}

QString ChatSessionTranscripts::render(std::size_t index) const {
    const sessions::Session& s = *sessions_[index];
    return lines_.lines ? rendered(lines_.lines(s)) : rendered(s.segments);
}

void ChatSessionTranscripts::mentionsAmong(const QStringList& terms, const std::vector<std::size_t>& positions,
                                           Mentions& out) {
    if (terms.isEmpty()) return;
    std::vector<std::size_t> fresh;
    for (const std::size_t i : positions) {
        out[i].clear();
        if (!hasTranscript(i)) continue;
        if (cache_.contains(i))
            countInto(i, terms, out[i]);
        else
            fresh.push_back(i);
    }
    // Each worker takes the next position and writes only that meeting's entry.
    const auto countFresh = [&](std::atomic<std::size_t>& next) {
        // Taking and advancing the counter is one atomic step, so no two workers get the same k.
        // `positions` must not repeat a meeting, or two workers could write the same entry. A
        // `lines` hook is called from several threads at once here.
        for (std::size_t k = next++; k < fresh.size(); k = next++) {
            const QString countable = ChatQuery::countable(render(fresh[k]));
            for (const QString& term : terms)
                if (const auto n = ChatQuery::occurrences(term, countable); n > 0) out[fresh[k]].push_back({term, n});
        }
    };
    std::atomic<std::size_t> next{0};
    // One helper per eight transcripts, within the thread and core limits. With 20 fresh
    // transcripts on 8 cores this is min(3, 2, 7) = 2 helpers beside the caller; below 8 the
    // caller works alone. The max() covers hardware_concurrency() returning 0 when it is unknown.
    const std::size_t helpers = std::min<std::size_t>(
        {kCountingThreads - 1, fresh.size() / 8, std::max(1u, std::thread::hardware_concurrency()) - 1});
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back([&] { countFresh(next); });
    countFresh(next);
    for (std::thread& t : threads) t.join();
    renderCount_ += fresh.size();
}

QString ChatSessionTranscripts::text(std::size_t index) {
    if (const QString* kept = cache_.object(index)) return *kept;
    if (!hasTranscript(index)) return {};
    QString text = render(index);
    ++renderCount_;
    // A text larger than the whole cache is not kept (QCache drops it).
    cache_.insert(index, new QString(text), text.size());
    // The local string is returned because the cache owns its own copy and may already have
    // deleted it.
    return text;
}

}  // namespace chat
