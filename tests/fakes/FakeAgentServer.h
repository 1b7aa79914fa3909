/*
 * Keeps one in-memory state behind HTTP handlers, so that what a client stores, approves or
 * revokes changes the answers it gets later. A test seeds that state through the setters, the
 * client's requests change it, and the accessors read it back. The answer methods put a fixed
 * route in front of a handler, because the newest matching route wins; the two restore methods put
 * the state's handlers in front again. The HTTP server records requests whichever route answers,
 * so the request lists work with fixed answers too.
 */
#pragma once
// The maker's server as the agent mirror and the agent pairing see it, on one
// FakeHttpServer: an in-memory table of mirror records behind the mirror's
// routes, and the waiting pairing requests, decisions and grants behind the
// pairing routes. Answers can be replaced per route. See README.md.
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
    // Ends in a slash because idOf() cuts exactly this prefix off a path to get the id.
    // kGrantsPath has none, being a route of its own; grantPath() adds the slash.
    static constexpr const char* kRecordsPath = "/agent-mirror/records/";
    static constexpr const char* kManifestPath = "/agent-mirror/manifest";
    static constexpr const char* kStatusPath = "/agent-mirror/status";
    static constexpr const char* kGrantsPath = "/oauth/grants";
    static constexpr const char* kLookupPath = "/oauth/pairing/lookup";
    static constexpr const char* kApprovePath = "/oauth/pairing/approve";
    static constexpr const char* kProtectedResourcePath = "/.well-known/oauth-protected-resource";

    FakeAgentServer() : owned_(std::make_unique<FakeHttpServer>()), server_(*owned_) { install(); }
    // The same routes on a server that answers others too (the token server's).
    explicit FakeAgentServer(FakeHttpServer& server) : server_(server) { install(); }

    FakeHttpServer& http() { return server_; }
    QUrl baseUrl() const { return server_.baseUrl(); }

    // The record table: session id (decoded from the path) -> the PUT's body.
    const QMap<QString, QByteArray>& records() const { return state_->records; }
    // Replaces a record with the same id. The body is not checked, so a test can store one that is
    // not JSON.
    void storeRecord(const QString& id, const QByteArray& body) { state_->records.insert(id, body); }
    // A record whose "editedAt" is `stamp`, as another device would leave it.
    void storeRecordEditedAt(const QString& id, const QString& stamp) {
        // Both strings go in unescaped, so they must not hold quotes or backslashes. Id "s1" gives
        // {"editedAt":"<stamp>","sessionId":"s1"}.
        storeRecord(id, "{\"editedAt\":\"" + stamp.toUtf8() + "\",\"sessionId\":\"" + id.toUtf8() + "\"}");
    }

    // Per-route answers in place of the table's; restoreMirrorRoutes() undoes them.
    void answerPut(const FakeResponse& answer) { server_.route("PUT", records("*"), answer); }
    // One answer per PUT, with the last repeated: of two answers, the third PUT gets the second
    // again. The table stays as it is meanwhile, since the handler that stores bodies is not
    // reached.
    void answerPutsInTurn(QList<FakeResponse> answers) {
        server_.routeSequence("PUT", records("*"), std::move(answers));
    }
    // The record stays in the table, because this answer runs in place of the handler that removes
    // it.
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
    // The status is 200, as for a write that took effect, so a client can tell the two apart only
    // by the "applied" member.
    static FakeResponse notApplied() { return FakeResponse::json(200, R"({"applied":false})"); }

    // Grants: agents that hold access to the account.
    struct Grant {
        QString id;
        QString clientName;
        QString scope;
        QString createdAt;  // "" leaves the member out
    };
    // Ids are not checked for duplicates, and a revocation removes every grant that has the id.
    void addGrant(const QString& id, const QString& clientName = QStringLiteral("Agent"),
                  const QString& scope = QStringLiteral("transcripts:read")) {
        state_->grants.append({id, clientName, scope, QStringLiteral("2026-03-01T10:00:00Z")});
    }
    void clearGrants() { state_->grants.clear(); }
    const QList<Grant>& grants() const { return state_->grants; }

    // Pairing: requests waiting for their code, as an agent's browser page
    // left them; each code works for one decision.
    struct PairingRequest {
        QString clientName;
        QString scope;
        QString expiresAt;
    };
    // The look-up finds only codes of 8 characters, since other lengths get 400 before the table
    // is read. Adding a code again replaces its request. The expiry is only passed on in the
    // look-up's answer and never compared with the clock, so a past date does not make a request
    // vanish.
    void addPairingRequest(const QString& code, const QString& clientName,
                           const QString& scope = QStringLiteral("transcripts:read"),
                           const QString& expiresAt = QStringLiteral("2030-01-01T00:00:00Z")) {
        state_->waiting.insert(code, {clientName, scope, expiresAt});
    }
    // After this many look-ups of unknown codes every look-up answers 429.
    void setWrongCodeLimit(int limit) { state_->wrongCodeLimit = limit; }
    int wrongCodes() const { return state_->wrongCodes; }
    struct Decision {
        QString code;
        bool approve = false;
        // Compares both members, so a test can compare the whole list from decisions() with an
        // expected one.
        friend bool operator==(const Decision&, const Decision&) = default;
    };
    // Every decision on a waiting request, in order.
    const QList<Decision>& decisions() const { return state_->decisions; }
    // The "resource" of the protected-resource document; the server's "/mcp" at first.
    void setConnectorResource(const QString& resource) { state_->resource = resource; }

    // Per-route answers in place of the pairing table's; restorePairingRoutes() undoes them.
    void answerLookup(const FakeResponse& answer) { server_.route("POST", QString::fromLatin1(kLookupPath), answer); }
    // The request stays waiting and decisions() does not grow while this answer is in place;
    // approvals() still shows what the client sent.
    void answerApprove(const FakeResponse& answer) { server_.route("POST", QString::fromLatin1(kApprovePath), answer); }
    void answerGrants(const FakeResponse& answer) { server_.route("GET", QString::fromLatin1(kGrantsPath), answer); }
    void answerGrantsInTurn(QList<FakeResponse> answers) {
        server_.routeSequence("GET", QString::fromLatin1(kGrantsPath), std::move(answers));
    }
    void answerRevoke(const FakeResponse& answer) { server_.route("DELETE", grantPath("*"), answer); }
    void answerProtectedResource(const FakeResponse& answer) {
        server_.route("GET", QString::fromLatin1(kProtectedResourcePath), answer);
    }

    QList<RecordedRequest> lookups() const { return server_.requests("POST", QString::fromLatin1(kLookupPath)); }
    QList<RecordedRequest> approvals() const { return server_.requests("POST", QString::fromLatin1(kApprovePath)); }
    QList<RecordedRequest> grantReads() const { return server_.requests("GET", QString::fromLatin1(kGrantsPath)); }
    // The id is part of the path, and requests(method, path) compares whole paths, so these are
    // picked out by their prefix instead.
    QList<RecordedRequest> revocations() const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server_.requests())
            if (r.method == "DELETE" && r.path.startsWith(grantPath(""))) out.append(r);
        return out;
    }
    QList<RecordedRequest> connectorReads() const {
        return server_.requests("GET", QString::fromLatin1(kProtectedResourcePath));
    }

    QList<RecordedRequest> puts() const { return mirrorRequests("PUT"); }
    QList<RecordedRequest> deletes() const { return mirrorRequests("DELETE"); }
    QList<RecordedRequest> manifestReads() const { return server_.requests("GET", QString::fromLatin1(kManifestPath)); }
    // The session id of a recorded mirror request.
    static QString idOf(const RecordedRequest& r) { return r.path.mid(qsizetype(qstrlen(kRecordsPath))); }

    // Adds the routes anew instead of removing the replacements, which then lie behind them. The
    // records are kept.
    void restoreMirrorRoutes() {
        // The handlers capture this pointer and not the object, so on a borrowed server they still
        // have their state after this fake is gone.
        std::shared_ptr<State> state = state_;
        // Stores whatever comes: "editedAt" is not compared with the stored record's, so an older
        // body replaces a newer one and is still reported as applied.
        server_.route("PUT", records("*"), [state](const RecordedRequest& r) {
            state->records.insert(idOf(r), r.body);
            return FakeResponse::json(200, R"({"applied":true})");
        });
        // An unknown id is answered as applied too, so deleting twice looks the same to the
        // client.
        server_.route("DELETE", records("*"), [state](const RecordedRequest& r) {
            state->records.remove(idOf(r));
            return FakeResponse::json(200, R"({"applied":true})");
        });
        server_.route("GET", QString::fromLatin1(kManifestPath), [state](const RecordedRequest&) {
            // Starts as an object so that an empty table is listed as {"records":{}} and not as
            // null.
            core::Json listed = core::Json::object();
            for (auto it = state->records.cbegin(); it != state->records.cend(); ++it) {
                const core::Json body = core::json::parseOrDiscarded(it.value().toStdString());
                // Records that are not JSON objects or lack "editedAt" are left out of the
                // manifest. The value is passed on as it was stored, whatever its type.
                if (body.is_object() && body.contains("editedAt")) listed[it.key().toStdString()] = body["editedAt"];
            }
            const std::string text = core::Json{{"records", listed}}.dump();
            return FakeResponse::json(200, QByteArray::fromStdString(text));
        });
        server_.route("GET", QString::fromLatin1(kStatusPath), [state](const RecordedRequest&) {
            // Counts every stored record, also those the manifest leaves out, so the two can
            // differ.
            return FakeResponse::json(200, "{\"recordCount\":" + QByteArray::number(state->records.size()) + "}");
        });
    }

