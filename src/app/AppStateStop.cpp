// Ending a recording: stop (drain, then store the note), cancel, and saving a
// finished note after a change.
#include "app/AppState.h"
#include "app/AppStateCallbacks.h"
#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "sessions/EchoFilter.h"
#include "sessions/JournalRecovery.h"
#include "sessions/Timecode.h"
#include "transcription/Transcriber.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace app {

// Takes a recording from its end to a stored or discarded note. Stopping shuts capture down,
// drains the transcriber on a pool thread and returns to the main thread, where finalizing either
// discards a blank note or lists and stores it. Storing uses one queue for the store and another
// for the journal and recovery files, then reports back to settle the count of stores in flight.
// The finalizing flag spans the whole stop, so a second stop or a cancel returns early meanwhile.
void AppState::stopSession() {
    if (!activeSession_ || isFinalizing_) return;
    setFinalizing(true);
    endMeetingWatch();

    // One clock reading serves both fields, taken before the drain, so the time spent draining
    // does not lengthen the note.
    const core::Date now = clock_.now();
    stoppedAt_ = now;
    updateActiveSession([&](sessions::Session& s) { s.endedAt = now; });
    flushPendingNotes();
    recordJournal();

    stopDeviceFollow();
    if (capture_) capture_->stop();
    capture_.reset();
    audioLevels_.reset();
    setMicStatus(capture::CaptureStatus::starting);
    setSystemAudioStatus(std::nullopt);

    // This copy keeps the transcriber alive on the pool thread whatever happens to the member
    // meanwhile.
    std::shared_ptr<transcription::Transcriber> draining = transcriber_;
    core::Log::stt().emit(QStringLiteral("drain: begin (transcriber=") +
                          (draining ? QStringLiteral("present") : QStringLiteral("nil")) + QStringLiteral(")"));
    QPointer<AppState> self(this);
    QThreadPool::globalInstance()->start([self, draining] {
        // Without a transcriber both calls are skipped but the hand-over still happens, so
        // finalizeSession runs and the finalizing flag gets cleared.
        if (draining) draining->finish();
        core::Log::stt().emit(QStringLiteral("drain: finish() returned"));
        if (draining) draining->waitUntilDrained();
        core::Log::stt().emit(QStringLiteral("drain: inference drained, handing to main"));
        // Queued after every segment the drain delivered, so they reach the session first.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (!self) return;
                core::Log::stt().emit(QStringLiteral("drain: on main, calling finalizeSession"));
                self->finalizeSession();
            },
            Qt::QueuedConnection);
    });
}

