// The pieces the sync and agent coordinators build their working parts from.
#include "account/AccountManager.h"
#include "app/CoordinatorFactories.h"

#include <gtest/gtest.h>

using app::CoordinatorFactories;

TEST(CoordinatorFactories, EveryCallReadsTheEnvironmentAndTheTokenAfresh) {
    account::Environment env;
    std::optional<QString> token;
    int deviceReads = 0;
    CoordinatorFactories::Dependencies d;
    // This callback and the token's capture by reference, so the changes made to env and token
    // further down reach the factories without building them again.
    d.environment = [&] { return env; };
    d.bundle = account::BundleInfo{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("4.2.0")}};
    d.token = [&] { return token; };
    // Counts its calls, to show when the device id is fetched.
    d.deviceId = [&] {
        ++deviceReads;
        return QStringLiteral("DEVICE-1");
    };
    d.baseDirectory = QStringLiteral("/data");
    const CoordinatorFactories factories(d);

    env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), QStringLiteral("http://127.0.0.1:8123"));
    const app::CoordinatorPieces first = factories.pieces();
    EXPECT_EQ(first.config.baseURL, QUrl("http://127.0.0.1:8123"));
    EXPECT_EQ(first.config.appVersion, "4.2.0");

    // A new address applies to the next pieces made, not to those already made.
    env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), QStringLiteral("http://127.0.0.1:9000"));
    const app::CoordinatorPieces second = factories.pieces();
    EXPECT_EQ(second.config.baseURL, QUrl("http://127.0.0.1:9000"));
    EXPECT_EQ(first.config.baseURL, QUrl("http://127.0.0.1:8123"));

    // The token callback reads the current value whenever it is called.
    EXPECT_EQ(first.token(), std::nullopt);
    token = QStringLiteral("T1");
    EXPECT_EQ(first.token(), "T1");

    EXPECT_EQ(first.deviceId, "DEVICE-1");
    EXPECT_EQ(second.deviceId, first.deviceId);
    // One read for each of the two pieces() calls: building the factories reads nothing, and
    // looking at deviceId in finished pieces doesn't read again.
    EXPECT_EQ(deviceReads, 2);
    // The folder and both state files are derived from baseDirectory, with the application's own
    // folder added beneath it.
    EXPECT_EQ(first.applicationFolder, "/data/Quillmere");
    EXPECT_EQ(first.syncStateFile, "/data/Quillmere/sync-state.json");
    EXPECT_EQ(first.agentMirrorStateFile, "/data/Quillmere/agent-mirror-state.json");
}

// No token callback is set here, so the pieces must fall back on the account manager. Comparing
// the two results, and not a fixed value, lets the test hold whether or not a token is present.
TEST(CoordinatorFactories, TheDefaultTokenIsTheAccountsCurrentOne) {
    CoordinatorFactories::Dependencies d;
    d.deviceId = [] { return QStringLiteral("D"); };
    d.baseDirectory = QStringLiteral("/data");
    const app::CoordinatorPieces pieces = CoordinatorFactories(d).pieces();
    EXPECT_EQ(pieces.token(), account::AccountManager::currentToken());
}
