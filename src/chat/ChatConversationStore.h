#pragma once
// Where conversations are kept between launches: the stored form of one
// conversation, how it is named, and the stores. Only answered exchanges are
// kept; the file store bounds the history, the in-memory one (tests) does not.
#include "chat/ChatExchange.h"
#include "core/Date.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QString>
#include <QUuid>

#include <mutex>
#include <vector>

namespace chat {

struct StoredConversation {
    QUuid id;
    core::Date updatedAt;                 // the history is ordered by it, newest first
    QString title;                        // always title(exchanges)
    std::vector<ChatExchange> exchanges;  // in the order asked

    // "New chat" without a first question; else the first question trimmed,
    // cut to 60 characters (graphemes), trimmed again and ended with "…".
    static QString titleFrom(const std::vector<ChatExchange>& exchanges);
    // The exchanges a store keeps, in order: the answered ones.
    static std::vector<ChatExchange> storable(const std::vector<ChatExchange>& exchanges);

    friend bool operator==(const StoredConversation&, const StoredConversation&) = default;

    // All four keys are required.
    static StoredConversation read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

// None of the operations fails towards its caller.
class ChatConversationStore {
public:
    virtual ~ChatConversationStore() = default;
    // Every stored conversation, newest first (equal dates in stored order).
    virtual std::vector<StoredConversation> load() = 0;
    // Replaces any conversation with the same id; one with nothing storable goes.
    virtual void save(const StoredConversation& conversation) = 0;
    virtual void deleteConversation(const QUuid& id) = 0;
    virtual void clear() = 0;
};

// Every storable exchange of any number of conversations; any thread.
class InMemoryChatConversationStore final : public ChatConversationStore {
public:
    std::vector<StoredConversation> load() override;
    void save(const StoredConversation& conversation) override;
    void deleteConversation(const QUuid& id) override;
    void clear() override;

private:
    std::mutex mutex_;
    std::vector<StoredConversation> stored_;  // in insertion order
};

// Newest first, with a stable sort.
void sortNewestFirst(std::vector<StoredConversation>& conversations);

}  // namespace chat
