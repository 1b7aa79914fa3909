/*
 * Holds the note of the meeting in progress as a shared snapshot, together with the observable
 * recording state around it, and keeps a crash journal of that note. Edits go through
 * updateActiveSession, which changes the snapshot in place or replaces it with a copy, then
 * signals. recordJournal hands the current snapshot to storage and marks it as gone from the main
 * thread, so the next edit copies it. Diagnostics take the same path once there is a note and wait
 * in a queue before that. Status setters go through assignProperty with their change signal.
 */
#include "app/LiveMeeting.h"

#include "app/AppStateCallbacks.h"
#include "app/AppStateDependencies.h"
#include "app/LiveRecording.h"
#include "app/NoteStorage.h"
#include "app/SessionsWithLive.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "sessions/Timecode.h"
#include "transcription/Transcriber.h"

#include <QPointer>

#include <algorithm>

namespace app {

LiveMeeting::LiveMeeting(const Services& services)
    : clock_(services.clock),
      storage_(services.storage),
      windows_(services.windows),
      library_(services.library),
      changes_(services.changes),
      withLive_(services.withLive),
      deps_(services.dependencies),
      speechModel_(services.speechModel),
      testHarness_(services.testHarness),
      recording_(std::make_unique<Recording>()) {}

// Defaulted here because deleting the Recording behind the unique_ptr needs its complete type.
LiveMeeting::~LiveMeeting() = default;

// Second step of construction, for collaborators that the constructor does not receive. Only the
// addresses of the first three are kept, so those objects must stay alive for as long as this one
// uses them.
void LiveMeeting::attach(Later later) {
    prompts_ = &later.prompts;
    diarization_ = &later.diarization;
    speakerNames_ = &later.speakerNames;
    holdsRecordingForOnboarding_ = std::move(later.holdsRecordingForOnboarding);
}

// ---- the live note

void LiveMeeting::setActiveSession(SessionSnapshot session) {
    // Compares pointers, not contents: an equal note in a different snapshot still replaces the
    // current one and signals. Null is accepted and leaves no live note.
    if (session == activeSession_) return;
    // Another note (a meeting resumed with many lines): its echoes are worked
    // out here once, so that its first new line rechecks only what it changes.
    if (session && session->hasTranscript() && (!activeSession_ || activeSession_->id != session->id))
        recording_->echoTracker.prime(session->segments);
    // Must follow the echo check, which compares the new id with the previous note's and still
    // reads the session moved from here.
    activeSession_ = std::move(session);
    // Where a given snapshot has been is unknown: its first change copies it.
    liveSnapshotLeftMainThread_ = true;
    // Dropped before the signal, so that a slot reading this cache does not meet the previous
    // snapshot.
    withLive_.drop();
    Q_EMIT activeSessionChanged();
}

// Does nothing without a live note; otherwise runs the change exactly once and signals, even if
// the change altered nothing. After a journal write the first edit copies the note, and later ones
// work in place until the snapshot is shared or journalled again.
void LiveMeeting::updateActiveSession(const std::function<void(sessions::Session&)>& change) {
    if (!activeSession_) return;
    withLive_.drop();  // our own cache must not count as a holder
    // In place only when no one else holds this snapshot. A use count of one
    // does not order our write after another thread's last read of it (the
    // count is read relaxed), so a snapshot that went to another thread is
    // never changed in place again.
    if (activeSession_.use_count() == 1 && !liveSnapshotLeftMainThread_) {
        // The cast is sound because the flag is cleared only below, after a copy created as a
        // non-const Session.
        change(const_cast<sessions::Session&>(*activeSession_));
    } else {
        auto copy = std::make_shared<sessions::Session>(*activeSession_);
        change(*copy);
        activeSession_ = std::move(copy);
        // The fresh copy has been seen by this thread alone, so the next edit may work in place.
        liveSnapshotLeftMainThread_ = false;
    }
    Q_EMIT activeSessionChanged();
}

// ---- setters

void LiveMeeting::setFinalizing(bool on) { assignProperty(this, isFinalizing_, on, &LiveMeeting::isFinalizingChanged); }

void LiveMeeting::setMicStatus(capture::CaptureStatus status) {
    assignProperty(this, micStatus_, status, &LiveMeeting::micStatusChanged);
}

void LiveMeeting::setSystemAudioStatus(OptionalSystemAudioStatus status) {
    assignProperty(this, systemAudioStatus_, status, &LiveMeeting::systemAudioStatusChanged);
}

void LiveMeeting::setMicDeviceName(OptionalText name) {
    assignProperty(this, micDeviceName_, std::move(name), &LiveMeeting::micDeviceNameChanged);
}

void LiveMeeting::setSttModelStatus(transcription::SttModelStatus status) {
    assignProperty(this, sttModelStatus_, std::move(status), &LiveMeeting::sttModelStatusChanged);
}

void LiveMeeting::setSttEngine(OptionalSttEngine engine) {
    assignProperty(this, sttEngine_, engine, &LiveMeeting::sttEngineChanged);
}

void LiveMeeting::setLiveTranscriptionEngine(OptionalEngine engine) {
    assignProperty(this, liveTranscriptionEngine_, engine, &LiveMeeting::liveTranscriptionEngineChanged);
}

void LiveMeeting::setLiveFallbackTracks(TrackSet tracks) {
    assignProperty(this, liveFallbackTracks_, std::move(tracks), &LiveMeeting::liveFallbackTracksChanged);
}

void LiveMeeting::setSttStats(transcription::SttStats stats) {
    assignProperty(this, sttStats_, std::move(stats), &LiveMeeting::sttStatsChanged);
}

void LiveMeeting::setLiveHypotheses(TrackTexts hypotheses) {
    assignProperty(this, liveHypotheses_, std::move(hypotheses), &LiveMeeting::liveHypothesesChanged);
}

void LiveMeeting::setLiveHypothesisStarts(TrackTimes starts) {
    assignProperty(this, liveHypothesisStarts_, std::move(starts), &LiveMeeting::liveHypothesisStartsChanged);
}

void LiveMeeting::setUseRealSTT(bool on) { assignProperty(this, useRealSTT_, on, &LiveMeeting::useRealSTTChanged); }

QString LiveMeeting::diarizationLabel(const transcription::DiarizationStatus& status) {
    using Kind = transcription::DiarizationStatus::Kind;
    switch (status.kind) {
    case Kind::idle: return QStringLiteral("Not started");
    case Kind::loading: return QStringLiteral("Preparing…");
    case Kind::ready: return QStringLiteral("On");
    case Kind::afterMeeting: return QStringLiteral("When this meeting ends");
    case Kind::readyNextSession: return QStringLiteral("On from your next meeting");
    case Kind::unsupported: return QStringLiteral("Not supported on this computer");
    case Kind::failed: return QStringLiteral("Failed");
    }
    // Reached only by a value outside the enumerators; gives a null string.
    return {};
}

void LiveMeeting::setDiarizationStatus(transcription::DiarizationStatus status) {
    // The log line is written only when assignProperty returns true. It reads the member, since
    // the argument has been moved from.
    if (!assignProperty(this, diarizationStatus_, std::move(status), &LiveMeeting::diarizationStatusChanged)) return;
    core::Log::diarize().emit(QStringLiteral("status: ") + diarizationLabel(diarizationStatus_));
}

void LiveMeeting::setPendingMeetingEnd(OptionalMeetingEnd prompt) {
    assignProperty(this, pendingMeetingEnd_, std::move(prompt), &LiveMeeting::pendingMeetingEndChanged);
}

void LiveMeeting::setEndWatchLabel(OptionalText label) {
    assignProperty(this, endWatchLabel_, std::move(label), &LiveMeeting::endWatchLabelChanged);
}

void LiveMeeting::setTranscriber(std::shared_ptr<transcription::Transcriber> transcriber) {
    transcriber_ = std::move(transcriber);
}

// ---- derived values

std::optional<transcription::SttModelStatus> LiveMeeting::liveModelStatus() const {
    // With the muse engine the local model's status matters only once some track has fallen back;
    // until then there is none to show.
    if (liveTranscriptionEngine_ == transcription::TranscriptionEngine::muse && liveFallbackTracks_.empty())
        return std::nullopt;
    return sttModelStatus_;
}

std::optional<transcription::DiarizationStatus> LiveMeeting::liveDiarizationStatus() const {
    // Narrower than liveModelStatus: with muse, a fallback on a track other than them yields a
    // model status but still no diarization status.
    if (liveTranscriptionEngine_ == transcription::TranscriptionEngine::muse &&
        !liveFallbackTracks_.contains(Track::them))
        return std::nullopt;
    return diarizationStatus_;
}

bool LiveMeeting::liveTranscriptionIsCloudOnly() const {
    return liveTranscriptionEngine_ == transcription::TranscriptionEngine::muse && liveFallbackTracks_.empty();
}

double LiveMeeting::elapsedInActiveSession() const {
    if (!activeSession_) return 0;
    // The origin is in seconds on the monotonic clock: at 95500 ms with an origin of 30 the result
    // is 65.5. An origin later than now gives 0, not a negative time.
    return std::max(0.0, static_cast<double>(clock_.monotonicMs()) / 1000.0 - sessionClockOrigin_);
}

capture::LiveAudioLevels& LiveMeeting::audioLevels() { return recording_->audioLevels; }

const std::shared_ptr<capture::ThemAudioStore>& LiveMeeting::themAudio() const { return recording_->themAudio; }

// ---- diagnostics

void LiveMeeting::appendDiagnostic(const QString& text) {
    if (!activeSession_) {
        // Queued without a time, as there is no session clock to stamp it with; beyond the cap the
        // oldest entries go first.
        pendingDiagnostics_.append(text);
        while (pendingDiagnostics_.size() > kPendingDiagnosticsCap) pendingDiagnostics_.removeFirst();
        return;
    }
    const QString line =
        QStringLiteral("[") + sessions::Timecode::format(elapsedInActiveSession()) + QStringLiteral("] ") + text;
    updateActiveSession([&](sessions::Session& s) {
        s.diagnostics.append(line);
        while (s.diagnostics.size() > kSessionDiagnosticsCap) s.diagnostics.removeFirst();
    });
    recordJournal();
}

void LiveMeeting::drainPendingDiagnostics() {
    if (pendingDiagnostics_.isEmpty() || !activeSession_) return;
    QStringList before;
    // Marked as coming from before the note, and placed ahead of its existing diagnostics in the
    // order they were queued.
    for (const QString& text : pendingDiagnostics_) before.append(QStringLiteral("[before] ") + text);
    updateActiveSession([&](sessions::Session& s) { s.diagnostics = before + s.diagnostics; });
    recordJournal();
}

// ---- the crash journal

void LiveMeeting::recordJournal() {
    // This write covers whatever a delayed one would have saved.
    cancelJournalCatchUp();
    if (!activeSession_) return;
    // Set before the handover: storage may read the snapshot on another thread, so it must not be
    // edited in place from here on.
    liveSnapshotLeftMainThread_ = true;
    storage_.recordJournal(activeSession_);
}

void LiveMeeting::recordJournalSoon() {
    // A timer already running is left alone, not pushed back, so a burst of calls ends in one
    // write, due kJournalLagMs after the first call. The note is read when the timer fires and so
    // includes edits made meanwhile.
    if (recording_->journalCatchUpTimer || !activeSession_) return;
    QPointer<LiveMeeting> self(this);
    recording_->journalCatchUpTimer = clock_.schedule(kJournalLagMs, this, [self] {
        if (!self) return;
        // Cleared first, or recordJournal would try to cancel the timer that is just firing.
        self->recording_->journalCatchUpTimer.reset();
        self->recordJournal();
    });
}

void LiveMeeting::cancelJournalCatchUp() {
    if (recording_->journalCatchUpTimer) clock_.cancel(*recording_->journalCatchUpTimer);
    recording_->journalCatchUpTimer.reset();
}

void LiveMeeting::clearJournal() {
    // Comes first, since a delayed write still pending would put a journal back after the
    // clearing.
    cancelJournalCatchUp();
    storage_.clearJournal();
}

}  // namespace app

#include "moc_LiveMeeting.cpp"  // meta-object code, compiled with this file
