#pragma once
// Which sessions match the search field's query, best match first.
#include "sessions/Session.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace core::text {
class InsensitiveQuery;
}

namespace sessions {

class SessionStore;

struct SessionSearch {
    SessionSearch() = delete;

    // Where a session matched; a lower value ranks higher.
    enum class Field : int { title = 0, attendee = 1, notes = 2, summary = 3, transcript = 4 };

    static std::optional<Field> fieldFromRaw(int raw);

    // The best field of the session that contains the query (tried in rank order,
    // stopping at the first match), or none. Placeholder speaker labels ("Speaker 2",
    // "Them") are not searched.
    static std::optional<Field> bestMatch(const Session& session, const core::text::InsensitiveQuery& query);
    // The same, testing only the field kinds in `fields` (bit 1 << Field): those
    // a search index found the query in.
    static std::optional<Field> bestMatch(const Session& session, const core::text::InsensitiveQuery& query,
                                          unsigned fields);

    // The matching sessions, by rank, equal ranks in input order; a blank query keeps
    // every session in its order. The result points into `sessions`.
    static std::vector<const Session*> filter(const std::vector<Session>& sessions, const QString& query);
    static std::vector<const Session*> filter(std::vector<Session>&& sessions, const QString& query) = delete;

    // The same result, with the store's search index (when it has one that can
    // answer) sparing the matcher the sessions that cannot match. Sessions in
    // `scanAlways` (the live session, whose stored form may lag) are always tested
    // in full; the others only in the field kinds where the index found the query.
    static std::vector<const Session*> filter(const std::vector<Session>& sessions, const QString& query,
                                              const SessionStore& store, const QSet<QString>& scanAlways = {});
    static std::vector<const Session*> filter(std::vector<Session>&& sessions, const QString& query,
                                              const SessionStore& store, const QSet<QString>& scanAlways = {}) = delete;
    // The same over sessions held elsewhere (shared snapshots); the result holds
    // pointers of `sessions`.
    static std::vector<const Session*> filter(const std::vector<const Session*>& sessions, const QString& query,
                                              const SessionStore& store, const QSet<QString>& scanAlways = {});

    // How a search that may read lines from the store reports and stops.
    struct Progress {
        // Asked between sessions: true stops the search.
        std::function<bool()> cancelled;
        // The first results of the final list, in its order, once they are
        // known: when the fields held in memory have been tested and lines are
        // still to be read, and then now and then as lines match.
        std::function<void(const std::vector<const Session*>& first)> partial;
    };
    // The same, step by step: the fields a listed note holds (title,
    // attendees, speaker labels, notes, summary) are tested first, then the
    // lines of the notes still undecided are read from the store, in list
    // order. None when cancelled.
    static std::optional<std::vector<const Session*>> filter(const std::vector<const Session*>& sessions,
                                                             const QString& query, const SessionStore& store,
                                                             const QSet<QString>& scanAlways, const Progress& progress);
};

}  // namespace sessions
