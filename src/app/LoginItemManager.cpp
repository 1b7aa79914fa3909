/*
 * Turns opening at login on and off through one desktop entry file in the user's autostart folder.
 * The three operations first ask for this executable's path and stop there without one, then
 * derive the entry's path from the environment. What enable writes passes through two layers of
 * escaping, which refresh undoes in reverse before comparing the entry's program with this one.
 * The environment and the executable's path come from the injected functions where they are set,
 * otherwise from the running process.
 */
#include "app/LoginItemManager.h"

#include "app/DesktopEntry.h"
#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace app {

namespace {

// Linux appends this to the target of /proc/self/exe once the file the process was started from
// has been unlinked.
const QString kProcDeletedSuffix = QStringLiteral(" (deleted)");

// A key missing from the entry reads as an empty string, which is neither true nor false here. So
// an absent Hidden does not hide the entry, and an absent X-GNOME-Autostart-enabled does not
// switch it off.
bool isDesktopTrue(const QString& value) { return value == QLatin1String("true") || value == QLatin1String("1"); }
bool isDesktopFalse(const QString& value) { return value == QLatin1String("false") || value == QLatin1String("0"); }

QString canonicalProgramPath(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

LoginItemManager::LoginItemManager() : LoginItemManager(Dependencies{}) {}

LoginItemManager::LoginItemManager(Dependencies dependencies) : deps_(std::move(dependencies)) {}

QProcessEnvironment LoginItemManager::environment() const {
    return deps_.environment ? deps_.environment() : QProcessEnvironment::systemEnvironment();
}

std::optional<QString> LoginItemManager::executable() const {
    return deps_.executablePath ? deps_.executablePath() : thisExecutable();
}

std::optional<QString> LoginItemManager::thisExecutable() {
    QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (target.isEmpty() || !QDir::isAbsolutePath(target)) return std::nullopt;
    // A package upgrade replaces the file under a running program; the path
    // still names the program that will start next time.
    if (target.endsWith(kProcDeletedSuffix) && !QFileInfo::exists(target)) target.chop(kProcDeletedSuffix.size());
    return target;
}

QString LoginItemManager::configHome(const QProcessEnvironment& environment) {
    // Relative values are invalid by the XDG rules and are ignored.
    const QString configured = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // cleanPath also drops a trailing slash, so "/home/a/cfg/" becomes "/home/a/cfg" and entryPath
    // can append its part without doubling the slash.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
    const QString home = environment.value(QStringLiteral("HOME"));
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) return QDir::cleanPath(home + QStringLiteral("/.config"));
    return {};
}

QString LoginItemManager::entryPath() const {
    const QString home = configHome(environment());
    if (home.isEmpty()) return {};
    return home + QStringLiteral("/autostart/") + QString::fromLatin1(kEntryFileName);
}

QByteArray LoginItemManager::entryContent(const QString& executable) {
    // The order matters: execValue first builds the command line from the arguments, then
    // escapeString escapes that line as a desktop entry string. refresh has to unescape the string
    // before it splits the arguments.
    const QString exec =
        desktopentry::escapeString(desktopentry::execValue({executable, QString::fromLatin1(kAutostartArgument)}));
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Quillmere\n"
                                           "Exec=") +
                            exec + QLatin1Char('\n');
    return content.toUtf8();
}

bool LoginItemManager::namesExecutable(const QString& program, const QString& executable,
                                       const QProcessEnvironment& env) const {
    // Equal text is enough, even when no file exists at that path; the checks below need both
    // files on disk.
    if (program == executable) return true;
    QString resolved;
    if (QDir::isAbsolutePath(program)) {
        resolved = program;
    } else if (!program.contains(QLatin1Char('/'))) {
        // A bare name is looked up on the PATH, as the session's launcher does.
        const QStringList path = env.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        resolved = QStandardPaths::findExecutable(program, path);
    }
    // A relative path with a slash, such as "bin/app", reaches this point unresolved and never
    // matches, as does a bare name not found on the PATH.
    if (resolved.isEmpty()) return false;
    // Canonical paths follow symbolic links, so an entry that names a link to this program still
    // counts. The canonical path of a missing file is empty; without the check for that, two
    // missing files would compare as equal.
    const QString mine = canonicalProgramPath(executable);
    return !mine.isEmpty() && canonicalProgramPath(resolved) == mine;
}

LoginItemState LoginItemManager::refresh() const {
    const std::optional<QString> program = executable();
    if (!program) return LoginItemState::unavailable;
    const QString path = entryPath();
    if (path.isEmpty()) return LoginItemState::disabled;
    QFile file(path);
    // A missing entry and one that cannot be read both end here.
    if (!file.open(QIODevice::ReadOnly)) return LoginItemState::disabled;
    const std::optional<QHash<QString, QString>> keys =
        desktopentry::readGroup(file.readAll(), QStringLiteral("Desktop Entry"));
    if (!keys) return LoginItemState::disabled;
    // Either key can switch the entry off while its file stays in place, so finding the file is
    // not enough.
    if (isDesktopTrue(keys->value(QStringLiteral("Hidden")))) return LoginItemState::disabled;
    if (isDesktopFalse(keys->value(QStringLiteral("X-GNOME-Autostart-enabled")))) return LoginItemState::disabled;
    const std::optional<QStringList> arguments =
        desktopentry::execArguments(desktopentry::unescapeString(keys->value(QStringLiteral("Exec"))));
    if (!arguments || arguments->isEmpty()) return LoginItemState::disabled;
    return namesExecutable(arguments->first(), *program, environment()) ? LoginItemState::enabled
                                                                        : LoginItemState::disabled;
}

void LoginItemManager::enable() const {
    const std::optional<QString> program = executable();
    if (!program) return;
    const QString path = entryPath();
    QString reason;
    if (path.isEmpty()) {
        reason = QStringLiteral("no configuration folder (neither XDG_CONFIG_HOME nor HOME is an absolute path)");
    } else {
        // Our entry is our own file: never write through a link into someone else's.
        if (QFileInfo(path).isSymLink()) QFile::remove(path);
        // Success returns here, so the log line below is reached only when there is no folder or
        // the write failed.
        if (core::writeFileAtomically(path, entryContent(*program), &reason)) return;
    }
    core::Log::loginItem().error(QStringLiteral("autostart entry not written: ") + reason);
}

void LoginItemManager::disable() const {
    if (!executable()) return;
    const QString path = entryPath();
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one. The second test lets such a link go
    // on to be removed, which takes away the link itself and not its target.
    if (!info.exists() && !info.isSymLink()) return;
    QFile file(path);
    if (file.remove()) return;
    const QString reason = info.isDir() ? QStringLiteral("%1 is a folder").arg(path) : file.errorString();
    core::Log::loginItem().error(QStringLiteral("autostart entry not removed: ") + reason);
}

}  // namespace app
