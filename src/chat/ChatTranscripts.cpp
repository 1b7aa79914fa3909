#include "chat/ChatTranscripts.h"

#include "sessions/EchoFilter.h"
#include "sessions/TranscriptMerge.h"
#include "sessions/WireTranscript.h"

namespace chat {

bool ChatTranscripts::anyContains(const QStringList& terms) {
    if (terms.isEmpty()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if (containsAny(i, terms)) return true;
    return false;
}

ChatTranscripts::Mentions ChatTranscripts::mentions(const QStringList& terms) {
    Mentions out(size());
    if (terms.isEmpty()) return out;
    for (std::size_t i = 0; i < size(); ++i) countInto(i, terms, out[i]);
    return out;
}

void ChatTranscripts::countInto(std::size_t index, const QStringList& terms, std::vector<ChatQuery::Match>& out) {
    if (!hasTranscript(index)) return;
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
    return sessions::wireTranscript(sessions::TranscriptMerge::merged(sessions::EchoFilter::withoutEchoes(segments)));
}

ChatSessionTranscripts::ChatSessionTranscripts(std::vector<const sessions::Session*> sessions,
                                               ChatTranscriptLines lines, qsizetype cacheCharacters)
    : sessions_(std::move(sessions)),
      lines_(std::move(lines)),
      cache_(cacheCharacters) {}

bool ChatSessionTranscripts::hasTranscript(std::size_t index) {
    const sessions::Session& s = *sessions_[index];
    return lines_.hasLines ? lines_.hasLines(s) : !s.segments.empty();
}

QString ChatSessionTranscripts::text(std::size_t index) {
    if (const QString* kept = cache_.object(index)) return *kept;
    if (!hasTranscript(index)) return {};
    const sessions::Session& s = *sessions_[index];
    QString text = lines_.lines ? rendered(lines_.lines(s)) : rendered(s.segments);
    ++renderCount_;
    // A text larger than the whole cache is not kept (QCache drops it).
    cache_.insert(index, new QString(text), text.size());
    return text;
}

}  // namespace chat
