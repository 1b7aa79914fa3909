#pragma once
// The calendars the user may switch on and off, and the ones switched off.
#include "core/Settings.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace meetings {

struct CalendarChoice {
    QString id;          // "google:primary"
    QString title;       // "Primary"
    QString sourceName;  // "Google"
    friend bool operator==(const CalendarChoice&, const CalendarChoice&) = default;

    static CalendarChoice googlePrimary();
};

class CalendarSelection {
public:
    // Kept under core::setting::excludedCalendarIDs.
    explicit CalendarSelection(core::Settings& defaults);

    // Read from the settings on first use only; a missing or unreadable list is empty.
    const QSet<QString>& excluded() const;
    // Writes the whole set back, as a string list in no particular order.
    void setEnabled(bool enabled, const QString& calendarID);
    QStringList enabledIDs(const std::vector<CalendarChoice>& choices) const;

private:
    core::Settings& defaults_;
    mutable std::optional<QSet<QString>> excluded_;
};

}  // namespace meetings
