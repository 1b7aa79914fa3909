#pragma once
// The search index's ranking of the sessions whose text contains one of
// several queries: for a reader that wants the best few, not every one.
#include <QSet>
#include <QString>

#include <vector>

namespace sessions {

struct SessionSearchRanking {
    QSet<QString> indexed;      // the stored sessions the index holds
    std::vector<QString> best;  // those that match, best first (FTS5's rank), each once
};

}  // namespace sessions
