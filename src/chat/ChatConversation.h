#pragma once
// The one conversation of the process, behind the chat view: the exchanges on
// screen, whether an answer is in flight, and the saved conversations for the
// history menu. Questions run one at a time through the answer pipeline; its
// progress and streamed text land in the exchange being answered. Main thread.
//
// A stop or clear() moves the generation on, so the answering task's late
// result is never written; late progress and text are matched by exchange id.
#include "chat/ChatConversationStore.h"
#include "chat/ChatExchange.h"
#include "chat/TranscriptChat.h"
#include "core/Clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace chat {

class ChatConversation : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<chat::ChatExchange> exchanges READ exchanges NOTIFY exchangesChanged)
    Q_PROPERTY(bool isAnswering READ isAnswering NOTIFY isAnsweringChanged)
    Q_PROPERTY(std::vector<chat::ChatConversationSummary> recent READ recent NOTIFY recentChanged)
    Q_PROPERTY(QUuid conversationID READ conversationID NOTIFY conversationIDChanged)

public:
    using Exchange = ChatExchange;
    using Summary = ChatConversationSummary;
    // Builds the pipeline for one question; none when chat is unavailable.
    using MakeChat = std::function<std::optional<TranscriptChat>()>;

    static constexpr const char* kUnavailable = "Chat isn't available in this build.";
    static constexpr const char* kStoppedWaiting = "Stopped waiting for this answer.";

    // Resumes the newest saved conversation. Without a store nothing is saved
    // and `recent` stays empty.
    // `clock` dates each save.
    explicit ChatConversation(MakeChat makeChat = {}, std::shared_ptr<ChatConversationStore> store = {},
                              core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);
    ~ChatConversation() override;

    const std::vector<Exchange>& exchanges() const { return exchanges_; }
    bool isAnswering() const { return isAnswering_; }
    const std::vector<Summary>& recent() const { return recent_; }
    const QUuid& conversationID() const { return conversationID_; }
    const MakeChat& makeChat() const { return makeChat_; }
    void setMakeChat(MakeChat makeChat) { makeChat_ = std::move(makeChat); }

    // Ignored when blank or while another answer is in flight.
    void ask(const QString& question);
    // Asks the last question again in place of its exchange.
    void rerunLast();
    // Ends the answer in flight: text that came stays, without it the exchange
    // fails with `reason`. Saved with the conversation's next save.
    void stopInFlight(const QString& reason);
    // Puts the conversation on screen away and starts an empty one.
    void startNew();
    // Puts the conversation on screen away and shows the saved one.
    void open(const QUuid& id);
    void deleteConversation(const QUuid& id);
    // Also while answering: stops, empties the screen and erases every saved one.
    void clear();

Q_SIGNALS:
    void exchangesChanged();
    void isAnsweringChanged();
    void recentChanged();
    void conversationIDChanged();

private:
    std::vector<ChatTurn> historyForNextTurn() const;
    void note(const TranscriptChat::Progress& progress, const QUuid& exchangeID);
    void appendDelta(const QString& text, const QUuid& exchangeID);
    void replaceLast(const Exchange& exchange);
    void persist();
    void refreshRecent();
    static std::vector<Summary> summariesOf(const std::vector<StoredConversation>& saved);
    void setAnswering(bool on);
    void setConversationID(const QUuid& id);
    void setExchanges(std::vector<Exchange> exchanges);
    // The in-flight task's result is dropped from now on.
    void forgetTask() { ++generation_; }

    static QCoro::Task<> answer(QPointer<ChatConversation> self, std::uint64_t generation, TranscriptChat chat,
                                Exchange exchange, std::vector<ChatTurn> history,
                                std::function<void(const TranscriptChat::Progress&)> onProgress,
                                TranscriptChat::Delta onDelta);
    void land(Exchange completed);

    std::vector<Exchange> exchanges_;
    bool isAnswering_ = false;
    std::vector<Summary> recent_;
    QUuid conversationID_ = QUuid::createUuid();
    MakeChat makeChat_;
    std::shared_ptr<ChatConversationStore> store_;
    core::Clock& clock_;
    std::uint64_t generation_ = 0;
};

}  // namespace chat
