/*
 * Keeps the chat history in one JSON file, with the list in memory as the working copy. The file
 * is read when the history is first needed; after that each change builds a new list, puts it in
 * memory and queues a rewrite of the whole file. Since the queue is serial, writes land in the
 * order of the changes, and load() sees a change before it reaches the disk. history_ has no lock,
 * so calls to the store must not overlap.
 */
#include "chat/FileChatConversationStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/MoveAside.h"
#include "core/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace chat {

namespace json = core::json;

namespace {

// Throws core::JsonDecodeError when the text does not fit, which read() takes as the cue to try
// the older form.
std::vector<StoredConversation> decodeConversations(std::string_view text) {
    return json::decodeText(text, [](json::Reader& r) {
        std::vector<StoredConversation> list;
        json::readList(r, list, "conversations");
        return list;
    });
}

// The form of versions that kept a single conversation.
std::vector<ChatExchange> decodeBareExchanges(std::string_view text) {
    return json::decodeText(text, [](json::Reader& r) {
        std::vector<ChatExchange> list;
        json::readList(r, list, "exchanges");
        return list;
    });
}

// On the queue: the file replaced, or removed for an empty history.
void writeChatHistory(const QString& fileURL, const std::vector<StoredConversation>& conversations) {
    // A missing file reads back as an empty history, so removing it loses no information.
    if (conversations.empty()) {
        QFile::remove(fileURL);
        return;
    }
    json::Writer w;
    json::write(w, conversations);
    const std::string text = w.take();
    // The folder is made first, owner-only, as for every state file.
    QString error;
    // A failure is only logged. The list in memory stays as it is, and the next change writes the
    // whole list again.
    if (!core::writeFileAtomically(fileURL, QByteArray::fromStdString(text), &error))
        core::Log::chat().error(QStringLiteral("couldn't save the conversation: ") + error);
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the store.
FileChatConversationStore::FileChatConversationStore(QString directory, core::Clock& clock)
    : directory_(std::move(directory)),
      fileURL_(QDir(directory_).filePath(QString::fromLatin1(kFileName))),
      clock_(&clock),
      queue_(std::make_unique<core::SerialQueue>(QStringLiteral("ai.quillmere.chat.store"))) {}

FileChatConversationStore::~FileChatConversationStore() = default;  // the queue runs what is queued, then joins

std::vector<StoredConversation> FileChatConversationStore::load() {
    std::vector<StoredConversation> list = history();
    sortNewestFirst(list);
    return list;
}

void FileChatConversationStore::flush() {
    // An empty task waited for on a serial queue returns only once the writes queued before it
    // have run.
    queue_->sync([] {});
}

std::vector<StoredConversation>& FileChatConversationStore::history() {
    // An empty result is stored as well, so a missing or unreadable file is not read again on
    // every call.
    if (!history_) history_ = read();
    return *history_;
}

std::vector<StoredConversation> FileChatConversationStore::read() {
    QFile file(fileURL_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    file.close();
    // A view into `bytes`, which therefore has to stay alive and unchanged through both decoding
    // attempts.
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));

    try {
        return decodeConversations(text);
    } catch (const core::JsonDecodeError&) {}
    try {
        std::vector<ChatExchange> exchanges = decodeBareExchanges(text);
        if (!exchanges.empty()) {
            StoredConversation migrated;
            // The older form has neither id nor time, so the conversation gets a random id and the
            // current time.
            migrated.id = QUuid::createUuid();
            migrated.updatedAt = clock_->now();
            migrated.title = StoredConversation::titleFrom(exchanges);
            migrated.exchanges = std::move(exchanges);
            std::vector<StoredConversation> list{std::move(migrated)};
            // Queued directly rather than through replace(), because history() is about to store
            // the returned list itself.
            queue_->async([fileURL = fileURL_, list] { writeChatHistory(fileURL, list); });
            core::Log::chat().emit(QStringLiteral("migrated the saved conversation into the new history format"));
            return list;
        }
    } catch (const core::JsonDecodeError&) {}
    // Kept aside rather than overwritten by the next save: one bad entry must
    // not cost the user every saved conversation.
    const QString fresh = QStringLiteral("couldn't read the saved conversations \u2014 starting fresh");
    // Moved at once on the calling thread, so it happens before any later save can queue a write
    // to the same path.
    if (const std::optional<QString> aside = core::moveAsideUnreadable(fileURL_, clock_->now()))
        core::Log::chat().emit(fresh + QStringLiteral("; kept it as ") + QFileInfo(*aside).fileName());
    else
        core::Log::chat().error(fresh + QStringLiteral("; couldn't move it aside"));
    return {};
}

void FileChatConversationStore::save(const StoredConversation& conversation) {
    std::vector<ChatExchange> kept = StoredConversation::storable(conversation.exchanges);
    std::vector<StoredConversation> list = load();
    std::erase_if(list, [&](const StoredConversation& c) { return c.id == conversation.id; });
    // When nothing in the conversation is worth storing, it is not put back, so saving it amounts
    // to deleting it.
    if (!kept.empty()) {
        // Drops the oldest exchanges from the front: 5 kept against a limit of 3 would lose the
        // first 2. The title is made afterwards, from those that remain.
        if (kept.size() > kExchangeLimit) kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(kExchangeLimit));
        StoredConversation copy;
        copy.id = conversation.id;
        copy.updatedAt = conversation.updatedAt;
        copy.title = StoredConversation::titleFrom(kept);
        copy.exchanges = std::move(kept);
        // Placed first whatever its time, so the cut below drops the oldest of the others and not
        // the conversation just saved.
        list.insert(list.begin(), std::move(copy));
    }
    if (list.size() > kConversationLimit) list.resize(kConversationLimit);
    replace(std::move(list));
}

void FileChatConversationStore::deleteConversation(const QUuid& id) {
    std::vector<StoredConversation> list = load();
    std::erase_if(list, [&](const StoredConversation& c) { return c.id == id; });
    replace(std::move(list));
}

// Does not read the file first; the empty list makes the queued write remove it.
void FileChatConversationStore::clear() { replace({}); }

void FileChatConversationStore::replace(std::vector<StoredConversation> conversations) {
    // Memory is updated before the write is queued, and the task gets its own copies of list and
    // path, so later changes cannot alter what it writes.
    history_ = std::move(conversations);
    // Copies share their text with the history; the encoding is the queue's.
    queue_->async([fileURL = fileURL_, list = *history_] { writeChatHistory(fileURL, list); });
}

}  // namespace chat
