/*
 * Runs one matcher, built once from the query, over each line in turn, so a match never spans two
 * lines.
 */
#include "sessions/TranscriptFind.h"

#include "core/Text.h"
#include "core/TextSearch.h"

namespace sessions {

std::vector<TranscriptFind::Occurrence> TranscriptFind::occurrences(const QStringList& lineTexts,
                                                                    const QString& query) {
    std::vector<Occurrence> found;
    const QString trimmed = core::text::trimmed(query);
    // Tested after trimming, so a query of spaces stops before a matcher is built.
    if (trimmed.isEmpty()) return found;
    const core::text::InsensitiveQuery matcher(trimmed);
    for (qsizetype line = 0; line < lineTexts.size(); ++line)
        for (qsizetype offset : matcher.offsetsIn(lineTexts[line])) found.push_back({std::size_t(line), offset});
    return found;
}

}  // namespace sessions
