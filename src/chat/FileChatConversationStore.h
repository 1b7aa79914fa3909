#pragma once
// The conversation history in "chat.json" in the product folder: compact
// JSON, keys in record order, dates as seconds since 2001, written atomically
// and owner-only. At most the 20 most recent conversations of at most their
// 40 latest answered exchanges each. docs/chat.md has the format.
//
// The file is read once; afterwards the history is answered from memory and
// every change is written, in order, on the queue "ai.quillmere.chat.store",
// so an answer landing costs the main thread no file work. Destroying the
// store (at quit, with the state object) waits for the queued writes.
#include "chat/ChatConversationStore.h"
#include "core/Clock.h"

#include <QString>

#include <memory>
#include <optional>

namespace core {
class SerialQueue;
}

namespace chat {

class FileChatConversationStore final : public ChatConversationStore {
public:
    static constexpr const char* kFileName = "chat.json";
    static constexpr std::size_t kConversationLimit = 20;
    static constexpr std::size_t kExchangeLimit = 40;

    // The store on "chat.json" in `directory`; `clock` dates a migrated
    // conversation and stamps a file moved aside.
    explicit FileChatConversationStore(QString directory, core::Clock& clock = core::Clock::system());
    ~FileChatConversationStore() override;

    const QString& fileURL() const { return fileURL_; }
    const QString& directory() const { return directory_; }

    // The first call reads the file. A file that reads in neither form is
    // moved aside ("chat.json.unreadable-<UTC stamp>") and the history starts
    // empty; the single list of exchanges of older versions becomes one
    // conversation, written back at once.
    std::vector<StoredConversation> load() override;
    // The saved conversation goes first in the file, the others follow newest first.
    void save(const StoredConversation& conversation) override;
    void deleteConversation(const QUuid& id) override;
    // Removes the file.
    void clear() override;

    // Waits until every change so far is on disk.
    void flush();

private:
    std::vector<StoredConversation>& history();
    std::vector<StoredConversation> read();
    // The history becomes `conversations`, and the file follows on the
    // queue; an empty history has no file.
    void replace(std::vector<StoredConversation> conversations);

    QString directory_;
    QString fileURL_;
    core::Clock* clock_;
    std::optional<std::vector<StoredConversation>> history_;  // once read
    std::unique_ptr<core::SerialQueue> queue_;
};

}  // namespace chat
