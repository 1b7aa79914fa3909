/*
 * Checks the two halves of the Google Calendar exchange without a network: building the address of
 * the events request, and turning the JSON answer into calendar events. The items pass through
 * EventList::decode first, which throws on a wrong type, and then through convert, which returns
 * nothing for an item that is not to be shown. The helpers wrap a single item in a minimal answer,
 * so the tests of events go through both steps. The cases cover which events are kept, who
 * attends, which link is chosen, and how ids, titles and agendas are formed.
 */
#include "core/Json.h"
#include "core/Rfc3339.h"
#include "core/Text.h"
#include "meetings/GoogleCalendarAPI.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using meetings::CalendarEvent;
using meetings::GoogleCalendarAPI;
using sessions::Participant;

namespace {

// Converts one item given as JSON members inside a timed event.
std::optional<CalendarEvent> convertItem(const QByteArray& members) {
    QByteArray item =
        R"({"start":{"dateTime":"2025-03-12T10:00:00+01:00"},"end":{"dateTime":"2025-03-12T11:00:00+01:00"}})";
    // The members go in just before the closing brace, after a comma, so "id":"a" ends up as a
    // third member next to start and end.
    if (!members.isEmpty()) item.insert(item.size() - 1, "," + members);
    const auto list = GoogleCalendarAPI::EventList::decode("{\"items\":[" + item + "]}");
    return GoogleCalendarAPI::convert(list.items->at(0));
}

// For items whose times are themselves under test; nothing is added to the JSON given.
std::optional<CalendarEvent> convertWhole(const QByteArray& item) {
    const auto list = GoogleCalendarAPI::EventList::decode("{\"items\":[" + item + "]}");
    return GoogleCalendarAPI::convert(list.items->at(0));
}

QString linkOf(const std::optional<CalendarEvent>& e) {
    return e && e->meetingURL ? e->meetingURL->toString() : QStringLiteral("<none>");
}

}  // namespace

TEST(GoogleCalendarAPI, EventsListRequest) {
    // The third endpoint is the one used for the API, so the other two can stay empty here.
    const QUrl base = GoogleCalendarAPI::base({QUrl(), QUrl(), QUrl(QStringLiteral("https://www.googleapis.com"))});
    EXPECT_EQ(base.toString(), QStringLiteral("https://www.googleapis.com/calendar/v3"));

    // The fraction is cut off, not rounded: 09:00:00.750 is sent as 09:00:00, where rounding would
    // have given 09:00:01.
    const core::Date nine = *core::parseRfc3339(u"2025-03-12T09:00:00.750Z");
    const core::Date ten = *core::parseRfc3339(u"2025-03-12T10:00:00Z");
    const QUrl url = GoogleCalendarAPI::eventsListURL(base, QStringLiteral("primary"), nine, ten);
    EXPECT_EQ(url.path(), QStringLiteral("/calendar/v3/calendars/primary/events"));
    const auto items = QUrlQuery(url).queryItems();
    ASSERT_EQ(items.size(), 5);
    const QList<QPair<QString, QString>> expected = {
        {"timeMin", "2025-03-12T09:00:00Z"},
        {"timeMax", "2025-03-12T10:00:00Z"},
        {"singleEvents", "true"},
        {"orderBy", "startTime"},
        {"maxResults", "250"},
    };
    EXPECT_EQ(items, expected);

    // Only letters and digits stay literal; QUrl shows the unreserved "." as itself.
    const QUrl mail = GoogleCalendarAPI::eventsListURL(base, QStringLiteral("team.x@group.example.com"), nine, ten);
    // The encoded form is asked for because path() decodes by default and would hide the %40.
    EXPECT_EQ(mail.path(QUrl::FullyEncoded),
              QStringLiteral("/calendar/v3/calendars/team.x%40group.example.com/events"));
    // Left as they are, the slash would add a path segment, the question mark would start the
    // query and the hash would start a fragment. That the five query items are still there shows
    // that the id did not spill out of its segment.
    const QUrl odd = GoogleCalendarAPI::eventsListURL(base, QStringLiteral("a/b?c d#e"), nine, ten);
    EXPECT_EQ(odd.path(QUrl::FullyEncoded), QStringLiteral("/calendar/v3/calendars/a%2Fb%3Fc%20d%23e/events"));
    EXPECT_EQ(QUrlQuery(odd).queryItems().size(), 5);
}

