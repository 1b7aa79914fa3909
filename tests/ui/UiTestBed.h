#pragma once
// The views' tests over the real state object: a SQLite store in a temporary
// folder, a virtual clock at noon, notes seeded at given hours before it, and
// the main window or the tray over them.
#include "account/AccountManager.h"
#include "account/TokenStore.h"
#include "core/Json.h"
#include "core/TextZoom.h"
#include "sessions/Session.h"
#include "support/AppStateTestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <memory>

namespace uitest {

// Noon of 10 March 2026 on this machine's clock.
inline core::Date localNoon() {
    return core::Date::fromUnix(double(QDateTime(QDate(2026, 3, 10), QTime(12, 0)).toSecsSinceEpoch()));
}

// A stored note made `hoursAgo` before noon.
inline sessions::Session noteAt(const QString& title, double hoursAgo, const QString& notes = {}) {
    sessions::Session s =
        sessions::Session::makeNew(localNoon().addingSeconds(-hoursAgo * 3600), QStringLiteral("DEVICE"));
    s.title = title;
    s.notes = notes;
    s.endedAt = s.createdAt.addingSeconds(1800);
    return s;
}

// A session token for a signed-in account that lasts well past the clock's noon.
inline QString signedInToken() {
    core::Json claims = core::Json::object();
    claims["userId"] = "user-1";
    claims["email"] = "ana@example.com";
    claims["exp"] = localNoon().unixSeconds() + 30 * 86400.0;
    const auto b64 = [](const QByteArray& b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(b64(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               b64(QByteArray::fromStdString(core::json::dumpCompact(claims))) + ".c2ln");
}

struct UiTestBed : apptest::AppStateTestBed {
    std::unique_ptr<account::AccountManager> account;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<core::TextZoom> zoom;
    // The directory and account links the state object enriches its people with; none when unset.
    std::shared_ptr<app::PeopleSourcesService> peopleSources;
    // The agent mirror and agent connections services; none when unset.
    std::shared_ptr<app::AgentMirrorService> agentMirror;
    std::shared_ptr<app::AgentConnectionsService> agentConnections;
    // Encrypted sync; none when unset. Given, it is wired as at launch.
    std::shared_ptr<app::SyncService> sync;

    UiTestBed() {
        clock.setNow(localNoon());
        useDatabase();
    }
    ~UiTestBed() {
        zoom.reset();
        if (state) state->flushJournal();
        state.reset();
    }

    // Stores the notes, then builds the state object over them (signed in when asked).
    app::AppState& start(const std::vector<sessions::Session>& notes = {}, bool signedIn = false,
                         QProcessEnvironment env = {}) {
        for (const auto& n : notes) store->save(n);
        app::AppState::Dependencies d = recordingDependencies(std::move(env));
        if (peopleSources) d.peopleSources = peopleSources;
        if (agentMirror) d.agentMirror = agentMirror;
        if (agentConnections) d.agentConnections = agentConnections;
        if (sync) d.sync = sync;
        if (signedIn) {
            account::AccountManager::Dependencies ad;
            ad.clock = &clock;
            account = std::make_unique<account::AccountManager>(
                std::make_shared<account::InMemoryTokenStore>(signedInToken()),
                account::TokenServerClient(account::TokenServerConfig{}), ad);
            d.account = account.get();
        }
        state = build(std::move(d));
        if (sync) state->wireSync();
        zoom = std::make_unique<core::TextZoom>(settings);
        return *state;
    }

    // Starts a recording titled "New note" and lets its capture begin.
    void record(bool incognito = false) {
        state->live().startSession(QStringLiteral("New note"), std::nullopt, std::nullopt, std::nullopt, incognito);
        settle();
    }
    // Stops it and waits until the note is stored.
    void stopAndStore() {
        state->live().stopSession();
        testsupport::waitUntil([this] { return !state->live().isFinalizing(); }, 10000);
        state->flushJournal();
    }
};

}  // namespace uitest
