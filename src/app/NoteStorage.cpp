#include "app/NoteStorage.h"

#include "core/Log.h"
#include "core/SerialQueue.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/JournalRecovery.h"
#include "sessions/SessionStore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace app {

NoteStorage::NoteStorage(std::shared_ptr<sessions::SessionStore> store,
                         std::shared_ptr<sessions::ActiveSessionJournal> journal, const QString& baseDirectory)
    : store_(std::move(store)),
      journal_(std::move(journal)),
      recoveryFiles_(baseDirectory),
      journalQueue_(std::make_unique<core::SerialQueue>(QStringLiteral("ai.quillmere.journal"))),
      storeQueue_(std::make_unique<core::SerialQueue>(QStringLiteral("ai.quillmere.store"))) {
    Q_ASSERT(store_ && journal_);
}

NoteStorage::~NoteStorage() = default;

std::optional<QString> NoteStorage::recoverAtLaunch(std::vector<sessions::Session>& list) {
    const sessions::JournalRecovery fromJournal = sessions::recoverInterruptedSession(*journal_, *store_, list);
    if (fromJournal.keptJournalId && !store_->isDurable()) {
        // Moved to the note's own file, so the next recording cannot overwrite it.
        const std::optional<sessions::Session> kept = journal_->load();
        if (kept && RecoveryFiles::isFileID(kept->id) && recoveryFiles_.write(*kept)) {
            journal_->clear();
            retainedRecoveryIDs_.insert(kept->id);
            core::Log::store().emit(QStringLiteral("moved the crash journal of ") + kept->id + QStringLiteral(" to ") +
                                    QDir(recoveryFiles_.directory()).dirName() + QLatin1Char('/') +
                                    QFileInfo(recoveryFiles_.pathFor(kept->id)).fileName());
        }
    }
    // Each recovery file under the same rules as the journal: kept while the
    // store is volatile, deleted once its note is durably stored.
    for (const QString& id : recoveryFiles_.fileIDs()) {
        if (retainedRecoveryIDs_.contains(id.toUpper()) || retainedRecoveryIDs_.contains(id)) continue;
        const sessions::ActiveSessionJournal file = sessions::ActiveSessionJournal::atPath(recoveryFiles_.pathFor(id));
        const std::optional<sessions::Session> note = file.load();
        if (!note) {
            core::Log::store().error(QStringLiteral("unreadable recovery file ") + id + QStringLiteral(" left alone"));
            continue;
        }
        if (note->id.compare(id, Qt::CaseInsensitive) != 0) {
            core::Log::store().error(QStringLiteral("recovery file ") + id +
                                     QStringLiteral(" holds another note; left alone"));
            continue;
        }
        const sessions::JournalRecovery recovered = sessions::recoverInterruptedSession(file, *store_, list);
        if (recovered.keptJournalId) retainedRecoveryIDs_.insert(*recovered.keptJournalId);
    }
    return fromJournal.recoveredId;
}

// ---- the crash journal

void NoteStorage::recordJournal(std::shared_ptr<const sessions::Session> live) {
    std::shared_ptr<sessions::ActiveSessionJournal> journal = journal_;
    std::shared_ptr<QString> holder = journalHolder_;
    journalQueue_->async([journal, holder, live = std::move(live)] {
        journal->record(*live);
        *holder = live->id;
    });
}

void NoteStorage::clearJournal() {
    std::shared_ptr<sessions::ActiveSessionJournal> journal = journal_;
    std::shared_ptr<QString> holder = journalHolder_;
    journalQueue_->async([journal, holder] {
        journal->clear();
        holder->clear();
    });
}

// ---- finished notes

void NoteStorage::save(std::shared_ptr<const sessions::Session> note, bool journalHoldsIt, std::function<void()> then) {
    ++storesInFlight_[note->id];
    saveOnQueues(std::move(note), journalHoldsIt, std::move(then));
}

// What a save leaves for the journal's queue: the recovery file, and the
// journal's copy of the note. run() answers whether a recovery file holds it.
struct NoteStorage::JournalAfterSave {
    std::shared_ptr<sessions::ActiveSessionJournal> journal;
    std::shared_ptr<QString> holder;
    RecoveryFiles files;
    std::shared_ptr<const sessions::Session> note;
    bool journalHoldsIt = false;
    bool run(bool durable) const;
};

struct NoteStorage::Saved {
    bool saved = false;
    bool durable = false;
    core::SerialQueue::Call<bool> keptFile;  // the journal's part, queued by the save
};

