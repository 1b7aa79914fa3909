/*
 * Checks that core::parseRfc3339 turns a date-time with an offset into the right instant and gives
 * no value for anything that departs from the strict form. A table pairs each text with its Unix
 * time or with nothing, compared within a small tolerance. A second test compares the `seconds`
 * field exactly, across offsets and against core::Date's own ISO parser, and then writes the
 * instant back as UTC text.
 */
#include "core/Rfc3339.h"

#include <gtest/gtest.h>

#include <optional>

TEST(Rfc3339, ParsesOffsetsAndFractionsStrictly) {
    struct Case {
        const char* text;
        // No value means the text must be refused.
        std::optional<double> unix;
    };
    // The offset is subtracted from the clock time: 14:00 at +02:00 and 07:30 at -04:30 are both
    // 12:00 UTC. Offsets go up to 23:59, which takes 23:59:59 on 29 February back to 00:00:59 the
    // same day. A fraction has one to nine digits; an empty one or a tenth digit is refused, and
    // so is second 60.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", 1714564800.0},
        {"2024-05-01T14:00:00+02:00", 1714564800.0},
        {"2024-05-01T07:30:00-04:30", 1714564800.0},
        {"2024-05-01T12:00:00-00:00", 1714564800.0},
        {"2024-05-01T12:00:00.250Z", 1714564800.25},
        {"2024-05-01T13:00:00.5+01:00", 1714564800.5},
        {"2024-05-01T12:00:00.123456789Z", 1714564800.123456789},
        {"2024-01-01T00:30:00+01:00", 1704065400.0},  // the day before in UTC
        {"2024-02-29T23:59:59+23:59", 1709251199.0 - 23 * 3600 - 59 * 60},
        {"2001-01-01T00:00:00Z", 978307200.0},
        {"0001-01-01T00:00:00Z", -62135596800.0},
        // Not internet date-times, or not strictly so.
        {"", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01T12:00Z", std::nullopt},
        {"2024-05-01 12:00:00Z", std::nullopt},
        {"2024-05-01t12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00z", std::nullopt},
        {"2024-05-01T12:00:00+0200", std::nullopt},
        {"2024-05-01T12:00:00+02", std::nullopt},
        {"2024-05-01T12:00:00+24:00", std::nullopt},
        {"2024-05-01T12:00:00+02:60", std::nullopt},
        {"2024-05-01T12:00:00Z+02:00", std::nullopt},
        {"2024-05-01T12:00:00ZZ", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"2024-05-01T12:00:00.1234567890Z", std::nullopt},
        {"2024-05-01T12:00:00,5Z", std::nullopt},
        {"2024-05-01T12:00:00.5", std::nullopt},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"2024-04-31T12:00:00Z", std::nullopt},
        {"2024-13-01T12:00:00Z", std::nullopt},
        {"2024-00-01T12:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:60:00Z", std::nullopt},
        {"2024-05-01T23:59:60Z", std::nullopt},
        {"2024-5-01T12:00:00Z", std::nullopt},
        {"+2024-05-01T12:00:00Z", std::nullopt},
        {" 2024-05-01T12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00Z ", std::nullopt},
        {"2024-05-01T12:00:00Z\n", std::nullopt},
        {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-05-01T12:00:00Z", std::nullopt},  // Arabic-Indic digits
        {"2024-05-01T12:00:00+\xef\xbc\x90\xef\xbc\x92:00", std::nullopt},   // full-width digits
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        auto date = core::parseRfc3339(text);
        // Stops at the first disagreement, so inside the branch below both sides hold a value.
        ASSERT_EQ(date.has_value(), c.unix.has_value()) << c.text;
        if (date) {
            // Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so nanoseconds cannot be
            // compared exactly.
            EXPECT_NEAR(date->unixSeconds(), *c.unix, 1e-6) << c.text;
        }
    }
}

TEST(Rfc3339, WholeSecondsAreExactAndAgreeWithTheUtcForm) {
    // Whole-second instants must compare equal however they were written.
    auto utc = core::parseRfc3339(u"2025-10-26T01:15:00Z");
    auto berlin = core::parseRfc3339(u"2025-10-26T02:15:00+01:00");
    // The same clock reading as the line above with one more hour of offset: 00:15 UTC instead of
    // 01:15, hence 3600 seconds earlier.
    auto summer = core::parseRfc3339(u"2025-10-26T02:15:00+02:00");
    ASSERT_TRUE(utc && berlin && summer);
    EXPECT_EQ(utc->seconds, core::Date::parseIso8601(QStringLiteral("2025-10-26T01:15:00Z"))->seconds);
    EXPECT_EQ(berlin->seconds, utc->seconds);
    EXPECT_EQ(summer->seconds, utc->seconds - 3600);
    EXPECT_EQ(utc->iso8601(), QStringLiteral("2025-10-26T01:15:00Z"));
}
