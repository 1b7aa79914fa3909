#pragma once
// The stored notes in memory, in the store's order, and what is done to them:
// notes typed into them, renames, deletes, reloads; the note templates, the
// summaries and the titles taken from them. Main thread.
//
// Every change says what it changed: a note added at a row, removed from one,
// or updated in place (`session(id)` reads the new snapshot at once); only a
// whole new list (a reload) resets. A list model built on these never resets
// for an edit. The signals come after the change.
#include "app/StateTypes.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace core {
class Clock;
}
namespace llm {
struct NoteTemplate;
struct SummaryOutcome;
class Summarizer;
}  // namespace llm

namespace app {

class LiveMeeting;
class LocalChanges;
class NoteStorage;
class SessionsWithLive;
struct AppStateDependencies;
using NoteTemplates = std::vector<llm::NoteTemplate>;

class Library final : public QObject {
    Q_OBJECT
    Q_PROPERTY(app::SessionList sessions READ sessions NOTIFY sessionsReset)
    Q_PROPERTY(QSet<QString> summarizingSessionIDs READ summarizingSessionIDs NOTIFY summarizingSessionIDsChanged)
    Q_PROPERTY(app::NoteTemplates templates READ templates NOTIFY templatesChanged)
    Q_PROPERTY(QString selectedTemplateID READ selectedTemplateID NOTIFY selectedTemplateIDChanged)
    Q_PROPERTY(bool isBackfillingSummaries READ isBackfillingSummaries NOTIFY isBackfillingSummariesChanged)
    Q_PROPERTY(int backfillRemaining READ backfillRemaining NOTIFY backfillRemainingChanged)

public:
    // What the list is kept over. The dependencies (the device identifier,
    // the voice memory) and the summariser are read as they stand when used:
    // both are filled in after the list is built.
    struct Services {
        core::Clock& clock;
        NoteStorage& storage;
        LocalChanges& changes;
        const SessionsWithLive& withLive;
        const AppStateDependencies& dependencies;
        const std::shared_ptr<llm::Summarizer>& summarizer;
    };
    explicit Library(const Services& services);
    ~Library() override;
    // The live meeting, built after the list and over it.
    void setLive(LiveMeeting& live) { live_ = &live; }

    static constexpr std::int64_t kNotesSaveDelayMs = 800;

    // ---- the list
    // What the list shows. Right after launch the notes and summaries longer
    // than kListedTextChars may be cut to their start while they are read
    // whole; a reader of those texts takes sessionsWithTexts() instead. Every
    // other accessor here gives notes with their whole texts.
    const SessionList& sessions() const { return sessions_; }
    const SessionList& sessionsWithTexts() const;
    static constexpr qsizetype kListedTextChars = 256;
    // The listed note with this identifier (none when not listed), and its row (-1).
    SessionSnapshot session(const QString& id) const;
    int rowOf(const QString& id) const;
    // The listed note with its lines, none when not listed or unreadable. A
    // note listed as its header is read from the store here, on this thread
    // (AppState::loadSession reads it off it), and stays whole among the last
    // kWholeNotes notes read; no signal, its content is the same.
    SessionSnapshot whole(const QString& id);
    static constexpr int kWholeNotes = 8;
    // A whole new list: one sessionsReset, nothing when it is the current one.
    void setSessions(SessionList sessions);
    // The notes read at launch, made here; `recovered` is the one the crash
    // journal gave back. With `textsCut`, some were listed with their texts
    // cut: their whole headers are read from the store on a thread now.
    void loadAtLaunch(SessionList sessions, std::optional<QString> recovered, bool textsCut = false);
    // Replaces the list with what the store holds, leaving out the live
    // session; a notes edit still waiting for its save is saved first.
    void reloadFromStore();
    // The same for only the notes a sync pull saved or deleted: each is read
    // from the store and replaced, inserted where its creation time puts it,
    // or removed. The live session stays out; a waiting notes edit is saved first.
    void reloadFromStore(const QStringList& changedIds, const QStringList& deletedIds);

