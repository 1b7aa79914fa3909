#pragma once
// A scheduled meeting as it travels through the program: from the calendar
// client, through the cache, into prompts, sessions and the menu texts.
#include "core/Date.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "sessions/Participant.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace meetings {

struct CalendarEvent {
    QString id;
    QString title;
    core::Date start;
    core::Date end;
    QStringList attendees;  // one display text per invitee other than the user
    std::optional<std::vector<sessions::Participant>> participants;
    std::optional<QString> location;
    std::optional<QUrl> meetingURL;  // an event is a meeting exactly when it has one
    std::optional<QString> agenda;
    std::optional<QString> iCalUID;
    std::optional<QString> recurringEventID;

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;

    // The JSON form: keys are the field names, absent optionals are left out,
    // dates are seconds since 2001 as numbers. Reading throws
    // core::JsonDecodeError for a missing required key or a wrong type; a
    // stored link that is not an absolute http(s) link reads as no link.
    static CalendarEvent read(core::json::Reader& r);
    void write(core::json::Writer& w) const;
};

}  // namespace meetings
