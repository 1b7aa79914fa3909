/*
 * Measures the process's CPU load, as the growth of its CPU time over the growth of wall time, and
 * its resident memory from the kernel's statm file. The load needs two readings, so the sampler
 * remembers the last pair under a mutex, and sample() goes through the one shared sampler.
 */
#include "diagnostics/RuntimeStats.h"

#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace diagnostics {

namespace {

double wallSeconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double seconds(const struct timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

}  // namespace

CpuSampler::CpuSampler() : CpuSampler(&CpuSampler::currentCpuTime, &wallSeconds) {}

CpuSampler::CpuSampler(CpuTimeSource cpuTime, WallTimeSource wallTime)
    : cpuTime_(std::move(cpuTime)),
      wallTime_(std::move(wallTime)) {}

// All callers share one reference point, so a snapshot by one shortens the interval the next one
// measures.
CpuSampler& CpuSampler::shared() {
    static CpuSampler sampler;
    return sampler;
}

std::optional<double> CpuSampler::currentCpuTime() {
    // getrusage covers every thread of the process, including those that ended.
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double CpuSampler::snapshot() {
    std::lock_guard lock(mutex_);
    const std::optional<double> cpu = cpuTime_();
    // A failed reading leaves the reference untouched, so the next successful call measures across
    // the gap.
    if (!cpu) return 0;
    const double wall = wallTime_();
    if (lastWallSeconds_ == 0) {
        lastCpuSeconds_ = *cpu;
        lastWallSeconds_ = wall;
        return 0;
    }
    const double oldCpu = lastCpuSeconds_;
    const double oldWall = lastWallSeconds_;
    lastCpuSeconds_ = *cpu;
    lastWallSeconds_ = wall;
    const double dt = wall - oldWall;
    // The wall clock can be set back. The reference has already moved to the new time, so the next
    // call measures normally again.
    if (dt <= 0) return 0;
    // For example, 1.5 CPU seconds within 0.75 wall seconds give 200.
    const double percent = (*cpu - oldCpu) / dt * 100;
    return percent < 0 ? 0 : percent;
}

QString thermalStateName(ThermalState state) {
    switch (state) {
    case ThermalState::nominal: break;
    case ThermalState::fair: return QStringLiteral("fair");
    case ThermalState::serious: return QStringLiteral("serious");
    case ThermalState::critical: return QStringLiteral("critical");
    }
    return QStringLiteral("nominal");
}

double RuntimeStats::residentMegabytes(const QString& statmPath) {
    QFile file(statmPath);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2) return 0;
    bool ok = false;
    // The second statm field counts resident pages, not bytes: 256 pages of 4096 bytes make 1 MiB.
    const qulonglong pages = fields[1].toULongLong(&ok);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!ok || pageSize <= 0) return 0;
    return double(pages) * double(pageSize) / 1048576.0;
}

RuntimeStats RuntimeStats::sample() {
    RuntimeStats stats;
    stats.cpuPercent = CpuSampler::shared().snapshot();
    stats.residentMB = residentMegabytes();
    // Linux reports neither a thermal state nor a low-power mode to programs.
    stats.thermalState = ThermalState::nominal;
    stats.lowPowerMode = false;
    return stats;
}

}  // namespace diagnostics
