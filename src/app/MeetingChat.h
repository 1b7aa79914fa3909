#pragma once
// Chat over the meetings: the conversation of the chat view over its store,
// the language model's chat service, and what speaker naming asks through.
// Main thread.
#include "app/AppStateDependencies.h"
#include "chat/TranscriptChat.h"
#include "diagnostics/EvaluationRun.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace chat {
class ChatConversation;
class ChatConversationStore;
}  // namespace chat
namespace core {
class Clock;
}
namespace llm {
class AttestedChatService;
}

namespace app {

class ChatConversationService;

class MeetingChat final : public QObject {
    Q_OBJECT

public:
    using AttributionAsk = AppStateDependencies::AttributionAsk;
    struct Services {
        core::Clock& clock;
        // The session token now, read on the main thread.
        std::function<std::optional<QString>()> sessionToken;
        // The stored notes a question reads, taken on the main thread.
        std::function<chat::ChatMeetings()> meetings;
    };

    // The conversation over `store`, the newest saved one on screen; speaker
    // naming asks through `ask` (none until a chat service is built) with
    // `attributionModel`.
    MeetingChat(Services services, std::shared_ptr<chat::ChatConversationStore> store, AttributionAsk ask,
                QString attributionModel);
    ~MeetingChat() override;

    // The chat service over `config`; speaker naming then asks through it.
    void buildChatService(const llm::AttestedConfig& config);
    // The conversation's pipeline: makeTranscriptChat for every question.
    void installPipeline();

    // The conversation of the chat view, for the life of the state object.
    chat::ChatConversation& conversation() { return *conversation_; }
    // What the account observers and the erase of the local history reach the conversation through.
    std::shared_ptr<ChatConversationService> conversationService();
    // The language model's chat, for speaker naming and chat over meetings;
    // none where attributionAsk would be none, or when a test gave its own ask.
    const std::shared_ptr<llm::AttestedChatService>& chatService() const { return chatService_; }
    const AttributionAsk& attributionAsk() const { return attributionAsk_; }
    const QString& attributionModel() const { return attributionModel_; }
    // One question's chat pipeline over the stored notes; none without the
    // chat service or while the attested runtime is missing.
    std::optional<chat::TranscriptChat> makeTranscriptChat();
    // The developer window's chat evaluation, none without a chat pipeline.
    diagnostics::EvaluationSource chatEvalSource();

private:
    Services services_;
    std::shared_ptr<llm::AttestedChatService> chatService_;
    AttributionAsk attributionAsk_;
    QString attributionModel_;
    std::unique_ptr<chat::ChatConversation> conversation_;  // after the service its pipeline uses: it goes first
};

}  // namespace app
