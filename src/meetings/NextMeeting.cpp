/*
 * Chooses the meeting to show and builds the texts about it. meetingToShow() makes the choice for
 * the status text, the spoken text and nextChange(), so the three agree for the same instant; a
 * caller shows the text and asks nextChange() when to build it again. Countdowns rest on
 * minutesUntil(), and shortened texts go through flatten() first. The coming-up helpers add day
 * labels and split the events into pages. Nothing is kept between calls except the constant
 * strings and the text measure, which are made once.
 */
#include "meetings/NextMeeting.h"

#include "core/CalendarDays.h"
#include "core/Graphemes.h"
#include "core/Text.h"
#include "meetings/LinkFinder.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace meetings {
namespace {

using core::text::Graphemes;

// The end is exclusive: of two meetings that meet at 10:00, only the second is in progress at
// 10:00.
bool inProgress(const CalendarEvent& e, core::Date now) { return e.start <= now && now < e.end; }

// Seconds to the target in whole minutes, rounded up.
std::int64_t minutesUntil(core::Date target, core::Date now) {
    // 61 seconds give 2 and 60 give 1; a target already passed gives 0 or less, which callers have
    // to handle.
    return std::int64_t(std::ceil(target.secondsSince(now) / NextMeeting::kCountdownStepSeconds));
}

QString trimmedEnd(const QString& s) {
    qsizetype end = s.size();
    while (end > 0 && core::text::isWhitespaceOrNewline(s[end - 1].unicode())) --end;
    return s.left(end);
}

}  // namespace

const QString& NextMeeting::ellipsis() {
    static const QString text(QChar(0x2026));
    return text;
}

const QString& NextMeeting::separator() {
    static const QString text = QStringLiteral(" \u203A ");
    return text;
}

// Both passes take the first match in the given order, so the result is the soonest meeting only
// if the events are sorted by start. The pointer leads into `events` and is valid only as long as
// that vector is left unchanged.
const CalendarEvent* NextMeeting::meetingToShow(const std::vector<CalendarEvent>& events, core::Date now,
                                                const icu::Calendar& calendar) {
    for (const auto& e : events)
        if (inProgress(e, now)) return &e;
    core::DayCalendar days(calendar);
    for (const auto& e : events)
        if (e.start > now && days.isSameDay(core::toUDate(e.start), core::toUDate(now))) return &e;
    return nullptr;
}

std::optional<QString> NextMeeting::statusText(const std::vector<CalendarEvent>& events, core::Date now,
                                               const icu::Calendar& calendar) {
    const CalendarEvent* e = meetingToShow(events, now, calendar);
    if (!e) return std::nullopt;
    // Only the title is shortened, so the countdown after it stays whole.
    const QString title = truncate(e->title, kTitleLength);
    if (inProgress(*e, now)) return title + separator() + countdown(e->end, now) + QStringLiteral(" left");
    return title + separator() + QStringLiteral("in ") + countdown(e->start, now);
}

std::optional<QString> NextMeeting::accessibilityText(const std::vector<CalendarEvent>& events, core::Date now,
                                                      const icu::Calendar& calendar) {
    const CalendarEvent* e = meetingToShow(events, now, calendar);
    if (!e) return std::nullopt;
    // Uses the full title, unlike the status text, since spoken text has no width to keep to.
    if (inProgress(*e, now))
        return QStringLiteral("In progress: ") + e->title + QStringLiteral(", ends in ") + countdown(e->end, now);
    return QStringLiteral("Next meeting: ") + e->title + QStringLiteral(", in ") + countdown(e->start, now);
}

std::optional<core::Date> NextMeeting::nextChange(const std::vector<CalendarEvent>& events, core::Date now,
                                                  const icu::Calendar& calendar) {
    if (const CalendarEvent* e = meetingToShow(events, now, calendar)) {
        const core::Date target = inProgress(*e, now) ? e->end : e->start;
        const std::int64_t m = minutesUntil(target, now);
        // In the last minute the text stays at "1m" until the target itself, when the meeting
        // starts or ends.
        if (m <= 1) return target;
        // The moment the rounded-up minutes drop by one. With 150 seconds left m is 3, so the
        // change is due 120 seconds before the target, 30 seconds from now, when the text becomes
        // "2m".
        return target.addingSeconds(-double((m - 1) * kCountdownStepSeconds));
    }
    // Nothing to show today. A later event can only come into view once the day changes; with no
    // later event there is nothing to wait for.
    for (const auto& e : events)
        if (e.start > now) {
            core::DayCalendar days(calendar);
            if (auto midnight = days.addingDays(core::toUDate(now), 1)) return core::fromUDate(*midnight);
            return std::nullopt;
        }
    return std::nullopt;
}

