#pragma once
// Where a runtime's scripts are: embedded as Qt resources (":/<runtime>"), or
// in folders a test names instead. Scripts are never read from the data folder
// or the network.
#include <QString>
#include <QStringList>

#include <optional>

namespace platform::script {

// `name` + ".js" in the first folder that has it, or in that folder's "Resources".
std::optional<QString> locateScript(const QString& name, const QStringList& folders);
// The source URL a script is evaluated under (shown in exception texts).
QString scriptSourceUrl(const QString& path);

}  // namespace platform::script
