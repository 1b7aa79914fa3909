#pragma once
// A loopback stand-in for the maker's vault and record routes
// (docs/sync-protocol.md), on FakeHttpServer. Accounts are known by bearer
// token, devices by "X-Device-Id". Switches make it misbehave per record or
// per route, so that tests can see what the sync core does with a hostile or
// broken server. See README.md.
#include "core/Json.h"
#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakes {

class FakeSyncServer {
public:
    // What the server does to one stored record when it hands it out.
    enum class Tamper {
        flipCtByte,        // one byte of the sealed text changed
        changePlainField,  // the value of `field` changed (text: a character added; integer: plus one; deleted:
                           // flipped)
        relabelEpoch,      // keyEpoch plus one
        dropCt,            // no "ct"
        epochAsText,       // keyEpoch written as a string
        oversizeCt,        // ct longer than 32 MiB
    };

    FakeSyncServer();
    // The same routes on a server that answers others too (the token server's).
    explicit FakeSyncServer(FakeHttpServer& server);

    FakeHttpServer& http() { return http_; }
    // The server's base address ("http://127.0.0.1:<port>/").
    QUrl baseUrl() const { return http_.url(QStringLiteral("/")); }

    // A bearer token that belongs to `uid`; two tokens may share one user.
    void addAccount(const QString& token, const QString& uid);
    // From now on an unknown token that is a session token (a JWT) belongs
    // to its "userId" claim, as the token server's own tokens would.
    void acceptSessionTokens(bool on) { acceptSessionTokens_ = on; }
    // myWrap answers 403 for this device from now on, and its registration
    // is refused until a wrap is uploaded for it again.
    void removeDevice(const QString& uid, const QString& deviceId);
    void setPendingDevices(const QString& uid, QStringList deviceIds);

    // One registered device as the device routes keep it.
    struct Device {
        QString x25519Pub;
        QString ed25519Pub;
        QString platform;
        bool pending = false;  // asked for access, not approved since
        bool wantsSync = false;
        bool previouslyRevoked = false;
        bool removed = false;
        std::int64_t seenAt = 0;  // order of the last request, shown as lastSeen
        // The statements it published with its registration, as sent.
        core::Json endorsements = core::Json::array();
        core::Json rotations = core::Json::array();
    };
    std::optional<Device> device(const QString& uid, const QString& deviceId) const;
    // Registers a device as POST /me/devices would (or replaces its keys).
    void putDevice(const QString& uid, const QString& deviceId, const Device& device);

    // The user's vault as stored, or nothing.
    bool hasVault(const QString& uid) const;
    std::int64_t currentEpoch(const QString& uid) const;
    std::optional<core::Json> recovery(const QString& uid) const;
    std::optional<core::Json> wrap(const QString& uid, const QString& deviceId, std::int64_t epoch) const;
    std::size_t recordCount(const QString& uid) const;

    // Stores an envelope as it is, unchecked (one sealed elsewhere, a broken one).
    void storeRaw(const QString& uid, const core::Json& envelope);
    // Every envelope of a session the server ever took, oldest first.
    std::vector<core::Json> history(const QString& uid, const QString& sessionId) const;
    // Hands out the `version`-th envelope ever taken for the session again, as
    // the newest record: a replay past the rule that keeps the newest version.
    void replay(const QString& uid, const QString& sessionId, std::size_t version = 0);

    // ---- a hostile server's own moves
    // Stores a wrap as it is (one made with the server's own keys), and makes
    // `epoch` current when given.
    void putWrap(const QString& uid, const core::Json& wrap);
    void setCurrentEpoch(const QString& uid, std::int64_t epoch);
    // Forgets the vault while keeping the records and devices, as if it had been reset.
    void dropVault(const QString& uid);
    // Changes a record each time it is handed out; `field` for changePlainField.
    void tamper(const QString& sessionId, Tamper how, const QString& field = {});
    // Every page answers with the cursor it was asked with as its next one.
    void repeatNextCursor(bool on) { repeatCursor_ = on; }
    // Replaces a route's answer (a status, a body that is not JSON, a hang):
    // `path` without the query, e.g. "/sync/records".
    void answer(const QByteArray& method, const QString& path, const FakeResponse& response);
    // The next `times` requests of a route get `response`; the route works as
    // usual afterwards.
    void refuseNext(const QByteArray& method, const QString& path, const FakeResponse& response, int times = 1);

private:
    struct Vault {
        std::int64_t epoch = 0;
        std::map<std::pair<QString, std::int64_t>, core::Json> wraps;  // (target, epoch) → wrap
        std::optional<core::Json> recovery;
    };
    struct StoredRecord {
        std::int64_t seq = 0;
        core::Json envelope;
        // Its compact text, written at the first page that hands it out and
        // kept for the next ones (every device's pull reads it again).
        std::string text = {};
    };
    struct Account {
        std::optional<Vault> vault;
        std::map<QString, StoredRecord> records;             // by sessionId
        std::map<QString, std::vector<core::Json>> history;  // by sessionId, every envelope taken
        QSet<QString> removedDevices;
        QStringList pendingDevices;
        std::vector<std::pair<QString, Device>> devices;  // in the order registered
    };
    struct TamperRule {
        Tamper how;
        QString field;
    };

    using Handler = std::function<FakeResponse(Account&, const RecordedRequest&)>;
    void handle(const QByteArray& method, const QString& path, Handler handler);
    FakeResponse vaultStatus(Account& a, const RecordedRequest& r);
    FakeResponse initVault(Account& a, const RecordedRequest& r);
    FakeResponse uploadWrap(Account& a, const RecordedRequest& r);
    FakeResponse myWrap(Account& a, const RecordedRequest& r);
    FakeResponse setRecovery(Account& a, const RecordedRequest& r);
    FakeResponse rotate(Account& a, const RecordedRequest& r);
    FakeResponse putRecords(Account& a, const RecordedRequest& r);
    FakeResponse registerDevice(Account& a, const RecordedRequest& r);
    FakeResponse requestAccess(Account& a, const RecordedRequest& r, bool again);
    FakeResponse listDevices(Account& a, const RecordedRequest& r);
    FakeResponse deviceDirectory(const RecordedRequest& r);
    FakeResponse deleteDevice(Account& a, const RecordedRequest& r);
    static Device* findDevice(Account& a, const QString& deviceId);
    FakeResponse getRecords(Account& a, const RecordedRequest& r);
    core::Json handedOut(const core::Json& envelope) const;
    QString cursorAt(std::int64_t seq);
    const Account* account(const QString& uid) const;

    // The user a bearer token belongs to; empty when none.
    QString userOf(const QString& token) const;
    void install();

    std::unique_ptr<FakeHttpServer> owned_;  // when the routes have a server of their own
    FakeHttpServer& http_;
    bool acceptSessionTokens_ = false;
    QMap<QString, QString> tokens_;     // token → uid
    std::map<QString, Account> users_;  // uid → account
    std::map<QString, TamperRule> tampers_;
    QMap<QString, std::int64_t> cursors_;  // cursor → the last sequence number it has passed
    std::int64_t nextSeq_ = 1;
    std::int64_t nextSeen_ = 1;
    bool repeatCursor_ = false;
    std::map<std::pair<QByteArray, QString>, std::pair<FakeResponse, int>> refusals_;
};

}  // namespace fakes
