/*
 * Builds the events.list address, decodes the JSON answer through one key table per record, and
 * turns a Google event into a CalendarEvent. The records nest: decoding an EventList reads its
 * items, which read their times, attendees and conference data through their own read methods.
 * convert rejects first and builds afterwards, so a dropped event costs no link search or agenda
 * cleaning. No state is kept between calls apart from constant sets and an empty list.
 */
#include "meetings/GoogleCalendarAPI.h"

#include "core/Http.h"
#include "core/JsonFields.h"
#include "core/Rfc3339.h"
#include "core/Text.h"
#include "llm/AgendaCleaner.h"
#include "meetings/MeetingLink.h"

#include <QUrlQuery>

namespace meetings {

namespace json = core::json;

namespace {

// Google's records are only read, never written.
template <auto member, class Record>
constexpr json::Field<Record> googleKey(std::string_view key) {
    // Optional for each key, so an event without a location, say, still decodes; convert decides
    // which fields it cannot do without.
    return {key, json::Need::optional, json::into<member>, nullptr};
}

using API = GoogleCalendarAPI;

constexpr json::Field<API::DateTime> kDateTimeKeys[] = {
    googleKey<&API::DateTime::dateTime, API::DateTime>("dateTime"),
    googleKey<&API::DateTime::date, API::DateTime>("date"),
};

constexpr json::Field<API::Attendee> kAttendeeKeys[] = {
    googleKey<&API::Attendee::email, API::Attendee>("email"),
    googleKey<&API::Attendee::displayName, API::Attendee>("displayName"),
    googleKey<&API::Attendee::responseStatus, API::Attendee>("responseStatus"),
    googleKey<&API::Attendee::organizer, API::Attendee>("organizer"),
    googleKey<&API::Attendee::optional, API::Attendee>("optional"),
    googleKey<&API::Attendee::isSelf, API::Attendee>("self"),
};

constexpr json::Field<API::EntryPoint> kEntryPointKeys[] = {
    googleKey<&API::EntryPoint::entryPointType, API::EntryPoint>("entryPointType"),
    googleKey<&API::EntryPoint::uri, API::EntryPoint>("uri"),
};

constexpr json::Field<API::ConferenceData> kConferenceKeys[] = {
    googleKey<&API::ConferenceData::entryPoints, API::ConferenceData>("entryPoints"),
};

constexpr json::Field<API::Event> kEventKeys[] = {
    googleKey<&API::Event::id, API::Event>("id"),
    googleKey<&API::Event::iCalUID, API::Event>("iCalUID"),
    googleKey<&API::Event::summary, API::Event>("summary"),
    googleKey<&API::Event::description, API::Event>("description"),
    googleKey<&API::Event::location, API::Event>("location"),
    googleKey<&API::Event::hangoutLink, API::Event>("hangoutLink"),
    googleKey<&API::Event::status, API::Event>("status"),
    googleKey<&API::Event::recurringEventId, API::Event>("recurringEventId"),
    googleKey<&API::Event::eventType, API::Event>("eventType"),
    googleKey<&API::Event::start, API::Event>("start"),
    googleKey<&API::Event::end, API::Event>("end"),
    googleKey<&API::Event::attendees, API::Event>("attendees"),
    googleKey<&API::Event::conferenceData, API::Event>("conferenceData"),
};

constexpr json::Field<API::EventList> kEventListKeys[] = {
    googleKey<&API::EventList::items, API::EventList>("items"),
    googleKey<&API::EventList::summary, API::EventList>("summary"),
};

// Treats an empty string like an absent one, which a plain test of the optional would not do.
bool isPresentAndNotEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// The conference link the event carries itself: the first "video" entry
// point's address, else the Meet link. Only a web link is taken as it is.
std::optional<QUrl> ownConferenceLink(const API::Event& event) {
    std::optional<QString> candidate;
    if (event.conferenceData && event.conferenceData->entryPoints) {
        for (const API::EntryPoint& entry : *event.conferenceData->entryPoints) {
            // An absent type compares unequal to "video", so such an entry is skipped without a
            // separate check.
            if (entry.entryPointType != QLatin1String("video")) continue;
            // The search ends at the first video entry even when its uri is absent; candidate then
            // stays empty and hangoutLink is used.
            candidate = entry.uri;
            break;
        }
    }
    if (!candidate) candidate = event.hangoutLink;
    if (!candidate) return std::nullopt;
    // StrictMode makes a malformed address invalid instead of repairing it. A candidate refused
    // here is not replaced by hangoutLink; convert goes on to search the location and description.
    const QUrl url(*candidate, QUrl::StrictMode);
    if (!MeetingLink::isWebLink(url)) return std::nullopt;
    return url;
}

// Gives no participant for the user's own entry. An empty displayName falls through to the email:
// the participant is then named by the address as Google wrote it, while p.email holds the
// normalized form.
std::optional<sessions::Participant> participantOf(const API::Attendee& attendee) {
    if (attendee.isSelf.value_or(false)) return std::nullopt;
    std::optional<QString> name;
    if (isPresentAndNotEmpty(attendee.displayName))
        name = attendee.displayName;
    else if (attendee.email)
        name = attendee.email;
    // Catches an empty email as well, which the branch above lets through.
    if (!name || name->isEmpty()) return std::nullopt;

    sessions::Participant p;
    p.name = *name;
    if (attendee.email) p.email = sessions::Participant::normalizedEmail(*attendee.email);
    p.role = sessions::Participant::Role::attendee;
    if (attendee.responseStatus) p.rsvp = sessions::Participant::rsvpFromRaw(*attendee.responseStatus);
    p.organizer = attendee.organizer.value_or(false);
    p.optional = attendee.optional.value_or(false);
    return p;
}

}  // namespace

API::DateTime API::DateTime::read(json::Reader& r) { return json::readRecord(r, kDateTimeKeys); }
API::Attendee API::Attendee::read(json::Reader& r) { return json::readRecord(r, kAttendeeKeys); }

API::EntryPoint API::EntryPoint::read(json::Reader& r) { return json::readRecord(r, kEntryPointKeys); }

API::ConferenceData API::ConferenceData::read(json::Reader& r) { return json::readRecord(r, kConferenceKeys); }

API::Event API::Event::read(json::Reader& r) { return json::readRecord(r, kEventKeys); }

API::EventList API::EventList::read(json::Reader& r) { return json::readRecord(r, kEventListKeys); }

API::EventList API::EventList::decode(const QByteArray& body) {
    // The view borrows the body's bytes without a copy, which is enough because the records hold
    // QStrings of their own.
    return json::fromText<EventList>(std::string_view(body.constData(), std::size_t(body.size())));
}

QUrl GoogleCalendarAPI::base(const account::GoogleEndpoints& endpoints) {
    return core::http::appendingPath(endpoints.apiBase, QStringLiteral("calendar/v3"));
}

const QSet<QString>& GoogleCalendarAPI::blockEventTypes() {
    static const QSet<QString> types = {QStringLiteral("outOfOffice"), QStringLiteral("focusTime"),
                                        QStringLiteral("workingLocation"), QStringLiteral("birthday")};
    return types;
}

QUrl GoogleCalendarAPI::eventsListURL(const QUrl& base, const QString& calendarID, core::Date timeMin,
                                      core::Date timeMax) {
    // The identifier as one segment; one that names nothing gives an invalid
    // address, to which nothing is sent.
    const QUrl calendar =
        core::http::appendingPathSegment(core::http::appendingPath(base, QStringLiteral("calendars")), calendarID);
    if (!calendar.isValid()) return {};
    QUrl url = core::http::appendingPath(calendar, QStringLiteral("events"));

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("timeMin"), timeMin.iso8601());
    query.addQueryItem(QStringLiteral("timeMax"), timeMax.iso8601());
    // Expands a recurring series into its single occurrences. Google accepts ordering by startTime
    // only together with this, so the two parameters have to stay paired.
    query.addQueryItem(QStringLiteral("singleEvents"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("orderBy"), QStringLiteral("startTime"));
    // Only one page is requested and no page token is read, so events beyond the first 250 by
    // start time are not seen; GoogleCalendarSource::accept logs when the limit is reached.
    query.addQueryItem(QStringLiteral("maxResults"), QString::number(kMaxResults));
    url.setQuery(query);
    return url;
}

std::optional<core::Date> GoogleCalendarAPI::parseDateTime(QStringView text) { return core::parseRfc3339(text); }

std::optional<CalendarEvent> GoogleCalendarAPI::convert(const Event& event) {
    // All-day events carry date instead of dateTime and end here. Both ends need a time of day, so
    // a timed start with a date-only end is dropped as well.
    if (!event.start || !event.end || !event.start->dateTime || !event.end->dateTime) return std::nullopt;
    const std::optional<core::Date> start = parseDateTime(*event.start->dateTime);
    const std::optional<core::Date> end = parseDateTime(*event.end->dateTime);
    if (!start || !end) return std::nullopt;
    // An absent status compares unequal, so an event without one is kept.
    if (event.status == QLatin1String("cancelled")) return std::nullopt;
    // A missing eventType counts as "default", which is not among the blocked types.
    if (blockEventTypes().contains(event.eventType.value_or(QStringLiteral("default")))) return std::nullopt;

    // Stands in for an absent attendee list, so the loops below need no check and a present list
    // is bound by reference rather than copied.
    static const std::vector<Attendee> noAttendees;
    const std::vector<Attendee>& attendees = event.attendees ? *event.attendees : noAttendees;
    // Only the first entry marked as the user decides: "declined" drops the event, while
    // "tentative", "needsAction" or no answer keeps it.
    for (const Attendee& a : attendees) {
        if (!a.isSelf.value_or(false)) continue;
        if (a.responseStatus == QLatin1String("declined")) return std::nullopt;
        break;
    }

    CalendarEvent out;
    // id comes first because the occurrences of one series share an iCalUID. The last fallback is
    // random, so an event with neither gets a new id at each conversion and cannot be matched with
    // its earlier self.
    out.id = event.id ? *event.id : event.iCalUID ? *event.iCalUID : core::text::newUuidText();
    out.title = event.summary.value_or(QStringLiteral("Untitled"));
    out.start = *start;
    out.end = *end;
    std::vector<sessions::Participant> participants;
    // Both lists skip the user and guests with neither a name nor an email, by the same
    // conditions, so they end up with equal length and order.
    for (const Attendee& a : attendees) {
        if (!a.isSelf.value_or(false)) {
            if (isPresentAndNotEmpty(a.displayName))
                out.attendees.append(*a.displayName);
            else if (isPresentAndNotEmpty(a.email))
                out.attendees.append(*a.email);
        }
        if (auto p = participantOf(a)) participants.push_back(std::move(*p));
    }
    out.participants = std::move(participants);
    out.location = event.location;
    out.meetingURL = ownConferenceLink(event);
    // The free text is searched only when the event carries no web link of its own.
    if (!out.meetingURL) out.meetingURL = MeetingLink::detect(std::nullopt, event.location, event.description);
    out.agenda = llm::AgendaCleaner::clean(event.description);
    out.iCalUID = event.iCalUID;
    // A series id "abc" becomes "gcal:abc"; an event outside a series leaves the field unset.
    if (event.recurringEventId) out.recurringEventID = QStringLiteral("gcal:") + *event.recurringEventId;
    return out;
}

}  // namespace meetings