// Returns true once nothing is finalizing or being stored, false if the bound passes first. It
// waits on the main thread while still processing events, because the drain's hand-over arrives
// there as a queued event.
bool AppState::finishBeforeQuit(std::int64_t boundMs) {
    flushPendingNotes();
    if (activeSession_ && !isFinalizing_) {
        core::Log::app().emit(QStringLiteral("quitting while recording — stopping and saving ") + activeSession_->id +
                              QStringLiteral(" first"));
        stopSession();
    }
    // Both halves are needed: during the drain no store has been counted yet, and a save made
    // through persistFinished is counted without setting the finalizing flag.
    const auto stored = [this] { return !isFinalizing_ && storesInFlight_.isEmpty(); };
    if (!stored()) {
        // Events are processed by hand rather than in a nested QEventLoop, which
        // another quit() (a second click on Quit) would end at once. The timer
        // wakes the wait when the bound is reached.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(static_cast<int>(boundMs));
        while (!stored() && deadline.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (stored()) return true;
    // Names one note only: the active one if the drain has not finished, otherwise the first id
    // still in flight, or an empty string if there is none.
    const QString id = activeSession_ ? activeSession_->id : storesInFlight_.keys().value(0);
    core::Log::app().error(QStringLiteral("quitting before note ") + id + QStringLiteral(" was stored (") +
                           QString::number(boundMs / 1000) +
                           QStringLiteral(" s) — the crash journal keeps it for the next launch"));
    recordJournal();
    return false;
}

void AppState::finalizeSession() {
    core::Log::stt().emit(QStringLiteral("finalize: entered (activeSession=") +
                          (activeSession_ ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    if (activeSession_) {
        // Changes go to a local copy; the active session stays in place until the finished note is
        // listed or discarded.
        sessions::Session s = *activeSession_;
        if (!s.endedAt) s.endedAt = stoppedAt_ ? *stoppedAt_ : clock_.now();
        stoppedAt_.reset();
        // Read before the reset below, because both the discard and the far-end release need to
        // know it.
        const bool wasResumed = resumeRestore_.has_value();
        resumeRestore_.reset();
        // Must be worked out before the engine and fallback tracks are cleared below. Engine muse
        // with no fallback for the them track gives false; muse with that track in the fallback
        // set, or any other engine, gives true.
        const bool onDevice = liveTranscriptionEngine_ != transcription::TranscriptionEngine::muse ||
                              liveFallbackTracks_.contains(Track::them);

        setTranscriber(nullptr);
        setLiveTranscriptionEngine(std::nullopt);
        setLiveFallbackTracks({});
        setLiveHypotheses({});
        setLiveHypothesisStarts({});

        // With 40 segments before and 37 after, the diagnostic reports 3 dropped. The subtraction
        // is unsigned, so it relies on the filter never returning more than it was given.
        // Filtering comes before the blank check, which therefore judges what is left.
        const std::size_t before = s.segments.size();
        s.segments = sessions::EchoFilter::withoutEchoes(s.segments);
        if (const std::size_t dropped = before - s.segments.size(); dropped > 0) {
            s.diagnostics.append(QStringLiteral("[") + sessions::Timecode::format(elapsedInActiveSession()) +
                                 QStringLiteral("] Echo: dropped ") + QString::number(dropped) +
                                 QStringLiteral(" mic line(s) duplicating the meeting audio"));
        }

        if (s.isBlank()) {
            discardBlankFinishedSession(s, wasResumed);
        } else {
            s.editedAt = clock_.now();
            s.editDeviceId = deviceIdentifier();
            // The list and the store share this one immutable object, so what is shown and what is
            // saved cannot drift apart.
            auto stored = std::make_shared<const sessions::Session>(std::move(s));
            SessionList rest = sessions_;
            // Drops any older entry with this id before prepending, so the note is never listed
            // twice.
            rest.removeIf([&](const SessionSnapshot& x) { return x->id == stored->id; });
            rest.prepend(stored);
            // Listed before the active session is cleared, so the note is at no point missing from
            // both.
            setSessions(std::move(rest));
            setActiveSession(nullptr);
            if (stored->calendarEventID) answeredCalendarEventIDs_.remove(*stored->calendarEventID);
            journalThrottle_ = sessions::JournalThrottle{};
            pendingDiagnostics_.clear();
            // Encoding and writing a long meeting takes longer than a frame, so the
            // note is stored off the main thread; finalising ends once it is.
            std::shared_ptr<capture::ThemAudioStore> them = std::move(themAudio_);
            themAudio_.reset();
            // The handler owns the far-end audio from here and runs after noteStored, so the audio
            // is released only once the outcome of the save is known.
            storeFinished(stored, true, [them, onDevice, wasResumed](AppState& state, const sessions::Session& note) {
                state.releaseFarEndAudio(them, note, onDevice, wasResumed);
                state.setFinalizing(false);
                core::Log::stt().emit(QStringLiteral("finalize: done, isFinalizing cleared"));
            });
            // Skips the clearing of the flag below, which would end finalizing before the store
            // has reported.
            return;
        }
    }
    setFinalizing(false);
    core::Log::stt().emit(QStringLiteral("finalize: done, isFinalizing cleared"));
}

// Reports exactly once per call: a durable save from the store queue at once, any other outcome
// from the journal queue when it is known whether a recovery file was kept. The tasks work on
// shared handles and copies and reach AppState only through the report on the main thread. The
// journal queue is held by raw pointer, so it must outlive these tasks.
void AppState::storeFinished(SessionSnapshot note, bool journalHoldsIt, StoredHandler then) {
    std::shared_ptr<sessions::SessionStore> store = store_;
    std::shared_ptr<sessions::ActiveSessionJournal> journal = journal_;
    std::shared_ptr<QString> holder = journalHolder_;
    core::SerialQueue* journalQueue = journalQueue_.get();
    const RecoveryFiles files = recoveryFiles_;
    // A count rather than a flag, since one note can have two saves queued: 2 falls to 1 after the
    // first report, and the entry goes with the second.
    ++storesInFlight_[note->id];
    QPointer<AppState> self(this);
    auto report = [self, note, journalHoldsIt, then = std::move(then)](bool saved, bool durable, bool keptFile) {
        onMainThread(self, [=](AppState& state) {
            state.noteStored(*note, saved, durable, keptFile, journalHoldsIt);
            if (then) then(state, *note);
        });
    };
    // The save runs beside the journal's writes rather than behind them; what
    // it decides for the journal is queued there after the writes of this note.
    // A newer recording may own the journal by then, so it is touched only
    // while it still holds this note.
    storeQueue_->async([=] {
        const bool saved = store->save(*note);
        // A successful save into a store that is not durable still needs a recovery file, so the
        // two results are kept apart.
        const bool durable = saved && store->isDurable();
        journalQueue->async([=] {
            // An empty holder means no other note has claimed the journal. The check runs inside
            // the journal task, after earlier journal writes, so it sees the holder they left.
            const bool holdsNote = journalHoldsIt && (holder->isEmpty() || *holder == note->id);
            if (durable) {
                files.remove(note->id);  // a copy left by an earlier save that failed
                if (holdsNote) {
                    // Journal and holder are cleared together; a holder left behind would go on
                    // naming a note the journal no longer has.
                    journal->clear();
                    holder->clear();
                }
                return;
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
            report(saved, false, keptFile);
        });
        // Stored: finalising need not wait for the journal's writes.
        if (durable) report(true, true, false);
    });
}

void AppState::noteStored(const sessions::Session& note, bool saved, bool durable, bool keptFile, bool journalHoldsIt) {
    // Takes back the count added by storeFinished and erases the entry at zero, because
    // isBeingStored and finishBeforeQuit look at whether entries exist, not at their values.
    if (auto it = storesInFlight_.find(note.id); it != storesInFlight_.end() && --it.value() <= 0)
        storesInFlight_.erase(it);
    if (durable) {
        // The journal task removes the recovery file after a durable save, so its id is no longer
        // tracked.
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

bool AppState::isBeingStored(const QString& id) const { return storesInFlight_.contains(id); }

// Also runs when there was no far-end audio, passing on an empty timeline and no file. If
// afterMeeting is set, the file is left to it; otherwise the file is consumed here.
void AppState::releaseFarEndAudio(std::shared_ptr<capture::ThemAudioStore> them, const sessions::Session& session,
                                  bool onDevice, bool wasResumed) {
    FinishedRecording finished{session.id, std::nullopt, {}, onDevice, wasResumed};
    double seconds = 0;
    if (them) {
        seconds = them->seconds();
        finished.timeline = them->timeline();
        finished.farEndFile = them->finish();
    }
    if (afterMeeting) {
        afterMeeting(finished);
        return;
    }
    if (finished.farEndFile) capture::ThemAudioStore::consume(*finished.farEndFile);
    core::Log::store().emit(QStringLiteral("no after-meeting processing yet — far-end audio released (") +
                            QString::number(qRound(seconds)) + QStringLiteral(" s)"));
}

void AppState::discardBlankFinishedSession(const sessions::Session& session, bool wasResumed) {
    // Keeps at most the last 12 diagnostics: with 30 entries it starts at 18, and with 5 the start
    // of -7 is clamped to 0.
    const QStringList recent = session.diagnostics.mid(std::max<qsizetype>(0, session.diagnostics.size() - 12));
    core::Log::store().emit(QStringLiteral("discarded blank note ") + session.id + QStringLiteral(" (") +
                            session.title + QStringLiteral(") — nothing was captured; diagnostics: ") +
                            recent.join(QStringLiteral(" | ")));
    setActiveSession(nullptr);
    if (themAudio_) themAudio_->discard();
    themAudio_.reset();
    if (session.calendarEventID) answeredCalendarEventIDs_.remove(*session.calendarEventID);
    // Only a resumed note can have an earlier list entry, recovery file and stored row to remove;
    // for a fresh one, clearing the journal is enough.
    if (wasResumed) {
        // Removing the id also tells whether a file was kept. Its deletion goes through the
        // journal queue, where recovery files are written, so it cannot overtake a pending write.
        if (retainedRecoveryIDs_.remove(session.id)) {
            const RecoveryFiles files = recoveryFiles_;
            const QString id = session.id;
            journalQueue_->async([files, id] { files.remove(id); });
        }
        SessionList rest = sessions_;
        rest.removeIf([&](const SessionSnapshot& x) { return x->id == session.id; });
        setSessions(std::move(rest));
        // In order with the saves still queued for it.
        std::shared_ptr<sessions::SessionStore> store = store_;
        const QString id = session.id;
        storeQueue_->async([store, id] { store->deleteSession(id); });
    }
    clearJournal();
    journalThrottle_ = sessions::JournalThrottle{};
    pendingDiagnostics_.clear();
}

void AppState::discardLiveNoteIfBlank() {
    if (!activeSession_ || isFinalizing_ || !activeSession_->isBlank()) return;
    // Text still being recognised is not in the segments yet, so isBlank misses it; one track with
    // more than whitespace keeps the note.
    for (const auto& [track, text] : liveHypotheses_)
        if (!text.trimmed().isEmpty()) return;
    core::Log::store().emit(QStringLiteral("discarded blank live note ") + activeSession_->id +
                            QStringLiteral(" on leaving it for the list"));
    // Done before cancelling, which clears the active session and does not touch the answered
    // events itself.
    if (activeSession_->calendarEventID) answeredCalendarEventIDs_.remove(*activeSession_->calendarEventID);
    cancelActiveSession();
}

// Unlike a stop, this does not wait for the transcriber to drain: it is told to finish and dropped
// at once. A fresh recording is thrown away, while a resumed note returns to the list with what it
// gained.
void AppState::cancelActiveSession() {
    if (!activeSession_ || isFinalizing_) return;
    if (themAudio_) themAudio_->discard();
    themAudio_.reset();
    endMeetingWatch();
    stopDeviceFollow();
    if (capture_) capture_->stop();
    capture_.reset();
    if (transcriber_) transcriber_->finish();
    setTranscriber(nullptr);
    setLiveTranscriptionEngine(std::nullopt);
    setLiveFallbackTracks({});

    std::optional<sessions::Session> restored;
    if (resumeRestore_) {
        sessions::Session s = *activeSession_;
        // Puts back the end time from before the resume, so the cancelled attempt does not move
        // it.
        s.endedAt = resumeRestore_->priorEndedAt;
        SessionList list = sessions_;
        // Keeps the list newest first by inserting before the first older note: one created at
        // 10:00 lands between 11:00 and 9:00. With no older note it goes at the end.
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const SessionSnapshot& x) { return x->createdAt < s.createdAt; });
        list.insert(at, std::make_shared<const sessions::Session>(s));
        // Must come before persistFinishedNote, which replaces an entry already listed but never
        // adds one.
        setSessions(std::move(list));
        restored = std::move(s);
    }
    resumeRestore_.reset();
    setActiveSession(nullptr);
    audioLevels_.reset();
    setSystemAudioStatus(std::nullopt);
    setLiveHypotheses({});
    setLiveHypothesisStarts({});

    // A cancelled resume keeps what it recorded: the journal goes once the note is stored.
    if (restored)
        persistFinishedNote(*restored, true);
    else
        clearJournal();
    journalThrottle_ = sessions::JournalThrottle{};
}

void AppState::nothingLeftToRecord() {
    if (!activeSession_ || isFinalizing_) return;
    if (resumeRestore_) {
        // Cancelling a resume keeps what it recorded.
        cancelActiveSession();
        return;
    }
    const bool heardSomething = std::any_of(liveHypotheses_.cbegin(), liveHypotheses_.cend(),
                                            [](const auto& entry) { return !entry.second.trimmed().isEmpty(); });
    // Both tests are needed, since words still pending as hypotheses leave the note blank.
    if (activeSession_->isBlank() && !heardSomething) {
        cancelActiveSession();
        return;
    }
    // A fresh recording with content is kept, never thrown away.
    appendDiagnostic(QStringLiteral("microphone and system audio both lost — stopping and keeping the recording"));
    // Stopping rather than cancelling drains the transcriber, so pending speech can still reach
    // the note.
    stopSession();
}

// Passes false so that the save leaves the crash journal alone, whichever note it holds.
void AppState::persistFinished(const sessions::Session& session) { persistFinishedNote(session, false); }

// Stamps a copy with the edit time and device, then lists and stores that same snapshot. A note
// that is not listed is still stored, and the list is left unchanged.
void AppState::persistFinishedNote(const sessions::Session& session, bool journalHoldsIt) {
    sessions::Session copy = session;
    copy.editedAt = clock_.now();
    copy.editDeviceId = deviceIdentifier();
    auto snapshot = std::make_shared<const sessions::Session>(std::move(copy));
    SessionList list = sessions_;
    bool listed = false;
    for (SessionSnapshot& entry : list) {
        if (entry->id == snapshot->id) {
            entry = snapshot;
            listed = true;
        }
    }
    if (listed) setSessions(std::move(list));
    storeFinished(std::move(snapshot), journalHoldsIt, {});
}

}  // namespace app
