/*
 * Exchanges the account's session token for an attested-session token in a single POST, while two
 * callbacks supply the exceptions for a missing account token and for an unusable answer.
 */
#include "llm/AttestedJWT.h"

#include "core/Json.h"

namespace llm {

QCoro::Task<QString> AttestedJWT::mint(AttestedConfig config, SessionTokenSource sessionToken, core::HttpClient& client,
                                       std::function<std::exception_ptr()> notSignedIn,
                                       std::function<std::exception_ptr(int status)> failed) {
    const std::optional<QString> token = co_await sessionToken();
    if (!token || token->isEmpty()) std::rethrow_exception(notSignedIn());

    core::HttpRequest request;
    request.method = "POST";
    request.url = core::http::appendingPath(config.tokenServerBaseURL, QStringLiteral("attestedSession/issueJwt"));
    request.setHeader("Content-Type", "application/json");
    request.setBearerToken(*token, config.tokenServerBaseURL);
    request.body = "{}";
    request.timeoutMs = kTimeoutMs;

    const core::HttpResult result = co_await client.send(std::move(request));
    // A transport failure leaves here as it is, so `failed` is only asked about answers that carry
    // a status.
    const core::HttpResponse& response = result.valueOrThrow();
    if (response.isSuccess()) {
        try {
            const core::Json body = core::json::parse(response.body);
            if (body.is_object()) {
                const auto jwt = body.find("jwt");
                if (jwt != body.end() && jwt->is_string() && !jwt->get_ref<const std::string&>().empty())
                    co_return core::toQString(jwt->get_ref<const std::string&>());
            }
        } catch (const core::JsonDecodeError&) {}
    }
    // Reached by a refused request, but also by a success whose body lacks a usable "jwt", so
    // `failed` may be given a status such as 200.
    std::rethrow_exception(failed(response.status));
}

}  // namespace llm
