#include "diagnostics/RuntimeStats.h"

#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <time.h>

using diagnostics::CpuSampler;
using diagnostics::RuntimeStats;
using diagnostics::ThermalState;

TEST(CpuSampler, PercentageOverTheIntervalSinceTheLastSample) {
    std::optional<double> cpu = 10.0;
    double wall = 1000.0;
    CpuSampler sampler([&] { return cpu; }, [&] { return wall; });

    EXPECT_EQ(sampler.snapshot(), 0);  // the first one only sets the reference point
    cpu = 11.0;
    wall = 1002.0;
    EXPECT_DOUBLE_EQ(sampler.snapshot(), 50);
    cpu = 15.0;
    wall = 1004.0;
    EXPECT_DOUBLE_EQ(sampler.snapshot(), 200);  // two busy cores; not capped

    // The wall clock stood still or went back: 0, but the reference moves.
    cpu = 16.0;
    EXPECT_EQ(sampler.snapshot(), 0);
    wall = 1003.0;
    EXPECT_EQ(sampler.snapshot(), 0);
    cpu = 16.5;
    wall = 1004.0;
    EXPECT_DOUBLE_EQ(sampler.snapshot(), 50);

    // A refused query reads 0 and keeps the reference point.
    cpu.reset();
    wall = 1010.0;
    EXPECT_EQ(sampler.snapshot(), 0);
    cpu = 17.5;
    wall = 1006.0;
    EXPECT_DOUBLE_EQ(sampler.snapshot(), 50);

    // CPU time that went down (another source) never reads negative.
    cpu = 1.0;
    wall = 1008.0;
    EXPECT_EQ(sampler.snapshot(), 0);
}

TEST(CpuSampler, OneBusyThreadReadsAboutOneCore) {
    // A thread that spins for 300 ms and has ended before the second sample.
    // On a loaded machine it gets less than a full core, so the reading is
    // compared with the share it really had (about 100 when uncontended).
    CpuSampler sampler;
    sampler.snapshot();
    const auto wallStart = std::chrono::steady_clock::now();
    double threadCpuSeconds = 0;
    std::thread busy([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        volatile unsigned long spin = 0;
        while (std::chrono::steady_clock::now() < end) spin = spin + 1;
        struct timespec used {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        threadCpuSeconds = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
    });
    busy.join();
    const double percent = sampler.snapshot();
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double threadShare = threadCpuSeconds / wallSeconds * 100;
    EXPECT_GT(threadShare, 5);
    EXPECT_GT(percent, threadShare * 0.75);
    EXPECT_LT(percent, 150);
}

TEST(RuntimeStats, SampleAndResidentSize) {
    const RuntimeStats stats = RuntimeStats::sample();
    EXPECT_GT(stats.residentMB, 1);
    EXPECT_EQ(stats.thermalState, ThermalState::nominal);
    EXPECT_FALSE(stats.lowPowerMode);

    testsupport::TempDir dir;
    EXPECT_EQ(RuntimeStats::residentMegabytes(dir.file("absent")), 0);
    QFile statm(dir.file("statm"));
    ASSERT_TRUE(statm.open(QIODevice::WriteOnly));
    const long pages = 1048576 * 3 / sysconf(_SC_PAGESIZE);
    statm.write(QByteArray::number(qlonglong(pages) * 4) + ' ' + QByteArray::number(qlonglong(pages)) + " 1 1 0 1 0\n");
    statm.close();
    EXPECT_DOUBLE_EQ(RuntimeStats::residentMegabytes(statm.fileName()), 3);
}
