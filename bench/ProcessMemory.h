#pragma once
// The resident size of this process as Linux reports it, and its high-water
// mark reset, for benchmarks that give a peak above a starting point.
#include <QByteArray>
#include <QFile>

namespace benchmem {

// A line of /proc/self/status in MB ("VmRSS", "VmHWM"), or -1.
inline double statusMB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Resets the peak resident size to the current one (Linux); false when not allowed.
inline bool resetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

}  // namespace benchmem
