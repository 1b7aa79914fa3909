#include "sessions/EditStamp.h"

#include <cmath>
#include <cstdint>

namespace sessions {

namespace {

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

void putDigits(char*& out, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    out += width;
}

// The stamp's characters in `text` for years 1970 to 9999; false for any
// other, which goes the long way.
bool writeStamp(core::Date editedAt, char (&text)[24], qsizetype& length) {
    const double unix = editedAt.unixSeconds();
    double whole = std::floor(unix);
    int millis = int(std::llround((unix - whole) * 1000.0));
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    if (!(whole >= 0 && whole < 253402300800.0)) return false;
    const auto seconds = std::int64_t(whole);
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(seconds / 86400, year, month, day);
    const std::int64_t inDay = seconds % 86400;
    char* out = text;
    putDigits(out, year, 4);
    *out++ = '-';
    putDigits(out, month, 2);
    *out++ = '-';
    putDigits(out, day, 2);
    *out++ = 'T';
    putDigits(out, inDay / 3600, 2);
    *out++ = ':';
    putDigits(out, inDay / 60 % 60, 2);
    *out++ = ':';
    putDigits(out, inDay % 60, 2);
    *out++ = '.';
    putDigits(out, millis, 3);
    *out++ = 'Z';
    length = out - text;
    return true;
}

}  // namespace

// Sync compares every note's stamp on each pass, so it is written by hand
// rather than through QDateTime; the text is Date::iso8601(true)'s.
QString editStamp(core::Date editedAt) {
    char text[24];
    qsizetype length = 0;
    if (!writeStamp(editedAt, text, length)) return editedAt.iso8601(true);
    return QString::fromLatin1(text, length);
}

bool isEditStamp(QStringView text, core::Date editedAt) {
    char stamp[24];
    qsizetype length = 0;
    if (!writeStamp(editedAt, stamp, length)) return text == editedAt.iso8601(true);
    return text == QLatin1StringView(stamp, length);
}

}  // namespace sessions
