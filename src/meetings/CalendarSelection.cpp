/*
 * Keeps the ids of switched-off calendars as a set in memory and writes it to the settings on each
 * change. Since only exclusions are stored, a calendar whose id is not in the set counts as
 * enabled.
 */
#include "meetings/CalendarSelection.h"

#include "core/SettingKeys.h"

#include <QVariant>

namespace meetings {

CalendarChoice CalendarChoice::googlePrimary() {
    return {QStringLiteral("google:primary"), QStringLiteral("Primary"), QStringLiteral("Google")};
}

CalendarSelection::CalendarSelection(core::Settings& defaults) : defaults_(defaults) {}

const QSet<QString>& CalendarSelection::excluded() const {
    if (!excluded_) {
        const QStringList stored = defaults_.get(core::setting::excludedCalendarIDs);
        excluded_ = QSet<QString>(stored.cbegin(), stored.cend());
    }
    return *excluded_;
}

void CalendarSelection::setEnabled(bool enabled, const QString& calendarID) {
    // Called for its effect: it loads excluded_, which is dereferenced below and must hold the
    // stored ids before the whole set is written back.
    excluded();
    if (enabled)
        excluded_->remove(calendarID);
    else
        excluded_->insert(calendarID);
    defaults_.set(core::setting::excludedCalendarIDs, QStringList(excluded_->begin(), excluded_->end()));
}

QStringList CalendarSelection::enabledIDs(const std::vector<CalendarChoice>& choices) const {
    QStringList ids;
    for (const CalendarChoice& c : choices)
        if (!excluded().contains(c.id)) ids.append(c.id);
    return ids;
}

}  // namespace meetings
