/*
 * Counts the repairable notes in one pass, building a new answer table as it goes. Answers known
 * from the last call are moved over, the others are worked out, and the new table then replaces
 * the old one, which lets go of snapshots that have left the list.
 */
#include "ui/settings/SummaryRepairCounts.h"

#include "llm/SummaryBackfill.h"
#include "llm/SummaryTitle.h"
#include "sessions/Session.h"

namespace ui::settings {

SummaryRepairCounts::Counts SummaryRepairCounts::count(const app::SessionList& sessions) {
    Counts counts;
    QHash<const sessions::Session*, Answers> next;
    next.reserve(sessions.size());
    for (const app::SessionSnapshot& note : sessions) {
        if (!note) continue;
        Answers answers;
        if (auto known = answers_.find(note.get()); known != answers_.end()) {
            answers = std::move(known.value());
        } else {
            answers.note = note;
            answers.retryable = llm::SummaryBackfill::isRetryable(*note);
            if (std::optional<llm::SummaryTitle::Candidate> c = llm::SummaryTitle::retitleCandidate(*note))
                answers.derived = c->derived;
        }
        if (answers.retryable) ++counts.retryable;
        if (answers.derived) {
            // The first in list order wins, as retitle is still 0 only then.
            if (counts.retitle == 0) counts.firstDerived = *answers.derived;
            ++counts.retitle;
        }
        next.insert(note.get(), std::move(answers));
    }
    answers_ = std::move(next);
    return counts;
}

}  // namespace ui::settings
