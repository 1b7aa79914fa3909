#pragma once
// The main of benchmarks whose code needs a Qt application object (event
// loops, queued calls, timers; QGuiApplication or QApplication for drawing).
#include <QCoreApplication>

#include <benchmark/benchmark.h>

template <typename Application = QCoreApplication>
inline int runBenchmarksWithQt(int argc, char** argv) {
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Drawing benchmarks run offscreen unless the environment names a platform.
template <typename Application>
inline int runBenchmarksOffscreen(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return runBenchmarksWithQt<Application>(argc, argv);
}
