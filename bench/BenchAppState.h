#pragma once
// A state object for the window benchmarks: under the test harness, over the
// given store, with its journal in `folder` and a fixed device. Benchmarks that
// add services start from benchDependencies.
#include "DemoState.h"
#include "app/AppState.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "sessions/SessionStore.h"

#include <QString>

#include <memory>

namespace benchsupport {

inline app::AppState::Dependencies benchDependencies(std::shared_ptr<sessions::SessionStore> store,
                                                     const QString& folder, core::Settings& settings,
                                                     core::Clock& clock) {
    return screens::demoDependencies(std::move(store), folder, settings, clock, QStringLiteral("BENCH"));
}

inline std::unique_ptr<app::AppState> benchState(std::shared_ptr<sessions::SessionStore> store, const QString& folder,
                                                 core::Settings& settings, core::Clock& clock) {
    return std::make_unique<app::AppState>(benchDependencies(std::move(store), folder, settings, clock),
                                           app::AppState::Options{true});
}

}  // namespace benchsupport
