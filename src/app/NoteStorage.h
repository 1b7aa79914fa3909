#pragma once
// Where notes go to disk, in order and off the main thread: the crash journal
// of the live note on one queue ("ai.quillmere.journal"), the saves and
// deletes of finished notes on another ("ai.quillmere.store"), and a recovery
// file for each note a volatile store cannot keep. Used on the main thread.
#include "app/RecoveryFiles.h"
#include "core/SerialQueue.h"
#include "sessions/Session.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace core {
class SerialQueue;
}
namespace sessions {
class ActiveSessionJournal;
class SessionStore;
struct Session;
}  // namespace sessions

namespace app {

// A QObject only so that reports from the queues can tell it is gone.
class NoteStorage final : public QObject {
public:
    NoteStorage(std::shared_ptr<sessions::SessionStore> store, std::shared_ptr<sessions::ActiveSessionJournal> journal,
                const QString& baseDirectory);
    ~NoteStorage() override;  // runs what is queued

    const std::shared_ptr<sessions::SessionStore>& store() const { return store_; }
    const sessions::ActiveSessionJournal& journal() const { return *journal_; }

    // At launch: the meeting a crash cut short (the journal), then every
    // recovery file, merged into `list` and into the store. The note the
    // journal gave back, if any.
    std::optional<QString> recoverAtLaunch(std::vector<sessions::Session>& list);

    // The live note's crash journal; writes land in the order they were asked for.
    void recordJournal(std::shared_ptr<const sessions::Session> live);
    void clearJournal();

    // Saves a finished note, then runs `then` on the main thread unless this is
    // gone. A note the store did not durably keep gets its recovery file;
    // `journalHoldsIt`: the crash journal holds the note, and goes only once the
    // store or a recovery file does.
    void save(std::shared_ptr<const sessions::Session> note, bool journalHoldsIt, std::function<void()> then = {});
    // Reads a stored note whole on the store's queue, after the saves queued
    // before it; none when the store does not have it.
    core::SerialQueue::Call<std::optional<sessions::Session>> load(const QString& id);
    // Deletes a stored note, in order with its saves, and its recovery file.
    void remove(const QString& id);
    // Erasing: deletes these stored notes, in order with their saves, then
    // every recovery file, and the crash journal, that holds another note
    // than `keepID` (the live note's; empty while nothing records).
    void removeAllExcept(QStringList ids, const QString& keepID);
    // Whether a save of this note is queued or running; the store lags behind it until done.
    bool isBeingStored(const QString& id) const { return storesInFlight_.contains(id); }
    QStringList beingStored() const { return storesInFlight_.keys(); }
    // Waits until every queued save has run.
    void waitForSaves();
    // Waits until every queued journal write and save is done.
    void flush();

    // Notes of a volatile store whose recovery file is their durable copy.
    const QSet<QString>& retainedRecoveryIDs() const { return retainedRecoveryIDs_; }
    const RecoveryFiles& recoveryFiles() const { return recoveryFiles_; }

private:
    struct JournalAfterSave;
    struct Saved;
    QCoro::Task<> saveOnQueues(std::shared_ptr<const sessions::Session> note, bool journalHoldsIt,
                               std::function<void()> then);
    void noteStored(const sessions::Session& note, bool saved, bool durable, bool keptFile, bool journalHoldsIt);

    std::shared_ptr<sessions::SessionStore> store_;
    std::shared_ptr<sessions::ActiveSessionJournal> journal_;
    RecoveryFiles recoveryFiles_;
    QSet<QString> retainedRecoveryIDs_;
    QHash<QString, int> storesInFlight_;  // saves queued or running, per note
    // The note the crash journal holds, as its queue last wrote it; journal queue only.
    std::shared_ptr<QString> journalHolder_ = std::make_shared<QString>();
    std::unique_ptr<core::SerialQueue> journalQueue_;
    // Declared after the journal's queue, whose jobs it queues: stopped first.
    std::unique_ptr<core::SerialQueue> storeQueue_;
};

}  // namespace app
