/*
 * Sends the pairing and grant requests to the account server and turns each reply into a typed
 * value or a failure the user can read. Each operation fills a request, awaits send(), and reads
 * the JSON it returns; send() alone separates success from failure by status. A missing optional
 * member becomes an empty value or a default name, while a missing essential one in a look-up or
 * connector reply becomes a server failure. A failure gets its sentence when it is built, from its
 * kind, text, status and error. The client holds nothing but the transport, so the operations need
 * no order among themselves.
 */
#include "agents/AgentGrantClient.h"

#include "agents/AgentMirrorCoordinator.h"
#include "core/Http.h"
#include "core/Rfc3339.h"

#include <unicode/uchar.h>

namespace agents {

namespace {

bool grantReplySucceeded(int status) { return status >= 200 && status <= 299; }

// A string member; a number, null or anything else counts as missing.
std::optional<QString> grantReplyText(const core::Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // get_ref throws on a value of another type; the is_string test above rules that out.
    return core::toQString(it->get_ref<const std::string&>());
}

// An absent or non-string date gives nothing instead of failing, so a grant or pairing request is
// still shown without it.
std::optional<core::Date> grantReplyDate(const core::Json& object, const char* key) {
    const std::optional<QString> text = grantReplyText(object, key);
    if (!text) return std::nullopt;
    return core::parseRfc3339(*text);
}

// What could end a quoted word of a shell command, or hide in one.
bool unsafeInConnectorText(char32_t c) {
    // The format category covers characters that take no space or reorder text, such as U+200B and
    // U+202E, which a user would not notice in a displayed address.
    return u_isUWhiteSpace(UChar32(c)) || u_charType(UChar32(c)) == U_CONTROL_CHAR ||
           u_charType(UChar32(c)) == U_FORMAT_CHAR || c == U'"' || c == U'\'' || c == U'`' || c == U'\\';
}

}  // namespace

// ---- failures

AgentPairingFailure::AgentPairingFailure(Kind kind, QString text, int status, std::optional<QString> error)
    : core::DescribedError(messageFor(kind, text, status, error)),
      kind_(kind),
      text_(std::move(text)),
      status_(status),
      error_(std::move(error)) {}

// Called from the constructor's base initialiser, before any member exists, hence static and fed
// by parameters. Bases are initialised before members, so text and error are still whole here; the
// constructor moves them away only afterwards.
QString AgentPairingFailure::messageFor(Kind kind, const QString& text, int status,
                                        const std::optional<QString>& error) {
    switch (kind) {
    case Kind::malformed:
        return QStringLiteral("That doesn't look like a pairing code. It's eight characters, like QK7M-3PXR, shown "
                              "in the browser page your agent opened.");
    case Kind::unknown:
        return QStringLiteral("No agent is waiting for that code. Codes last ten minutes - if yours has expired, "
                              "start again from your agent and enter the new one.");
    case Kind::tooManyAttempts:
        return QStringLiteral("Too many wrong codes. Wait about ten minutes before trying again; a fresh code from "
                              "your agent won't help until then.");
    case Kind::notSignedIn: return QStringLiteral("You're signed out. Sign in again and re-enter the code.");
    case Kind::offline: return text;
    case Kind::deviceNotAllowed:
        // Only this refusal code has its sentence here; any other, including the "forbidden" that
        // from() fills in, is left to the mirror's explanations.
        if (text == QLatin1String("not_enrolled"))
            return QStringLiteral("Only a device that can read your notes may connect an agent to them. Turn sync "
                                  "on for this computer under Sync above, or approve it from another device.");
        return AgentMirrorCoordinator::explain(text);
    case Kind::server:
        // The server's own words win when there are any. Without them a status of 500 reads "Your
        // account wouldn't answer that (500). Try again shortly."
        if (error && !error->isEmpty()) return *error;
        return QStringLiteral("Your account wouldn't answer that (") + QString::number(status) +
               QStringLiteral("). Try again shortly.");
    }
    return {};
}

AgentPairingFailure AgentPairingFailure::deviceNotAllowed(const QString& code) {
    return {Kind::deviceNotAllowed, code, 403, std::nullopt};
}
AgentPairingFailure AgentPairingFailure::server(int status, const std::optional<QString>& error) {
    return {Kind::server, {}, status, error};
}
// Status 0 marks that no reply arrived; the other fixed kinds carry the HTTP status they stand
// for, which also counts in operator==.
AgentPairingFailure AgentPairingFailure::offline(const QString& text) { return {Kind::offline, text, 0, std::nullopt}; }
AgentPairingFailure AgentPairingFailure::malformed() { return {Kind::malformed, {}, 400, std::nullopt}; }
AgentPairingFailure AgentPairingFailure::unknown() { return {Kind::unknown, {}, 404, std::nullopt}; }
AgentPairingFailure AgentPairingFailure::tooManyAttempts() { return {Kind::tooManyAttempts, {}, 429, std::nullopt}; }
AgentPairingFailure AgentPairingFailure::notSignedIn() { return {Kind::notSignedIn, {}, 401, std::nullopt}; }

// Maps a status to a kind, most general meaning first: 403 and 401 mean the same for both
// exchanges, so they are settled before the exchange is looked at. A 404 then becomes unknown for
// a pairing code but server(404) for an account request, and revoke() depends on that difference.
AgentPairingFailure AgentPairingFailure::from(int status, const QString& body, Exchange exchange) {
    const core::Json object = AgentGrantClient::json(body);
    const std::optional<QString> error = grantReplyText(object, "error");
    const std::optional<QString> code = grantReplyText(object, "code");
    // The machine-readable "code" is preferred over "error", because messageFor() compares this
    // text with known refusal codes.
    if (status == 403) return deviceNotAllowed(code ? *code : error ? *error : QStringLiteral("forbidden"));
    if (status == 401) return notSignedIn();
    // A code's meanings only where a code was sent: a grant that is gone is
    // no expired pairing code.
    if (exchange == Exchange::pairingCode) {
        // A 400 with any other error, or none, falls through to server() and keeps the server's
        // text. An empty optional never equals the literal.
        if (status == 400 && error == QLatin1String("invalid_code")) return malformed();
        if (status == 404) return unknown();
        if (status == 429) return tooManyAttempts();
    }
    return server(status, error);
}

// ---- replies

core::Json AgentGrantClient::json(const QString& body) {
    // The string_view below only points at these bytes, so they need a named local that lives
    // until parsing is done.
    const QByteArray utf8 = body.toUtf8();
    core::Json parsed = core::json::parseOrDiscarded(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    // Arrays, numbers and strings are discarded like broken JSON, so grantReplyText() finds no
    // member in them and callers need no separate parse check.
    if (!parsed.is_object()) return core::Json(core::Json::value_t::discarded);
    return parsed;
}

QList<AgentGrant> AgentGrant::list(const QString& body) {
    const core::Json object = AgentGrantClient::json(body);
    if (!object.is_object()) return {};
    const auto array = object.find("grants");
    if (array == object.end() || !array->is_array()) return {};
    // Checked over the whole array before anything is appended: [{"grantId":"a"}, 5] gives an
    // empty list, while [{"grantId":"a"}, {}] gives one grant, since an object without an id is
    // merely skipped below.
    for (const core::Json& element : *array)
        if (!element.is_object()) return {};
    QList<AgentGrant> grants;
    for (const core::Json& element : *array) {
        const std::optional<QString> id = grantReplyText(element, "grantId");
        if (!id || id->isEmpty()) continue;
        const std::optional<QString> name = grantReplyText(element, "clientName");
        // Filled by position, so the values must follow the field order of AgentGrant. Name and
        // scope are both strings, and swapping them would still compile.
        grants.append({*id, name && !name->isEmpty() ? *name : QString::fromLatin1(kUnnamedClient),
                       grantReplyText(element, "scope").value_or(QString()), grantReplyDate(element, "createdAt"),
                       grantReplyDate(element, "lastUsedAt")});
    }
    return grants;
}

std::optional<QUrl> AgentGrantClient::acceptableConnector(const QString& resource) {
    // The raw text is tested before QUrl sees it, as parsing may encode or normalise characters.
    // UCS-4 gives whole code points, so one outside the basic plane is classified as itself and
    // not as two surrogates.
    for (const char32_t c : resource.toUcs4())
        if (unsafeInConnectorText(c)) return std::nullopt;
    // Strict mode refuses malformed input, where the default tolerant mode would try to repair it.
    const QUrl url(resource, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    // Agents send their tokens there: https, or plain http only on this computer.
    if (!core::http::isAcceptableServiceURL(url)) return std::nullopt;
    return url;
}

QString AgentGrantClient::body(const core::OrderedJson& members) {
    try {
        return core::toQString(core::json::dumpCompact(members));
    } catch (...) {
        return QStringLiteral("{}");
    }
}

// ---- the exchanges

AgentGrantClient::AgentGrantClient(std::shared_ptr<const server::SyncTransport> transport)
    : transport_(std::move(transport)) {}

QCoro::Task<server::SyncResponse> AgentGrantClient::send(server::SyncRequest request,
                                                         AgentPairingFailure::Exchange exchange,
                                                         std::shared_ptr<core::HttpCancellation> cancellation) const {
    std::optional<server::SyncResponse> reply;
    std::exception_ptr failure;
    // Covers the transport only. A status outside 2xx is judged after the block, so its failure is
    // not caught here and relabelled as offline.
    try {
        reply = co_await transport_->send(std::move(request), std::move(cancellation));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Cancellation passes through unchanged so that callers can tell it from a lost
        // connection; every other exception becomes offline, with its description as the sentence.
        if (core::isCancelledRequest(failure)) std::rethrow_exception(failure);
        throw AgentPairingFailure::offline(core::describe(failure));
    }
    // With no failure recorded, reply is certain to hold a value.
    if (!grantReplySucceeded(reply->status)) throw AgentPairingFailure::from(reply->status, reply->body, exchange);
    co_return std::move(*reply);
}

QCoro::Task<PendingApproval> AgentGrantClient::lookup(QString code,
                                                      std::shared_ptr<core::HttpCancellation> cancellation) const {
    server::SyncRequest request;
    request.method = QStringLiteral("POST");
    request.path = QString::fromLatin1(kLookupPath);
    request.body = body(core::OrderedJson{{"code", code}});
    const server::SyncResponse reply =
        co_await send(std::move(request), AgentPairingFailure::Exchange::pairingCode, std::move(cancellation));
    const core::Json object = json(reply.body);
    const std::optional<QString> requestId = grantReplyText(object, "requestId");
    const std::optional<QString> clientName = grantReplyText(object, "clientName");
    // Consent needs a request and a name to show, so a 200 without either is a server failure
    // carrying that 200. Scope and expiry may be absent.
    if (!requestId || !clientName) throw AgentPairingFailure::server(reply.status);
    co_return PendingApproval{*requestId, *clientName, grantReplyText(object, "scope").value_or(QString()),
                              grantReplyDate(object, "expiresAt")};
}

QCoro::Task<std::optional<QString>>
AgentGrantClient::decide(QString code, bool approve, std::shared_ptr<core::HttpCancellation> cancellation) const {
    server::SyncRequest request;
    request.method = QStringLiteral("POST");
    request.path = QString::fromLatin1(kApprovePath);
    // The decision names the request by its code, as the look-up did; the requestId is not sent.
    request.body = body(core::OrderedJson{{"code", code}, {"approve", approve}});
    const server::SyncResponse reply =
        co_await send(std::move(request), AgentPairingFailure::Exchange::pairingCode, std::move(cancellation));
    // A 2xx means the decision was accepted, so a reply without a name gives an empty optional and
    // not a failure.
    co_return grantReplyText(json(reply.body), "clientName");
}

QCoro::Task<QList<AgentGrant>> AgentGrantClient::grants(std::shared_ptr<core::HttpCancellation> cancellation) const {
    server::SyncRequest request;
    // No method is set here or in connectorURL(), so both depend on the default of SyncRequest.
    request.path = QString::fromLatin1(kGrantsPath);
    const server::SyncResponse reply =
        co_await send(std::move(request), AgentPairingFailure::Exchange::account, std::move(cancellation));
    co_return AgentGrant::list(reply.body);
}

QCoro::Task<> AgentGrantClient::revoke(QString grantId, std::shared_ptr<core::HttpCancellation> cancellation) const {
    server::SyncRequest request;
    request.method = QStringLiteral("DELETE");
    // Throws for an id no request can name; nothing is sent then.
    request.path = QString::fromLatin1(kGrantsPath) + QLatin1Char('/') + core::http::encodedPathSegment(grantId);
    // Sent as an account exchange, a 404 arrives as Kind::server with its status and is swallowed,
    // so revoking the same grant twice succeeds. As a pairingCode exchange it would arrive as
    // Kind::unknown and be rethrown.
    try {
        co_await send(std::move(request), AgentPairingFailure::Exchange::account, std::move(cancellation));
    } catch (const AgentPairingFailure& failure) {
        // The grant is gone either way.
        if (failure.kind() != AgentPairingFailure::Kind::server || failure.status() != 404) throw;
    }
}

QCoro::Task<QUrl> AgentGrantClient::connectorURL(std::shared_ptr<core::HttpCancellation> cancellation) const {
    server::SyncRequest request;
    request.path = QString::fromLatin1(kProtectedResourcePath);
    const server::SyncResponse reply =
        co_await send(std::move(request), AgentPairingFailure::Exchange::account, std::move(cancellation));
    const std::optional<QString> resource = grantReplyText(json(reply.body), "resource");
    // A missing address and a refused one end alike, in a server failure with the reply's 2xx
    // status, so no caller receives an address that failed the checks.
    const std::optional<QUrl> url = resource ? acceptableConnector(*resource) : std::nullopt;
    if (!url) throw AgentPairingFailure::server(reply.status);
    co_return *url;
}

}  // namespace agents
