#include "app/Library.h"

#include "app/AppStateCallbacks.h"
#include "app/AppStateDependencies.h"
#include "app/LiveMeeting.h"
#include "app/LocalChanges.h"
#include "app/NotePreview.h"
#include "app/NoteStorage.h"
#include "app/SessionsWithLive.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "llm/NoteTemplate.h"
#include "sessions/Session.h"
#include "sessions/SessionStore.h"
#include "speakers/VoiceMemoryStore.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace app {

Library::Library(const Services& services)
    : clock_(services.clock),
      storage_(services.storage),
      changes_(services.changes),
      withLive_(services.withLive),
      deps_(services.dependencies),
      summarizer_(services.summarizer) {}

Library::~Library() = default;

void Library::recoveryTold(const QString& id) {
    if (recoveredAtLaunch_ == id) recoveredAtLaunch_.reset();
}

// ---- the list

int Library::rowOf(const QString& id) const {
    if (!rowsKnown_) {
        rows_.clear();
        rows_.reserve(sessions_.size());
        // From the end, so the first row of an identifier is the one kept.
        for (qsizetype row = sessions_.size() - 1; row >= 0; --row) rows_.insert(sessions_[row]->id, int(row));
        rowsKnown_ = true;
    }
    return rows_.value(id, -1);
}

SessionSnapshot Library::session(const QString& id) const {
    awaitTexts();
    const int row = rowOf(id);
    return row < 0 ? nullptr : sessions_[row];
}

const sessions::Session* Library::listed(const QString& id) const {
    awaitTexts();
    const int row = rowOf(id);
    return row < 0 ? nullptr : sessions_[row].get();
}

std::vector<const sessions::Session*> Library::listedNotes() const {
    awaitTexts();
    std::vector<const sessions::Session*> all;
    all.reserve(std::size_t(sessions_.size()));
    for (const SessionSnapshot& s : sessions_) all.push_back(s.get());
    return all;
}

bool Library::isLive(const QString& id) const {
    const SessionSnapshot& live = live_->activeSession();
    return live && live->id == id;
}

void Library::listChanged() {
    rowsKnown_ = false;
    withLive_.drop();
}

void Library::setSessions(SessionList sessions) { replaceAll(std::move(sessions), false); }

void Library::loadAtLaunch(SessionList sessions, std::optional<QString> recovered, bool textsCut) {
    recoveredAtLaunch_ = std::move(recovered);
    replaceAll(std::move(sessions), true);
    if (!textsCut) return;
    // Only headers can have been cut: a note the crash journal gave back is whole.
    for (const SessionSnapshot& s : std::as_const(sessions_))
        if (!s->hasTranscript()) cutAtLaunch_.insert(s.get());
    wholeHeaders_ = std::async(std::launch::async, [store = storage_.store()] { return store->loadHeadersThrowing(); });
}

const SessionList& Library::sessionsWithTexts() const {
    awaitTexts();
    return sessions_;
}

void Library::awaitTexts() const {
    if (!wholeHeaders_) return;
    std::vector<sessions::Session> headers;
    try {
        headers = wholeHeaders_->get();
    } catch (const sessions::SessionStoreError& e) {
        // Those left cut are read one by one when something needs them.
        core::Log::store().error(QStringLiteral("could not read the notes' texts: ") + e.description());
    }
    wholeHeaders_.reset();
    // The list keeps what it shows; only the texts behind it are completed.
    const_cast<Library*>(this)->adoptWholeHeaders(std::move(headers));
}

