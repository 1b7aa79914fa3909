#pragma once
// What a store's search index says about one query.
#include <QSet>
#include <QString>

namespace sessions {

struct SessionSearchCandidates {
    QSet<QString> indexed;   // the stored sessions the index holds
    QSet<QString> matching;  // those of them whose indexed text contains the query

    // Whether the matcher must look at the session: a session the index does not
    // hold (not stored yet, or not indexed yet) always may match.
    bool mayMatch(const QString& sessionId) const {
        return matching.contains(sessionId) || !indexed.contains(sessionId);
    }
};

}  // namespace sessions
