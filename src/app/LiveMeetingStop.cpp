// Ending a recording: stop (drain, then list and store the note), cancel,
// and what losing both audio sources does.
#include "app/AppStateCallbacks.h"
#include "app/AppStateDependencies.h"
#include "app/Diarization.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/LiveRecording.h"
#include "app/LocalChanges.h"
#include "app/NoteStorage.h"
#include "app/Prompts.h"
#include "app/SpeakerNames.h"
#include "capture/CaptureProvider.h"
#include "capture/ThemAudioStore.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "sessions/EchoFilter.h"
#include "sessions/Timecode.h"
#include "transcription/Transcriber.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace app {

// Runs in two halves: this one stamps the end and shuts capture down on the caller's thread, then
// a pool thread drains the transcriber and queues finalizeSession back. isFinalizing_ spans both,
// so a second stop or a cancel in between returns at once.
void LiveMeeting::stopSession() {
    if (!activeSession_ || isFinalizing_) return;
    setFinalizing(true);
    endMeetingWatch();

    // One reading serves both stoppedAt_ and endedAt, so time spent draining never lengthens the
    // meeting.
    const core::Date now = clock_.now();
    stoppedAt_ = now;
    updateActiveSession([&](sessions::Session& s) { s.endedAt = now; });
    library_.flushPendingNotes();
    recordJournal();

    stopDeviceFollow();
    // Capture stops before the transcriber is told to finish, so the drain only has to work off
    // audio already handed over.
    if (capture_) capture_->stop();
    capture_.reset();
    recording_->audioLevels.reset();
    setMicStatus(capture::CaptureStatus::starting);
    setSystemAudioStatus(std::nullopt);

    // The pool task holds its own reference, which keeps the transcriber alive through the drain.
    // transcriber_ stays set until finalizeSession, because wire() drops results from a
    // transcriber that is no longer the live one.
    std::shared_ptr<transcription::Transcriber> draining = transcriber_;
    core::Log::stt().emit(QStringLiteral("drain: begin (transcriber=") +
                          (draining ? QStringLiteral("present") : QStringLiteral("nil")) + QStringLiteral(")"));
    QPointer<LiveMeeting> self(this);
    QThreadPool::globalInstance()->start([self, draining] {
        // Waiting for inference blocks, hence the pool thread. With no transcriber both calls are
        // skipped and the task goes straight to the main thread.
        if (draining) draining->finish();
        core::Log::stt().emit(QStringLiteral("drain: finish() returned"));
        if (draining) draining->waitUntilDrained();
        core::Log::stt().emit(QStringLiteral("drain: inference drained, handing to main"));
        // Queued after every segment the drain delivered, so they reach the session first.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                // The pool thread only carries the pointer along; it is tested and used here, on
                // the main thread, where the meeting may have been destroyed during the drain.
                if (!self) return;
                core::Log::stt().emit(QStringLiteral("drain: on main, calling finalizeSession"));
                self->finalizeSession();
            },
            Qt::QueuedConnection);
    });
}