// Keys the decoder does not know may hold anything, and known keys may be absent or null. A known
// key of the wrong type throws for the whole answer, however deep it sits, so one bad item is not
// silently skipped.
TEST(GoogleCalendarAPI, DecodingIsStrictForListedKeysOnly) {
    EXPECT_NO_THROW(GoogleCalendarAPI::EventList::decode(R"({"items":[{"id":"a","unknown":{"x":[1]}}],"etag":3})"));
    EXPECT_NO_THROW(GoogleCalendarAPI::EventList::decode(R"({"items":null,"summary":null})"));
    EXPECT_NO_THROW(GoogleCalendarAPI::EventList::decode(R"({})"));
    // Among these, the text "true" is not accepted as a boolean, and in the entry points the null
    // address is fine while the number 7 is what throws. The answer must also be an object with
    // nothing after it.
    for (const char* bad : {
             R"({"items":{}})",
             R"({"summary":1})",
             R"({"items":[{"id":5}]})",
             R"({"items":[{"attendees":[{"self":"true"}]}]})",
             R"({"items":[{"start":"2025-03-12"}]})",
             R"({"items":[{"conferenceData":{"entryPoints":[{"uri":null},{"uri":7}]}}]})",
             R"({"items":[1]})",
             R"([])",
             R"({"items":[]} trailing)",
         }) {
        EXPECT_THROW(GoogleCalendarAPI::EventList::decode(bad), core::JsonDecodeError) << bad;
    }
}

