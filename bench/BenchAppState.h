#pragma once
// A state object for the window benchmarks: under the test harness, over the
// given store, with its journal in `folder` and a fixed device.
#include "app/AppState.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SessionStore.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace benchsupport {

inline std::unique_ptr<app::AppState> benchState(std::shared_ptr<sessions::SessionStore> store, const QString& folder,
                                                 core::Settings& settings, core::Clock& clock) {
    app::AppState::Dependencies d;
    d.store = std::move(store);
    d.journal = std::make_shared<sessions::ActiveSessionJournal>(folder);
    d.settings = &settings;
    d.clock = &clock;
    d.environment = QProcessEnvironment();
    d.baseDirectory = folder;
    d.deviceIdentifier = [] { return QStringLiteral("BENCH"); };
    return std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
}

}  // namespace benchsupport
