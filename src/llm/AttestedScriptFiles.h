#pragma once
// Where the attested scripts are: embedded as Qt resources under :/attested/,
// or in folders a test names instead.
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace llm::attestedScripts {

// The order the scripts are evaluated in.
inline constexpr std::array<const char*, 3> kLoadOrder{"attested-host", "attested-core", "attested-session"};

QStringList defaultFolders();
// `name` + ".js" in the first folder that has it, or in that folder's "Resources".
std::optional<QString> locate(const QString& name, const QStringList& folders);
// The source URL a script is evaluated under (shown in exception texts).
QString sourceUrl(const QString& path);

}  // namespace llm::attestedScripts
