#pragma once
// What every demo world's state is built over: the given store, its journal
// and folder in `folder`, a fixed device, and no outside environment. The
// window benchmarks build theirs with it too (bench/BenchAppState.h).
#include "app/AppState.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SessionStore.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace screens {

inline app::AppState::Dependencies demoDependencies(std::shared_ptr<sessions::SessionStore> store,
                                                    const QString& folder, core::Settings& settings, core::Clock& clock,
                                                    const QString& device = QStringLiteral("DEMO")) {
    app::AppState::Dependencies d;
    d.store = std::move(store);
    d.journal = std::make_shared<sessions::ActiveSessionJournal>(folder);
    d.settings = &settings;
    d.clock = &clock;
    d.environment = QProcessEnvironment();
    d.baseDirectory = folder;
    d.deviceIdentifier = [device] { return device; };
    return d;
}

}  // namespace screens
