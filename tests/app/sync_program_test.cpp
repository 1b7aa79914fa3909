// The program itself, started signed in with its token server at the loopback
// sync server: sync starts by itself, registers this computer and, let in,
// waits for the user to compare the other computer's fingerprint. Needs the test session's Secret Service (the stored
// session token is the keyring item a sign-in leaves).
#include "account/AccountManager.h"
#include "account/QuillmereKeychain.h"
#include "app/CoordinatorFactories.h"
#include "fakes/FakeSyncServer.h"
#include "platform/keychain/LibsecretBackend.h"
#include "support/AppStateTestSupport.h"
#include "support/MemorySecretBackend.h"
#include "support/TestSupport.h"
#include "sync/SyncTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray kProgramStarted = "Quillmere " QUILLMERE_VERSION " started";
const QString kProgramUser = QStringLiteral("program-user");

// The keyring items a signed-in run of the program uses.
const std::pair<const char*, const char*> kProgramItems[] = {
    {account::AccountManager::kService, account::AccountManager::kAccount},
    {app::CoordinatorFactories::kSyncKeychainService, app::CoordinatorFactories::kDeviceKeysAccount},
    {app::CoordinatorFactories::kSyncKeychainService, app::CoordinatorFactories::kVaultKeyAccount},
};

struct SyncProgramRun : ::testing::Test {
    testsupport::TempDir dir;
    fakes::FakeSyncServer server;
    core::InMemorySettings markers;
    std::unique_ptr<account::QuillmereKeychain> keychain;
    QProcess program;
    QByteArray errors;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test session's Secret Service (scripts/with-test-services.sh)";
        keychain = std::make_unique<account::QuillmereKeychain>(
            platform::keychain::makeLibsecretBackend(), std::make_unique<platform::keychain::MemorySecretBackend>(),
            markers);
        removeItems();
    }
    ~SyncProgramRun() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        if (keychain) removeItems();
    }
    void removeItems() {
        for (const auto& [service, item] : kProgramItems)
            keychain->deleteItem(QString::fromLatin1(service), QString::fromLatin1(item),
                                 account::QuillmereKeychain::Keyring::primary);
    }

    QString product() const { return dir.file(QStringLiteral("data/Quillmere")); }
    // The device identifier the program keeps in its settings.
    QString storedDeviceId() const {
        const QSettings settings(dir.file(QStringLiteral("config/Quillmere/Quillmere.ini")), QSettings::IniFormat);
        return settings.value(QStringLiteral("deviceIdentifier")).toString();
    }
    // The devices that registered, leaving out `except`.
    QStringList registrations(const QString& except) {
        QStringList ids;
        for (const fakes::RecordedRequest& r : server.http().requests("POST", QStringLiteral("/me/devices"))) {
            const QString id = QString::fromUtf8(r.header("x-device-id"));
            if (id != except && !ids.contains(id)) ids.append(id);
        }
        return ids;
    }
    // The program's stderr and what the server heard, for a failure's message.
    std::string log() {
        QByteArray heard;
        for (const fakes::RecordedRequest& r : server.http().requests())
            heard += r.method + ' ' + r.path.toUtf8() + '\n';
        QStringList files = QDir(product()).entryList(QDir::Files);
        QDirIterator config(dir.file(QStringLiteral("config")), QDir::Files, QDirIterator::Subdirectories);
        while (config.hasNext()) files.append(config.next());
        return (errors + "\n-- the server heard:\n" + heard +
                "-- the data folder holds: " + files.join(QLatin1Char(' ')).toUtf8())
            .toStdString();
    }
};

TEST_F(SyncProgramRun, SignedInAtLaunchItRegistersThisComputerAndKeepsItsSyncState) {
    // Another computer of the account made the vault: this one waits for approval.
    synctest::TestDevice other(server, kProgramUser);
    other.bootstrap();
    testsupport::runTask(other.engine().createVault(std::nullopt), 30000);
    const QString token = apptest::sessionTokenFor(kProgramUser, double(QDateTime::currentSecsSinceEpoch()));
    server.addAccount(token, kProgramUser);
    ASSERT_TRUE(keychain->write(token.toUtf8(), QString::fromLatin1(account::AccountManager::kService),
                                QString::fromLatin1(account::AccountManager::kAccount)));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLMERE_LOG_STDERR"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), server.baseUrl().toString());
    program.setProgram(QStringLiteral(QUILLMERE_PROGRAM));
    program.setProcessEnvironment(env);
    QObject::connect(&program, &QProcess::readyReadStandardError, [this] { errors += program.readAllStandardError(); });
    program.start();
    ASSERT_TRUE(program.waitForStarted(10000));

    // A loaded machine starts a GUI program slowly; sync has 10 s from there.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return errors.contains(kProgramStarted) || program.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(errors.contains(kProgramStarted)) << log();
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !registrations(other.id()).isEmpty(); }, 10000)) << log();
    EXPECT_FALSE(storedDeviceId().isEmpty()) << log();
    EXPECT_EQ(registrations(other.id()), QStringList{storedDeviceId()});

    // Let in from the other computer, it finds the key at its next check (5 s
    // while it waits), and leaves it unopened until the user has compared the
    // other computer's fingerprint.
    testsupport::runTask(other.engine().approveDevice(registrations(other.id()).front()), 30000);
    const QByteArray waiting =
        "a key wrap from " + other.id().toUtf8() + ", a device this computer does not trust yet, was not opened";
    ASSERT_TRUE(testsupport::waitUntil([&] { return errors.contains(waiting); }, 10000)) << log();
    EXPECT_LT(sinceStart.elapsed(), 10000);

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(testsupport::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60000)) << log();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log();
    EXPECT_EQ(program.exitCode(), 0) << log();
}

}  // namespace
