#pragma once
// Whether the application follows the desktop's light or dark appearance or
// forces one, as stored under "themePreference". The views draw with the
// palette of the appearance this leads to (ui/common/Appearance.h applies it).
#include <QString>

#include <array>
#include <optional>

namespace core {

class Settings;

enum class ThemePreference { system, light, dark };

// In the order a picker lists them.
inline constexpr std::array<ThemePreference, 3> kThemePreferences{ThemePreference::system, ThemePreference::light,
                                                                  ThemePreference::dark};

QString rawValue(ThemePreference preference);  // "system", "light", "dark"
QString label(ThemePreference preference);     // "System", "Light", "Dark"
// The case whose raw value is exactly `raw` (letter case counts); none otherwise.
std::optional<ThemePreference> themePreferenceFromRaw(const QString& raw);
// What the settings hold: an absent or unknown value is `system`.
ThemePreference storedThemePreference(const Settings& settings);
void storeThemePreference(Settings& settings, ThemePreference preference);

}  // namespace core
