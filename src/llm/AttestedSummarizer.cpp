/*
 * Turns one meeting session into a summary outcome through the attested runtime. Control runs from
 * summarize, which has the prompt written on a pool thread, to run, which encodes the body once
 * and tries at most twice, and on to outcome and attempt, which start the runtime, mint a token
 * and send the chat. Failures of a try travel as exceptions up to run, where isRetryable decides
 * on the second try and userMessage words the result. The coroutines first copy the object into
 * their own frame, so a suspended call does not depend on the caller's instance.
 */
#include "llm/AttestedSummarizer.h"

#include "core/OnThreadPool.h"
#include "core/Text.h"
#include "llm/AttestedDriverConfig.h"
#include "llm/AttestedRuntimeError.h"
#include "llm/FailureKind.h"
#include "llm/SummaryPrompt.h"

#include <qcoro/qcorofuture.h>

#include <array>
#include <exception>

namespace llm {

// The request written off the window's thread, or why it could not be.
struct PreparedSummaryRequest {
    // With neither member set there was nothing to summarize; summarize looks at the failure
    // first.
    std::optional<ChatCompletionRequest> request;
    std::exception_ptr failure;
};

// Only a pointer to the client is kept, and the copies made by the coroutines share it, so the
// client must outlive any summary still under way.
AttestedSummarizer::AttestedSummarizer(std::shared_ptr<AttestedRuntime> runtime, AttestedConfig config,
                                       AttestedJWT::SessionTokenSource sessionToken, core::HttpClient& client)
    : runtime_(std::move(runtime)),
      config_(std::move(config)),
      sessionToken_(std::move(sessionToken)),
      client_(&client) {}

bool AttestedSummarizer::isConfigured() const {
    return runtime_ && AttestedRuntime::isAvailable(runtime_->scriptFolders());
}

QCoro::Task<SummaryOutcome> AttestedSummarizer::summarize(sessions::Session session,
                                                          std::optional<QString> guidance) const {
    const AttestedSummarizer self = *this;  // the caller's copy may go away while we wait
    // An hour's transcript takes longer than a frame to write into the prompt.
    QFuture<PreparedSummaryRequest> preparing =
        core::onThreadPool([session = std::move(session), guidance = std::move(guidance), model = self.config_.model] {
            PreparedSummaryRequest p;
            try {
                p.request = SummaryPrompt::request(session, guidance, model);
            } catch (...) {
                // Carried back as data, so that summarize can turn it into a failed outcome after
                // the await.
                p.failure = std::current_exception();
            }
            return p;
        });
    const PreparedSummaryRequest prepared = co_await preparing;
    if (prepared.failure) co_return SummaryOutcome::failed(userMessage(prepared.failure));
    if (!prepared.request) co_return SummaryOutcome::nothingToSummarize();
    co_return co_await self.run(std::move(*prepared.request), &SummaryPrompt::normalizeMarkdown);
}

QCoro::Task<SummaryOutcome> AttestedSummarizer::run(ChatCompletionRequest request, PostProcess postProcess) const {
    const AttestedSummarizer self = *this;
    std::string body;
    try {
        // A throw and an empty text end in the same failed outcome below. Both tries send this one
        // text; only the token is new the second time.
        body = request.encoded();
    } catch (...) {
        body.clear();
    }
    if (body.empty()) co_return SummaryOutcome::failed(QStringLiteral("Couldn't prepare the request."));
    std::exception_ptr failure;
    try {
        co_return co_await self.outcome(body, postProcess);
    } catch (...) {
        // A coroutine cannot co_await inside a catch handler, so the error is kept here and the
        // second try is awaited after the handler has ended.
        failure = std::current_exception();
    }
    if (isRetryable(failure)) {
        try {
            co_return co_await self.outcome(body, postProcess);
        } catch (...) {
            // The later failure replaces the first, so the user reads about the second try.
            failure = std::current_exception();
        }
    }
    co_return SummaryOutcome::failed(userMessage(failure));
}

QCoro::Task<SummaryOutcome> AttestedSummarizer::outcome(std::string bodyJSON, PostProcess postProcess) const {
    const AttestedSummarizer self = *this;
    const QString reply = co_await self.attempt(std::move(bodyJSON));
    const QString summary = postProcess(reply);
    // "empty completion" is one of the phrases isRetryable looks for; rewording it here alone can
    // cost a blank reply its second try.
    if (core::text::isBlank(summary)) throw AttestedRuntimeError::evaluationFailed(QStringLiteral("empty completion"));
    co_return SummaryOutcome::summary(summary);
}

QCoro::Task<QString> AttestedSummarizer::attempt(std::string bodyJSON) const {
    const AttestedSummarizer self = *this;
    // Started before minting, so a runtime that fails to start uses up no token.
    co_await self.runtime_->start();
    const QString jwt = co_await self.mintAttestedJWT();
    co_return co_await self.runtime_->attestedChat(attestedDriverConfig(self.config_, jwt, bodyJSON));
}

// Every attempt mints anew: the summariser keeps no token.
QCoro::Task<QString> AttestedSummarizer::mintAttestedJWT() const {
    const AttestedSummarizer self = *this;
    // Named, not temporaries of the co_await (see AttestedRuntime.cpp).
    const std::function<std::exception_ptr()> notSignedIn = [] {
        return std::make_exception_ptr(AttestedSessionError::notSignedIn(AttestedSessionError::Feature::summaries));
    };
    const std::function<std::exception_ptr(int)> refused = [](int status) {
        return std::make_exception_ptr(
            AttestedSessionError::mintFailed(AttestedSessionError::Feature::summaries, status));
    };
    QCoro::Task<QString> minting =
        AttestedJWT::mint(self.config_, self.sessionToken_, *self.client_, notSignedIn, refused);
    co_return co_await std::move(minting);
}

// A session error already holds its sentence for the user. Any other error is reduced to a fixed
// sentence by failureKind, so its technical description never reaches the window.
QString AttestedSummarizer::userMessage(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("Summarization failed. Retry.");
    try {
        std::rethrow_exception(error);
    } catch (const AttestedSessionError& e) {
        return e.description();
    } catch (...) {}
    switch (failureKind(error)) {
    case FailureKind::verification:
        return QStringLiteral("Couldn't verify the secure enclave, so nothing was sent. Try again later.");
    case FailureKind::network:
        return QStringLiteral("Couldn't reach the secure summary service. Check your connection and retry.");
    case FailureKind::other: break;
    }
    return QStringLiteral("Summarization failed. Retry.");
}

// The order of the tests decides: session errors are refused, transport errors accepted, and then
// the refusing words are searched before the accepting ones. "Attestation handshake timed out" has
// words of both lists and is therefore not retried.
bool AttestedSummarizer::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AttestedSessionError&) {
        return false;
    } catch (...) {}
    if (isTransportError(error)) return true;

    // Matched as substrings, so "verif" covers both "verify" and "verification".
    static constexpr std::array kNeverRetried{"attestation", "mismatch", "publisher", "signature", "verif"};
    static constexpr std::array kRetried{"handshake",
                                         "finalize",
                                         "network",
                                         "timed out",
                                         "timeout",
                                         "connection",
                                         "empty response",
                                         "empty completion",
                                         "session id",
                                         "measurements.json",
                                         "tee-proxy error",
                                         "decrypt",
                                         "aead",
                                         "openstream",
                                         "invalid tag",
                                         "unauthorized",
                                         "401",
                                         "503"};
    // The search is case-sensitive and both lists are in lower case, so the text has to be lowered
    // first.
    const QString text = core::describe(error).toLower();
    for (const char* word : kNeverRetried)
        if (text.contains(QLatin1String(word))) return false;
    for (const char* word : kRetried)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

}  // namespace llm