// An event is shown when it has a start and an end with a time, is not cancelled, is not one of
// the four special types listed, and was not declined by the user. An unfamiliar event type is
// shown.
TEST(GoogleCalendarAPI, TimesAndWhichEventsAreShown) {
    struct Case {
        const char* name;
        QByteArray item;
        bool shown;
    };
    // The two valid times are shared by the cases; a case about a missing or odd time writes that
    // part itself.
    const QByteArray start = R"("start":{"dateTime":"2025-03-12T10:00:00+01:00"})";
    const QByteArray end = R"("end":{"dateTime":"2025-03-12T11:00:00+01:00"})";
    // Only the first attendee marked as self decides about declining, so an accepted entry
    // followed by a declined one leaves the event shown. A bare date inside dateTime is not a
    // valid time, and the item is dropped instead of being read as midnight.
    const Case cases[] = {
        {"timed", "{" + start + "," + end + "}", true},
        {"all-day", R"({"start":{"date":"2025-03-12"},"end":{"date":"2025-03-13"},"summary":"Holiday"})", false},
        {"no end", "{" + start + "}", false},
        {"date inside dateTime", R"({"start":{"dateTime":"2025-03-12"},)" + end + "}", false},
        {"fraction", R"({"start":{"dateTime":"2025-03-12T10:00:00.123+01:00"},)" + end + "}", true},
        {"cancelled", "{" + start + "," + end + R"(,"status":"cancelled"})", false},
        {"confirmed", "{" + start + "," + end + R"(,"status":"confirmed"})", true},
        {"focus time", "{" + start + "," + end + R"(,"eventType":"focusTime"})", false},
        {"out of office", "{" + start + "," + end + R"(,"eventType":"outOfOffice"})", false},
        {"working location", "{" + start + "," + end + R"(,"eventType":"workingLocation"})", false},
        {"birthday", "{" + start + "," + end + R"(,"eventType":"birthday"})", false},
        {"default type", "{" + start + "," + end + R"(,"eventType":"default"})", true},
        {"other type", "{" + start + "," + end + R"(,"eventType":"fromGmail"})", true},
        {"declined by me",
         "{" + start + "," + end + R"(,"attendees":[{"email":"me@x.com","self":true,"responseStatus":"declined"}]})",
         false},
        {"tentative me",
         "{" + start + "," + end + R"(,"attendees":[{"email":"me@x.com","self":true,"responseStatus":"tentative"}]})",
         true},
        {"second self declined",
         "{" + start + "," + end +
             R"(,"attendees":[{"email":"me@x.com","self":true,"responseStatus":"accepted"},{"email":"me2@x.com","self":true,"responseStatus":"declined"}]})",
         true},
        {"someone else declined",
         "{" + start + "," + end + R"(,"attendees":[{"email":"b@x.com","responseStatus":"declined"}]})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(convertWhole(c.item).has_value(), c.shown) << c.name;

    // The offset is subtracted to reach UTC: 10:00:00.5 at -04:30 is 14:30:00.5Z. The half second
    // must survive, and it is compared as a double; the end has whole seconds and is compared
    // exactly.
    const auto e = convertWhole(
        R"({"start":{"dateTime":"2025-03-12T10:00:00.5-04:30"},"end":{"dateTime":"2025-03-12T15:00:00Z"}})");
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->start.unixSeconds(), core::parseRfc3339(u"2025-03-12T14:30:00.5Z")->unixSeconds());
    EXPECT_EQ(e->end, *core::parseRfc3339(u"2025-03-12T15:00:00Z"));
}

TEST(GoogleCalendarAPI, AttendeesAndParticipants) {
    // Ten entries leave seven people: the user's own entry goes, even as organizer, and so do the
    // two with neither a name nor an address. An empty display name counts as missing, and the
    // address then serves as the name exactly as written, spaces and capitals included.
    const auto e = convertItem(R"("attendees":[
        {"email":"me@x.com","self":true,"responseStatus":"accepted","organizer":true},
        {"email":" A@B.COM ","displayName":"","responseStatus":"tentative"},
        {"email":"boss@x.com","displayName":"The Boss","organizer":true,"responseStatus":"accepted"},
        {"email":"opt@x.com","optional":true,"responseStatus":"needsAction"},
        {"email":"no@x.com","responseStatus":"declined"},
        {"email":"odd@x.com","responseStatus":"maybe"},
        {"displayName":"Room 4"},
        {"email":"noatsign","displayName":"Plain"},
        {},
        {"email":"","displayName":""}
    ])");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->attendees,
              QStringList({" A@B.COM ", "The Boss", "opt@x.com", "no@x.com", "odd@x.com", "Room 4", "Plain"}));
    ASSERT_TRUE(e->participants);
    // The address, unlike the name, is trimmed and put in lower case, and it is left out when it
    // has no @, as with "noatsign". An unknown reply such as "maybe" leaves the reply empty but
    // keeps the person. The organizer keeps the attendee role and is marked by the first flag; the
    // second marks optional guests.
    const std::vector<Participant> expected = {
        {" A@B.COM ", QStringLiteral("a@b.com"), Participant::Role::attendee, Participant::RSVP::tentative, false,
         false},
        {"The Boss", QStringLiteral("boss@x.com"), Participant::Role::attendee, Participant::RSVP::accepted, true,
         false},
        {"opt@x.com", QStringLiteral("opt@x.com"), Participant::Role::attendee, Participant::RSVP::needsAction, false,
         true},
        {"no@x.com", QStringLiteral("no@x.com"), Participant::Role::attendee, Participant::RSVP::declined, false,
         false},
        {"odd@x.com", QStringLiteral("odd@x.com"), Participant::Role::attendee, std::nullopt, false, false},
        {"Room 4", std::nullopt, Participant::Role::attendee, std::nullopt, false, false},
        {"Plain", std::nullopt, Participant::Role::attendee, std::nullopt, false, false},
    };
    EXPECT_EQ(*e->participants, expected);

    // Without attendees the participants are an empty list and not an absent value.
    const auto none = convertItem("");
    ASSERT_TRUE(none && none->participants);
    EXPECT_TRUE(none->participants->empty());
    EXPECT_TRUE(none->attendees.isEmpty());
}