void Library::adoptWholeHeaders(std::vector<sessions::Session> headers) {
    if (cutAtLaunch_.isEmpty()) return;
    QHash<QString, std::size_t> byId;
    byId.reserve(qsizetype(headers.size()));
    for (std::size_t i = 0; i < headers.size(); ++i) byId.insert(headers[i].id, i);
    withLive_.drop();
    QStringList changed;
    for (qsizetype row = 0; row < sessions_.size(); ++row) {
        const SessionSnapshot& listed = std::as_const(sessions_)[row];
        if (!cutAtLaunch_.contains(listed.get())) continue;
        const auto at = byId.constFind(listed->id);
        if (at == byId.constEnd()) continue;  // gone from the store: read on demand if ever needed
        sessions::Session& whole = headers[*at];
        // Saved again since the launch read (a pull not yet reloaded): the row is told.
        if (whole.editedAt != listed->editedAt || notePreview(whole) != notePreview(*listed))
            changed.append(listed->id);
        cutAtLaunch_.remove(listed.get());
        leftMainThread_.remove(listed.get());
        sessions_[row] = std::make_shared<const sessions::Session>(std::move(whole));
    }
    for (const QString& id : std::as_const(changed))
        QMetaObject::invokeMethod(
            this, [this, id] { Q_EMIT sessionUpdated(id); }, Qt::QueuedConnection);
}

bool Library::completeCut(int row) {
    const SessionSnapshot current = std::as_const(sessions_)[row];
    if (!cutAtLaunch_.contains(current.get())) return true;
    std::optional<sessions::Session> stored = storage_.store()->load(current->id);
    if (!stored) {
        // Saving the cut texts would lose the rest: the change waits for a readable store.
        core::Log::store().error(QStringLiteral("could not read the texts of note %1").arg(current->id));
        return false;
    }
    cutAtLaunch_.remove(current.get());
    leftMainThread_.remove(current.get());
    withLive_.drop();
    sessions_[row] = std::make_shared<const sessions::Session>(stored->header());
    return true;
}

void Library::replaceAll(SessionList sessions, bool madeHere) {
    if (sessions == sessions_) return;
    sessions_ = std::move(sessions);
    cutAtLaunch_.clear();  // a read still running lists nothing over the new list
    leftMainThread_.clear();
    wholeOrder_.clear();
    // Where a snapshot from outside has been is unknown: its first change copies it.
    if (!madeHere)
        for (const SessionSnapshot& s : std::as_const(sessions_)) leftMainThread_.insert(s.get());
    listChanged();
    Q_EMIT sessionsReset();
}

SessionSnapshot Library::whole(const QString& id) {
    awaitTexts();
    const int row = rowOf(id);
    if (row < 0) return nullptr;
    if (std::as_const(sessions_)[row]->hasTranscript()) {
        // Read from the store before: counts as read now. A note that came
        // whole (recorded in this run, handed in) is never put back to its
        // header: its lines may not be stored.
        if (std::find(wholeOrder_.begin(), wholeOrder_.end(), id) != wholeOrder_.end()) keptWhole(id);
        return std::as_const(sessions_)[rowOf(id)];
    }
    std::optional<sessions::Session> loaded = storage_.store()->load(id);
    if (!loaded) {
        core::Log::store().error(QStringLiteral("could not read the transcript of note %1").arg(id));
        return nullptr;
    }
    return adoptLines(*loaded);
}

SessionSnapshot Library::adoptLines(const sessions::Session& loaded) {
    awaitTexts();
    const int row = rowOf(loaded.id);
    if (row < 0) return nullptr;
    const SessionSnapshot current = std::as_const(sessions_)[row];
    if (current->hasTranscript()) return current;
    // The listed fields are the newer ones: an edit of a header never touches
    // the lines. Texts still cut at launch were never edited: the loaded ones are whole.
    auto note = std::make_shared<sessions::Session>(*current);
    note->segments = loaded.segments;
    if (cutAtLaunch_.remove(current.get())) {
        note->notes = loaded.notes;
        note->summary = loaded.summary;
    }
    withLive_.drop();
    leftMainThread_.remove(current.get());
    sessions_[row] = note;
    keptWhole(loaded.id);
    return note;
}

