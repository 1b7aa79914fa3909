/*
 * Marks a position in the shared log when constructed and filters each later read by it, so a test
 * sees only what was logged after that point.
 */
#include "support/LogLines.h"

namespace testsupport {

LogLines::LogLines() {
    const auto entries = core::LogStore::shared().entries();
    // A last entry with id 41 puts the mark at 42.
    from_ = entries.empty() ? 0 : entries.back().id + 1;
}

std::vector<core::LogStore::Entry> LogLines::entries(const QString& area) const {
    std::vector<core::LogStore::Entry> out;
    // Ids from kHistoryFirstId upwards are left out although they lie above the mark.
    for (auto& e : core::LogStore::shared().entries())
        if (e.id >= from_ && e.id < core::LogStore::kHistoryFirstId && (area.isEmpty() || e.area == area))
            out.push_back(std::move(e));
    return out;
}

QStringList LogLines::messages(const QString& area) const {
    QStringList out;
    for (const auto& e : entries(area)) out.push_back(e.message);
    return out;
}

int LogLines::count(const QString& area, const QString& message) const { return int(messages(area).count(message)); }

int LogLines::countContaining(const QString& area, const QString& text) const {
    int n = 0;
    for (const QString& m : messages(area)) n += m.contains(text) ? 1 : 0;
    return n;
}

}  // namespace testsupport
