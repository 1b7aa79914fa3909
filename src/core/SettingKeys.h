#pragma once
// Every key of the settings store, with its type and what it reads as when
// nothing is stored. The stored names are fixed: settings written by earlier
// versions must keep reading the same.
#include "core/Settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace core::setting {

// The user turned the prompt at a calendar event's start off.
inline const Setting<bool> promptAtEventStartOptOut{QStringLiteral("promptAtEventStartOptOut"), false};
inline const Setting<bool> voiceMemoryEnabled{QStringLiteral("voiceMemoryEnabled"), false};
// Empty: the default template.
inline const Setting<QString> selectedTemplateID{QStringLiteral("selectedTemplateID"), QString()};
// This installation's identifier; made and stored at first use.
inline const Setting<QString> deviceIdentifier{QStringLiteral("deviceIdentifier"), QString()};
// Apps whose detection prompts were declined, and calendar events answered (JSON).
inline const Setting<QByteArray> declinedDetectionPrompts{QStringLiteral("declinedDetectionPrompts"), QByteArray()};
inline const Setting<QStringList> excludedCalendarIDs{QStringLiteral("excludedCalendarIDs"), QStringList()};
// Today's events as last fetched (JSON).
inline const Setting<QByteArray> googleCalendarCache{QStringLiteral("googleCalendarCache"), QByteArray()};
inline const Setting<bool> calendarCloudNudgePending{QStringLiteral("calendarCloudNudgePending"), false};
// Read once to move an older install to the nudge above, then removed.
inline const Setting<bool> calendarIntegrationEnabled{QStringLiteral("calendarIntegrationEnabled"), false};
// "system", "light" or "dark" (core::ThemePreference); anything else reads as "system".
inline const Setting<QString> themePreference{QStringLiteral("themePreference"), QStringLiteral("system")};
// The notes text zoom step, -3…6 (core::TextZoom); written only through TextZoom.
inline const Setting<int> textZoomLevel{QStringLiteral("textZoomLevel"), 0};
// The note a developer launch with QUILLMERE_OPEN_NOTE=resume reopens.
inline const Setting<QString> devLastOpenNote{QStringLiteral("QuillmereDevLastOpenNote"), QString()};
// First-run onboarding was finished; nothing sets it back.
inline const Setting<bool> onboardingCompleted{QStringLiteral("onboarding.completed.v1"), false};

// Whether a keychain item's move to the primary keyring was tried: one key per item.
inline Setting<bool> keychainMigrated(const QString& service, const QString& account) {
    return {QStringLiteral("keychain.migrated.") + service + QLatin1Char('.') + account, false};
}

// The fixed keys and their defaults, for what lists them (tests, diagnostics).
struct Declared {
    QString key;
    QVariant fallback;
};
inline std::vector<Declared> declared() {
    const auto entry = [](const auto& s) { return Declared{s.key, QVariant::fromValue(s.fallback)}; };
    return {entry(promptAtEventStartOptOut),
            entry(voiceMemoryEnabled),
            entry(selectedTemplateID),
            entry(deviceIdentifier),
            entry(declinedDetectionPrompts),
            entry(excludedCalendarIDs),
            entry(googleCalendarCache),
            entry(calendarCloudNudgePending),
            entry(calendarIntegrationEnabled),
            entry(themePreference),
            entry(textZoomLevel),
            entry(devLastOpenNote),
            entry(onboardingCompleted)};
}

}  // namespace core::setting