private:
    // Needs a server that is already listening, because the resource address includes its port. On
    // a borrowed server these routes go in front of earlier ones for the same paths.
    void install() {
        state_->resource = server_.url(QStringLiteral("/mcp")).toString();
        restoreMirrorRoutes();
        restorePairingRoutes();
    }

    // Held through a shared pointer by this object and by each handler, so a change made on one
    // side is seen by the other at the next request.
    struct State {
        QMap<QString, QByteArray> records;
        QList<Grant> grants;
        // Keyed by pairing code. An entry leaves the table when it is decided, not when it is
        // looked up.
        QMap<QString, PairingRequest> waiting;
        QList<Decision> decisions;
        // With 5, five unknown codes get 404 and the sixth look-up gets 429.
        int wrongCodeLimit = 5;
        int wrongCodes = 0;
        // Counts successful look-ups, not codes: looking up one code twice answers "req-1" and
        // then "req-2".
        int requestsMade = 0;
        int grantsMade = 0;
        QString resource;
    };

    // Takes "*" for the route pattern and "" for the bare prefix "/oauth/grants/", so that
    // matching a path and cutting the id from it cannot drift apart.
    static QString grantPath(const char* rest) {
        return QString::fromLatin1(kGrantsPath) + QLatin1Char('/') + QString::fromLatin1(rest);
    }
    // Gives an empty string when the body is not a JSON object or its "code" is missing or not a
    // string. The look-up then answers 400 through its length check.
    static QString bodyCode(const RecordedRequest& r) {
        const core::Json body = core::json::parseOrDiscarded(r.body.toStdString());
        return body.is_object() && body.contains("code") && body["code"].is_string()
                   ? QString::fromStdString(body["code"].get<std::string>())
                   : QString();
    }

    static QString records(const char* rest) { return QString::fromLatin1(kRecordsPath) + QString::fromLatin1(rest); }

    QList<RecordedRequest> mirrorRequests(const QByteArray& method) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server_.requests())
            if (r.method == method && r.path.startsWith(QString::fromLatin1(kRecordsPath))) out.append(r);
        return out;
    }