QString NextMeeting::headline(const CalendarEvent& event, core::Date now) {
    if (inProgress(event, now)) return QStringLiteral("Ends in ") + countdown(event.end, now);
    return QStringLiteral("Starts in ") + countdown(event.start, now);
}

bool NextMeeting::isRowEnabled(const CalendarEvent& event, bool transcribing, core::Date now) {
    // While transcribing, a row stays enabled only for a running meeting that has a link.
    return !transcribing || (inProgress(event, now) && event.meetingURL.has_value());
}

std::unique_ptr<icu::DateFormat> NextMeeting::timeFormatter(const icu::Calendar& calendar, const icu::Locale& locale) {
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!formatter) return nullptr;
    formatter->setCalendar(calendar);
    // Formats in the zone of the calendar passed in, which need not be the system's.
    formatter->setTimeZone(calendar.getTimeZone());
    return formatter;
}

QString NextMeeting::timeRange(const CalendarEvent& event, const icu::Calendar& calendar, const icu::Locale& locale) {
    auto formatter = timeFormatter(calendar, locale);
    // Without a formatter the range is an empty string.
    if (!formatter) return {};
    icu::UnicodeString start, end;
    formatter->format(core::toUDate(event.start), start);
    formatter->format(core::toUDate(event.end), end);
    return core::fromIcu(start) + QStringLiteral(" - ") + core::fromIcu(end);
}

std::optional<QString> NextMeeting::place(const std::optional<QString>& location) {
    if (!location) return std::nullopt;
    QString text = core::text::trimmed(*location);
    if (text.isEmpty()) return std::nullopt;
    const auto links = LinkFinder::find(text);
    // Removed from the last to the first, because each removal shifts the text behind it and would
    // spoil the offsets of later links.
    for (auto it = links.rbegin(); it != links.rend(); ++it) text.remove(it->start, it->length);
    // Characters that often join a link to the rest: "Room 4, " followed by a link leaves "Room
    // 4". Only the edges are trimmed, so punctuation inside the text stays.
    static const QString edge = QStringLiteral(" \t\n\r,;:|\u00B7-\u2013\u2014");
    auto trims = [](QChar c) { return edge.contains(c) || core::text::isWhitespaceOrNewline(c.unicode()); };
    qsizetype begin = 0, end = text.size();
    while (begin < end && trims(text[begin])) ++begin;
    while (end > begin && trims(text[end - 1])) --end;
    if (begin == end) return std::nullopt;
    return text.mid(begin, end - begin);
}

QString NextMeeting::subtitleLine(const QString& head, const std::optional<QString>& place, const TextWidth& width) {
    if (!place) return head;
    // The space left after head and separator. At 6.05 pixels a character, a head of 15 and the
    // separator of 3 take 108.9, leaving 107.1 for the place; below 40 the place is dropped rather
    // than cut to a stub.
    const double room = kSubtitleWidth - width(head + separator());
    if (room < kLeastPlaceWidth) return head;
    return head + separator() + truncate(*place, room, width);
}

QString NextMeeting::countdown(core::Date target, core::Date now) {
    // Never less than one minute, so a target just reached reads "1m" and not "0m".
    const std::int64_t m = std::max<std::int64_t>(1, minutesUntil(target, now));
    if (m <= 59) return QString::number(m) + QLatin1Char('m');
    // 125 minutes give "2h 5m"; an even 120 give "2h".
    const std::int64_t hours = m / 60, minutes = m % 60;
    if (minutes == 0) return QString::number(hours) + QLatin1Char('h');
    return QString::number(hours) + QStringLiteral("h ") + QString::number(minutes) + QLatin1Char('m');
}

