#pragma once
// A state object's test bed beside the loopback agent server: an account
// signed in as "U1" whose token server is never reached, and the coordinator
// factories pointed at the agent server.
#include "account/AccountManager.h"
#include "app/CoordinatorFactories.h"
#include "core/Http.h"
#include "fakes/FakeAgentServer.h"
#include "platform/SleepWakeSignals.h"
#include "support/AppStateTestSupport.h"

#include <functional>
#include <memory>
#include <optional>

namespace apptest {

struct AgentServerTestBed : AppStateTestBed {
    fakes::FakeAgentServer server;
    core::HttpClient http{clock};
    platform::ManualSleepWakeSignals wake;
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;

    void signIn() {
        tokens->write(sessionTokenFor(QStringLiteral("U1"), clock.now().unixSeconds()));
        account::AccountManager::Dependencies ad;
        ad.clock = &clock;
        ad.wakeWatcher = &wake;
        ad.flushCrashReport = [](const QString&) {};
        const account::TokenServerConfig accountServer{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account =
            std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(accountServer, http), ad);
    }

    // Requests carry the token `token` gives at the moment.
    app::CoordinatorFactories agentFactories(std::function<std::optional<QString>()> token) {
        app::CoordinatorFactories::Dependencies f;
        const QString url = server.baseUrl().toString();
        f.environment = [url] {
            account::Environment env;
            env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), url);
            return env;
        };
        f.token = std::move(token);
        f.deviceId = [] { return QStringLiteral("DEVICE"); };
        f.baseDirectory = dir.path();
        return app::CoordinatorFactories(f);
    }
};

}  // namespace apptest
