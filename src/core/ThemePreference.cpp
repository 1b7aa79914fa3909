/*
 * Maps each theme preference to its stored text and back. rawValue is the sole table for both
 * directions: the reverse lookup tries the entries of kThemePreferences against it, so a new case
 * needs a switch branch and an array entry to survive storing and loading.
 */
#include "core/ThemePreference.h"

#include "core/SettingKeys.h"

namespace core {

QString rawValue(ThemePreference preference) {
    switch (preference) {
    case ThemePreference::system: return QStringLiteral("system");
    case ThemePreference::light: return QStringLiteral("light");
    case ThemePreference::dark: return QStringLiteral("dark");
    }
    // Reached just for a value outside the enumeration, such as one cast from an integer.
    return QStringLiteral("system");
}

QString label(ThemePreference preference) {
    switch (preference) {
    case ThemePreference::system: return QStringLiteral("System");
    case ThemePreference::light: return QStringLiteral("Light");
    case ThemePreference::dark: return QStringLiteral("Dark");
    }
    return QStringLiteral("System");
}

std::optional<ThemePreference> themePreferenceFromRaw(const QString& raw) {
    for (ThemePreference p : kThemePreferences)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

ThemePreference storedThemePreference(const Settings& settings) {
    return themePreferenceFromRaw(settings.get(setting::themePreference)).value_or(ThemePreference::system);
}

void storeThemePreference(Settings& settings, ThemePreference preference) {
    settings.set(setting::themePreference, rawValue(preference));
}

}  // namespace core
