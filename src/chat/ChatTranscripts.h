#pragma once
// The meetings' transcript texts as the retrieval plan and the catalogue read
// them, by position in the list of meetings of one question.
//
// The base class scans: every test renders and searches every transcript it
// needs. That is the reference; ChatIndexedTranscripts gives the same answers
// with the session store's search index narrowing which transcripts are read.
#include "chat/ChatQuery.h"
#include "sessions/Session.h"

#include <QCache>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace chat {

class ChatTranscripts {
public:
    using Mentions = std::vector<std::vector<ChatQuery::Match>>;

    virtual ~ChatTranscripts() = default;

    virtual std::size_t size() const = 0;
    // Whether the meeting has a transcript; its text is then never empty.
    virtual bool hasTranscript(std::size_t index) = 0;
    // The meeting's transcript text; empty when it has none.
    virtual QString text(std::size_t index) = 0;

    // Whether some transcript contains some of the (lower-case) terms, case
    // ignored, accents not: ChatQuery::occurrences of the countable text.
    virtual bool anyContains(const QStringList& terms);
    // Per meeting, each term found at least once with its number of
    // occurrences, in term order (empty for meetings with none).
    virtual Mentions mentions(const QStringList& terms);
    // The same for the meetings at `positions` only, into `out` (size() long):
    // the others' entries are left as they are.
    virtual void mentionsAmong(const QStringList& terms, const std::vector<std::size_t>& positions, Mentions& out);
    // Up to `limit` meetings that may mention some of the terms, the likeliest
    // first, as a search index ranks them; none when nothing ranks them (the
    // caller then reads the meetings in its own order).
    virtual std::optional<std::vector<std::size_t>> ranked(const QStringList& terms, std::size_t limit);

    // The transcript text of a meeting's lines: echoes of the far end dropped,
    // neighbouring lines merged, one "speaker: text" line each.
    static QString rendered(const std::vector<sessions::Session::Segment>& segments);

protected:
    // The occurrences of each term in one meeting's transcript, appended to `out`.
    void countInto(std::size_t index, const QStringList& terms, std::vector<ChatQuery::Match>& out);
    bool containsAny(std::size_t index, const QStringList& terms);
};

// Transcript texts given as they are (the plan's own form, and tests).
class ChatTextTranscripts : public ChatTranscripts {
public:
    explicit ChatTextTranscripts(QStringList texts) : texts_(std::move(texts)) {}
    std::size_t size() const override { return std::size_t(texts_.size()); }
    bool hasTranscript(std::size_t index) override { return !texts_[qsizetype(index)].isEmpty(); }
    QString text(std::size_t index) override { return texts_[qsizetype(index)]; }

private:
    QStringList texts_;
};

// How the chat reaches a meeting's lines: by default the session's own; a
// library that keeps only headers loads them on demand.
struct ChatTranscriptLines {
    std::function<bool(const sessions::Session&)> hasLines;
    std::function<std::vector<sessions::Session::Segment>(const sessions::Session&)> lines;
};

// The transcripts of sessions, rendered when first needed. Rendered texts are
// kept for the question within a bounded size, never all of them at once.
class ChatSessionTranscripts : public ChatTranscripts {
public:
    static constexpr qsizetype kDefaultCacheCharacters = 4 * 1024 * 1024;
    // Threads that count many transcripts at once, the caller's among them.
    static constexpr std::size_t kCountingThreads = 4;

    // The sessions must outlive this object.
    explicit ChatSessionTranscripts(std::vector<const sessions::Session*> sessions, ChatTranscriptLines lines = {},
                                    qsizetype cacheCharacters = kDefaultCacheCharacters);

    std::size_t size() const override { return sessions_.size(); }
    bool hasTranscript(std::size_t index) override;
    QString text(std::size_t index) override;
    // Transcripts not rendered yet are rendered and counted on a few threads
    // at once, and not kept.
    void mentionsAmong(const QStringList& terms, const std::vector<std::size_t>& positions, Mentions& out) override;

    const sessions::Session& session(std::size_t index) const { return *sessions_[index]; }
    // How many transcripts were rendered so far (tests and benchmarks).
    std::size_t renderCount() const { return renderCount_; }

private:
    // The transcript text of the session at `index`, rendered now (any thread).
    QString render(std::size_t index) const;

    std::vector<const sessions::Session*> sessions_;
    ChatTranscriptLines lines_;
    QCache<std::size_t, QString> cache_;
    std::size_t renderCount_ = 0;
};

}  // namespace chat