void Library::keptWhole(const QString& id) {
    withLive_.drop();  // our own cache must not count as a holder
    std::erase(wholeOrder_, id);
    wholeOrder_.insert(wholeOrder_.begin(), id);
    for (std::size_t i = std::size_t(kWholeNotes); i < wholeOrder_.size();) {
        const int row = rowOf(wholeOrder_[i]);
        if (row >= 0) {
            const SessionSnapshot& held = std::as_const(sessions_)[row];
            // Held elsewhere (a save on its way, a diarization's basis): later.
            if (held->hasTranscript() && (held.use_count() > 1 || !sessions_.isDetached())) {
                ++i;
                continue;
            }
            if (held->hasTranscript()) {
                leftMainThread_.remove(held.get());
                sessions_[row] = std::make_shared<const sessions::Session>(held->header());
            }
        }
        wholeOrder_.erase(wholeOrder_.begin() + std::ptrdiff_t(i));
    }
}

void Library::reloadFromStore() {
    awaitTexts();
    // An edit still waiting for its save would otherwise be replaced by the older stored copy.
    flushPendingNotes();
    // The store holds a note only once its queued save has run.
    storage_.waitForSaves();
    const SessionSnapshot& live = live_->activeSession();
    const QString liveID = live ? live->id : QString();
    SessionList loaded;
    for (sessions::Session& s : storage_.store()->loadHeaders()) {
        if (!liveID.isEmpty() && s.id == liveID) continue;
        loaded.append(std::make_shared<const sessions::Session>(std::move(s)));
    }
    replaceAll(std::move(loaded), true);
}

void Library::reloadFromStore(const QStringList& changedIds, const QStringList& deletedIds) {
    awaitTexts();
    flushPendingNotes();
    storage_.waitForSaves();
    const SessionSnapshot& live = live_->activeSession();
    const QString liveID = live ? live->id : QString();
    for (const QString& id : deletedIds)
        if (id != liveID) take(id);
    QStringList wanted;
    for (const QString& id : changedIds)
        if (id != liveID && !wanted.contains(id)) wanted.append(id);
    if (wanted.isEmpty()) return;
    QSet<QString> found;
    for (const sessions::Session& s : storage_.store()->load(wanted)) {
        found.insert(s.id);
        take(s.id);
        // Newest first, as the full reload lists them; a tie goes after its equals.
        const auto at = std::find_if(sessions_.cbegin(), sessions_.cend(),
                                     [&](const SessionSnapshot& listed) { return listed->createdAt < s.createdAt; });
        insert(std::make_shared<const sessions::Session>(s.header()), int(at - sessions_.cbegin()));
    }
    // Saved by the pull but gone again since: as the full reload would, leave it out.
    for (const QString& id : std::as_const(wanted))
        if (!found.contains(id)) take(id);
}

void Library::insert(SessionSnapshot note, int row) {
    const QString id = note->id;
    take(id);
    row = std::clamp(row, 0, int(sessions_.size()));
    leftMainThread_.insert(note.get());
    sessions_.insert(row, std::move(note));
    listChanged();
    Q_EMIT sessionAdded(id, row);
}

SessionSnapshot Library::take(const QString& id) {
    awaitTexts();
    const int row = rowOf(id);
    if (row < 0) return nullptr;
    withLive_.drop();  // first, so that the list is not copied for a cache about to go
    SessionSnapshot taken = sessions_.takeAt(row);
    leftMainThread_.remove(taken.get());
    rowTaken(id, row);
    Q_EMIT sessionRemoved(id, row);
    return taken;
}

void Library::rowTaken(const QString& id, int row) {
    withLive_.drop();
    if (!rowsKnown_) return;
    // The rows after it move up by one: cheaper than building the index over
    // every note again, which cost a deletion from ten thousand notes 5 ms.
    rows_.remove(id);
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        if (it.value() > row) --it.value();
    // A later row with the same identifier is its first now.
    for (qsizetype r = row; r < sessions_.size(); ++r)
        if (sessions_[r]->id == id) {
            rows_.insert(id, int(r));
            break;
        }
}

