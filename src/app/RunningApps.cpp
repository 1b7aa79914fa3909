/*
 * Decides whether an application runs by comparing its Linux names with a list of processes passed
 * in by the caller. The names come from the meeting catalogue, or else from its browsers. The
 * process list is a snapshot of /proc, so one list can serve several checks.
 */
#include "app/RunningApps.h"

#include "meetings/MeetingAppCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <sys/stat.h>

namespace app {

QStringList linuxIdentities(const QString& bundleID) {
    QStringList names;
    if (std::optional<meetings::MeetingApp> app = meetings::MeetingAppCatalog::knownApp(bundleID)) {
        for (const meetings::MeetingAppCatalog::Row& row : meetings::MeetingAppCatalog::known())
            if (row.app.bundleID == app->bundleID) names += row.linuxIdentities;
    } else if (std::optional<QString> browser = meetings::MeetingAppCatalog::browserBundleID(bundleID)) {
        for (const meetings::MeetingAppCatalog::Browser& b : meetings::MeetingAppCatalog::browsers())
            if (b.bundleID == *browser) names += b.linuxIdentities;
    }
    if (!names.contains(bundleID)) names.append(bundleID);
    // An empty name would equal the empty executable of a process whose exe link can't be read,
    // and so report the application as running.
    names.removeAll(QString());
    return names;
}

std::vector<RunningProcess> listUserProcesses() {
    std::vector<RunningProcess> found;
    const uid_t me = getuid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric) continue;
        const QString base = QStringLiteral("/proc/") + entry;
        struct stat info {};
        // A process may exit after the listing; its stat then fails and the entry is skipped.
        if (::stat(QFile::encodeName(base).constData(), &info) != 0 || info.st_uid != me) continue;
        RunningProcess p;
        p.executable = QFileInfo(QFile::symLinkTarget(base + QStringLiteral("/exe"))).fileName();
        QFile cgroup(base + QStringLiteral("/cgroup"));
        if (cgroup.open(QIODevice::ReadOnly)) p.cgroup = QString::fromUtf8(cgroup.read(4096));
        // Either field is enough for a match, so an entry is dropped only when both are empty.
        if (!p.executable.isEmpty() || !p.cgroup.isEmpty()) found.push_back(std::move(p));
    }
    return found;
}

bool isAppRunning(const QString& bundleID, const std::vector<RunningProcess>& processes) {
    if (bundleID.isEmpty()) return false;
    const QStringList names = linuxIdentities(bundleID);
    for (const RunningProcess& p : processes) {
        if (names.contains(p.executable)) return true;
        // The closing hyphen ends the identity: "org.example.App" matches
        // "app-flatpak-org.example.App-42.scope" but not "app-flatpak-org.example.Apple-42.scope".
        for (const QString& name : names)
            if (p.cgroup.contains(QStringLiteral("app-flatpak-") + name + QLatin1Char('-'))) return true;
    }
    return false;
}

}  // namespace app