    // ---- one note
    // Every edit of a note's own text, the live one's too: changed in memory
    // now, saved 0.8 s after the last edit. A listed note emits one sessionUpdated.
    void updateNotes(const QString& notes, const QString& sessionID);
    // A notes edit still waiting for its save is saved now.
    void flushPendingNotes();
    // Saves one note as it is now: the live one to the journal, a listed one to the store.
    void persistNotes(const QString& sessionID);
    const std::optional<QString>& pendingNotesSessionID() const { return pendingNotesSessionID_; }
    // Notes edited or asked for again while their summary was being written:
    // each gets one more summary once that one returns.
    const QSet<QString>& resummarizeRequested() const { return resummarizeRequested_; }
    // The title the user gave a note (trimmed; a blank one changes nothing).
    void rename(const QString& sessionID, const QString& title);
    // Removes a listed note here, from the store and its recovery file, and
    // passes the deletion on to sync and the agent mirror unless it was
    // incognito; never the live one. Whether a note was removed.
    bool deleteSession(const QString& sessionID);
    // Saves a listed note as it is now, stamped as edited on this device.
    void persistFinished(const QString& sessionID);
    // Whether a save of this note is queued or running; the store lags behind it until done.
    bool isBeingStored(const QString& id) const;

    // ---- the steps of the session update rule (NoteUpdates)
    // Puts the lines of `loaded`, read for the listed note of its id, on that
    // note (its other fields stay as listed); the listed note.
    SessionSnapshot adoptLines(const sessions::Session& loaded);
    // Stamps a listed note as edited here and saves it.
    void stampAndSave(const QString& id, const std::function<void(sessions::Session&)>& change);
    // The same when `change`, run on a copy, reports a change; whether it did.
    bool stampAndSaveIfChanged(const QString& id, const std::function<bool(sessions::Session&)>& change);
    // Lists `replacement` in place of the note while it is still `basis`,
    // stamped and saved; whether it did.
    bool replaceAndSave(const QString& id, const SessionSnapshot& basis,
                        std::shared_ptr<sessions::Session> replacement);

    // ---- the steps of the owner's actions (deletes, the erase, share links)
    // The listed note, without taking a share of its snapshot (none when not listed).
    const sessions::Session* listed(const QString& id) const;
    // Whether the live note has this identifier.
    bool isLive(const QString& id) const;
    // Takes a note off the list; none when it is not listed.
    SessionSnapshot take(const QString& id);
    // Lists a note at `row` (an earlier entry with its identifier goes
    // first): a stopped meeting, or a resumed one given back.
    void insert(SessionSnapshot note, int row);
    // Removed notes leave no waiting notes save, summary request or summarising mark behind.
    void forgetRemoved(const QSet<QString>& ids);
    // Changes a listed note and saves it as it is, with no edit stamp and no
    // notice to sync or the mirror; whether it is listed.
    bool saveUnstamped(const QString& id, const std::function<void(sessions::Session&)>& change);

    // ---- a meeting a crash cut short
    // Whether this is the note recovered from the crash journal at this
    // launch, still to be told to the user: its page says so until left once.
    bool saysRecovered(const QString& id) const { return recoveredAtLaunch_ == id; }
    void recoveryTold(const QString& id);

    // ---- summaries and titles (LibrarySummaries.cpp)
    // Summarises a note with its template's guidance, unless the summariser is
    // not configured. The outcome lands by identifier when it comes: on the
    // live note when the note is being recorded again, else on the listed one;
    // a request while one runs makes one more summary after it. `fallback` is
    // summarised when the note is not listed but live again.
    void generateSummary(const QString& sessionID, SessionSnapshot fallback = nullptr);
    // Gives each note whose automatic title differs from its summary's heading
    // that heading, and says how many it retitled.
    int retitleFromSummaries();
    // Makes the missing summaries one at a time, earliest note first, while
    // isBackfillingSummaries and backfillRemaining show the progress; a pass
    // already running is left alone.
    void backfillMissingSummaries();
    // Ends the running pass at its next check.
    void cancelBackfill();
    static constexpr std::int64_t kBackfillPollMs = 200;

