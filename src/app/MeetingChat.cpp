/*
 * Connects the chat view's conversation with the language model's service and the stored notes.
 * buildChatService creates the service and points speaker naming at it, while installPipeline
 * hands the conversation a maker that looks the service up each time it runs. Closures that need
 * this object hold it through a QPointer and fall back once it is gone; those that need only the
 * service share its ownership.
 */
#include "app/MeetingChat.h"

#include "app/ServiceInterfaces.h"
#include "chat/ChatConversation.h"
#include "chat/ChatEval.h"
#include "core/Clock.h"
#include "core/Http.h"
#include "llm/AttestedChatService.h"
#include "llm/AttestedRuntime.h"

#include <QPointer>

namespace app {

namespace {

// What the account observers and the erase of the local history reach the
// conversation through; the chat folder knows nothing of the state object.
class ConversationChatService final : public ChatConversationService {
public:
    explicit ConversationChatService(QPointer<chat::ChatConversation> conversation)
        : conversation_(std::move(conversation)) {}
    void stopInFlight(const QString& reason) override {
        if (conversation_) conversation_->stopInFlight(reason);
    }
    void clear() override {
        if (conversation_) conversation_->clear();
    }

private:
    // Does not own the conversation. A holder of this service may outlive the MeetingChat that
    // does; the pointer is then null and both calls do nothing.
    QPointer<chat::ChatConversation> conversation_;
};

}  // namespace

// The conversation starts with an empty maker, so it has no pipeline before installPipeline. Its
// clock is read from services_, which is declared and so initialized first, because the parameter
// has been moved from by then.
MeetingChat::MeetingChat(Services services, std::shared_ptr<chat::ChatConversationStore> store, AttributionAsk ask,
                         QString attributionModel)
    : services_(std::move(services)),
      attributionAsk_(std::move(ask)),
      attributionModel_(std::move(attributionModel)),
      conversation_(std::make_unique<chat::ChatConversation>(chat::ChatConversation::MakeChat(), std::move(store),
                                                             services_.clock)) {}

// Defined here because the unique_ptr needs the complete ChatConversation type to delete it, and
// the header only declares it.
MeetingChat::~MeetingChat() = default;

std::shared_ptr<ChatConversationService> MeetingChat::conversationService() {
    return std::make_shared<ConversationChatService>(conversation_.get());
}

void MeetingChat::buildChatService(const llm::AttestedConfig& config) {
    llm::AttestedRuntime::Options runtimeOptions;
    runtimeOptions.clock = &services_.clock;
    // The token closure copies sessionToken instead of capturing this, and asks for the token on
    // each call, so a changed session needs no new service.
    chatService_ = std::make_shared<llm::AttestedChatService>(
        std::make_shared<llm::AttestedRuntime>(std::move(runtimeOptions)), config,
        [token = services_.sessionToken]() -> QCoro::Task<std::optional<QString>> { co_return token(); },
        core::HttpClient::shared(), services_.clock);
    attributionModel_ = config.model;
    // Capturing the service keeps a copied ask usable after a later call replaces chatService_.
    std::shared_ptr<llm::AttestedChatService> service = chatService_;
    attributionAsk_ = [service](llm::ChatCompletionRequest request) { return service->ask(std::move(request)); };
}

void MeetingChat::installPipeline() {
    QPointer<MeetingChat> self(this);
    conversation_->setMakeChat([self]() -> std::optional<chat::TranscriptChat> {
        if (!self) return std::nullopt;
        return self->makeTranscriptChat();
    });
}

std::optional<chat::TranscriptChat> MeetingChat::makeTranscriptChat() {
    if (!chatService_ || !llm::AttestedRuntime::isAvailable()) return std::nullopt;
    // One pipeline keeps one service, so its asks and its model name still agree if chatService_
    // is replaced meanwhile.
    const std::shared_ptr<llm::AttestedChatService> service = chatService_;
    QPointer<MeetingChat> self(this);

    chat::TranscriptChat chat;
    chat.sessions = [self]() -> chat::ChatMeetings {
        if (!self) return {};
        return self->services_.meetings();
    };
    chat.ask = [service](llm::ChatCompletionRequest request) { return service->ask(std::move(request)); };
    chat.askStream = [service](llm::ChatCompletionRequest request, chat::TranscriptChat::Delta onDelta) {
        return service->askStreaming(std::move(request), std::move(onDelta));
    };
    chat.model = service->config().model;
    chat.expandsKeywords = true;
    chat.now = [self] { return self ? self->services_.clock.now() : core::Date::now(); };
    chat.timeZoneID = QString();  // the system's
    return chat;
}

diagnostics::EvaluationSource MeetingChat::chatEvalSource() {
    // The conversation's own pipeline maker, so the evaluation asks what the chat screen asks.
    const chat::ChatConversation::MakeChat makeChat = conversation_->makeChat();
    // This first call only tests whether a pipeline can be made. The source makes a fresh one for
    // each run, as the service may have changed in between.
    if (!makeChat || !makeChat()) return {};
    return [makeChat]() -> std::optional<diagnostics::EvaluationRun> {
        std::optional<chat::TranscriptChat> pipeline = makeChat();
        if (!pipeline) return std::nullopt;
        return chat::chatEvalRun(std::move(*pipeline));
    };
}

}  // namespace app

#include "moc_MeetingChat.cpp"
