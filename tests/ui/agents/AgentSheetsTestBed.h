#pragma once
// The real agent connections coordinator over the real transport, talking to
// the loopback agent server, for the two agent sheets' tests.
#include "agents/AgentConnectionsCoordinator.h"
#include "core/Clock.h"
#include "fakes/FakeAgentServer.h"
#include "server/SyncTransport.h"
#include "support/TestSupport.h"

#include <QPushButton>
#include <QWidget>

namespace agentsheetstest {

struct AgentSheetsTestBed {
    AgentSheetsTestBed()
        : coordinator([this] {
              account::TokenServerConfig config;
              config.baseURL = server.baseUrl();
              return agents::AgentGrantClient(std::make_shared<server::TokenServerSyncTransport>(
                  config, [] { return std::optional<QString>(QStringLiteral("tok")); }, QStringLiteral("DEVICE")));
          }) {}

    // Runs the loop a little, for answers that must not come.
    static void idle(int ms = 100) {
        testsupport::waitUntil([] { return false; }, ms);
    }

    // Whether `widget` shows in `window` (it and every parent up to it visible).
    static bool shows(const QWidget* widget) { return widget && widget->isVisible(); }

    fakes::FakeAgentServer server;
    core::VirtualClock clock{core::Date::fromUnix(1773144000)};  // 10 March 2026, 12:00 UTC
    agents::AgentConnectionsCoordinator coordinator;
};

}  // namespace agentsheetstest