bool Library::edit(const QString& id, const std::function<void(sessions::Session&)>& change) {
    awaitTexts();
    const int row = rowOf(id);
    if (row < 0 || !completeCut(row)) return false;
    withLive_.drop();  // our own cache must not count as a holder
    const SessionSnapshot& current = std::as_const(sessions_)[row];
    // A list shared with a reader's copy shares its snapshots too.
    if (sessions_.isDetached() && current.use_count() == 1 && !leftMainThread_.contains(current.get())) {
        change(const_cast<sessions::Session&>(*current));
    } else {
        auto copy = std::make_shared<sessions::Session>(*current);
        change(*copy);
        leftMainThread_.remove(current.get());
        sessions_[row] = std::move(copy);
    }
    Q_EMIT sessionUpdated(id);
    return true;
}

void Library::stampAndSave(const QString& id, const std::function<void(sessions::Session&)>& change) {
    const core::Date now = clock_.now();
    const QString device = deps_.currentDeviceIdentifier();
    const bool listed = edit(id, [&](sessions::Session& s) {
        if (change) change(s);
        s.editedAt = now;
        s.editDeviceId = device;
    });
    if (!listed) return;
    const SessionSnapshot& saved = std::as_const(sessions_)[rowOf(id)];
    leftMainThread_.insert(saved.get());
    LocalChanges* changes = &changes_;
    storage_.save(saved, false, [changes] { changes->stored(); });
    changes_.saved();
}

bool Library::saveUnstamped(const QString& id, const std::function<void(sessions::Session&)>& change) {
    if (!edit(id, change)) return false;
    const SessionSnapshot& saved = std::as_const(sessions_)[rowOf(id)];
    leftMainThread_.insert(saved.get());
    storage_.save(saved, false);
    return true;
}

bool Library::stampAndSaveIfChanged(const QString& id, const std::function<bool(sessions::Session&)>& change) {
    awaitTexts();
    const int row = rowOf(id);
    if (row < 0 || !completeCut(row)) return false;
    // Worked out on a copy, so a change that changes nothing leaves the note as it was.
    const SessionSnapshot& current = std::as_const(sessions_)[row];
    auto changed = std::make_shared<sessions::Session>(*current);
    if (!change(*changed)) return false;
    return replaceAndSave(id, current, std::move(changed));
}

bool Library::replaceAndSave(const QString& id, const SessionSnapshot& basis,
                             std::shared_ptr<sessions::Session> replacement) {
    awaitTexts();
    const int row = rowOf(id);
    if (row < 0 || std::as_const(sessions_)[row] != basis) return false;
    replacement->editedAt = clock_.now();
    replacement->editDeviceId = deps_.currentDeviceIdentifier();
    withLive_.drop();
    leftMainThread_.remove(basis.get());
    leftMainThread_.insert(replacement.get());
    SessionSnapshot saved = std::move(replacement);
    sessions_[row] = saved;
    Q_EMIT sessionUpdated(id);
    LocalChanges* changes = &changes_;
    storage_.save(std::move(saved), false, [changes] { changes->stored(); });
    changes_.saved();
    return true;
}

// ---- one note

void Library::updateNotes(const QString& notes, const QString& sessionID) {
    if (isLive(sessionID)) {
        live_->updateActiveSession([&](sessions::Session& s) { s.notes = notes; });
        // Typing without a pause never lets the save below run: the journal
        // still gets the notes within its lag.
        live_->recordJournalSoon();
    } else if (!edit(sessionID, [&](sessions::Session& s) { s.notes = notes; })) {
        return;
    }
    if (summarizingSessionIDs_.contains(sessionID)) resummarizeRequested_.insert(sessionID);

    // Turning to another note saves the one before at once.
    if (pendingNotesSessionID_ && *pendingNotesSessionID_ != sessionID) flushPendingNotes();

    if (notesSaveTimer_) clock_.cancel(*notesSaveTimer_);
    pendingNotesSessionID_ = sessionID;
    QPointer<Library> self(this);
    notesSaveTimer_ = clock_.schedule(kNotesSaveDelayMs, this, [self, sessionID] {
        if (!self) return;
        self->notesSaveTimer_.reset();
        self->pendingNotesSessionID_.reset();
        self->persistNotes(sessionID);
    });
}

