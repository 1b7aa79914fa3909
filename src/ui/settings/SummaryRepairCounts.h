#pragma once
// The Summaries card's two counts over the stored notes: how many lack a
// summary worth another try, and how many could be named from their summary
// (with the first such name). Each note's answers are kept with its snapshot,
// which never changes, so a recount after one note's change asks only about
// that note.
#include "app/StateTypes.h"

#include <QHash>
#include <QString>

#include <optional>

namespace ui::settings {

class SummaryRepairCounts {
public:
    struct Counts {
        int retryable = 0;
        int retitle = 0;
        QString firstDerived;  // the new title of the first note that would be renamed
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    Counts count(const app::SessionList& sessions);

private:
    struct Answers {
        app::SessionSnapshot note;  // held, so its address names no other note while kept
        bool retryable = false;
        std::optional<QString> derived;
    };
    QHash<const sessions::Session*, Answers> answers_;
};

}  // namespace ui::settings
