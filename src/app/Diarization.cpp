// After the meeting: the stored recording's far-end audio diarized in
// windows on this computer, or only its voices embedded after the cloud
// service; the outcome lands on the note by the session update rule.
#include "app/Diarization.h"

#include "app/DiarizationTasks.h"
#include "app/LiveMeeting.h"
#include "app/NoteUpdates.h"
#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/DiarizationWindowRunner.h"
#include "speakers/DiarizerWorkers.h"
#include "speakers/PostHocAttribution.h"
#include "speakers/PostHocDiarizer.h"
#include "speakers/VoiceMemoryStore.h"

#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace app {

using speakers::PostHocAttribution;
using speakers::Span;
using Rules = sessions::SpeakerAttributionRules;

// Finishes the work's handle when the task ends, on whichever path.
struct DiarizationTasks::FinishedOnExit {
    // A local of the coroutine, so it goes with the frame on an early co_return too. Without it,
    // whoever waits on the handle from diarizeFinishedSession would wait forever.
    std::shared_ptr<QPromise<void>> promise;
    ~FinishedOnExit() { promise->finish(); }
};

Diarization::Diarization(Services services) : services_(std::move(services)) {}

// Only the live loop is ended here. After-meeting tasks go on with a QPointer that has become
// null: they leave the note alone but still delete the far-end file.
Diarization::~Diarization() { cancelLiveDiarization(); }

// ---- the tasks

QCoro::Task<> DiarizationTasks::onDevice(QPointer<Diarization> state, AfterMeetingRun run,
                                         std::shared_ptr<QPromise<void>> done) {
    const FinishedOnExit finished{std::move(done)};
    // The diarizer is passed by reference; run, held in this coroutine's frame, keeps it alive
    // through the wait.
    QCoro::Task<speakers::PostHocDiarizer::Spans> diarizing =
        speakers::DiarizationWindowRunner::diarizeRecording(run.file, *run.diarizer);
    const speakers::PostHocDiarizer::Spans spans = co_await std::move(diarizing);
    // The state object may have been destroyed during any co_await, so it is tested again after
    // each one. A missing result and an empty one are treated alike.
    if (!state || !spans || spans->empty()) {
        if (state) state->noteNoSpeakers(run.id);
        co_await deleteFarEndAudio(run.file);
        co_return;
    }
    // Only the note's relabelling gets spans moved to the session clock. The embedding further
    // down works on the recording itself and is given them without that shift.
    QCoro::Task<> relabelling =
        applyDiarization(state, PostHocAttribution::onSessionClock(*spans, run.timeline), run.id, run.firstSpeakerId);
    co_await std::move(relabelling);
    if (state && run.reachedCap)
        state->services_.notes.updateStoredSession(run.id, [](sessions::Session& s) {
            s.diagnostics.append(
                QStringLiteral("[end] Speakers: recording stopped at 8 h (retention cap) — lines after that are "
                               "unlabelled"));
        });
    std::optional<Voices::Embeddings> voices;
    if (state && run.provider) {
        // Keyed by the numbers the lines carry.
        QCoro::Task<std::optional<Voices::Embeddings>> embedding =
            Voices::embedVoices(run.file, PostHocAttribution::compacted(*spans), run.provider, run.stop);
        voices = co_await std::move(embedding);
    }
    // Comes after the embedding, which still needs the file, and runs whether or not voices were
    // computed.
    co_await deleteFarEndAudio(run.file);
    if (state && voices) state->services_.voices.voiceEmbeddingsArrived(*voices, run.id, run.epoch);
}

// Leaves the note's lines as they are and only computes voices, deletes the file and passes the
// result on. run.provider must be set, which diarizeFinishedSession ensures by returning early for
// cloud recordings without one.
QCoro::Task<> DiarizationTasks::voicesOnly(QPointer<Diarization> state, AfterMeetingRun run, std::vector<Span> spans,
                                           std::shared_ptr<QPromise<void>> done) {
    const FinishedOnExit finished{std::move(done)};
    QCoro::Task<std::optional<Voices::Embeddings>> embedding =
        Voices::embedVoices(run.file, std::move(spans), run.provider, run.stop);
    const std::optional<Voices::Embeddings> voices = co_await std::move(embedding);
    co_await deleteFarEndAudio(run.file);
    if (state && voices) state->services_.voices.voiceEmbeddingsArrived(*voices, run.id, run.epoch);
}

QCoro::Task<> DiarizationTasks::deleteFarEndAudio(QString file) {
    // The file work runs on the diarizer's worker to keep it off the main thread. The name is
    // captured by value, and the returned true is never read.
    QFuture<bool> deleting = speakers::onDiarizerWorker([file] {
        capture::ThemAudioStore::consume(file);
        return true;
    });
    co_await deleting;
}