void Library::flushPendingNotes() {
    if (notesSaveTimer_) clock_.cancel(*notesSaveTimer_);
    notesSaveTimer_.reset();
    if (!pendingNotesSessionID_) return;
    const QString id = *pendingNotesSessionID_;
    pendingNotesSessionID_.reset();
    persistNotes(id);
}

void Library::persistNotes(const QString& sessionID) {
    if (isLive(sessionID)) {
        // The store receives a live note when the meeting is finalised.
        live_->recordJournal();
        return;
    }
    persistFinished(sessionID);
}

void Library::persistFinished(const QString& sessionID) { stampAndSave(sessionID, {}); }

void Library::rename(const QString& sessionID, const QString& title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return;
    if (isLive(sessionID)) {
        live_->updateActiveSession([&](sessions::Session& s) {
            s.title = trimmed;
            s.titleEdited = true;
        });
        live_->recordJournal();
        return;
    }
    awaitTexts();
    const int row = rowOf(sessionID);
    if (row < 0) return;
    const sessions::Session& listed = *std::as_const(sessions_)[row];
    if (listed.title == trimmed && listed.titleEdited) return;
    // Renaming to the same automatic title still makes it the user's.
    stampAndSave(sessionID, [&](sessions::Session& s) {
        s.title = trimmed;
        s.titleEdited = true;
    });
}

bool Library::deleteSession(const QString& sessionID) {
    if (isLive(sessionID)) return false;
    const SessionSnapshot removed = take(sessionID);
    if (!removed) return false;
    // Queued behind the note's saves, with its recovery file: a save still
    // waiting cannot bring it back, nor can the next launch.
    storage_.remove(sessionID);
    if (speakers::VoiceMemoryStore* memory = deps_.voiceMemory) memory->forgetPending(sessionID);
    // An incognito note never left this device.
    if (!removed->incognito) changes_.deleted(sessionID);
    forgetRemoved({sessionID});
    return true;
}

void Library::forgetRemoved(const QSet<QString>& ids) {
    if (ids.isEmpty()) return;
    if (pendingNotesSessionID_ && ids.contains(*pendingNotesSessionID_)) {
        if (notesSaveTimer_) clock_.cancel(*notesSaveTimer_);
        notesSaveTimer_.reset();
        pendingNotesSessionID_.reset();
    }
    resummarizeRequested_.subtract(ids);
    if (summarizingSessionIDs_.intersects(ids)) setSummarizingSessionIDs(summarizingSessionIDs_ - ids);
}

bool Library::isBeingStored(const QString& id) const { return storage_.isBeingStored(id); }

// ---- templates and summaries

void Library::setTemplates(NoteTemplates templates) {
    assignProperty(this, templates_, std::move(templates), &Library::templatesChanged);
}

void Library::setSelectedTemplateID(QString id) {
    assignProperty(this, selectedTemplateID_, std::move(id), &Library::selectedTemplateIDChanged);
}

void Library::setSummarizingSessionIDs(QSet<QString> ids) {
    assignProperty(this, summarizingSessionIDs_, std::move(ids), &Library::summarizingSessionIDsChanged);
}

void Library::setBackfillingSummaries(bool on) {
    assignProperty(this, isBackfillingSummaries_, on, &Library::isBackfillingSummariesChanged);
}

void Library::setBackfillRemaining(int remaining) {
    assignProperty(this, backfillRemaining_, remaining, &Library::backfillRemainingChanged);
}

}  // namespace app

#include "moc_Library.cpp"  // meta-object code, compiled with this file
