// What building the state object costs at launch, on the main thread, over an
// empty store (loading stored sessions is the session store's benchmark).
// The keyring reads (session and calendar tokens) and the first connection to
// the sound server are the floor of a real launch; they are measured on their
// own, and the construction once more with both replaced by in-memory stand-ins.
// Run inside scripts/with-test-services.sh (a secret service and a sound server).
#include "account/AccountManager.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/TokenServerClient.h"
#include "account/TokenStore.h"
#include "app/AppState.h"
#include "meetings/CalendarManager.h"
#include "meetings/PulseMicUsageMonitor.h"
#include "platform/SleepWakeSignals.h"
#include "platform/audio/PulseSoundServer.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionStore.h"
#include "support/FakeSoundServer.h"

#include "ChatHistory.h"
#include "QtBenchmarkMain.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct StartupBed {
    QTemporaryDir dir;
    core::InMemorySettings settings;
    platform::ManualSleepWakeSignals wake;
    meetings::CalendarManager calendar{settings, core::Clock::system()};
    std::shared_ptr<sessions::SessionStore> store =
        std::make_shared<sessions::SQLiteSessionStore>(dir.path(), core::Clock::system());

    app::AppState::Dependencies dependencies() {
        app::AppState::Dependencies d;
        d.store = store;
        d.journal = std::make_shared<sessions::ActiveSessionJournal>(dir.path());
        d.settings = &settings;
        d.baseDirectory = dir.path();
        d.calendar = &calendar;
        d.wakeWatcher = &wake;
        return d;
    }
};

// Builds one state object inside the timed part; its teardown is not timed.
void timeConstruction(benchmark::State& state, app::AppState::Dependencies d) {
    auto built = std::make_unique<app::AppState>(std::move(d), app::AppState::Options{});
    benchmark::DoNotOptimize(built.get());
    state.PauseTiming();
    built.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

// As a launch builds it: the keyring's tokens, the sound server, every service.
void BM_ConstructOverEmptyStore(benchmark::State& state) {
    StartupBed bed;
    for (auto _ : state) {
        timeConstruction(state, bed.dependencies());
    }
}
BENCHMARK(BM_ConstructOverEmptyStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same without the floor: tokens in memory, a stand-in sound server.
void BM_ConstructWithoutKeyringOrSoundServer(benchmark::State& state) {
    StartupBed bed;
    platform::audio::FakeSoundServer server;
    for (auto _ : state) {
        account::AccountManager account(std::make_shared<account::InMemoryTokenStore>(),
                                        account::TokenServerClient(account::TokenServerConfig::fromEnvironment()));
        app::AppState::Dependencies d = bed.dependencies();
        d.account = &account;
        d.soundServer = &server;
        d.calendarConnection.refreshTokens = std::make_shared<account::InMemoryTokenStore>();
        meetings::PulseMicUsageMonitor::Options detectorOptions;
        detectorOptions.server = &server;
        d.detector = std::make_shared<meetings::PulseMicUsageMonitor>(detectorOptions);
        timeConstruction(state, std::move(d));
    }
}
BENCHMARK(BM_ConstructWithoutKeyringOrSoundServer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with a full chat history in the product folder ("chat.json" at
// its bounds, about 3 MB), read by the chat conversation at construction.
void BM_ConstructWithFullChatHistory(benchmark::State& state) {
    StartupBed bed;
    {
        chat::FileChatConversationStore chatStore(sessions::SessionStore::applicationFolder(bed.dir.path()));
        chatbench::fillChatHistory(chatStore);
    }
    platform::audio::FakeSoundServer server;
    for (auto _ : state) {
        account::AccountManager account(std::make_shared<account::InMemoryTokenStore>(),
                                        account::TokenServerClient(account::TokenServerConfig::fromEnvironment()));
        app::AppState::Dependencies d = bed.dependencies();
        d.account = &account;
        d.soundServer = &server;
        d.calendarConnection.refreshTokens = std::make_shared<account::InMemoryTokenStore>();
        meetings::PulseMicUsageMonitor::Options detectorOptions;
        detectorOptions.server = &server;
        d.detector = std::make_shared<meetings::PulseMicUsageMonitor>(detectorOptions);
        timeConstruction(state, std::move(d));
    }
}
BENCHMARK(BM_ConstructWithFullChatHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two keyring reads a launch makes.
void BM_KeyringReads(benchmark::State& state) {
    account::KeychainTokenStore session(QString::fromLatin1(account::AccountManager::kService),
                                        QString::fromLatin1(account::AccountManager::kAccount));
    account::KeychainTokenStore calendar(QString::fromLatin1(account::GoogleCalendarTokenStore::kService),
                                         QString::fromLatin1(account::GoogleCalendarTokenStore::kAccount));
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.read());
        benchmark::DoNotOptimize(calendar.read());
    }
}
BENCHMARK(BM_KeyringReads)->Unit(benchmark::kMillisecond);

// A new connection to the sound server, up to its first answer.
void BM_SoundServerConnection(benchmark::State& state) {
    for (auto _ : state) {
        platform::audio::PulseSoundServer server;
        benchmark::DoNotOptimize(server.isReachable());
    }
}
BENCHMARK(BM_SoundServerConnection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
