/*
 * Narrows a copy of the log entries to one area and a search text, then orders that copy for
 * display.
 */
#include "diagnostics/LogFilter.h"

#include "core/Text.h"

#include <algorithm>

namespace diagnostics {

std::vector<LogFilter::Entry> LogFilter::apply(const std::vector<Entry>& entries, const std::optional<QString>& area,
                                               const QString& query) {
    const QString needle = core::text::lowercased(core::text::trimmed(query));
    std::vector<Entry> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) {
        if (area && e.area != *area) continue;
        if (!needle.isEmpty() && !core::text::lowercased(e.message).contains(needle) &&
            !core::text::lowercased(e.area).contains(needle))
            continue;
        out.push_back(e);
    }
    // std::sort is not stable, so the id settles equal dates; without it, lines of the same
    // instant could swap places between calls.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.id > b.id;
    });
    return out;
}

}  // namespace diagnostics