void LiveMeeting::finalizeSession() {
    core::Log::stt().emit(QStringLiteral("finalize: entered (activeSession=") +
                          (activeSession_ ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    if (activeSession_) {
        // Works on a copy: the echo filter and the stamps below change only this one, and it
        // outlives setActiveSession(nullptr).
        sessions::Session s = *activeSession_;
        if (!s.endedAt) s.endedAt = stoppedAt_ ? *stoppedAt_ : clock_.now();
        stoppedAt_.reset();
        const bool wasResumed = resumeRestore_.has_value();
        const std::int64_t firstSpeakerId = wasResumed ? resumeRestore_->firstSpeakerId : 0;
        resumeRestore_.reset();
        // Worked out before the engine and the fallback tracks are cleared below. True when the
        // engine is not muse, or when the far-end track fell back; muse with only the `you` track
        // fallen back gives false.
        const bool onDevice = liveTranscriptionEngine_ != transcription::TranscriptionEngine::muse ||
                              liveFallbackTracks_.contains(Track::them);

        setTranscriber(nullptr);
        setLiveTranscriptionEngine(std::nullopt);
        setLiveFallbackTracks({});
        setLiveHypotheses({});
        setLiveHypothesisStarts({});

        // The count is taken first to report the difference: 120 lines before and 117 after logs
        // 3. The subtraction is unsigned, so it relies on the filter only ever removing lines.
        const std::size_t before = s.segments.size();
        s.segments = sessions::EchoFilter::withoutEchoes(s.segments.toVector());
        if (const std::size_t dropped = before - s.segments.size(); dropped > 0) {
            s.diagnostics.append(QStringLiteral("[") + sessions::Timecode::format(elapsedInActiveSession()) +
                                 QStringLiteral("] Echo: dropped ") + QString::number(dropped) +
                                 QStringLiteral(" mic line(s) duplicating the meeting audio"));
        }

        // Judged on the filtered copy, after the echoes are gone.
        if (s.isBlank()) {
            discardBlankFinishedSession(s, wasResumed);
        } else {
            s.editedAt = clock_.now();
            s.editDeviceId = deps_.currentDeviceIdentifier();
            // `s` is moved from here on. The list, the save and its callback share this one
            // immutable snapshot.
            auto stored = std::make_shared<const sessions::Session>(std::move(s));
            // Listed before the live note goes, so a view never misses it.
            library_.insert(stored, 0);
            setActiveSession(nullptr);
            if (stored->calendarEventID) prompts_->forgetAnsweredEvent(*stored->calendarEventID);
            recording_->journalThrottle = sessions::JournalThrottle{};
            pendingDiagnostics_.clear();
            // Encoding and writing a long meeting takes longer than a frame, so the
            // note is stored off the main thread; finalising ends once it is.
            std::shared_ptr<capture::ThemAudioStore> them = std::move(recording_->themAudio);
            recording_->themAudio.reset();
            // Filled by position: the empty file, the empty timeline and the `false` for
            // reachedCap are placeholders that handOverFarEndAudio replaces from the store. The
            // neighbouring bools would swap without a compile error.
            FinishedRecording finished{stored->id, std::nullopt, {}, false, onDevice, wasResumed, firstSpeakerId};
            QPointer<LiveMeeting> self(this);
            // Once stored: the after-meeting work, in its fixed order, and the
            // summary last (docs/app-state.md).
            storage_.save(stored, true, [self, them, stored, finished = std::move(finished)]() mutable {
                if (!self) return;
                self->changes_.stored();
                self->handOverFarEndAudio(them, std::move(finished), stored);
                self->setFinalizing(false);
                core::Log::stt().emit(QStringLiteral("finalize: done, isFinalizing cleared"));
            });
            // Reports the save as queued; the callback reports it as landed. The return skips the
            // clearing below, since on this path the callback ends the finalising.
            changes_.saved();
            return;
        }
    }
    // Reached for a blank note or when no session was active, where there is no save to wait for.
    setFinalizing(false);
    core::Log::stt().emit(QStringLiteral("finalize: done, isFinalizing cleared"));
}

void LiveMeeting::handOverFarEndAudio(std::shared_ptr<capture::ThemAudioStore> them, FinishedRecording finished,
                                      const SessionSnapshot& stored) {
    if (them) {
        // Read before finish(), which closes the file.
        finished.timeline = them->timeline();
        finished.reachedCap = them->reachedCap();
        finished.farEndFile = them->finish();
    }
    // Stays empty when no after-meeting hook is set, which tells speakerNames_ that there is no
    // diarization to wait for.
    std::optional<QFuture<void>> diarizing;
    if (deps_.afterMeeting)
        diarizing = deps_.afterMeeting(finished);
    else if (finished.farEndFile)
        capture::ThemAudioStore::consume(*finished.farEndFile);
    speakerNames_->afterMeeting(stored, std::move(diarizing));
}

void LiveMeeting::discardBlankFinishedSession(const sessions::Session& session, bool wasResumed) {
    // Keeps the last 12 entries: 30 entries start at 18, while 5 give -7, which the max lifts to 0
    // so all five are logged.
    const QStringList recent = session.diagnostics.mid(std::max<qsizetype>(0, session.diagnostics.size() - 12));
    // The id only: titles never reach the log.
    core::Log::store().emit(QStringLiteral("discarded blank note ") + session.id +
                            QStringLiteral(" — nothing was captured; diagnostics: ") +
                            recent.join(QStringLiteral(" | ")));
    // `session` is finalizeSession's copy, so it stays valid once the live note is cleared.
    setActiveSession(nullptr);
    diarization_->cancelLiveDiarization();
    if (recording_->themAudio) recording_->themAudio->discard();
    recording_->themAudio.reset();
    if (session.calendarEventID) prompts_->forgetAnsweredEvent(*session.calendarEventID);
    // A fresh blank note was never listed or saved by finalizeSession. A resumed one existed
    // before, so its list entry and its stored copy go as well.
    if (wasResumed) {
        library_.take(session.id);
        storage_.remove(session.id);
    }
    // Its mirror record goes too, should one have been made.
    if (!session.incognito) changes_.deleted(session.id);
    clearJournal();
    recording_->journalThrottle = sessions::JournalThrottle{};
    pendingDiagnostics_.clear();
}

void LiveMeeting::discardLiveNoteIfBlank() {
    if (!activeSession_ || isFinalizing_ || !activeSession_->isBlank()) return;
    // Text still being recognised is not in the session yet, so isBlank() cannot see it. Any
    // non-space hypothesis on either track keeps the note.
    for (const auto& [track, text] : liveHypotheses_)
        if (!text.trimmed().isEmpty()) return;
    core::Log::store().emit(QStringLiteral("discarded blank live note ") + activeSession_->id +
                            QStringLiteral(" on leaving it for the list"));
    // Has to come before the cancel, which clears the session and does not forget the event
    // itself.
    if (activeSession_->calendarEventID) prompts_->forgetAnsweredEvent(*activeSession_->calendarEventID);
    cancelActiveSession();
}

// Ends the recording without a drain. A fresh note is dropped, while a resumed one is put back in
// the list and saved with its new content.
void LiveMeeting::cancelActiveSession() {
    if (!activeSession_ || isFinalizing_) return;
    diarization_->cancelLiveDiarization();
    if (recording_->themAudio) recording_->themAudio->discard();
    recording_->themAudio.reset();
    endMeetingWatch();
    stopDeviceFollow();
    if (capture_) capture_->stop();
    capture_.reset();
    // Told to finish but not waited for, so the main thread is not held up by remaining inference.
    if (transcriber_) transcriber_->finish();
    setTranscriber(nullptr);
    setLiveTranscriptionEngine(std::nullopt);
    setLiveFallbackTracks({});

    // A cancelled resume goes back to its place, with its old end and what it
    // recorded since, before the live note goes.
    SessionSnapshot restored;
    if (resumeRestore_) {
        auto s = std::make_shared<sessions::Session>(*activeSession_);
        s->endedAt = resumeRestore_->priorEndedAt;
        s->editedAt = clock_.now();
        s->editDeviceId = deps_.currentDeviceIdentifier();
        const SessionList& list = library_.sessions();
        // Finds the first older note, which keeps the list newest first: a 10:00 note among 15:00,
        // 12:00 and 9:00 goes in at index 2. With none older, the index is the list's size and the
        // note goes last.
        const auto at = std::find_if(list.cbegin(), list.cend(),
                                     [&](const SessionSnapshot& x) { return x->createdAt < s->createdAt; });
        restored = std::move(s);
        library_.insert(restored, int(at - list.cbegin()));
    }
    resumeRestore_.reset();
    setActiveSession(nullptr);
    recording_->audioLevels.reset();
    setSystemAudioStatus(std::nullopt);
    setLiveHypotheses({});
    setLiveHypothesisStarts({});

    // A cancelled resume keeps what it recorded: the journal goes once the note is stored.
    if (restored) {
        QPointer<LiveMeeting> self(this);
        storage_.save(restored, true, [self] {
            if (self) self->changes_.stored();
        });
        changes_.saved();
    } else {
        // Nothing of a cancelled fresh recording is kept, so its journal goes right away.
        clearJournal();
    }
    recording_->journalThrottle = sessions::JournalThrottle{};
}

// Three outcomes: a resumed note is cancelled, which restores it; a fresh one with no content is
// cancelled, which drops it; a fresh one with content is stopped normally.
void LiveMeeting::nothingLeftToRecord() {
    if (!activeSession_ || isFinalizing_) return;
    if (resumeRestore_) {
        // Cancelling a resume keeps what it recorded.
        cancelActiveSession();
        return;
    }
    const bool heardSomething = std::any_of(liveHypotheses_.cbegin(), liveHypotheses_.cend(),
                                            [](const auto& entry) { return !entry.second.trimmed().isEmpty(); });
    if (activeSession_->isBlank() && !heardSomething) {
        cancelActiveSession();
        return;
    }
    // A fresh recording with content is kept, never thrown away.
    appendDiagnostic(QStringLiteral("microphone and system audio both lost — stopping and keeping the recording"));
    stopSession();
}

}  // namespace app
