// Chat over the meetings as the state object builds it: the conversation over
// its store, and the stored notes a question reads.
#include "app/AppState.h"
#include "chat/ChatConversation.h"
#include "chat/ChatIndexedTranscripts.h"
#include "chat/FileChatConversationStore.h"
#include "core/Clock.h"
#include "sessions/SessionStore.h"

#include <QPointer>

namespace app {

void AppState::buildChatConversation(const QString& productFolder, const QString& attributionModel) {
    std::shared_ptr<chat::ChatConversationStore> store = deps_.chatStore;
    if (!store && options_.testHarness) store = std::make_shared<chat::InMemoryChatConversationStore>();
    if (!store) store = std::make_shared<chat::FileChatConversationStore>(productFolder, clock_);
    QPointer<AppState> self(this);
    meetingChat_ = std::make_unique<MeetingChat>(
        MeetingChat::Services{
            .clock = clock_,
            .sessionToken = [self] { return self ? self->sessionToken() : std::nullopt; },
            .meetings = [self] { return self ? self->chatMeetings() : chat::ChatMeetings(); },
        },
        std::move(store), deps_.attributionAsk, attributionModel);
    if (!deps_.chat) deps_.chat = meetingChat_->conversationService();
}

chat::ChatMeetings AppState::chatMeetings() const {
    // The stored notes as listed now; notes whose save is queued are scanned,
    // since the index lags behind them.
    SearchSnapshot snapshot = searchSnapshot(false);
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
}

}  // namespace app
