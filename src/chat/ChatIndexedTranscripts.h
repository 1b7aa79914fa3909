#pragma once
// The transcripts of stored sessions, with the store's search index narrowing
// which of them are rendered and searched. Answers equal the scan's:
//
// - The index folds case and accents, the chat's test only case, so the
//   sessions it names for a term are a superset; their rendered text confirms.
// - A term the index refuses (under three code points once folded, NUL, lone
//   surrogate), or that can occur in a placeholder speaker label ("Speaker 2",
//   "You", "Them"), which the index does not hold, is searched in every
//   transcript.
// - Sessions the index does not hold or holds stale, and those in `scanAlways`
//   (notes whose save is still queued), are always searched.
#include "chat/ChatTranscripts.h"
#include "sessions/SessionStore.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace chat {

class ChatIndexedTranscripts : public ChatSessionTranscripts {
public:
    // The sessions and the store must outlive this object.
    ChatIndexedTranscripts(std::vector<const sessions::Session*> sessions, const sessions::SessionStore& store,
                           QSet<QString> scanAlways = {}, ChatTranscriptLines lines = {},
                           qsizetype cacheCharacters = kDefaultCacheCharacters);

    bool anyContains(const QStringList& terms) override;
    Mentions mentions(const QStringList& terms) override;
    void mentionsAmong(const QStringList& terms, const std::vector<std::size_t>& positions, Mentions& out) override;
    // The index's best transcripts for the terms, then the sessions it does not
    // hold or holds stale. A term that can occur in a placeholder label is
    // ranked by what the index holds: a ranking only orders what is then read.
    std::optional<std::vector<std::size_t>> ranked(const QStringList& terms, std::size_t limit) override;

    // Whether a lower-case term can occur in a placeholder speaker label.
    static bool canOccurInPlaceholderLabel(const QString& term);

private:
    // The positions of the sessions that may contain the term, ascending; none
    // when every transcript must be searched.
    const std::optional<std::vector<std::size_t>>& candidates(const QString& term);

    // The positions of the sessions the index does not hold, or those in
    // `scanAlways`; worked out again only when the index's set changed.
    const std::vector<std::size_t>& alwaysRead(const QSet<QString>& indexed);
    // Every position of the session with that id.
    void positionsOf(const QString& id, std::vector<std::size_t>& out);

    const sessions::SessionStore& store_;
    QSet<QString> scanAlways_;
    QHash<QString, std::optional<std::vector<std::size_t>>> candidates_;
    QMultiHash<QString, std::size_t> positions_;  // by session id, filled on first use
    std::optional<QSet<QString>> alwaysReadFor_;
    std::vector<std::size_t> alwaysRead_;
};

}  // namespace chat
