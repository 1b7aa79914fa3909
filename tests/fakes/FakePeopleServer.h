#pragma once
// The people endpoints of the maker's server on one FakeHttpServer: the
// company directory (whole pages, deltas after a watermark, and the error
// answers), organisation creation, the directory portal link, and the account
// discovery by address hash. Every request is recorded by the server.
#include "core/Json.h"
#include "fakes/FakeHttpServer.h"
#include "server/SyncTransport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace fakes {

class FakePeopleServer {
public:
    static constexpr const char* kDirectoryPath = "/org/people";
    static constexpr const char* kDiscoverPath = "/contacts/discover-email";

    // The organisation and its active people served while nothing else is
    // queued; every answer carries the watermark `serverTime`.
    struct Directory {
        QString orgId = QStringLiteral("org-1");
        QString orgName = QStringLiteral("Acme");
        std::optional<QString> directoryId = QStringLiteral("dir-1");
        QList<core::Json> people;  // person objects as sent
        QString serverTime = QStringLiteral("2026-01-01T00:00:00Z");
    };

    FakePeopleServer() {
        server_.route("GET", QString::fromLatin1(kDirectoryPath), [this](const RecordedRequest&) {
            if (!queuedDirectory_.isEmpty()) return queuedDirectory_.takeFirst();
            return FakeResponse::json(200, page(directory, false));
        });
        server_.route("POST", QString::fromLatin1(kDiscoverPath), [this](const RecordedRequest& r) {
            if (!queuedDiscover_.isEmpty()) return queuedDiscover_.takeFirst();
            return discover(r.body);
        });
        server_.route("POST", QStringLiteral("/org"),
                      FakeResponse::json(201, R"({"org":{"id":"org-new","name":"New"}})"));
        server_.route("POST", QStringLiteral("/org/*"), [](const RecordedRequest&) {
            return FakeResponse::json(200, R"({"url":"https://portal.example.test/connect"})");
        });
    }

    FakeHttpServer& http() { return server_; }

    // A transport to this server with the token "tok"; none while `signedIn` says so.
    std::shared_ptr<const server::SyncTransport> transport(std::function<bool()> signedIn = {}) const {
        account::TokenServerConfig config;
        config.baseURL = server_.baseUrl();
        config.appVersion = QStringLiteral("9.9.9");
        return std::make_shared<const server::TokenServerSyncTransport>(
            config,
            [signedIn]() -> std::optional<QString> {
                if (signedIn && !signedIn()) return std::nullopt;
                return QStringLiteral("tok");
            },
            QStringLiteral("DEVICE-1"));
    }

    static core::Json person(const QString& id, const QString& email, std::optional<QString> name,
                             const QString& state = QStringLiteral("active")) {
        core::Json p = {{"id", id.toStdString()}, {"email", email.toStdString()}, {"state", state.toStdString()}};
        if (name) p["name"] = name->toStdString();
        return p;
    }

    // A directory answer for `d`, whole or as a delta.
    static QByteArray page(const Directory& d, bool delta, std::optional<QString> serverTime = std::nullopt) {
        core::Json org = {{"id", d.orgId.toStdString()}, {"name", d.orgName.toStdString()}};
        if (d.directoryId) org["directoryId"] = d.directoryId->toStdString();
        core::Json body = {{"org", org},
                           {"people", core::Json::array()},
                           {"delta", delta},
                           {"serverTime", (serverTime ? *serverTime : d.serverTime).toStdString()}};
        for (const core::Json& p : d.people) body["people"].push_back(p);
        return QByteArray::fromStdString(body.dump());
    }

    // Answers the next directory requests in turn before the standing directory.
    void queueDirectory(QList<FakeResponse> answers) { queuedDirectory_.append(answers); }
    void queueDiscover(QList<FakeResponse> answers) { queuedDiscover_.append(answers); }

    // The accounts the discovery knows, by address as the test writes it.
    void addAccount(const QString& email, const core::Json& account) {
        accounts_.insert(hashOf(email.trimmed().toLower()), account);
    }

    static QString hashOf(const QString& normalizedEmail) {
        return QString::fromLatin1(
            QCryptographicHash::hash(normalizedEmail.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    QList<RecordedRequest> directoryRequests() const {
        return server_.requests("GET", QString::fromLatin1(kDirectoryPath));
    }
    QList<RecordedRequest> discoverRequests() const {
        return server_.requests("POST", QString::fromLatin1(kDiscoverPath));
    }
    // The hashes of one discovery request, in order.
    static QStringList hashesIn(const RecordedRequest& r) {
        QStringList out;
        const core::Json body = core::json::parseOrDiscarded(r.body.toStdString());
        if (body.is_object() && body.contains("hashes"))
            for (const core::Json& h : body["hashes"]) out.append(QString::fromStdString(h.get<std::string>()));
        return out;
    }
    // Whether every discovery body so far is {"hashes": [64 lower-case hex digits, …]} and nothing else.
    bool discoverySentOnlyHashes() const {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        for (const RecordedRequest& r : discoverRequests()) {
            const core::Json body = core::json::parseOrDiscarded(r.body.toStdString());
            if (!body.is_object() || body.size() != 1 || !body.contains("hashes") || !body["hashes"].is_array())
                return false;
            for (const core::Json& h : body["hashes"])
                if (!h.is_string() || !hex.match(QString::fromStdString(h.get<std::string>())).hasMatch()) return false;
        }
        return true;
    }
    // Whether any request so far carried `text` in its target, headers or body.
    bool anyRequestHolds(const QString& text) const {
        const QByteArray needle = text.toUtf8();
        for (const RecordedRequest& r : server_.requests()) {
            if (r.rawTarget.contains(needle) || r.body.contains(needle)) return true;
            for (const Header& h : r.headers)
                if (h.second.contains(needle)) return true;
        }
        return false;
    }

    Directory directory;

private:
    FakeResponse discover(const QByteArray& requestBody) const {
        const core::Json body = core::json::parseOrDiscarded(requestBody.toStdString());
        core::Json matches = core::Json::array();
        if (body.is_object() && body.contains("hashes") && body["hashes"].is_array()) {
            for (const core::Json& h : body["hashes"]) {
                if (!h.is_string()) continue;
                const QString hash = QString::fromStdString(h.get<std::string>());
                if (!accounts_.contains(hash)) continue;
                core::Json match = accounts_.value(hash);
                match["hash"] = hash.toStdString();
                matches.push_back(match);
            }
        }
        return FakeResponse::json(200, QByteArray::fromStdString(core::Json{{"matches", matches}}.dump()));
    }

    FakeHttpServer server_;
    QList<FakeResponse> queuedDirectory_;
    QList<FakeResponse> queuedDiscover_;
    QMap<QString, core::Json> accounts_;  // by address hash
};

}  // namespace fakes
