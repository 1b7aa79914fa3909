#pragma once
// A German user in Berlin, for the tests of texts that must stay English.
#include "core/Date.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace sharingtest {

inline constexpr const char* kBerlin = "Europe/Berlin";
// 4 March 2026, 9:05 in the morning in Berlin.
inline const core::Date kMarch4 = *core::Date::parseIso8601(QStringLiteral("2026-03-04T08:05:00Z"));

// Sets LANG, Qt's and ICU's default locale, and ICU's default zone for its
// lifetime; puts everything back afterwards.
class GermanUserInBerlin {
public:
    GermanUserInBerlin() : icuLocale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
        if (const char* lang = std::getenv("LANG")) lang_ = lang;
        ::setenv("LANG", "de_DE.UTF-8", 1);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("de_DE"), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(kBerlin));
    }
    ~GermanUserInBerlin() {
        if (lang_)
            ::setenv("LANG", lang_->c_str(), 1);
        else
            ::unsetenv("LANG");
        QLocale::setDefault(QLocale::c());
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icuLocale_, status);
        icu::TimeZone::adoptDefault(zone_.release());
    }
    GermanUserInBerlin(const GermanUserInBerlin&) = delete;
    GermanUserInBerlin& operator=(const GermanUserInBerlin&) = delete;

private:
    std::optional<std::string> lang_;
    icu::Locale icuLocale_;
    std::unique_ptr<icu::TimeZone> zone_;
};

}  // namespace sharingtest
