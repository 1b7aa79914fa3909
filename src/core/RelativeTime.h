#pragma once
// A moment as a phrase relative to another ("5 minutes ago", "in 2 hours",
// "now") in the user's language, through ICU's relative date-time formatter:
// the abbreviated style ("5 min. ago") or the full one with the units spelt
// out. The unit is the largest whole one that fits the distance.
#include "core/Date.h"

#include <QString>

namespace core {

struct RelativeTime {
    RelativeTime() = delete;
    enum class Style { abbreviated, full };
    static QString phrase(Date then, Date now, Style style);
};

// The day and the abbreviated month of `date` in the user's time zone, in the
// order the user's locale puts them ("14 Dec", "Dec 14").
QString dayMonth(Date date);

}  // namespace core