// Relabels a copy off the main thread and swaps it in only if the stored note is still the one the
// copy was made from. The caller must pass a live state, since it is used before the first wait;
// spans and id are taken by value because this frame has to own them across it.
QCoro::Task<> DiarizationTasks::applyDiarization(QPointer<Diarization> state, std::vector<Span> spans, QString id,
                                                 std::int64_t firstSpeakerId) {
    // Held while the copy is worked on, so a change meanwhile copies the note
    // and the comparison below sees it.
    const SessionSnapshot basis = state->services_.notes.wholeSession(id);
    if (!basis) co_return;  // deleted meanwhile
    QFuture<std::shared_ptr<sessions::Session>> working =
        speakers::onDiarizerWorker([basis, spans, firstSpeakerId]() -> std::shared_ptr<sessions::Session> {
            auto relabelled = std::make_shared<sessions::Session>(*basis);
            // Null stands for "no line changed", so the stored note is not replaced for nothing.
            if (!Diarization::relabel(*relabelled, spans, firstSpeakerId)) return nullptr;
            return relabelled;
        });
    std::shared_ptr<sessions::Session> relabelled = co_await working;
    if (!state) co_return;
    // The second step must tell two cases apart when this yields false. If the note is still
    // basis, there was simply nothing to relabel and the work ends; if it differs, the result
    // belongs to an outdated note and is computed afresh, this time directly on the main thread.
    bool changed = relabelled && state->services_.notes.replaceStoredSession(id, basis, std::move(relabelled));
    // Changed meanwhile (an edit, a rename): worked out again on the note as it is now.
    if (!changed && state->services_.notes.findSession(id) != basis)
        changed = state->services_.notes.updateStoredSessionIfChanged(
            id, [&](sessions::Session& s) { return Diarization::relabel(s, spans, firstSpeakerId); });
    if (changed)
        state->services_.live.setDiarizationStatus(
            transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::ready));
    // Said also when no line changed (the live passes had numbered them all
    // already), which leaves the note without a line of its own.
    core::Log::diarize().emit(QStringLiteral("after the meeting: %1 speaker(s) found, %2")
                                  .arg(PostHocAttribution::speakerCount(spans))
                                  .arg(changed ? QStringLiteral("the note relabelled")
                                               : QStringLiteral("every line already had its number")));
}

// ---- after the meeting

std::optional<QFuture<void>> Diarization::diarizeFinishedSession(const FinishedRecording& recording) {
    // Comes before anything else, so that no live pass still under way can renumber lines while
    // the whole recording is being worked on.
    cancelLiveDiarization();
    speakers::VoiceMemoryStore* memory = services_.voices.memory();
    // A resumed recording never teaches the memory.
    if (recording.resumed && memory) memory->retire(recording.id);
    if (!recording.farEndFile) return std::nullopt;

    AfterMeetingRun run;
    run.id = recording.id;
    run.file = *recording.farEndFile;
    run.timeline = recording.timeline;
    run.reachedCap = recording.reachedCap;
    run.firstSpeakerId = recording.firstSpeakerId;
    // An empty provider switches off the voice step: the on-device task then only relabels, and a
    // cloud recording has nothing left to do.
    if (services_.voices.voiceMemoryEnabled() && !recording.resumed) run.provider = services_.voices.voiceModel();
    // Voices computed before the memory is forgotten are dropped when they come.
    if (memory) run.epoch = memory->epoch();
    run.stop = services_.voices.quitToken();
    run.diarizer = services_.diarizer;

    // Neither relabelling nor embedding will use the audio, so the file goes right here and no
    // handle is returned.
    if (!recording.onDevice && !run.provider) {
        capture::ThemAudioStore::consume(run.file);
        return std::nullopt;
    }
    // The future has to be taken before done is moved into a task, which finishes the promise when
    // it ends.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> handle = done->future();
    const QPointer<Diarization> state(this);
    if (recording.onDevice) {
        // The returned task is dropped on purpose: a QCoro task starts at once, runs to its first
        // wait and carries on by itself. The caller follows it through handle instead.
        DiarizationTasks::onDevice(state, std::move(run), std::move(done));
    } else {
        // The cloud service numbered the speakers already.
        std::vector<Span> spans = services_.voices.museVoiceSpans(recording.id, recording.timeline);
        DiarizationTasks::voicesOnly(state, std::move(run), std::move(spans), std::move(done));
    }
    return handle;
}

bool Diarization::relabel(sessions::Session& note, const std::vector<Span>& spans, std::int64_t firstSpeakerId) {
    PostHocAttribution::Applied applied = PostHocAttribution::apply(spans, note.segments.toVector(), firstSpeakerId);
    // Leaves before the first write, so a false result means the note is untouched.
    if (applied.changed < 1) return false;
    // Namings follow their voices to the new numbers.
    const Rules::ClusterMapping mapping = Rules::clusterMapping(note.segments.toVector(), applied.segments);
    note.dismissedAttributions = Rules::remap(note.dismissedAttributions, mapping);
    note.speakerAttributions = Rules::reconcile(note.speakerAttributions, note.segments.toVector(), applied.segments);
    // Only the segments are moved out; applied.changed is still read for the diagnostics line
    // below.
    note.segments = std::move(applied.segments);
    Rules::merge(Rules::structural(note), note.speakerAttributions, note.dismissedAttributions, note.segments);
    note.diagnostics.append(QStringLiteral("[end] Speakers: %1 found, %2 line(s) attributed")
                                .arg(PostHocAttribution::speakerCount(spans))
                                .arg(applied.changed));
    // Reads note.segments after the replacement, so the summary describes the new numbers. An
    // empty summary adds no line.
    if (const QString clusters = PostHocAttribution::clusterSummary(spans, note.segments.toVector(), firstSpeakerId);
        !clusters.isEmpty())
        note.diagnostics.append(clusters);
    return true;
}

void Diarization::noteNoSpeakers(const QString& sessionID) {
    using Kind = transcription::DiarizationStatus::Kind;
    // Takes the reason from the live meeting's status, as the after-meeting run reports none. With
    // a kind other than failed or unsupported the general wording stays, so the note ends up with
    // "[end] Speakers: no speakers found".
    const transcription::DiarizationStatus& status = services_.live.diarizationStatus();
    QString reason = QStringLiteral("no speakers found");
    if (status.kind == Kind::failed)
        reason = status.message;
    else if (status.kind == Kind::unsupported)
        reason = QStringLiteral("not supported on this computer");
    services_.notes.updateStoredSession(
        sessionID, [&](sessions::Session& s) { s.diagnostics.append(QStringLiteral("[end] Speakers: ") + reason); });
}

}  // namespace app

#include "moc_Diarization.cpp"  // meta-object code, compiled with this file