// The link comes from the first video entry point, then the Meet link, then the text, with the
// location searched before the description. An address that cannot be used as a web link, such as
// javascript: or a relative one, also leads on to the text.
TEST(GoogleCalendarAPI, MeetingLinks) {
    struct Case {
        const char* name;
        QByteArray members;
        const char* link;
    };
    const Case cases[] = {
        {"video entry after another type wins over the Meet link",
         R"("hangoutLink":"https://meet.google.com/aaa-bbbb-ccc","conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:+1-555"},{"entryPointType":"video","uri":"https://example.zoom.us/j/111"}]})",
         "https://example.zoom.us/j/111"},
        {"a video link of any provider is taken as it is",
         R"("conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://video.example.org/room/7"}]})",
         "https://video.example.org/room/7"},
        {"first video entry without an address: the Meet link",
         R"("hangoutLink":"https://meet.google.com/aaa-bbbb-ccc","conferenceData":{"entryPoints":[{"entryPointType":"video"},{"entryPointType":"video","uri":"https://zoom.us/j/2"}]})",
         "https://meet.google.com/aaa-bbbb-ccc"},
        {"first video entry without an address and no Meet link: the description",
         R"("description":"Join at https://whereby.com/team","conferenceData":{"entryPoints":[{"entryPointType":"video"},{"entryPointType":"video","uri":"https://zoom.us/j/2"}]})",
         "https://whereby.com/team"},
        {"a javascript: address falls back to the description's join link",
         R"x("description":"Join: https://zoom.us/j/999","conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"javascript:alert(1)"}]})x",
         "https://zoom.us/j/999"},
        {"a relative Meet link falls back too",
         R"("hangoutLink":"meet.google.com/x","location":"https://teams.microsoft.com/l/meetup-join/1")",
         "https://teams.microsoft.com/l/meetup-join/1"},
        {"HTML description",
         R"("description":"<p>Agenda</p><a href=\"https://us02web.zoom.us/j/8512345678?pwd=abc\">Join Zoom Meeting</a><br>Meeting ID: 851 2345 6789")",
         "https://us02web.zoom.us/j/8512345678?pwd=abc"},
        {"location before description",
         R"("location":"Room 1 / https://meet.google.com/loc-link","description":"https://zoom.us/j/desc")",
         "https://meet.google.com/loc-link"},
        {"no link at all", R"("location":"Room 1","description":"See https://example.com/doc")", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(linkOf(convertItem(c.members)), QString::fromUtf8(c.link)) << c.name;
}

// The id is Google's own if there is one, otherwise the iCalUID, otherwise a new random UUID. The
// series id gets the prefix "gcal:".
TEST(GoogleCalendarAPI, IdentifiersTitlesSeriesAndAgenda) {
    auto byId = convertItem(R"("id":"evt1","iCalUID":"uid1@google.com","recurringEventId":"series9")");
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->id, QStringLiteral("evt1"));
    EXPECT_EQ(byId->iCalUID, QStringLiteral("uid1@google.com"));
    EXPECT_EQ(byId->recurringEventID, QStringLiteral("gcal:series9"));
    EXPECT_EQ(byId->title, QStringLiteral("Untitled"));

    auto byUid = convertItem(R"("iCalUID":"uid2@google.com","summary":"")");
    ASSERT_TRUE(byUid);
    EXPECT_EQ(byUid->id, QStringLiteral("uid2@google.com"));
    // An empty summary stays an empty title; "Untitled" is used only when the summary is absent.
    EXPECT_EQ(byUid->title, QString());
    EXPECT_FALSE(byUid->recurringEventID);

    // With neither id the UUID is made during the conversion, so the same item converted twice
    // gives two different ids. Such an id cannot be used to recognise an event from one fetch to
    // the next.
    auto first = convertItem(R"("summary":"Standup")");
    auto second = convertItem(R"("summary":"Standup")");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(core::text::isUuid(first->id));
    EXPECT_EQ(first->id, first->id.toUpper());
    EXPECT_NE(first->id, second->id);
    EXPECT_FALSE(first->iCalUID);
    EXPECT_FALSE(first->agenda);

    struct AgendaCase {
        const char* description;
        std::optional<QString> agenda;
    };
    // Links, phone numbers and meeting ids are removed line by line, and several blank lines
    // become one. What is left must have at least 20 characters: the 19 of "nineteen characters"
    // give no agenda, the 20 of "twenty characters!!!" do. The last description consists of a link
    // and a phone number, so nothing remains.
    const AgendaCase agendas[] = {
        {"Roadmap review\\r\\n\\r\\n\\r\\nBudget and hiring\\r\\n+1 646 558 8656,,8512345678#\\r\\nMeeting ID: 851 "
         "2345 6789",
         QStringLiteral("Roadmap review\n\nBudget and hiring")},
        {"nineteen characters", std::nullopt},
        {"twenty characters!!!", QStringLiteral("twenty characters!!!")},
        {"https://zoom.us/j/1\\n(646) 558-8656", std::nullopt},
    };
    for (const AgendaCase& c : agendas) {
        // The description is pasted into the JSON unchanged, which is why its line breaks are
        // written with double backslashes: the JSON decoder turns them into real ones.
        auto e = convertItem(QByteArray("\"description\":\"") + c.description + "\"");
        ASSERT_TRUE(e) << c.description;
        EXPECT_EQ(e->agenda, c.agenda) << c.description;
    }
    auto located = convertItem(R"("location":"Room 7")");
    ASSERT_TRUE(located);
    EXPECT_EQ(located->location, QStringLiteral("Room 7"));
}
