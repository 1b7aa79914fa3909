#pragma once
// A date formatter with a fixed pattern in the "en_US_POSIX" locale: English
// month names, ASCII digits and a 12-hour clock whatever the user's locale, so
// texts other programs read (share pages, file names, exported notes) look the
// same on every computer.
#include "core/Date.h"

#include <QString>

#include <memory>
#include <mutex>

namespace sharing {

class PosixDateFormat {
public:
    // `pattern` is an ICU date pattern ("MMM d, yyyy"). `timeZoneID` is an IANA
    // name such as "Europe/Berlin"; empty means the system's zone when made.
    explicit PosixDateFormat(const char16_t* pattern, const QString& timeZoneID = {});
    ~PosixDateFormat();
    PosixDateFormat(const PosixDateFormat&) = delete;
    PosixDateFormat& operator=(const PosixDateFormat&) = delete;

    // Safe to call from any thread.
    QString format(core::Date date) const;

private:
    struct Formatter;  // the ICU formatter, kept out of this header
    std::unique_ptr<Formatter> formatter_;
    mutable std::mutex mutex_;  // ICU formatters are not safe to share unguarded
};

}  // namespace sharing
