/*
 * Runs the question-and-answer cycle behind the chat view and keeps the screen, the saved history
 * and its menu in step. ask() appends an exchange and starts the answer() coroutine, whose
 * callbacks fill that exchange through note() and appendDelta(); land() then swaps in the finished
 * one, saves and refreshes the menu. Stopping or clearing raises the generation, which answer()
 * compares before it writes. Methods that switch conversations save the current one before its id
 * changes.
 */
#include "chat/ChatConversation.h"

#include "core/Date.h"
#include "core/Log.h"
#include "core/Text.h"
#include "llm/AttestedChatService.h"

#include <algorithm>

namespace chat {

ChatConversation::ChatConversation(MakeChat makeChat, std::shared_ptr<ChatConversationStore> store, core::Clock& clock,
                                   QObject* parent)
    : QObject(parent),
      makeChat_(std::move(makeChat)),
      store_(std::move(store)),
      clock_(clock) {
    // One read of the history at launch, for the screen and the menu.
    std::vector<StoredConversation> saved = store_ ? store_->load() : std::vector<StoredConversation>();
    recent_ = summariesOf(saved);
    if (!saved.empty()) {
        // load() returns the newest first. With nothing saved, the fresh id from the member
        // initialiser stands.
        conversationID_ = saved.front().id;
        exchanges_ = std::move(saved.front().exchanges);
    }
}

ChatConversation::~ChatConversation() = default;

void ChatConversation::ask(const QString& text) {
    const QString question = core::text::trimmed(text);
    if (question.isEmpty() || isAnswering_) return;
    // Built anew for each question. Without a pipeline the question still shows up, as a failed
    // exchange, and the answering flag is not touched.
    std::optional<TranscriptChat> chat = makeChat_ ? makeChat_() : std::nullopt;
    if (!chat) {
        Exchange failed;
        failed.question = question;
        failed.failure = QString::fromLatin1(kUnavailable);
        core::Log::chat().error(QStringLiteral("no answer: ") + *failed.failure);
        exchanges_.push_back(std::move(failed));
        Q_EMIT exchangesChanged();
        return;
    }
    // Gathered before the new exchange is appended, because the question itself is passed
    // separately.
    std::vector<ChatTurn> history = historyForNextTurn();
    Exchange asked;
    asked.question = question;
    exchanges_.push_back(asked);
    Q_EMIT exchangesChanged();
    // Must come before answer(): a QCoro task starts running at once and could land without
    // suspending, and setting the flag afterwards would then leave it on for good.
    setAnswering(true);

    QPointer<ChatConversation> self(this);
    // Copied out because asked is moved into the call below; the exchange on screen carries the
    // same id.
    const QUuid id = asked.id;
    answer(
        self, ++generation_, std::move(*chat), std::move(asked), std::move(history),
        [self, id](const TranscriptChat::Progress& p) {
            if (self) self->note(p, id);
        },
        [self, id](const QString& piece) {
            if (self) self->appendDelta(piece, id);
        });
}

// Static, with its arguments taken by value, so the coroutine frame owns all it needs while
// suspended. The conversation may be destroyed in the meantime, and self is then null.
QCoro::Task<> ChatConversation::answer(QPointer<ChatConversation> self, std::uint64_t generation, TranscriptChat chat,
                                       Exchange exchange, std::vector<ChatTurn> history,
                                       std::function<void(const TranscriptChat::Progress&)> onProgress,
                                       TranscriptChat::Delta onDelta) {
    std::optional<TranscriptChat::Answer> answered;
    std::exception_ptr error;
    try {
        answered =
            co_await chat.answer(exchange.question, std::move(history), std::move(onProgress), std::move(onDelta));
    } catch (...) {
        error = std::current_exception();
    }
    // Stopped, cleared or gone: the result is not written.
    if (!self || self->generation_ != generation) co_return;
    if (answered) {
        exchange.answer = answered->text;
        exchange.citations = std::move(answered->citations);
        exchange.consulted = std::move(answered->consulted);
        exchange.diagnostics = std::move(answered->diagnostics);
    } else {
        exchange.failure = llm::AttestedChatService::userMessage(error);
        core::Log::chat().error(QStringLiteral("answer failed: ") + *exchange.failure);
    }
    // This copy was made before any text streamed in, so landing it replaces the pieces collected
    // on screen with the final answer or the failure.
    exchange.progress.reset();
    self->land(std::move(exchange));
}

// The store must be written before refreshRecent(), which rebuilds the menu from what the store
// returns.
void ChatConversation::land(Exchange completed) {
    replaceLast(completed);
    setAnswering(false);
    persist();
    refreshRecent();
}

void ChatConversation::rerunLast() {
    if (isAnswering_ || exchanges_.empty()) return;
    // A copy, since pop_back() destroys the exchange it comes from. Removing that exchange first
    // also keeps its old answer out of the history sent with the repeated question.
    const QString question = exchanges_.back().question;
    exchanges_.pop_back();
    Q_EMIT exchangesChanged();
    ask(question);
}

// The task itself is not cancelled; raising the generation makes answer() drop its result.
// Afterwards the exchange has either text or a failure, which makes note() ignore late progress,
// and stoppedEarly makes appendDelta() ignore late text.
void ChatConversation::stopInFlight(const QString& reason) {
    if (!isAnswering_) return;
    forgetTask();
    setAnswering(false);
    if (exchanges_.empty()) return;
    Exchange stopped = exchanges_.back();
    stopped.stoppedEarly = true;
    stopped.progress.reset();
    if (!stopped.answer) stopped.failure = reason;
    replaceLast(stopped);
}

void ChatConversation::startNew() {
    if (isAnswering_) return;
    // Has to run before the new id is set, because persist() saves under the current one.
    persist();
    setConversationID(QUuid::createUuid());
    setExchanges({});
    refreshRecent();
}

void ChatConversation::open(const QUuid& id) {
    if (isAnswering_ || id == conversationID_ || !store_) return;
    std::vector<StoredConversation> saved = store_->load();
    const auto found =
        std::find_if(saved.begin(), saved.end(), [&](const StoredConversation& c) { return c.id == id; });
    // Looked up before anything changes, so an unknown id leaves the screen as it is.
    if (found == saved.end()) return;
    // Saving stamps the conversation with the current time, so putting it away also moves its date
    // forward in the history.
    persist();
    setConversationID(found->id);
    setExchanges(std::move(found->exchanges));
    refreshRecent();
}

void ChatConversation::deleteConversation(const QUuid& id) {
    if (isAnswering_) return;
    if (store_) store_->deleteConversation(id);
    if (id == conversationID_) {
        // A deleted conversation that is on screen gives way to an empty one with a new id;
        // otherwise the next persist() would store it again.
        setConversationID(QUuid::createUuid());
        setExchanges({});
    }
    refreshRecent();
}

void ChatConversation::clear() {
    // Unlike the other switches this one does not wait for an answer: the generation drops the
    // result, and late callbacks find no exchange with their id.
    forgetTask();
    setConversationID(QUuid::createUuid());
    setExchanges({});
    setAnswering(false);
    if (store_) store_->clear();
    refreshRecent();
}

// Each answered exchange gives a user turn followed by an assistant turn; failed ones are left
// out. isAnswered() has to imply that an answer is present, as it is dereferenced here.
std::vector<ChatTurn> ChatConversation::historyForNextTurn() const {
    std::vector<ChatTurn> turns;
    for (const Exchange& e : exchanges_) {
        if (!e.isAnswered()) continue;
        turns.push_back(ChatTurn::make(ChatTurn::Role::user, e.question));
        turns.push_back(ChatTurn::make(ChatTurn::Role::assistant, *e.answer));
    }
    return turns;
}

void ChatConversation::note(const TranscriptChat::Progress& progress, const QUuid& exchangeID) {
    const auto e =
        std::find_if(exchanges_.begin(), exchanges_.end(), [&](const Exchange& x) { return x.id == exchangeID; });
    // Once the first text has arrived, progress is no longer shown.
    if (e == exchanges_.end() || e->answer || e->failure) return;
    e->progress = progress;
    Q_EMIT exchangesChanged();
}

void ChatConversation::appendDelta(const QString& text, const QUuid& exchangeID) {
    const auto e =
        std::find_if(exchanges_.begin(), exchanges_.end(), [&](const Exchange& x) { return x.id == exchangeID; });
    if (e == exchanges_.end() || e->failure || e->stoppedEarly) return;
    // The first piece creates the answer and later ones extend it: "Hel" and then "lo" give
    // "Hello".
    e->answer = e->answer.value_or(QString()) + text;
    e->progress.reset();
    Q_EMIT exchangesChanged();
}

// Matches by id, searching from the end, and does nothing when the exchange has gone.
void ChatConversation::replaceLast(const Exchange& exchange) {
    const auto e =
        std::find_if(exchanges_.rbegin(), exchanges_.rend(), [&](const Exchange& x) { return x.id == exchange.id; });
    if (e == exchanges_.rend()) return;
    *e = exchange;
    Q_EMIT exchangesChanged();
}

void ChatConversation::persist() {
    // An empty conversation is not saved, so starting new chats repeatedly leaves no blank
    // entries.
    if (!store_ || exchanges_.empty()) return;
    StoredConversation conversation;
    conversation.id = conversationID_;
    conversation.updatedAt = clock_.now();
    conversation.title = StoredConversation::titleFrom(exchanges_);
    conversation.exchanges = exchanges_;
    store_->save(conversation);
}

std::vector<ChatConversation::Summary> ChatConversation::summariesOf(const std::vector<StoredConversation>& saved) {
    std::vector<Summary> out;
    out.reserve(saved.size());
    for (const StoredConversation& c : saved) out.push_back(Summary{c.id, c.title, c.updatedAt});
    return out;
}

void ChatConversation::refreshRecent() {
    std::vector<Summary> recent = store_ ? summariesOf(store_->load()) : std::vector<Summary>();
    // Signals only on a real difference, to spare the menu needless rebuilds.
    if (recent == recent_) return;
    recent_ = std::move(recent);
    Q_EMIT recentChanged();
}

void ChatConversation::setAnswering(bool on) {
    if (isAnswering_ == on) return;
    isAnswering_ = on;
    Q_EMIT isAnsweringChanged();
}

void ChatConversation::setConversationID(const QUuid& id) {
    if (conversationID_ == id) return;
    conversationID_ = id;
    Q_EMIT conversationIDChanged();
}

// Signals without comparing, so even replacing an empty list by an empty one notifies the view.
void ChatConversation::setExchanges(std::vector<Exchange> exchanges) {
    exchanges_ = std::move(exchanges);
    Q_EMIT exchangesChanged();
}

}  // namespace chat

#include "moc_ChatConversation.cpp"
