/*
 * Answers a client's token and event requests with JSON built by the static helpers and put in
 * place by the answer methods. It starts with a working token and an empty event list, so a test
 * replaces only what it is about. The client is given the addresses from endpoints(), and what it
 * sent can be read back from the recorded requests. Requests are matched by method and path alone,
 * so a wrong token or query still gets the answer and has to be checked in the recorded request.
 */
#pragma once
// Google's OAuth token endpoint and the Calendar API's events list on one
// FakeHttpServer, with canned answers. See README.md.
#include "account/GoogleOAuth.h"
#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace fakes {

class FakeGoogleCalendar {
public:
    static constexpr const char* kTokenPath = "/token";

    FakeGoogleCalendar() {
        answerToken(tokenAnswer(QStringLiteral("access-1")));
        answerEvents(eventsAnswer({}));
    }

    FakeHttpServer& http() { return server_; }
    // Every Google address pointed at this server.
    account::GoogleEndpoints endpoints() const {
        // The first address has no route here, so a request to it gets 404 unless the test adds
        // one. The last is the bare server address, to which the client adds the API path itself.
        return {server_.url(QStringLiteral("/o/oauth2/v2/auth")), server_.url(QString::fromLatin1(kTokenPath)),
                server_.baseUrl()};
    }
    // The id goes in as it is. The answer methods and eventRequests() use "primary" only; another
    // calendar needs its own route through http().
    static QString eventsPath(const QString& calendarID = QStringLiteral("primary")) {
        return QStringLiteral("/calendar/v3/calendars/") + calendarID + QStringLiteral("/events");
    }

    void answerToken(const FakeResponse& answer) { server_.route("POST", QString::fromLatin1(kTokenPath), answer); }
    void answerTokens(QList<FakeResponse> answers) {
        server_.routeSequence("POST", QString::fromLatin1(kTokenPath), std::move(answers));
    }
    void answerEvents(const FakeResponse& answer) { server_.route("GET", eventsPath(), answer); }
    // Suits paged reads, as the page token is in the query and does not affect the match. The last
    // answer repeats.
    void answerEventsInTurn(QList<FakeResponse> answers) {
        server_.routeSequence("GET", eventsPath(), std::move(answers));
    }

    QList<RecordedRequest> tokenRequests() const { return server_.requests("POST", QString::fromLatin1(kTokenPath)); }
    QList<RecordedRequest> eventRequests() const { return server_.requests("GET", eventsPath()); }

    // {"access_token": …, "expires_in": …, "token_type": "Bearer"}
    static FakeResponse tokenAnswer(const QString& accessToken, std::optional<int> expiresIn = 3600) {
        QByteArray body = "{\"access_token\":\"" + accessToken.toUtf8() + "\",\"token_type\":\"Bearer\"";
        // nullopt leaves the member out, while 0 is written as a lifetime of zero.
        if (expiresIn) body += ",\"expires_in\":" + QByteArray::number(*expiresIn);
        return FakeResponse::json(200, body + "}");
    }
    // The OAuth error answer: {"error": code, "error_description": …}.
    static FakeResponse tokenError(int status, const QByteArray& code) {
        return FakeResponse::json(status, "{\"error\":\"" + code + "\",\"error_description\":\"Refused.\"}");
    }
    // An events.list answer around the given item objects.
    static FakeResponse eventsAnswer(const QList<QByteArray>& items, const QByteArray& calendarName = "Work") {
        QByteArray body = "{\"kind\":\"calendar#events\",\"summary\":\"" + calendarName + "\",\"items\":[";
        // join puts commas only between items, so an empty list gives "items":[].
        body += items.join(',');
        return FakeResponse::json(200, body + "]}");
    }
    // Google's JSON error answer with one reason.
    static FakeResponse apiError(int status, const QByteArray& reason, const QByteArray& statusText = "",
                                 const QByteArray& message = "Refused.") {
        QByteArray body = "{\"error\":{\"code\":" + QByteArray::number(status) + ",\"message\":\"" + message + "\"";
        // An empty reason drops the whole "errors" array and an empty statusText drops "status",
        // for clients that must cope without them.
        if (!reason.isEmpty()) body += ",\"errors\":[{\"reason\":\"" + reason + "\",\"domain\":\"global\"}]";
        if (!statusText.isEmpty()) body += ",\"status\":\"" + statusText + "\"";
        return FakeResponse::json(status, body + "}}");
    }
    // One timed event, times in RFC 3339 with their offsets.
    static QByteArray event(const QByteArray& id, const QByteArray& start, const QByteArray& end,
                            const QByteArray& extra = "") {
        QByteArray body = "{\"id\":\"" + id + "\",\"summary\":\"Event " + id + "\",\"start\":{\"dateTime\":\"" + start +
                          "\"},\"end\":{\"dateTime\":\"" + end + "\"}";
        // `extra` is one or more complete members without a leading comma, such as
        // "status":"cancelled".
        if (!extra.isEmpty()) body += "," + extra;
        return body + "}";
    }

private:
    FakeHttpServer server_;
};

}  // namespace fakes
