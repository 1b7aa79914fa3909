#pragma once
// The stateless half of the Google Calendar client: the one events.list
// request we send, the parts of Google's answer we read, Google's time stamps,
// and the conversion of a Google event into a CalendarEvent.
#include "account/GoogleOAuth.h"
#include "core/Date.h"
#include "core/JsonReader.h"
#include "meetings/CalendarEvent.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <vector>

namespace meetings {

struct GoogleCalendarAPI {
    GoogleCalendarAPI() = delete;

    // Google's answer as read. Every key may be absent or null; a listed key
    // holding another JSON type fails the whole answer; other keys are ignored.
    struct DateTime {
        std::optional<QString> dateTime;  // with a time of day and its offset
        std::optional<QString> date;      // all-day events
        static DateTime read(core::json::Reader& r);
    };
    struct Attendee {
        std::optional<QString> email;
        std::optional<QString> displayName;
        std::optional<QString> responseStatus;
        std::optional<bool> organizer;
        std::optional<bool> optional;
        std::optional<bool> isSelf;  // "self": the owner of the calendar, the user
        static Attendee read(core::json::Reader& r);
    };
    struct EntryPoint {
        std::optional<QString> entryPointType;
        std::optional<QString> uri;
        static EntryPoint read(core::json::Reader& r);
    };
    struct ConferenceData {
        std::optional<std::vector<EntryPoint>> entryPoints;
        static ConferenceData read(core::json::Reader& r);
    };
    struct Event {
        std::optional<QString> id;
        std::optional<QString> iCalUID;
        std::optional<QString> summary;
        std::optional<QString> description;
        std::optional<QString> location;
        std::optional<QString> hangoutLink;
        std::optional<QString> status;
        std::optional<QString> recurringEventId;
        std::optional<QString> eventType;
        std::optional<DateTime> start;
        std::optional<DateTime> end;
        std::optional<std::vector<Attendee>> attendees;
        std::optional<ConferenceData> conferenceData;
        static Event read(core::json::Reader& r);
    };
    struct EventList {
        std::optional<std::vector<Event>> items;
        std::optional<QString> summary;  // the calendar's name
        static EventList read(core::json::Reader& r);
        // The whole answer; throws core::JsonDecodeError.
        static EventList decode(const QByteArray& body);
    };

    static constexpr int kMaxResults = 250;

    // The Calendar API's base: Google's API host with "/calendar/v3".
    static QUrl base(const account::GoogleEndpoints& endpoints = account::GoogleEndpoints::standard());
    // Event types that are never meetings.
    static const QSet<QString>& blockEventTypes();

    // <base>/calendars/<id>/events?timeMin&timeMax&singleEvents&orderBy&maxResults,
    // the id percent-encoded so that only letters and digits stay as they are.
    static QUrl eventsListURL(const QUrl& base, const QString& calendarID, core::Date timeMin, core::Date timeMax);
    // A strict internet date-time with "Z" or an offset, with or without a fraction.
    static std::optional<core::Date> parseDateTime(QStringView text);
    // The event to show, or none for an all-day, cancelled, blocked or declined one.
    static std::optional<CalendarEvent> convert(const Event& event);
};

}  // namespace meetings
