#include "app/AppState.h"
#include "app/ServiceInterfaces.h"
#include "chat/ChatConversation.h"
#include "chat/ChatIndexedTranscripts.h"
#include "chat/FileChatConversationStore.h"
#include "core/Clock.h"
#include "llm/AttestedChatService.h"
#include "llm/AttestedRuntime.h"
#include "sessions/SessionStore.h"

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
    QPointer<chat::ChatConversation> conversation_;
};

}  // namespace

void AppState::buildChatConversation(const QString& productFolder) {
    std::shared_ptr<chat::ChatConversationStore> store = deps_.chatStore;
    if (!store && options_.testHarness) store = std::make_shared<chat::InMemoryChatConversationStore>();
    if (!store) store = std::make_shared<chat::FileChatConversationStore>(productFolder, clock_);
    chat_ = std::make_unique<chat::ChatConversation>(chat::ChatConversation::MakeChat(), std::move(store), clock_);
    if (!deps_.chat) deps_.chat = std::make_shared<ConversationChatService>(chat_.get());
}

void AppState::installChatPipeline() {
    QPointer<AppState> self(this);
    chat_->setMakeChat([self]() -> std::optional<chat::TranscriptChat> {
        if (!self) return std::nullopt;
        return self->makeTranscriptChat();
    });
}

std::optional<chat::TranscriptChat> AppState::makeTranscriptChat() {
    if (!chatService_ || !llm::AttestedRuntime::isAvailable()) return std::nullopt;
    const std::shared_ptr<llm::AttestedChatService> service = chatService_;
    QPointer<AppState> self(this);

    chat::TranscriptChat chat;
    // The stored notes as listed now; notes whose save is queued are scanned,
    // since the index lags behind them.
    chat.sessions = [self]() -> chat::ChatMeetings {
        if (!self) return {};
        SearchSnapshot snapshot = self->searchSnapshot(false);
        chat::ChatMeetings meetings;
        meetings.sessions.assign(snapshot.sessions.cbegin(), snapshot.sessions.cend());
        if (!snapshot.store) return meetings;
        std::shared_ptr<sessions::SessionStore> store = snapshot.store;
        meetings.keepAlive = store;
        // Listed notes are headers: a transcript the question needs is read
        // from the store on the pipeline's worker, one note at a time.
        chat::ChatTranscriptLines lines{
            .hasLines = [](const sessions::Session& s) { return !s.segments.empty(); },
            .lines = [store](const sessions::Session& s) -> std::vector<sessions::Session::Segment> {
                if (s.hasTranscript()) return s.segments.toVector();
                const std::optional<sessions::Session> whole = store->load(s.id);
                return whole ? whole->segments.toVector() : std::vector<sessions::Session::Segment>{};
            }};
        meetings.transcripts = [store, scanAlways = std::move(snapshot.scanAlways),
                                lines = std::move(lines)](std::vector<const sessions::Session*> list) {
            return std::unique_ptr<chat::ChatSessionTranscripts>(
                std::make_unique<chat::ChatIndexedTranscripts>(std::move(list), *store, scanAlways, lines));
        };
        return meetings;
    };
    chat.ask = [service](llm::ChatCompletionRequest request) { return service->ask(std::move(request)); };
    chat.askStream = [service](llm::ChatCompletionRequest request, chat::TranscriptChat::Delta onDelta) {
        return service->askStreaming(std::move(request), std::move(onDelta));
    };
    chat.model = service->config().model;
    chat.expandsKeywords = true;
    chat.now = [self] { return self ? self->clock().now() : core::Date::now(); };
    chat.timeZoneID = QString();  // the system's
    return chat;
}

}  // namespace app
