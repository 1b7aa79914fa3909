#pragma once
// The maker's server as the agent mirror and the agent pairing see it, on one
// FakeHttpServer: an in-memory table of mirror records behind the mirror's
// routes, and the grants of the pairing routes. Answers can be replaced per
// route. See README.md.
#include "core/Json.h"
#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace fakes {

class FakeAgentServer {
public:
    static constexpr const char* kRecordsPath = "/agent-mirror/records/";
    static constexpr const char* kManifestPath = "/agent-mirror/manifest";
    static constexpr const char* kStatusPath = "/agent-mirror/status";
    static constexpr const char* kGrantsPath = "/oauth/grants";

    FakeAgentServer() : owned_(std::make_unique<FakeHttpServer>()), server_(*owned_) { install(); }
    // The same routes on a server that answers others too (the token server's).
    explicit FakeAgentServer(FakeHttpServer& server) : server_(server) { install(); }

    FakeHttpServer& http() { return server_; }
    QUrl baseUrl() const { return server_.baseUrl(); }

    // The record table: session id (decoded from the path) -> the PUT's body.
    const QMap<QString, QByteArray>& records() const { return state_->records; }
    void storeRecord(const QString& id, const QByteArray& body) { state_->records.insert(id, body); }
    // A record whose "editedAt" is `stamp`, as another device would leave it.
    void storeRecordEditedAt(const QString& id, const QString& stamp) {
        storeRecord(id, "{\"editedAt\":\"" + stamp.toUtf8() + "\",\"sessionId\":\"" + id.toUtf8() + "\"}");
    }

    // Per-route answers in place of the table's; restoreMirrorRoutes() undoes them.
    void answerPut(const FakeResponse& answer) { server_.route("PUT", records("*"), answer); }
    void answerPutsInTurn(QList<FakeResponse> answers) {
        server_.routeSequence("PUT", records("*"), std::move(answers));
    }
    void answerDelete(const FakeResponse& answer) { server_.route("DELETE", records("*"), answer); }
    void answerManifest(const FakeResponse& answer) {
        server_.route("GET", QString::fromLatin1(kManifestPath), answer);
    }
    void answerStatus(const FakeResponse& answer) { server_.route("GET", QString::fromLatin1(kStatusPath), answer); }

    // The refusals the mirror knows.
    static FakeResponse forbiddenWithCode(const QByteArray& code) {
        return FakeResponse::json(403, "{\"code\":\"" + code + "\",\"error\":\"Forbidden.\"}");
    }
    static FakeResponse forbiddenWithError(const QByteArray& error) {
        return FakeResponse::json(403, "{\"error\":\"" + error + "\"}");
    }
    static FakeResponse notApplied() { return FakeResponse::json(200, R"({"applied":false})"); }

    // Grants: agents that hold access to the account.
    void addGrant(const QString& id, const QString& clientName = QStringLiteral("Agent")) {
        state_->grants.append({id, clientName});
    }
    void clearGrants() { state_->grants.clear(); }

    QList<RecordedRequest> puts() const { return mirrorRequests("PUT"); }
    QList<RecordedRequest> deletes() const { return mirrorRequests("DELETE"); }
    QList<RecordedRequest> manifestReads() const { return server_.requests("GET", QString::fromLatin1(kManifestPath)); }
    // The session id of a recorded mirror request.
    static QString idOf(const RecordedRequest& r) { return r.path.mid(qsizetype(qstrlen(kRecordsPath))); }

    void restoreMirrorRoutes() {
        std::shared_ptr<State> state = state_;
        server_.route("PUT", records("*"), [state](const RecordedRequest& r) {
            state->records.insert(idOf(r), r.body);
            return FakeResponse::json(200, R"({"applied":true})");
        });
        server_.route("DELETE", records("*"), [state](const RecordedRequest& r) {
            state->records.remove(idOf(r));
            return FakeResponse::json(200, R"({"applied":true})");
        });
        server_.route("GET", QString::fromLatin1(kManifestPath), [state](const RecordedRequest&) {
            core::Json listed = core::Json::object();
            for (auto it = state->records.cbegin(); it != state->records.cend(); ++it) {
                const core::Json body = core::json::parseOrDiscarded(it.value().toStdString());
                if (body.is_object() && body.contains("editedAt")) listed[it.key().toStdString()] = body["editedAt"];
            }
            const std::string text = core::Json{{"records", listed}}.dump();
            return FakeResponse::json(200, QByteArray::fromStdString(text));
        });
        server_.route("GET", QString::fromLatin1(kStatusPath), [state](const RecordedRequest&) {
            return FakeResponse::json(200, "{\"recordCount\":" + QByteArray::number(state->records.size()) + "}");
        });
    }

private:
    void install() {
        restoreMirrorRoutes();
        routePairing();
    }

    struct Grant {
        QString id;
        QString clientName;
    };
    struct State {
        QMap<QString, QByteArray> records;
        QList<Grant> grants;
    };

    static QString records(const char* rest) { return QString::fromLatin1(kRecordsPath) + QString::fromLatin1(rest); }

    QList<RecordedRequest> mirrorRequests(const QByteArray& method) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server_.requests())
            if (r.method == method && r.path.startsWith(QString::fromLatin1(kRecordsPath))) out.append(r);
        return out;
    }

    // The pairing routes: a code looked up, approved (adding a grant) or
    // denied; the grants listed and revoked; the connector's address.
    void routePairing() {
        std::shared_ptr<State> state = state_;
        server_.route("GET", QString::fromLatin1(kGrantsPath), [state](const RecordedRequest&) {
            core::Json grants = core::Json::array();
            for (const Grant& g : state->grants)
                grants.push_back({{"grantId", g.id.toStdString()},
                                  {"clientName", g.clientName.toStdString()},
                                  {"scope", "mcp:read"}});
            return FakeResponse::json(200, QByteArray::fromStdString(core::Json{{"grants", grants}}.dump()));
        });
        server_.route("DELETE", QString::fromLatin1(kGrantsPath) + QStringLiteral("/*"),
                      [state](const RecordedRequest& r) {
                          const QString id = r.path.mid(qsizetype(qstrlen(kGrantsPath)) + 1);
                          state->grants.removeIf([&](const Grant& g) { return g.id == id; });
                          return FakeResponse::empty(204);
                      });
        server_.route("POST", QStringLiteral("/oauth/pairing/lookup"), [](const RecordedRequest&) {
            return FakeResponse::json(
                200,
                R"({"requestId":"req-1","clientName":"Agent","scope":"mcp:read","expiresAt":"2030-01-01T00:00:00Z"})");
        });
        server_.route("POST", QStringLiteral("/oauth/pairing/approve"), [state](const RecordedRequest& r) {
            const core::Json body = core::json::parseOrDiscarded(r.body.toStdString());
            const bool approve = body.is_object() && body.value("approve", false);
            if (approve) state->grants.append({QStringLiteral("grant-%1").arg(state->grants.size() + 1), "Agent"});
            return FakeResponse::json(200, R"({"clientName":"Agent"})");
        });
        const QByteArray resource = server_.url(QStringLiteral("/mcp")).toString().toUtf8();
        server_.route("GET", QStringLiteral("/.well-known/oauth-protected-resource"),
                      [resource](const RecordedRequest&) {
                          return FakeResponse::json(200, "{\"resource\":\"" + resource + "\"}");
                      });
    }

    std::unique_ptr<FakeHttpServer> owned_;
    FakeHttpServer& server_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fakes
