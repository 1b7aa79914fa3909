/*
 * Sends the two account requests and turns every reply into an AuthResponse or an exception. The
 * public methods differ only in path, headers and body; both hand a finished request to perform(),
 * which alone awaits the network and judges the answer. A reply that arrived but is of no use
 * becomes a ClientError, whose sentence is built once, at construction, from its kind, status and
 * body.
 */
#include "account/TokenServerClient.h"

namespace account {

// ---- ClientError -------------------------------------------------------------

namespace {

// The order of the cases matters: a decoding failure ignores the status, and 401 ignores the body.
// Otherwise status 503 with body "busy" gives "Server error 503: busy."
QString clientErrorSentence(TokenServerClient::ClientError::Kind kind, int status, const std::optional<QString>& body) {
    if (kind == TokenServerClient::ClientError::Kind::decoding)
        return QStringLiteral("Unexpected response from the server.");
    if (status == 401) return QStringLiteral("Session expired. Please sign in again.");
    QString text = QStringLiteral("Server error %1").arg(status);
    if (body) text += QStringLiteral(": ") + *body;
    return text + QLatin1Char('.');
}

}  // namespace

// The base class is initialised before the members, so the sentence is made from body before body
// is moved into body_.
TokenServerClient::ClientError::ClientError(Kind kind, int status, std::optional<QString> body)
    : DescribedError(clientErrorSentence(kind, status, body)),
      kind_(kind),
      status_(status),
      body_(std::move(body)) {}

TokenServerClient::ClientError TokenServerClient::ClientError::http(int status, std::optional<QString> body) {
    return ClientError(Kind::http, status, std::move(body));
}

TokenServerClient::ClientError TokenServerClient::ClientError::decoding() {
    return ClientError(Kind::decoding, 0, std::nullopt);
}

// ---- requests --------------------------------------------------------------------

TokenServerClient::TokenServerClient(TokenServerConfig config, core::HttpClient& session)
    : config_(std::move(config)),
      session_(&session) {}

QCoro::Task<AuthResponse> TokenServerClient::authenticateGoogle(const QString& idToken) const {
    core::HttpRequest request;
    request.method = "POST";
    request.url = core::http::appendingPath(config_.baseURL, QStringLiteral("/auth/google"));
    request.timeoutMs = kTimeoutMs;
    request.setHeader("X-App-Version", config_.appVersion.toUtf8());
    request.setHeader("Content-Type", "application/json");
    core::Json body = core::Json::object();
    body["idToken"] = idToken;
    request.body = QByteArray::fromStdString(core::json::dumpCompact(body));
    return perform(session_, std::move(request));
}

QCoro::Task<AuthResponse> TokenServerClient::refreshSession(const QString& token) const {
    core::HttpRequest request;
    request.method = "POST";
    request.url = core::http::appendingPath(config_.baseURL, QStringLiteral("/auth/refresh"));
    request.timeoutMs = kTimeoutMs;
    request.setHeader("X-App-Version", config_.appVersion.toUtf8());
    request.setBearerToken(token, config_.baseURL);
    return perform(session_, std::move(request));
}

// Static, with its arguments by value: the coroutine keeps its own request and session pointer, so
// the client may be destroyed while the reply is awaited. The session itself must live until then.
QCoro::Task<AuthResponse> TokenServerClient::perform(core::HttpClient* session, core::HttpRequest request) {
    const core::HttpResult result = co_await session->send(std::move(request));
    const core::HttpResponse& response = result.valueOrThrow();  // a transport failure goes on unchanged
    // Without a positive status there is no HTTP error to report, so this must come before the
    // success check.
    if (response.status <= 0) throw ClientError::decoding();
    if (!response.isSuccess()) throw ClientError::http(response.status, response.bodyText());
    try {
        co_return AuthResponse::fromJson(core::json::parse(response.body));
    } catch (const core::JsonDecodeError&) {
        throw ClientError::decoding();
    }
}

}  // namespace account
