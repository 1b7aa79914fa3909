#pragma once
// Mints the short-lived attested-session token the scripts open the attested
// session with, in exchange for the account's session token.
#include "core/Http.h"
#include "llm/AttestedConfig.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace llm {

class AttestedJWT {
public:
    // The account's current session token; nothing when signed out.
    using SessionTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::int64_t kTimeoutMs = 30000;

    // POSTs "{}" to <tokenServerBaseURL>/attestedSession/issueJwt with the
    // session token and returns the answer's non-empty "jwt". Without a session
    // token nothing is sent and `notSignedIn()` is thrown; a refusal or an
    // unusable answer throws `failed(status)`; transport failures pass through
    // unchanged (core::TransportError).
    static QCoro::Task<QString> mint(AttestedConfig config, SessionTokenSource sessionToken, core::HttpClient& client,
                                     std::function<std::exception_ptr()> notSignedIn,
                                     std::function<std::exception_ptr(int status)> failed);

    AttestedJWT() = delete;
};

}  // namespace llm