    // ---- templates and summaries
    const NoteTemplates& templates() const { return templates_; }
    void setTemplates(NoteTemplates templates);
    const QString& selectedTemplateID() const { return selectedTemplateID_; }
    void setSelectedTemplateID(QString id);
    const QSet<QString>& summarizingSessionIDs() const { return summarizingSessionIDs_; }
    void setSummarizingSessionIDs(QSet<QString> ids);
    bool isBackfillingSummaries() const { return isBackfillingSummaries_; }
    void setBackfillingSummaries(bool on);
    int backfillRemaining() const { return backfillRemaining_; }
    void setBackfillRemaining(int remaining);

Q_SIGNALS:
    // `row` is where the note now is, or was.
    void sessionAdded(const QString& id, int row);
    void sessionRemoved(const QString& id, int row);
    void sessionUpdated(const QString& id);
    void sessionsReset();
    void summarizingSessionIDsChanged();
    void templatesChanged();
    void selectedTemplateIDChanged();
    void isBackfillingSummariesChanged();
    void backfillRemainingChanged();

private:
    std::optional<QString> recoveredAtLaunch_;
    friend struct LibrarySummaryTasks;

    // Waits for the whole headers read at launch, if any, and lists them.
    void awaitTexts() const;
    void adoptWholeHeaders(std::vector<sessions::Session> headers);
    // A note still listed with its texts cut is read from the store now; whether it is whole.
    bool completeCut(int row);
    // Counts `id` as read whole now; the notes read longest ago beyond
    // kWholeNotes go back to their headers once nothing else holds them.
    void keptWhole(const QString& id);
    // Changes a listed note: in place when nothing else holds its snapshot,
    // else on a copy. False when it is not listed.
    bool edit(const QString& id, const std::function<void(sessions::Session&)>& change);
    void replaceAll(SessionList sessions, bool madeHere);
    // Every listed note, for a pass over all of them that copies none.
    std::vector<const sessions::Session*> listedNotes() const;
    void listChanged();
    // The index of rows after `row`, which held `id`, was taken out.
    void rowTaken(const QString& id, int row);
    // Lands a summary, or its failure, on the live note or the listed one.
    void applySummary(const llm::SummaryOutcome& outcome, const QString& id);

    core::Clock& clock_;
    NoteStorage& storage_;
    LocalChanges& changes_;
    const SessionsWithLive& withLive_;
    const AppStateDependencies& deps_;
    const std::shared_ptr<llm::Summarizer>& summarizer_;
    LiveMeeting* live_ = nullptr;
    SessionList sessions_;
    mutable QHash<QString, int> rows_;  // the first row of each identifier
    mutable bool rowsKnown_ = false;
    // Snapshots that may have been read on another thread since their last
    // change here (a save's queue, or handed in from outside): changed on a
    // copy, never in place. A use count of one does not order our write after
    // that thread's last read.
    QSet<const sessions::Session*> leftMainThread_;
    // Listed notes whose lines were read from the store, most recently read
    // first; only these go back to their headers.
    std::vector<QString> wholeOrder_;
    // Launch snapshots whose texts may be cut, and the read of their whole headers.
    mutable QSet<const sessions::Session*> cutAtLaunch_;
    mutable std::optional<std::future<std::vector<sessions::Session>>> wholeHeaders_;
    std::optional<std::uint64_t> notesSaveTimer_;
    std::optional<QString> pendingNotesSessionID_;
    QSet<QString> resummarizeRequested_;
    QSet<QString> summarizingSessionIDs_;
    NoteTemplates templates_;
    QString selectedTemplateID_;
    bool isBackfillingSummaries_ = false;
    int backfillRemaining_ = 0;
    // The number of the current backfill pass; a start and a cancel each add one.
    std::uint64_t backfillGeneration_ = 0;
};

}  // namespace app
