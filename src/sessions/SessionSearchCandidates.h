#pragma once
// What a store's search index says about one query.
#include <QHash>
#include <QSet>
#include <QString>

namespace sessions {

struct SessionSearchCandidates {
    // Every field kind (bit 1 << SessionSearch::Field).
    static constexpr unsigned kAllFields = 0x1F;

    QSet<QString> indexed;  // the stored sessions the index holds
    // Those of them whose indexed text contains the query, with the field kinds
    // whose text does; the other kinds cannot match.
    QHash<QString, unsigned> matching;

    // The field kinds the matcher must test: none for a held session the index
    // rules out, all for a session it does not hold (not stored, or not indexed yet).
    unsigned fieldsToTest(const QString& sessionId) const {
        if (const auto it = matching.constFind(sessionId); it != matching.cend()) return *it;
        return indexed.contains(sessionId) ? 0u : kAllFields;
    }
};

}  // namespace sessions
