/*
 * Wraps an ICU date formatter that is set up once with its pattern and zone and then used under a
 * lock.
 */
#include "sharing/PosixDateFormat.h"

#include "core/CalendarDays.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace sharing {

struct PosixDateFormat::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> icu;
};

PosixDateFormat::PosixDateFormat(const char16_t* pattern, const QString& timeZoneID)
    : formatter_(std::make_unique<Formatter>()) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter =
        std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
    // Leaves the inner pointer null, so the object still exists but format() returns a null
    // string.
    if (U_FAILURE(status)) return;
    // An unknown zone name gives ICU's "Etc/Unknown", which behaves as UTC.
    formatter->adoptTimeZone(timeZoneID.isEmpty()
                                 ? icu::TimeZone::createDefault()
                                 : icu::TimeZone::createTimeZone(icu::UnicodeString(
                                       reinterpret_cast<const char16_t*>(timeZoneID.utf16()), timeZoneID.size())));
    formatter_->icu = std::move(formatter);
}

// Defined here because destroying the unique_ptr needs the complete Formatter type.
PosixDateFormat::~PosixDateFormat() = default;

QString PosixDateFormat::format(core::Date date) const {
    // Read without the lock: the pointer does not change after construction.
    if (!formatter_->icu) return {};
    const std::lock_guard lock(mutex_);
    icu::UnicodeString out;
    formatter_->icu->format(core::toUDate(date), out);
    return core::fromIcu(out);
}

}  // namespace sharing
