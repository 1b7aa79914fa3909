/*
 * Converts an event to and from JSON with one table, kFields, which both read() and write() walk,
 * so a field added there is handled in both directions. The meeting link has its own pair of
 * functions, because it is checked on the way in and encoded on the way out.
 */
#include "meetings/CalendarEvent.h"

#include "core/JsonFields.h"
#include "meetings/MeetingLink.h"

namespace meetings {

namespace json = core::json;

namespace {

void readMeetingURL(json::Reader& r, CalendarEvent& e, const char* key) {
    std::optional<QString> text;
    json::readMember(r, text, key);
    // Clearing first means that a missing or rejected link leaves the event with none, whatever it
    // held before.
    e.meetingURL.reset();
    if (!text) return;
    // Only web links open a meeting; anything else in a stored event is dropped.
    const QUrl url(*text);
    if (MeetingLink::isWebLink(url)) e.meetingURL = url;
}

void writeMeetingURL(json::Writer& w, const CalendarEvent& e, std::string_view key) {
    // Without a link the key is left out, which reading accepts because the field is optional.
    // Full encoding stores a space in the link as %20.
    if (e.meetingURL) json::member(w, key, e.meetingURL->toString(QUrl::FullyEncoded));
}

// In the order decoding consults them, which is also the written order.
constexpr json::Field<CalendarEvent> kFields[] = {
    json::fieldOf<&CalendarEvent::id>("id", json::Need::required),
    json::fieldOf<&CalendarEvent::title>("title", json::Need::required),
    json::fieldOf<&CalendarEvent::start>("start", json::Need::required),
    json::fieldOf<&CalendarEvent::end>("end", json::Need::required),
    json::fieldOf<&CalendarEvent::attendees>("attendees", json::Need::required),
    json::fieldOf<&CalendarEvent::participants>("participants", json::Need::optional),
    json::fieldOf<&CalendarEvent::location>("location", json::Need::optional),
    {"meetingURL", json::Need::optional, readMeetingURL, writeMeetingURL},
    json::fieldOf<&CalendarEvent::agenda>("agenda", json::Need::optional),
    json::fieldOf<&CalendarEvent::iCalUID>("iCalUID", json::Need::optional),
    json::fieldOf<&CalendarEvent::recurringEventID>("recurringEventID", json::Need::optional),
};

}  // namespace

CalendarEvent CalendarEvent::read(json::Reader& r) {
    CalendarEvent e;
    json::readObject(r, e, kFields);
    return e;
}

void CalendarEvent::write(json::Writer& w) const { json::writeObject<kFields>(w, *this); }

}  // namespace meetings
