/*
 * Defines how a conversation is named, filtered, ordered and written as JSON, and implements the
 * in-memory store. save() reduces a conversation to its answered exchanges and names it from
 * those, while load() hands out a sorted copy. One mutex guards the list, and each store operation
 * holds it from start to end.
 */
#include "chat/ChatConversationStore.h"

#include "core/Graphemes.h"
#include "core/JsonFields.h"
#include "core/Text.h"

#include <algorithm>

namespace chat {

namespace json = core::json;

namespace {

// One table serves both reading and writing; changing a key here makes conversations saved under
// the old key fail to read.
constexpr json::Field<StoredConversation> kStoredConversationFields[] = {
    json::fieldOf<&StoredConversation::id>("id", json::Need::required),
    json::fieldOf<&StoredConversation::updatedAt>("updatedAt", json::Need::required),
    json::fieldOf<&StoredConversation::title>("title", json::Need::required),
    json::fieldOf<&StoredConversation::exchanges>("exchanges", json::Need::required),
};

constexpr qsizetype kTitleGraphemes = 60;

}  // namespace

QString StoredConversation::titleFrom(const std::vector<ChatExchange>& exchanges) {
    const QString untitled = QStringLiteral("New chat");
    if (exchanges.empty()) return untitled;
    const QString question = core::text::trimmed(exchanges.front().question);
    if (question.isEmpty()) return untitled;
    // Graphemes are counted rather than UTF-16 units, so a cut cannot split an emoji or an
    // accented letter. A question of exactly 60 stays whole; one of 61 keeps its first 60 and
    // gains the ellipsis.
    if (core::text::Graphemes::count(question) <= kTitleGraphemes) return question;
    return core::text::trimmed(core::text::Graphemes::prefix(question, kTitleGraphemes).toString()) + QChar(0x2026);
}

std::vector<ChatExchange> StoredConversation::storable(const std::vector<ChatExchange>& exchanges) {
    std::vector<ChatExchange> kept;
    std::copy_if(exchanges.begin(), exchanges.end(), std::back_inserter(kept),
                 [](const ChatExchange& e) { return e.isAnswered(); });
    return kept;
}

StoredConversation StoredConversation::read(json::Reader& r) {
    StoredConversation c;
    json::readObject(r, c, kStoredConversationFields);
    return c;
}

void StoredConversation::write(json::Writer& w) const { json::writeObject<kStoredConversationFields>(w, *this); }

void sortNewestFirst(std::vector<StoredConversation>& conversations) {
    // The comparison must stay strict, as the sort requires; equal dates then keep their stored
    // order.
    std::stable_sort(
        conversations.begin(), conversations.end(),
        [](const StoredConversation& a, const StoredConversation& b) { return a.updatedAt > b.updatedAt; });
}

std::vector<StoredConversation> InMemoryChatConversationStore::load() {
    const std::lock_guard lock(mutex_);
    // Sorting a copy leaves the stored list in insertion order.
    std::vector<StoredConversation> out = stored_;
    sortNewestFirst(out);
    return out;
}

void InMemoryChatConversationStore::save(const StoredConversation& conversation) {
    const std::lock_guard lock(mutex_);
    // Erased before the check for answered exchanges, so saving a conversation that has none left
    // removes its earlier version.
    std::erase_if(stored_, [&](const StoredConversation& c) { return c.id == conversation.id; });
    std::vector<ChatExchange> kept = StoredConversation::storable(conversation.exchanges);
    if (kept.empty()) return;
    StoredConversation copy = conversation;
    // Named again from what is kept: if the first question failed and the second was answered, the
    // second gives the title.
    copy.title = StoredConversation::titleFrom(kept);
    copy.exchanges = std::move(kept);
    stored_.push_back(std::move(copy));
}

void InMemoryChatConversationStore::deleteConversation(const QUuid& id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(stored_, [&](const StoredConversation& c) { return c.id == id; });
}

void InMemoryChatConversationStore::clear() {
    const std::lock_guard lock(mutex_);
    stored_.clear();
}

}  // namespace chat
