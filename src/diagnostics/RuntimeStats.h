#pragma once
// The program's own resource use: CPU percentage since the previous sample,
// resident memory, and the machine's thermal state and low-power flag.
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace diagnostics {

class CpuSampler {
public:
    // CPU seconds used by the process so far (all threads, live and ended).
    using CpuTimeSource = std::function<std::optional<double>()>;
    // Wall-clock seconds since 1970.
    using WallTimeSource = std::function<double()>;

    CpuSampler();
    CpuSampler(CpuTimeSource cpuTime, WallTimeSource wallTime);

    static CpuSampler& shared();

    // Percentage of one core used between the previous successful snapshot (by
    // any caller) and now; 0 for the first one. Not capped: two busy cores read
    // about 200. Becomes the reference point of the next call.
    double snapshot();

    static std::optional<double> currentCpuTime();

private:
    CpuTimeSource cpuTime_;
    WallTimeSource wallTime_;
    std::mutex mutex_;
    double lastCpuSeconds_ = 0;
    double lastWallSeconds_ = 0;  // 0: no sample yet
};

enum class ThermalState { nominal, fair, serious, critical };
QString thermalStateName(ThermalState state);

struct RuntimeStats {
    double cpuPercent = 0;
    double residentMB = 0;  // MiB; 0 when it cannot be read
    ThermalState thermalState = ThermalState::nominal;
    bool lowPowerMode = false;

    static RuntimeStats sample();
    // Resident size from a statm-format file, in MiB; 0 when unreadable.
    static double residentMegabytes(const QString& statmPath = QStringLiteral("/proc/self/statm"));
};

}  // namespace diagnostics
