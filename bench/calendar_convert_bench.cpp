// One Google Calendar answer of a full page: 250 events with 2 KB HTML
// invitations, five guests and a conference entry each, decoded, converted
// (agenda cleaning and link finding included) and stored in the same-day
// cache. Target: under 16 ms, one frame at 60 Hz; it runs on a worker thread
// every 60 s, and the page's events reach the window a frame later at most.
//
// Link finding in an event description of 512 K closing brackets after a
// link: trimming them is linear. Target: 10 ms or less, for the whole text,
// for the detection a conversion makes (which reads the start only) and for
// the conversion of such an event.
#include "SyntheticWords.h"
#include "core/Settings.h"
#include "meetings/CalendarCache.h"
#include "meetings/GoogleCalendarSource.h"
#include "meetings/LinkFinder.h"
#include "meetings/MeetingLink.h"

#include <benchmark/benchmark.h>

#include <random>

using meetings::CalendarCache;
using meetings::GoogleCalendarSource;

namespace {

QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') out += '\\';
        if (c == u'\n') {
            out += "\\n";
            continue;
        }
        out += QString(c).toUtf8();
    }
    return out + "\"";
}

// An invitation of about 2 KB: agenda paragraphs in HTML, then the usual
// dial-in block with its links and numbers.
QString invitation(std::mt19937& rng, const std::vector<QString>& words, int index) {
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    QString html = QStringLiteral("<p><b>Agenda</b></p>\n<ul>");
    while (html.size() < 1300) {
        html += QStringLiteral("<li>");
        for (int w = 0; w < 9; ++w) html += words[pick(rng)] + QLatin1Char(' ');
        html += QStringLiteral("</li>\n");
    }
    html += QStringLiteral("</ul>\n<p>────────────────────</p>\nJoin Zoom Meeting<br>\n"
                           "<a href=\"https://us02web.zoom.us/j/85%1234567?pwd=QWxhZGRpbjpvcGVuIHNlc2FtZQ\">"
                           "https://us02web.zoom.us/j/85%1234567?pwd=QWxhZGRpbjpvcGVuIHNlc2FtZQ</a>\n"
                           "Meeting ID: 85%1 234 567\nPasscode: 482913\n---\nOne tap mobile\n"
                           "+16465588656,,85%1234567#,,,,*482913# US (New York)\n+13017158592,,85%1234567# US\n"
                           "Dial by your location\n        +1 646 558 8656 US (New York)\n        +1 301 715 8592 US\n"
                           "Find your local number: https://us02web.zoom.us/u/kb8Qw\n")
                .arg(index % 100, 2, 10, QLatin1Char('0'));
    return html.left(2048);
}

QByteArray fullPage() {
    std::mt19937 rng(20250312);
    const auto words = benchtext::vocabulary(rng, 3000);
    QList<QByteArray> items;
    for (int i = 0; i < 250; ++i) {
        const int day = 12 + i / 40;
        const int hour = 8 + (i % 40) / 4;
        const QByteArray start = QStringLiteral("2025-03-%1T%2:%3:00+01:00")
                                     .arg(day)
                                     .arg(hour, 2, 10, QLatin1Char('0'))
                                     .arg((i % 4) * 15, 2, 10, QLatin1Char('0'))
                                     .toUtf8();
        const QByteArray end =
            QStringLiteral("2025-03-%1T%2:59:00+01:00").arg(day).arg(hour, 2, 10, QLatin1Char('0')).toUtf8();
        QByteArray item = "{\"kind\":\"calendar#event\",\"id\":\"evt" + QByteArray::number(i) +
                          "\",\"status\":\"confirmed\",\"summary\":\"Meeting " + QByteArray::number(i) +
                          "\",\"description\":" + jsonString(invitation(rng, words, i)) + ",\"location\":\"Room " +
                          QByteArray::number(i % 9) + "\",\"start\":{\"dateTime\":\"" + start +
                          "\",\"timeZone\":\"Europe/Berlin\"},\"end\":{\"dateTime\":\"" + end +
                          "\"},\"iCalUID\":\"evt" + QByteArray::number(i) + "@google.com\",\"attendees\":[";
        for (int a = 0; a < 5; ++a) {
            if (a) item += ',';
            item += "{\"email\":\"person" + QByteArray::number(a) + "@example.com\",\"displayName\":\"Person " +
                    QByteArray::number(a) + "\",\"responseStatus\":\"accepted\"" + (a == 0 ? ",\"self\":true" : "") +
                    "}";
        }
        item += "]";
        if (i % 2)
            item += ",\"hangoutLink\":\"https://meet.google.com/abc-defg-hij\",\"conferenceData\":{\"entryPoints\":["
                    "{\"entryPointType\":\"video\",\"uri\":\"https://meet.google.com/abc-defg-hij\"},"
                    "{\"entryPointType\":\"phone\",\"uri\":\"tel:+1-555-0100\"}]}";
        items.append(item + "}");
    }
    return "{\"kind\":\"calendar#events\",\"summary\":\"Work\",\"items\":[" + items.join(',') + "]}";
}

void BM_ConvertAndCacheAFullPage(benchmark::State& state) {
    const QByteArray body = fullPage();
    core::InMemorySettings settings;
    CalendarCache cache(settings);
    const core::Date now = core::Date::fromUnix(1741766400);
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto answer = GoogleCalendarSource::convertAnswer(body, now, false);
        cache.storeEncoded(answer.cacheEntry);
        shown = answer.events.size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["answer_KB"] = double(body.size()) / 1024.0;
    state.counters["events"] = double(shown);
}
BENCHMARK(BM_ConvertAndCacheAFullPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

QString halfAMillionClosingBrackets() { return QStringLiteral("http://a.zoom.us/") + QString(512 * 1024, u')'); }

void BM_LinkFindingInHalfAMillionClosingBrackets(benchmark::State& state) {
    const QString description = halfAMillionClosingBrackets();
    std::size_t links = 0;
    for (auto _ : state) {
        const auto found = meetings::LinkFinder::find(description);
        links = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["links"] = double(links);
}
BENCHMARK(BM_LinkFindingInHalfAMillionClosingBrackets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MeetingLinkInHalfAMillionClosingBrackets(benchmark::State& state) {
    const std::optional<QString> description = halfAMillionClosingBrackets();
    for (auto _ : state)
        benchmark::DoNotOptimize(meetings::MeetingLink::detect(std::nullopt, std::nullopt, description));
}
BENCHMARK(BM_MeetingLinkInHalfAMillionClosingBrackets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The whole conversion of such an invitation: link search, agenda cleaning, cache entry.
void BM_ConvertAnInvitationOfHalfAMillionClosingBrackets(benchmark::State& state) {
    const QByteArray body = "{\"items\":[{\"id\":\"e\",\"start\":{\"dateTime\":\"2025-03-12T09:00:00Z\"},"
                            "\"end\":{\"dateTime\":\"2025-03-12T10:00:00Z\"},\"description\":" +
                            jsonString(halfAMillionClosingBrackets()) + "}]}";
    const core::Date now = core::Date::fromUnix(1741766400);
    for (auto _ : state) benchmark::DoNotOptimize(GoogleCalendarSource::convertAnswer(body, now, false));
}
BENCHMARK(BM_ConvertAnInvitationOfHalfAMillionClosingBrackets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
