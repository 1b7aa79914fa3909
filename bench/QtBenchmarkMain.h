#pragma once
// The main of benchmarks whose code needs a Qt application object (event
// loops, queued calls, timers).
#include <QCoreApplication>

#include <benchmark/benchmark.h>

inline int runBenchmarksWithQt(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
