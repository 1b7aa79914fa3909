/*
 * Parses a strict date-time text into an instant. The fixed fields and separators are checked by
 * position first; then pos moves over the optional fraction and the offset, and must end exactly
 * at the end of the text. The local time is counted in seconds since 1970 and the offset taken
 * off. A failed check at any step gives an empty result.
 */
#include "core/Rfc3339.h"

#include <chrono>

namespace core {

namespace {

// Reads `count` ASCII digits at `pos`; Unicode digits of other scripts do not count.
std::optional<int> rfc3339Digits(QStringView text, qsizetype pos, int count) {
    // A text that is too short fails here, so the caller can ask for each field without checking
    // the length first.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool rfc3339CharAt(QStringView text, qsizetype pos, char16_t expected) {
    return pos < text.size() && text[pos].unicode() == expected;
}

}  // namespace

std::optional<Date> parseRfc3339(QStringView text) {
    // yyyy-mm-ddThh:mm:ss is 19 characters.
    auto year = rfc3339Digits(text, 0, 4);
    auto month = rfc3339Digits(text, 5, 2);
    auto day = rfc3339Digits(text, 8, 2);
    auto hour = rfc3339Digits(text, 11, 2);
    auto minute = rfc3339Digits(text, 14, 2);
    auto second = rfc3339Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!rfc3339CharAt(text, 4, u'-') || !rfc3339CharAt(text, 7, u'-') || !rfc3339CharAt(text, 10, u'T') ||
        !rfc3339CharAt(text, 13, u':') || !rfc3339CharAt(text, 16, u':'))
        return std::nullopt;
    // The calendar check below covers only the date, so the time of day is bounded here.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                             std::chrono::day(unsigned(*day))};
    // Refuses a month or day of 0 and days the month lacks, such as 30 February.
    if (!ymd.ok()) return std::nullopt;

    qsizetype pos = 19;
    double fraction = 0;
    if (rfc3339CharAt(text, pos, u'.')) {
        ++pos;
        qint64 numerator = 0;
        qint64 denominator = 1;
        while (pos < text.size() && text[pos].unicode() >= u'0' && text[pos].unicode() <= u'9') {
            if (denominator == 1'000'000'000) return std::nullopt;  // more than 9 digits
            numerator = numerator * 10 + (text[pos].unicode() - u'0');
            denominator *= 10;
            ++pos;
        }
        // Still 1 when no digit followed the dot.
        if (denominator == 1) return std::nullopt;
        // ".250" gives 250 / 1000 = 0.25.
        fraction = double(numerator) / double(denominator);
    }

    int offsetSeconds = 0;
    if (rfc3339CharAt(text, pos, u'Z')) {
        ++pos;
    } else if (rfc3339CharAt(text, pos, u'+') || rfc3339CharAt(text, pos, u'-')) {
        const int sign = text[pos].unicode() == u'-' ? -1 : 1;
        auto offsetHour = rfc3339Digits(text, pos + 1, 2);
        auto offsetMinute = rfc3339Digits(text, pos + 4, 2);
        if (!offsetHour || !offsetMinute || !rfc3339CharAt(text, pos + 3, u':')) return std::nullopt;
        if (*offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
        offsetSeconds = sign * (*offsetHour * 3600 + *offsetMinute * 60);
        // Sign, two digits, colon and two digits make 6 characters.
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    const auto days = sys_days(ymd).time_since_epoch().count();
    const double local = double(days) * 86400.0 + *hour * 3600 + *minute * 60 + *second;
    // Local time is ahead of UTC by the offset, so it is subtracted: 14:00 at +02:00 is 50400 -
    // 7200 = 43200 s into the day, 12:00 UTC.
    return Date::fromUnix(local - offsetSeconds + fraction);
}

}  // namespace core
