#pragma once
// The meeting summariser: one session in, one request to the attested language
// model, a normalised Markdown summary or one sentence for the user out. Also
// home of the one retry rule of every language-model call.
#include "core/Http.h"
#include "llm/AttestedConfig.h"
#include "llm/AttestedJWT.h"
#include "llm/AttestedRuntime.h"
#include "llm/AttestedSessionError.h"
#include "llm/ChatCompletionRequest.h"
#include "llm/Summarizer.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace llm {

class AttestedSummarizer final : public Summarizer {
public:
    // `runtime` is the summariser's own; `client` mints the attested-session
    // tokens, on the caller's thread.
    AttestedSummarizer(std::shared_ptr<AttestedRuntime> runtime, AttestedConfig config,
                       AttestedJWT::SessionTokenSource sessionToken,
                       core::HttpClient& client = core::HttpClient::shared());

    // Whether the runtime's scripts are there.
    bool isConfigured() const override;
    // Never throws. Nothing is sent for a session without transcript text; a
    // failure that isRetryable accepts gets one more attempt at once, with a
    // fresh token.
    QCoro::Task<SummaryOutcome> summarize(sessions::Session session, std::optional<QString> guidance) const override;

    // Whether one immediate second attempt is worth making: never after a
    // refused mint or without sign-in, always after a network failure,
    // otherwise by the words of the error's description.
    static bool isRetryable(const std::exception_ptr& error);
    // The sentence the user sees for a failure.
    static QString userMessage(const std::exception_ptr& error);

    const AttestedConfig& config() const { return config_; }
    void setClient(core::HttpClient& client) { client_ = &client; }

private:
    using PostProcess = QString (*)(const QString&);
    // The request and its reply's clean-up in, the outcome out; never throws.
    QCoro::Task<SummaryOutcome> run(ChatCompletionRequest request, PostProcess postProcess) const;
    // One try; throws its failure.
    QCoro::Task<SummaryOutcome> outcome(std::string bodyJSON, PostProcess postProcess) const;
    // One request and its raw reply.
    QCoro::Task<QString> attempt(std::string bodyJSON) const;
    QCoro::Task<QString> mintAttestedJWT() const;

    std::shared_ptr<AttestedRuntime> runtime_;
    AttestedConfig config_;
    AttestedJWT::SessionTokenSource sessionToken_;
    core::HttpClient* client_;
};

}  // namespace llm
