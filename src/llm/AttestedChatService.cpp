/*
 * Answers chat requests through an attested runtime, whole or streamed, with a session token that
 * is cached and minted again once too old. A request starts the runtime, gets a token, wraps token
 * and body into a driver configuration and hands that to the runtime. Before another try, the
 * cached token and the runtime's session are dropped. A stream that fails before delivering text
 * falls back to the buffered path, which has one retry of its own. Copies of the service share one
 * credentials record, and each coroutine works on its own copy.
 */
#include "llm/AttestedChatService.h"

#include "core/Log.h"
#include "llm/AttestedDriverConfig.h"
#include "llm/AttestedRuntimeError.h"
#include "llm/AttestedSummarizer.h"
#include "llm/ChatError.h"
#include "llm/FailureKind.h"
#include "llm/StreamCollector.h"

namespace llm {

// The client and clock are kept by address, so they must outlive the service, its copies and any
// coroutine still running on one. The credentials sit behind a shared pointer, so a token minted
// through one copy serves the others.
AttestedChatService::AttestedChatService(std::shared_ptr<AttestedChatTransport> runtime, AttestedConfig config,
                                         AttestedJWT::SessionTokenSource sessionToken, core::HttpClient& client,
                                         core::Clock& clock)
    : runtime_(std::move(runtime)),
      config_(std::move(config)),
      sessionToken_(std::move(sessionToken)),
      client_(&client),
      clock_(&clock),
      credentials_(std::make_shared<Credentials>()) {}

QString AttestedChatService::configJSON(const std::string& body, const QString& jwt) const {
    return attestedDriverConfig(config_, jwt, body);
}

QCoro::Task<QString> AttestedChatService::mintJWT() const {
    const AttestedChatService self = *this;  // the caller's copy may go away while we wait
    const std::int64_t now = self.clock_->monotonicMs();
    std::optional<QString> cached;
    {
        // Held only while the cache is read, not across the wait for a new token. Two callers that
        // both find no fresh token each mint one, and the last to finish overwrites the other's.
        std::lock_guard lock(self.credentials_->lock);
        if (self.credentials_->jwt && self.credentials_->mintedAtMs &&
            now - *self.credentials_->mintedAtMs < kTokenMaxAgeMs)
            cached = self.credentials_->jwt;
    }
    if (cached) co_return *cached;
    // Named, not temporaries of the co_await (see AttestedRuntime.cpp).
    const std::function<std::exception_ptr()> notSignedIn = [] {
        return std::make_exception_ptr(AttestedSessionError::notSignedIn(AttestedSessionError::Feature::chat));
    };
    const std::function<std::exception_ptr(int)> refused = [](int status) {
        return std::make_exception_ptr(AttestedSessionError::mintFailed(AttestedSessionError::Feature::chat, status));
    };
    QCoro::Task<QString> minting =
        AttestedJWT::mint(self.config_, self.sessionToken_, *self.client_, notSignedIn, refused);
    const QString jwt = co_await std::move(minting);
    {
        std::lock_guard lock(self.credentials_->lock);
        self.credentials_->jwt = jwt;
        // The clock is read again instead of reusing `now`, so the age counts from when the token
        // was stored, not from when minting began.
        self.credentials_->mintedAtMs = self.clock_->monotonicMs();
    }
    co_return jwt;
}

QCoro::Task<void> AttestedChatService::invalidate() const {
    const AttestedChatService self = *this;
    {
        std::lock_guard lock(self.credentials_->lock);
        self.credentials_->jwt.reset();
        self.credentials_->mintedAtMs.reset();
    }
    // A failure to drop the session is swallowed, so callers still get to their retry or to
    // rethrowing the first error.
    try {
        co_await self.runtime_->dropAttestedSession();
    } catch (...) {}
}

QCoro::Task<QString> AttestedChatService::attempt(std::string body) const {
    const AttestedChatService self = *this;
    co_await self.runtime_->start();
    const QString jwt = co_await self.mintJWT();
    co_return co_await self.runtime_->attestedChat(self.configJSON(body, jwt));
}

QCoro::Task<QString> AttestedChatService::ask(ChatCompletionRequest request) const {
    const AttestedChatService self = *this;
    const std::string body = request.encoded();
    std::exception_ptr failure;
    try {
        co_return co_await self.attempt(body);
    } catch (const AttestedSessionError&) {
        throw;
    } catch (...) {
        // Only stored here, because C++ forbids co_await inside a catch handler; the clean-up and
        // the second try come after the block.
        failure = std::current_exception();
    }
    if (!AttestedSummarizer::isRetryable(failure)) std::rethrow_exception(failure);
    core::Log::chat().emit(QStringLiteral("retrying after ") + shortReason(failure));
    co_await self.invalidate();
    // Sends the same encoded body again. An error from this second try goes to the caller.
    co_return co_await self.attempt(body);
}

QCoro::Task<QString> AttestedChatService::askStreaming(ChatCompletionRequest request, DeltaCallback onDelta) const {
    const AttestedChatService self = *this;
    ChatCompletionRequest streamed = request;
    streamed.stream = true;
    const std::string body = streamed.encoded();
    auto collector = std::make_shared<StreamCollector>(std::move(onDelta));
    std::exception_ptr failure;
    try {
        co_await self.runtime_->start();
        const QString jwt = co_await self.mintJWT();
        // The lambda shares ownership of the collector, so a copy of the sink that outlives this
        // coroutine still has a valid one.
        const RecordSink sink = [collector](const QByteArray& record) { collector->receive(record); };
        QCoro::Task<void> streaming = self.runtime_->attestedChatStream(self.configJSON(body, jwt), sink);
        co_await std::move(streaming);
        const QString text = collector->finish();
        if (collector->overflowed()) throw AttestedRuntimeError::evaluationFailed(QStringLiteral("response too large"));
        // This throw lands in the catch below, like a transport failure, and so also drops the
        // token and session.
        if (text.trimmed().isEmpty()) throw AttestedRuntimeError::evaluationFailed(QStringLiteral("empty completion"));
        co_return text;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await self.invalidate();
    // Once anything reached the caller (even only white space), a second answer would repeat it.
    if (!collector->text().isEmpty()) std::rethrow_exception(failure);
    core::Log::chat().emit(QStringLiteral("streaming failed before any output (") + shortReason(failure) +
                           QStringLiteral(") \u2014 answering buffered instead"));
    // The buffered path can retry once, so one call makes at most three tries: one streamed, two
    // buffered.
    request.stream = false;
    co_return co_await self.ask(std::move(request));
}

QString AttestedChatService::shortReason(const std::exception_ptr& error) {
    QString text = core::describe(error);
    // Cuts at 120 UTF-16 units without splitting a surrogate pair: if units 119 and 120 form one,
    // 119 units are kept.
    if (text.size() > 120) text.truncate(text[119].isHighSurrogate() ? 119 : 120);
    return text;
}

// Rethrowing is how the stored error's type is found, and it needs a non-null pointer, hence the
// check first. Session and chat errors supply their own text; others fall through to the wording
// chosen by failure kind.
QString AttestedChatService::userMessage(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("Couldn't answer that. Try again.");
    try {
        std::rethrow_exception(error);
    } catch (const AttestedSessionError& e) {
        return e.description();
    } catch (const ChatError& e) {
        return e.description();
    } catch (...) {}
    switch (failureKind(error)) {
    case FailureKind::verification:
        return QStringLiteral("Couldn't verify the secure chat service, so nothing was sent. Try again later.");
    case FailureKind::network:
        return QStringLiteral("Couldn't reach the secure chat service. Check your connection and retry.");
    case FailureKind::other: break;
    }
    return QStringLiteral("Couldn't answer that. Try again.");
}

}  // namespace llm
