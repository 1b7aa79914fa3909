#pragma once
// The environment variables that steer the cloud engine. They are read each
// time a capture begins; nothing is stored.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace transcription::MuseConfig {

inline constexpr char kSwitchKey[] = "QUILLMERE_MUSE";  // "off" switches the cloud engine off
inline constexpr char kKeywordsKey[] = "QUILLMERE_MUSE_KEYWORDS";
inline constexpr char kLanguagesKey[] = "QUILLMERE_MUSE_LANGUAGES";
inline constexpr char kRotateSecondsKey[] = "QUILLMERE_MUSE_ROTATE_SECONDS";
inline constexpr char kStubKey[] = "QUILLMERE_STUB_STT";  // present: live transcription is off

inline constexpr double kDefaultRotationSeconds = 3300;
inline constexpr double kMinimumRotationSeconds = 20;

// The comma-separated list a variable holds, pieces trimmed of spaces and
// tabs, empty ones dropped; nothing when the variable is not set.
std::optional<QStringList> list(const QProcessEnvironment& environment, const QString& name);

// The rotation period of cloud connections in seconds: 3300 unless the whole
// value reads as a finite number above 0, and then at least 20.
double rotationPeriod(const QProcessEnvironment& environment);

// QUILLMERE_MUSE is not exactly "off".
bool isCloudSwitchedOn(const QProcessEnvironment& environment);

}  // namespace transcription::MuseConfig
