#pragma once
// The filter and order the log window applies to the lines it shows.
#include "core/Log.h"

#include <QString>

#include <optional>
#include <vector>

namespace diagnostics {

class LogFilter {
public:
    using Entry = core::LogStore::Entry;

    // Keeps entries of `area` (exact, case-sensitive; absent keeps all) whose
    // message or area contains the trimmed, lower-cased query (empty keeps all),
    // newest first; equal dates put the larger id first. Level plays no part.
    static std::vector<Entry> apply(const std::vector<Entry>& entries, const std::optional<QString>& area,
                                    const QString& query);
};

}  // namespace diagnostics