public:
    // The pairing routes: a code looked up (unknown ones counted until 429),
    // approved (adding a grant) or denied; the grants listed and revoked; the
    // connector's address.
    void restorePairingRoutes() {
        // Grants, waiting requests and the count of wrong codes carry over; only the routes are
        // put in front again.
        std::shared_ptr<State> state = state_;
        server_.route("GET", QString::fromLatin1(kGrantsPath), [state](const RecordedRequest&) {
            core::Json grants = core::Json::array();
            for (const Grant& g : state->grants) {
                core::Json grant{{"grantId", g.id.toStdString()},
                                 {"clientName", g.clientName.toStdString()},
                                 {"scope", g.scope.toStdString()}};
                if (!g.createdAt.isEmpty()) grant["createdAt"] = g.createdAt.toStdString();
                grants.push_back(std::move(grant));
            }
            return FakeResponse::json(200, QByteArray::fromStdString(core::Json{{"grants", grants}}.dump()));
        });
        server_.route("DELETE", grantPath("*"), [state](const RecordedRequest& r) {
            const QString id = r.path.mid(grantPath("").size());
            // removeIf returns how many it removed, so revoking the same id a second time gets
            // 404.
            const qsizetype removed = state->grants.removeIf([&](const Grant& g) { return g.id == id; });
            if (removed == 0) return FakeResponse::json(404, R"({"error":"No such grant."})");
            return FakeResponse::empty(204);
        });
        server_.route("POST", QString::fromLatin1(kLookupPath), [state](const RecordedRequest& r) {
            // Comes before the body is read, so once the limit is reached a correct code is
            // refused as well.
            if (state->wrongCodes >= state->wrongCodeLimit)
                return FakeResponse::json(429, R"({"error":"too_many_attempts"})");
            const QString code = bodyCode(r);
            // A code of the wrong length is refused without being counted as a wrong code.
            if (code.length() != 8) return FakeResponse::json(400, R"({"error":"invalid_code"})");
            const auto it = state->waiting.constFind(code);
            if (it == state->waiting.cend()) {
                ++state->wrongCodes;
                return FakeResponse::json(404, R"({"error":"not_found"})");
            }
            // The request stays in the table, since the approval looks it up again by code. The
            // approval never reads this requestId.
            const core::Json reply{{"requestId", QStringLiteral("req-%1").arg(++state->requestsMade).toStdString()},
                                   {"clientName", it->clientName.toStdString()},
                                   {"scope", it->scope.toStdString()},
                                   {"expiresAt", it->expiresAt.toStdString()}};
            return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
        });
        server_.route("POST", QString::fromLatin1(kApprovePath), [state](const RecordedRequest& r) {
            const core::Json body = core::json::parseOrDiscarded(r.body.toStdString());
            const QString code = bodyCode(r);
            const auto it = state->waiting.constFind(code);
            if (it == state->waiting.cend()) return FakeResponse::json(404, R"({"error":"not_found"})");
            // Copied before the erase, which ends the iterator's validity; the grant and the reply
            // below still need the values.
            const PairingRequest request = *it;
            state->waiting.erase(it);
            // A body without "approve" counts as a denial.
            const bool approve = body.value("approve", false);
            state->decisions.append({code, approve});
            if (!approve) return FakeResponse::json(200, "{}");
            // Only an approval gets this far, while the decision above is recorded either way. The
            // id comes from a counter and not from the list's size, so a revoked "grant-1" is
            // followed by "grant-2".
            state->grants.append({QStringLiteral("grant-%1").arg(++state->grantsMade), request.clientName,
                                  request.scope, QStringLiteral("2026-03-01T10:00:00Z")});
            const core::Json reply{{"clientName", request.clientName.toStdString()}};
            return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
        });
        // Reads the resource at each request, so setConnectorResource() works after the route is
        // in place.
        server_.route("GET", QString::fromLatin1(kProtectedResourcePath), [state](const RecordedRequest&) {
            const core::Json reply{{"resource", state->resource.toStdString()}};
            return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
        });
    }

private:
    // Null when a server was passed in; that server must then outlive this object, which only
    // refers to it. Declared before server_ because members are built in this order and server_ is
    // bound to *owned_.
    std::unique_ptr<FakeHttpServer> owned_;
    FakeHttpServer& server_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fakes
