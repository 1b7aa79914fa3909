#pragma once
// A point in time as stored JSON holds it: seconds since 2001-01-01 00:00:00 UTC.
// Stored times are never rounded through milliseconds.
#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace core {

struct Date {
    // Seconds between 1970-01-01 and 2001-01-01 (UTC).
    static constexpr double kReferenceOffset = 978307200.0;

    double seconds = 0;  // since the 2001 reference date

    constexpr Date() = default;
    constexpr explicit Date(double secondsSince2001) : seconds(secondsSince2001) {}

    static Date now();  // wall clock; code that must be testable takes a core::Clock instead
    // 0001-01-01 00:00:00 UTC (proleptic Gregorian): before every real date.
    static constexpr Date distantPast() { return Date(-63113904000.0); }
    static constexpr Date fromUnix(double unixSeconds) { return Date(unixSeconds - kReferenceOffset); }
    constexpr double unixSeconds() const { return seconds + kReferenceOffset; }

    static Date fromQDateTime(const QDateTime& dt);
    QDateTime toQDateTime() const;  // UTC

    constexpr Date addingSeconds(double s) const { return Date(seconds + s); }
    constexpr double secondsSince(Date other) const { return seconds - other.seconds; }

    // Strict ISO 8601 in UTC: "2024-05-01T12:00:00Z" or with fractional seconds.
    QString iso8601(bool withFractionalSeconds = false) const;
    static std::optional<Date> parseIso8601(const QString& text);

    friend constexpr auto operator<=>(Date a, Date b) = default;
    friend constexpr bool operator==(Date a, Date b) = default;
};

}  // namespace core
