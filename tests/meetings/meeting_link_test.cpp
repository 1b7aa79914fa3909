// Meeting links: the provider table, the link finder over plain, HTML and
// punctuated text, detection in event texts, and the calendar event's JSON form.
#include "core/JsonFields.h"
#include "meetings/CalendarEvent.h"
#include "meetings/LinkFinder.h"
#include "meetings/MeetingLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace meetings;

namespace {
// An empty string yields an empty QUrl instead of an error, which lets the tables below carry ""
// as an ordinary row.
QUrl url(const char* text) { return QUrl(QString::fromUtf8(text)); }

QStringList found(const QString& text, qsizetype scanLimit = -1) {
    QStringList out;
    for (const auto& link : LinkFinder::find(text, scanLimit)) out << link.url.toString();
    return out;
}

// Whether `job` ends within `ms` on a thread of its own. A job that overruns
// is left running, so the test fails instead of hanging; it must own its data.
bool linkJobEndsWithin(int ms, std::function<void()> job) {
    // Shared between this frame and the thread: after a timeout this function returns while the
    // job still runs, and its later set_value() must not write into a dead stack frame.
    auto done = std::make_shared<std::promise<void>>();
    // A future taken from a promise does not wait in its destructor, unlike one from std::async,
    // so returning after a timeout cannot block on the job.
    std::future<void> ended = done->get_future();
    std::thread([done, job = std::move(job)] {
        job();
        done->set_value();
    }).detach();
    return ended.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// Text without links, `length` units long, ending in a space.
QString linklessText(qsizetype length) {
    QString text;
    while (text.size() < length) text += QStringLiteral("agenda item, ");
    text.truncate(length - 1);
    return text + QLatin1Char(' ');
}
}  // namespace

TEST(MeetingLink, IsMeetingURL) {
    struct Case {
        const char* url;
        bool meeting;
    };
    const Case cases[] = {
        {"https://zoom.us/j/123", true},
        {"https://acme.zoom.us/anything", true},
        {"https://ZOOM.US/j/1", true},
        {"http://zoom.us", true},
        {"https://evilzoom.us/j/1", false},
        {"https://zoom.us.evil.com/j/1", false},
        {"https://zoom.com/j/1", true},
        {"https://zoom.com/J/1", true},
        {"https://eu01web.zoom.com/my/room", true},
        {"https://zoom.com/pricing", false},
        {"https://zoom.com", false},
        {"https://meet.google.com/abc-defg-hij", true},
        {"https://google.com/meet", false},
        {"https://teams.microsoft.com/l/meetup-join/1", true},
        {"https://teams.live.com/meet/9", true},
        {"https://acme.webex.com/meet/x", true},
        {"https://whereby.com/room", true},
        {"https://meet.jit.si/Room", true},
        {"https://around.co/r/x", true},
        {"https://acme.slack.com/huddle/T1/C1", true},
        {"https://app.slack.com/call/x", true},
        {"https://acme.slack.com/archives/C1", false},
        {"https://example.com/zoom.us", false},
        {"https://zoom.us@evil.com/j/1", false},
        // Only web links: other schemes can carry a provider's host too.
        {"javascript://zoom.us/%0Aalert(1)", false},
        {"ftp://zoom.us/j/1", false},
        {"data:text/html,zoom.us", false},
        {"zoommtg://zoom.us/join?confno=1", false},
        {"zoom.us/j/1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MeetingLink::isMeetingURL(url(c.url)), c.meeting);
    }
}

TEST(MeetingLink, ProviderDomainsAreNotSuffixesOfEachOther) {
    const auto& rows = MeetingLink::providers();
    // Stops the test if the table's size changes, so whoever adds or removes a provider has to
    // update this number.
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& a : rows)
        for (const auto& b : rows)
            if (&a != &b) {
                // Rows are told apart by address, not by host, so two rows with the same domain
                // would still be compared and fail. Both orders of a pair are tried, because a
                // suffix match holds in one direction only: 10 rows make 90 checks.
                EXPECT_FALSE(MeetingLink::hostMatches(a.host, b.host)) << a.host.toStdString();
            }
}

TEST(LinkFinder, FindsLinksInPlainHtmlAndPunctuatedText) {
    struct Case {
        QString text;
        QStringList links;
    };
    const Case cases[] = {
        {"Join at https://zoom.us/j/123 now", {"https://zoom.us/j/123"}},
        {"Dial in (https://zoom.us/j/123).", {"https://zoom.us/j/123"}},
        {"See https://en.wikipedia.org/wiki/Foo_(bar), ok", {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"[https://meet.google.com/abc]", {"https://meet.google.com/abc"}},
        {"links: https://a.example/x?y=1&z=2!?;", {"https://a.example/x?y=1&z=2"}},
        {"<a href=\"https://zoom.us/j/1\">Join</a>", {"https://zoom.us/j/1"}},
        {"<a href='https://zoom.us/j/1'>https://zoom.us/j/1</a>", {"https://zoom.us/j/1", "https://zoom.us/j/1"}},
        {"<https://teams.live.com/meet/9>", {"https://teams.live.com/meet/9"}},
        {"“https://whereby.com/room”", {"https://whereby.com/room"}},
        {"HTTPS://ZOOM.US/J/1", {"https://zoom.us/J/1"}},
        {"www.example.com/page, then", {"https://www.example.com/page"}},
        {"Room 4 - acme.zoom.us/j/99", {"https://acme.zoom.us/j/99"}},
        {"meet.google.com/abc-defg-hij.", {"https://meet.google.com/abc-defg-hij"}},
        {"example.com/not-a-provider and zoom.us alone", {}},
        {"mail bob@zoom.us/j/1", {}},
        {"xhttps://zoom.us/j/1 https:// http://", {}},
        {"first https://a.example/1\nsecond\thttps://b.example/2", {"https://a.example/1", "https://b.example/2"}},
        {"(see https://a.example/f_(x)).", {"https://a.example/f_(x)"}},
        {"https://a.example/f_(x)))]).", {"https://a.example/f_(x)"}},
        {"[https://a.example/x?)!)]", {"https://a.example/x"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(found(c.text), c.links);
    }
}

TEST(LinkFinder, ReportsRangesInTheText) {
    // The ü and the middle dot take two bytes each in UTF-8 but one unit in a QString. The first
    // link therefore starts at unit 9, where a byte offset would say 11, so ranges counted in
    // bytes would fail here.
    const QString text = QStringLiteral("Büro 3 · https://zoom.us/j/1 · acme.zoom.us/j/2");
    const auto links = LinkFinder::find(text);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(text.mid(links[0].start, links[0].length), "https://zoom.us/j/1");
    EXPECT_EQ(text.mid(links[1].start, links[1].length), "acme.zoom.us/j/2");
}

// Anyone who invites the user writes the description: a link followed by half
// a million closing brackets is trimmed at once, not in quadratic time.
TEST(LinkFinder, LongRunsOfClosingBracketsAreTrimmedAtOnce) {
    // The two-character tails make the trimming alternate between kinds of characters, so a
    // shortcut for runs of one repeated character would not be enough.
    for (const char* tail : {")", "]", ").", ")]"}) {
        SCOPED_TRACE(tail);
        const QString text = QStringLiteral("http://a.zoom.us/") + QString::fromLatin1(tail).repeated(512 * 1024);
        // Here the space ends the first link after 16384 repeats, at most 32785 units in, so that
        // it lies whole within the part detection reads. The long text behind it still runs past
        // that part.
        const QString shorter = QStringLiteral("http://a.zoom.us/") + QString::fromLatin1(tail).repeated(16 * 1024) +
                                QLatin1Char(' ') + text;
        // Results live on the heap and the texts are captured by value, because an overrunning job
        // goes on using them after the test has returned.
        auto links = std::make_shared<QStringList>();
        auto detected = std::make_shared<std::optional<QUrl>>();
        auto detectedInShorter = std::make_shared<std::optional<QUrl>>();
        // The assertion also protects the reads below: after a timeout the thread may still be
        // writing these results.
        ASSERT_TRUE(linkJobEndsWithin(20000, [text, shorter, links, detected, detectedInShorter] {
            *links = found(text);
            *detected = MeetingLink::detect(std::nullopt, text, text);
            *detectedInShorter = MeetingLink::detect(std::nullopt, std::nullopt, shorter);
        }));
        EXPECT_EQ(*links, QStringList{"http://a.zoom.us/"});
        // Detection reads the start of a text only; this link runs past it.
        EXPECT_EQ(*detected, std::nullopt);
        EXPECT_EQ(*detectedInShorter, url("http://a.zoom.us/"));
    }
}

TEST(LinkFinder, LooksOnlyWithinTheScanLimit) {
    const QString text = QStringLiteral("Join https://zoom.us/j/1 or https://zoom.us/j/22");
    // Searching from 5 skips the space after "Join". The first link fills units 5 to 23, so
    // firstEnd is 24, and the whole text is 48 units long.
    const qsizetype firstEnd = text.indexOf(QLatin1Char(' '), 5);
    struct Case {
        qsizetype limit;
        QStringList links;
    };
    const Case cases[] = {
        {-1, {"https://zoom.us/j/1", "https://zoom.us/j/22"}},
        {text.size(), {"https://zoom.us/j/1", "https://zoom.us/j/22"}},
        {text.size() + 10, {"https://zoom.us/j/1", "https://zoom.us/j/22"}},
        {text.size() - 1, {"https://zoom.us/j/1"}},  // the second would be cut short
        {firstEnd, {"https://zoom.us/j/1"}},         // ends right at the limit
        {firstEnd - 1, {}},
        {8, {}},  // inside the scheme
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(found(text, c.limit), c.links);
    }
}

TEST(MeetingLink, DetectReadsTheStartOfLongTexts) {
    const qsizetype most = MeetingLink::kMostScannedCharacters;
    const QString join = QStringLiteral("https://zoom.us/j/123456789");
    // A join link near the start of a long text is found.
    EXPECT_EQ(MeetingLink::detect(std::nullopt, std::nullopt, join + QLatin1Char(' ') + linklessText(4 * most)),
              QUrl(join));
    // The filler and the 27 units of the link add up to exactly the limit, so a link ending right
    // there still counts.
    EXPECT_EQ(MeetingLink::detect(std::nullopt, linklessText(most - join.size()) + join, std::nullopt), QUrl(join));
    // Past the limit nothing is read, and a link the limit cuts is not taken
    // in part (that would be another meeting's address).
    EXPECT_EQ(MeetingLink::detect(std::nullopt, std::nullopt, linklessText(most) + join), std::nullopt);
    EXPECT_EQ(MeetingLink::detect(std::nullopt, linklessText(most - 10) + join, std::nullopt), std::nullopt);
    // The notes are read when the location's start holds no link.
    EXPECT_EQ(MeetingLink::detect(std::nullopt, linklessText(most) + join, join), QUrl(join));
}

TEST(MeetingLink, DetectPrefersTheGivenLinkThenLocationThenNotes) {
    const auto zoom = url("https://zoom.us/j/1");
    const auto other = url("https://example.com/x");
    EXPECT_EQ(MeetingLink::detect(zoom, QString("https://meet.google.com/a"), std::nullopt), zoom);
    // A given link that is no meeting link does not stop the search, and the location's link wins
    // although the notes hold one too.
    EXPECT_EQ(MeetingLink::detect(other, QString("Room 1 https://meet.google.com/a"), QString("https://zoom.us/j/2")),
              url("https://meet.google.com/a"));
    EXPECT_EQ(MeetingLink::detect(other, QString("Room 1"), QString("agenda https://zoom.us/j/2")),
              url("https://zoom.us/j/2"));
    // Within one text the first qualifying link wins, skipping ones whose path fails.
    EXPECT_EQ(MeetingLink::detect(std::nullopt,
                                  QString("https://zoom.com/pricing https://acme.slack.com/huddle/T/C "
                                          "https://zoom.us/j/3"),
                                  std::nullopt),
              url("https://acme.slack.com/huddle/T/C"));
    EXPECT_EQ(MeetingLink::detect(std::nullopt, QString("no links"), QString("https://example.com")), std::nullopt);
    EXPECT_EQ(MeetingLink::detect(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    // The scheme check applies to the given link as well, even with a provider's host. The
    // location is present but empty here, which must behave like a text without links.
    EXPECT_EQ(MeetingLink::detect(url("javascript://zoom.us/%0Aalert(1)"), QString(), std::nullopt), std::nullopt);
}

TEST(CalendarEvent, JsonRoundTripAndRequiredKeys) {
    CalendarEvent full;
    full.id = "e1";
    full.title = "Design review";
    // The half second is exact in binary floating point, so the written number and the decoded
    // date can be compared for equality.
    full.start = core::Date(700000000.5);
    full.end = core::Date(700003600);
    full.attendees = {"Ana", "bob@example.com"};
    sessions::Participant ana;
    ana.name = "Ana";
    ana.email = QStringLiteral("ana@example.com");
    ana.rsvp = sessions::Participant::RSVP::accepted;
    full.participants = std::vector<sessions::Participant>{ana};
    full.location = QStringLiteral("Room 4");
    // The escaped space guards the encoding: QUrl's default toString() would turn %20 into a plain
    // space, and the stored text would no longer match.
    full.meetingURL = url("https://zoom.us/j/1?pwd=a%20b");
    full.agenda = QStringLiteral("Plans");
    full.iCalUID = QStringLiteral("uid@google.com");
    full.recurringEventID = QStringLiteral("series");
    const core::Json j = core::json::parse(core::json::toText(full));
    EXPECT_EQ(j["meetingURL"], "https://zoom.us/j/1?pwd=a%20b");
    EXPECT_EQ(j["start"], 700000000.5);
    EXPECT_EQ(j["end"], 700003600);
    EXPECT_EQ(j["participants"][0]["email"], "ana@example.com");
    EXPECT_EQ(core::json::fromText<CalendarEvent>(core::json::toText(full)), full);

    // Clearing the six optional fields leaves the five required ones, which is the size expected
    // of the written object. An optional written as null would raise that count.
    CalendarEvent bare = full;
    bare.participants.reset();
    bare.location.reset();
    bare.meetingURL.reset();
    bare.agenda.reset();
    bare.iCalUID.reset();
    bare.recurringEventID.reset();
    const core::Json written = core::json::parse(core::json::toText(bare));
    EXPECT_EQ(written.size(), 5u);  // absent optionals are left out
    // Changed objects go back through text, so they take the same decoding path as a stored event.
    auto decode = [](const core::Json& object) {
        return core::json::fromText<CalendarEvent>(core::json::dumpCompact(object));
    };
    EXPECT_EQ(decode(written), bare);

    // For optional fields an explicit null reads the same as a missing key, and a key the event
    // does not know is ignored.
    core::Json nulls = written;
    for (const char* key : {"participants", "location", "meetingURL", "agenda", "iCalUID", "recurringEventID"})
        nulls[key] = nullptr;
    nulls["unknown"] = 1;
    EXPECT_EQ(decode(nulls), bare);

    for (const char* key : {"id", "title", "start", "end", "attendees"}) {
        // A fresh copy per key, so only one thing is wrong at a time. The key is first erased and
        // then put back as null, and either must throw.
        core::Json missing = written;
        missing.erase(key);
        EXPECT_THROW(decode(missing), core::JsonDecodeError) << key;
        missing[key] = nullptr;
        EXPECT_THROW(decode(missing), core::JsonDecodeError) << key;
    }
    core::Json wrongType = written;
    wrongType["location"] = 5;
    EXPECT_THROW(decode(wrongType), core::JsonDecodeError);
    wrongType = written;
    // The container's type is right and only its element is wrong, so this fails unless elements
    // are checked too.
    wrongType["attendees"] = core::Json::array({1});
    EXPECT_THROW(decode(wrongType), core::JsonDecodeError);
    wrongType = written;
    // A value that is not a string throws, while a string that is no web link merely reads as
    // none, as the next test shows.
    wrongType["meetingURL"] = true;
    EXPECT_THROW(decode(wrongType), core::JsonDecodeError);
}

TEST(CalendarEvent, StoredLinksOtherThanWebLinksReadAsNone) {
    core::Json j = {{"id", "e"}, {"title", "t"}, {"start", 1}, {"end", 2}, {"attendees", core::Json::array()}};
    for (const char* link :
         {"javascript://zoom.us/%0Aalert(1)", "ftp://zoom.us/j/1", "data:text/html,x", "zoom.us/j/1", "not a link"}) {
        j["meetingURL"] = link;
        const auto e = core::json::fromText<CalendarEvent>(core::json::dumpCompact(j));
        EXPECT_EQ(e.meetingURL, std::nullopt) << link;
        // One bad link costs only the link: the rest of the event is still decoded.
        EXPECT_EQ(e.id, "e");
    }
    // The same object with a web link keeps it, so the empty results above come from the link
    // values alone.
    j["meetingURL"] = "https://zoom.us/j/1";
    EXPECT_EQ(core::json::fromText<CalendarEvent>(core::json::dumpCompact(j)).meetingURL, url("https://zoom.us/j/1"));
}

TEST(CalendarEvent, EqualityComparesEveryField) {
    CalendarEvent a;
    a.id = "x";
    a.title = "One";
    CalendarEvent b = a;
    EXPECT_EQ(a, b);
    b.title = "Two";
    EXPECT_NE(a, b);
    // Resets the title first, or its difference would hide whether the location is compared.
    b = a;
    // An optional holding a null QString is still set, so it must differ from an absent location.
    b.location = QString();
    EXPECT_NE(a, b);
}
