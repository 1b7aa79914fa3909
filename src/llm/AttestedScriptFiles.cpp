/*
 * Names the default resource folder of the attested scripts and passes lookups and source URLs on
 * to the shared script helpers.
 */
#include "llm/AttestedScriptFiles.h"

#include "platform/script/ScriptFiles.h"

namespace llm::attestedScripts {

QStringList defaultFolders() { return {QStringLiteral(":/attested")}; }

std::optional<QString> locate(const QString& name, const QStringList& folders) {
    return platform::script::locateScript(name, folders);
}

QString sourceUrl(const QString& path) { return platform::script::scriptSourceUrl(path); }

}  // namespace llm::attestedScripts