QString NextMeeting::flatten(const QString& text) {
    QStringList pieces;
    QString piece;
    for (QChar c : text) {
        // Half of a surrogate pair is no character by itself, so it is kept without the white
        // space test. Runs of white space, also at the edges, leave no empty pieces.
        if (!c.isSurrogate() && core::text::isWhitespaceOrNewline(c.unicode())) {
            if (!piece.isEmpty()) pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty()) pieces << piece;
    return pieces.join(QLatin1Char(' '));
}

QString NextMeeting::truncate(const QString& text, int characters) {
    const QString flat = flatten(text);
    if (Graphemes::count(flat) <= characters) return flat;
    // One place is kept for the ellipsis: a limit of 18 leaves at most 17 characters of text. The
    // trim then avoids a gap before the ellipsis.
    const QStringView head = Graphemes::prefix(flat, std::max(0, characters - 1));
    return trimmedEnd(head.toString()) + ellipsis();
}

QString NextMeeting::truncate(const QString& text, double width, const TextWidth& measure) {
    const QString flat = flatten(text);
    if (measure(flat) <= width) return flat;
    // Drops whole graphemes from the end, so an accent or joined emoji is not split. If not even
    // the ellipsis fits, the text becomes empty and the ellipsis alone is returned, wider than
    // asked.
    QString left = flat;
    while (!left.isEmpty() && measure(left + ellipsis()) > width) left.chop(Graphemes::last(left).size());
    return core::text::trimmedSpacesAndTabs(left) + ellipsis();
}

const NextMeeting::TextWidth& NextMeeting::subtitleWidth() {
    // Chosen once, at the first call, and kept for the life of the process.
    static const TextWidth measure = []() -> TextWidth {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            // Without a GUI there are no fonts; an average glyph width stands in.
            return [](const QString& s) { return double(Graphemes::count(s)) * kSubtitleFontPixels * 0.55; };
        }
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(int(kSubtitleFontPixels));
        auto metrics = std::make_shared<QFontMetricsF>(font);
        return [metrics](const QString& s) { return metrics->horizontalAdvance(s); };
    }();
    return measure;
}

// ---- coming-up pane ---------------------------------------------------------------

std::optional<QString> ComingUp::dayLabel(const CalendarEvent& event, core::Date now, const icu::Calendar& calendar,
                                          const icu::Locale& locale) {
    core::DayCalendar days(calendar);
    const UDate today = days.startOfDay(core::toUDate(now));
    const UDate start = core::toUDate(event.start);
    // Compares calendar days, not spans of 24 hours: at 23:00 a meeting at 01:00 is already
    // tomorrow's.
    if (days.startOfDay(start) == today) return std::nullopt;
    // A meeting that began on an earlier day and still runs.
    if (start < today && event.end > now) return std::nullopt;
    if (auto tomorrow = days.addingDays(today, 1); tomorrow && days.startOfDay(start) == *tomorrow)
        return QStringLiteral("Tomorrow");
    // Counted from the start of today, so the current time of day has no effect. Five days ahead
    // gives the weekday alone, six adds the date, and a failed count falls back to the weekday.
    const std::optional<int> ahead = days.daysBetween(today, start);
    auto formatter =
        core::skeletonFormatter(ahead && *ahead >= kDaysAheadWithDate ? u"EEEdMMM" : u"EEEE", days.calendar(), locale);
    if (!formatter) return std::nullopt;
    icu::UnicodeString out;
    formatter->format(start, out);
    return core::fromIcu(out);
}

int ComingUpPaging::lastPage(int count) {
    if (count <= 0) return 0;
    // Division rounded up, then made zero-based: 6 events give 1 and 7 give 2.
    return (count + kCardsPerPage - 1) / kCardsPerPage - 1;
}

int ComingUpPaging::clamp(int page, int count) { return std::clamp(page, 0, lastPage(count)); }

bool ComingUpPaging::canGoForward(int page, int count) { return clamp(page, count) < lastPage(count); }

std::vector<CalendarEvent> ComingUpPaging::slice(const std::vector<CalendarEvent>& events, int page) {
    if (events.empty()) return {};
    // The page is clamped first, so one left over from a longer list still works: page 9 of 7
    // events becomes page 2, which holds just the event at index 6.
    const auto first = std::size_t(clamp(page, int(events.size())) * kCardsPerPage);
    const auto last = std::min(events.size(), first + std::size_t(kCardsPerPage));
    return {events.begin() + std::ptrdiff_t(first), events.begin() + std::ptrdiff_t(last)};
}

}  // namespace meetings