QCoro::Task<> NoteStorage::saveOnQueues(std::shared_ptr<const sessions::Session> note, bool journalHoldsIt,
                                        std::function<void()> then) {
    QPointer<NoteStorage> self(this);
    // The save runs beside the journal's writes rather than behind them. What
    // it decides for the journal is queued there from the store's queue, right
    // after the save and so after the writes of this note, and runs even when
    // this object is gone by then.
    const JournalAfterSave afterSave{journal_, journalHolder_, recoveryFiles_, note, journalHoldsIt};
    core::SerialQueue* journalQueue = journalQueue_.get();
    core::SerialQueue::Call<Saved> saving = storeQueue_->run([store = store_, note, afterSave, journalQueue] {
        const bool saved = store->save(*note);
        const bool durable = saved && store->isDurable();
        return Saved{saved, durable, journalQueue->run([afterSave, durable] { return afterSave.run(durable); })};
    });
    Saved outcome = co_await saving;
    if (!self) co_return;
    if (outcome.durable) {
        // Stored: the caller need not wait for the journal's writes.
        self->noteStored(*note, true, true, false, journalHoldsIt);
        if (then) then();
        co_return;
    }
    const bool keptFile = co_await outcome.keptFile;
    if (!self) co_return;
    self->noteStored(*note, outcome.saved, false, keptFile, journalHoldsIt);
    if (then) then();
}

bool NoteStorage::JournalAfterSave::run(bool durable) const {
    // A newer recording may own the journal by now: it is touched only while
    // it still holds this note.
    const bool holdsNote = journalHoldsIt && (holder->isEmpty() || *holder == note->id);
    if (durable) {
        files.remove(note->id);  // a copy left by an earlier save that failed
        if (holdsNote) {
            journal->clear();
            holder->clear();
        }
        return false;
    }
    const bool keptFile = files.write(*note);
    if (keptFile && holdsNote) {
        journal->clear();
        holder->clear();
    } else if (!keptFile && holdsNote) {
        // No recovery file could be written: the journal stays its copy.
        journal->record(*note);
        *holder = note->id;
    }
    return keptFile;
}

void NoteStorage::noteStored(const sessions::Session& note, bool saved, bool durable, bool keptFile,
                             bool journalHoldsIt) {
    if (auto it = storesInFlight_.find(note.id); it != storesInFlight_.end() && --it.value() <= 0)
        storesInFlight_.erase(it);
    if (durable) {
        retainedRecoveryIDs_.remove(note.id);
        return;
    }
    if (keptFile) retainedRecoveryIDs_.insert(note.id);
    if (saved) {
        if (keptFile)
            core::Log::store().emit(QStringLiteral("keeping a recovery file for ") + note.id +
                                    QStringLiteral(" — the fallback store is volatile"));
    } else if (keptFile) {
        core::Log::store().error(QStringLiteral("keeping a recovery file for ") + note.id +
                                 QStringLiteral(" — the store could not save it"));
    } else if (journalHoldsIt) {
        core::Log::store().error(QStringLiteral("keeping the crash journal for ") + note.id +
                                 QStringLiteral(" — the store could not save it"));
    } else {
        core::Log::store().error(QStringLiteral("could not save note ") + note.id +
                                 QStringLiteral(" and no recovery file could be written; it stays in memory"));
    }
}

core::SerialQueue::Call<std::optional<sessions::Session>> NoteStorage::load(const QString& id) {
    return storeQueue_->run([store = store_, id] { return store->load(id); });
}

void NoteStorage::remove(const QString& id) {
    retainedRecoveryIDs_.remove(id);
    std::shared_ptr<sessions::SessionStore> store = store_;
    std::shared_ptr<sessions::ActiveSessionJournal> journal = journal_;
    std::shared_ptr<QString> holder = journalHolder_;
    core::SerialQueue* journalQueue = journalQueue_.get();
    const RecoveryFiles files = recoveryFiles_;
    // After the saves still queued for it, and after what they left for the
    // journal's queue: no copy of the note is left to come back at the next launch.
    storeQueue_->async([=] {
        store->deleteSession(id);
        journalQueue->async([=] {
            files.remove(id);
            if (*holder == id) {
                journal->clear();
                holder->clear();
            }
        });
    });
}

void NoteStorage::removeAllExcept(QStringList ids, const QString& keepID) {
    const bool keepRetained = retainedRecoveryIDs_.contains(keepID);
    retainedRecoveryIDs_.clear();
    if (keepRetained) retainedRecoveryIDs_.insert(keepID);
    std::shared_ptr<sessions::SessionStore> store = store_;
    std::shared_ptr<sessions::ActiveSessionJournal> journal = journal_;
    std::shared_ptr<QString> holder = journalHolder_;
    core::SerialQueue* journalQueue = journalQueue_.get();
    const RecoveryFiles files = recoveryFiles_;
    // As remove() does for one note: behind the saves queued for them and what
    // those saves leave for the journal's queue.
    storeQueue_->async([=] {
        store->deleteSessions(ids);
        journalQueue->async([=] {
            for (const QString& id : files.fileIDs())
                if (id.compare(keepID, Qt::CaseInsensitive) != 0) files.remove(id);
            // An empty holder with a recording under way: its first write is
            // still to come, and the journal is the recording's.
            const bool holdsAnother = holder->isEmpty() ? keepID.isEmpty() : *holder != keepID;
            if (holdsAnother) {
                journal->clear();
                holder->clear();
            }
        });
    });
}

void NoteStorage::waitForSaves() {
    if (!storesInFlight_.isEmpty()) storeQueue_->sync([] {});
}

void NoteStorage::flush() {
    // The store's jobs queue journal work of their own: the store's queue first.
    storeQueue_->sync([] {});
    journalQueue_->sync([] {});
}

}  // namespace app
