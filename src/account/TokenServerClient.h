#pragma once
// The client of the token server's two account endpoints: sign-in with a Google
// identity token and renewal of a session token.
#include "account/AuthResponse.h"
#include "account/TokenServerConfig.h"
#include "core/DescribedError.h"
#include "core/Http.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <string>

namespace account {

class TokenServerClient {
public:
    // The server answered, but not with a usable sign-in answer. A request that
    // got no answer at all fails with core::TransportError instead. Its
    // description is the sentence the user sees.
    class ClientError : public core::DescribedError {
    public:
        enum class Kind { http, decoding };

        static ClientError http(int status, std::optional<QString> body);
        static ClientError decoding();

        Kind kind() const { return kind_; }
        int status() const { return status_; }                        // http only
        const std::optional<QString>& body() const { return body_; }  // http only

    private:
        ClientError(Kind kind, int status, std::optional<QString> body);
        Kind kind_;
        int status_ = 0;
        std::optional<QString> body_;
    };

    explicit TokenServerClient(TokenServerConfig config, core::HttpClient& session = core::HttpClient::shared());

    const TokenServerConfig& config() const { return config_; }

    // POST "/auth/google" with {"idToken": …}.
    QCoro::Task<AuthResponse> authenticateGoogle(const QString& idToken) const;
    // POST "/auth/refresh" with the session token as bearer.
    QCoro::Task<AuthResponse> refreshSession(const QString& token) const;

    static constexpr std::int64_t kTimeoutMs = 60000;

private:
    static QCoro::Task<AuthResponse> perform(core::HttpClient* session, core::HttpRequest request);

    TokenServerConfig config_;
    core::HttpClient* session_;
};

}  // namespace account
