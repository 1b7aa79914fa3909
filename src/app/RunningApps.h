#pragma once
// Whether a meeting application runs on this system: the user's processes,
// matched by the catalogue's Linux identities of the application.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace app {

// One of the user's processes.
struct RunningProcess {
    QString executable;  // basename of the executable
    QString cgroup;      // the text of /proc/<pid>/cgroup
};
using ProcessLister = std::function<std::vector<RunningProcess>()>;

// The names an application goes by on this system: the catalogue's Linux
// identities, then the identifier itself.
QStringList linuxIdentities(const QString& bundleID);
// The user's processes, read from /proc.
std::vector<RunningProcess> listUserProcesses();
// By executable basename, or a cgroup "app-flatpak-<identity>-…".
bool isAppRunning(const QString& bundleID, const std::vector<RunningProcess>& processes);

}  // namespace app
