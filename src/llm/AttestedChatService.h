#pragma once
// Answers one chat-completion request through the attested runtime, buffered
// (ask) or streamed with live deltas (askStreaming). It reuses the short-lived
// attested-session token for 150 s, retries once after a transient failure,
// falls back from a stream that failed before any output to a buffered
// request, and words every failure for the user (userMessage).
#include "core/Clock.h"
#include "core/Http.h"
#include "llm/AttestedChatTransport.h"
#include "llm/AttestedConfig.h"
#include "llm/AttestedJWT.h"
#include "llm/AttestedSessionError.h"
#include "llm/ChatCompletionRequest.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace llm {

class AttestedChatService {
public:
    // The token cache, shared by every copy of a service.
    struct Credentials {
        std::mutex lock;
        std::optional<QString> jwt;
        std::optional<std::int64_t> mintedAtMs;  // on the clock's continuous time
    };
    static constexpr std::int64_t kTokenMaxAgeMs = 150000;

    using DeltaCallback = std::function<void(const QString& delta)>;

    // `client` mints the tokens (on the caller's thread); `clock` ages them.
    AttestedChatService(std::shared_ptr<AttestedChatTransport> runtime, AttestedConfig config,
                        AttestedJWT::SessionTokenSource sessionToken,
                        core::HttpClient& client = core::HttpClient::shared(),
                        core::Clock& clock = core::Clock::system());

    // The reply text exactly as the runtime delivered it (possibly empty).
    QCoro::Task<QString> ask(ChatCompletionRequest request) const;
    // The whole reply; `onDelta` gets each piece as soon as it is decoded, on
    // the runtime's thread and, for the last pieces, on the caller's.
    QCoro::Task<QString> askStreaming(ChatCompletionRequest request, DeltaCallback onDelta) const;

    // The sentence to show for a failure of the chat path.
    static QString userMessage(const std::exception_ptr& error);
    // The error's description, at most 120 characters: what the log gets.
    static QString shortReason(const std::exception_ptr& error);

    const AttestedConfig& config() const { return config_; }

private:
    QCoro::Task<QString> attempt(std::string body) const;
    QCoro::Task<QString> mintJWT() const;
    // Forgets the token and the scripts' attested session.
    QCoro::Task<void> invalidate() const;
    QString configJSON(const std::string& body, const QString& jwt) const;

    std::shared_ptr<AttestedChatTransport> runtime_;
    AttestedConfig config_;
    AttestedJWT::SessionTokenSource sessionToken_;
    core::HttpClient* client_;
    core::Clock* clock_;
    std::shared_ptr<Credentials> credentials_;
};

}  // namespace llm
