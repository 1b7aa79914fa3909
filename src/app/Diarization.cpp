// After the meeting: the stored recording's far-end audio diarized in
// windows on this computer, or only its voices embedded after the cloud
// service; the outcome lands on the note by the session update rule.
#include "app/Diarization.h"

#include "app/AppState.h"
#include "app/DiarizationTasks.h"
#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/DiarizationWindowRunner.h"
#include "speakers/PostHocAttribution.h"
#include "speakers/PostHocDiarizer.h"
#include "speakers/VoiceMemoryStore.h"

#include <QPromise>

namespace app {

using speakers::PostHocAttribution;
using speakers::Span;
using Rules = sessions::SpeakerAttributionRules;

// Finishes the work's handle when the task ends, on whichever path.
struct DiarizationTasks::FinishedOnExit {
    std::shared_ptr<QPromise<void>> promise;
    ~FinishedOnExit() { promise->finish(); }
};

Diarization::Diarization(AppState& owner) : owner_(owner) {}

Diarization::~Diarization() { cancelLiveDiarization(); }

// ---- the tasks

QCoro::Task<> DiarizationTasks::onDevice(QPointer<AppState> state, AfterMeetingRun run,
                                         std::shared_ptr<QPromise<void>> done) {
    const FinishedOnExit finished{std::move(done)};
    const speakers::PostHocDiarizer::Spans spans =
        co_await speakers::DiarizationWindowRunner::diarizeRecording(run.file, *run.diarizer);
    if (!state || !spans || spans->empty()) {
        capture::ThemAudioStore::consume(run.file);
        if (state) state->diarization().noteNoSpeakers(run.id);
        co_return;
    }
    state->diarization().applyDiarization(PostHocAttribution::onSessionClock(*spans, run.timeline), run.id,
                                          run.firstSpeakerId);
    if (run.reachedCap)
        state->updateStoredSession(run.id, [](sessions::Session& s) {
            s.diagnostics.append(
                QStringLiteral("[end] Speakers: recording stopped at 8 h (retention cap) — lines after that are "
                               "unlabelled"));
        });
    if (!run.provider) {
        capture::ThemAudioStore::consume(run.file);
        co_return;
    }
    // Keyed by the numbers apply() gives the lines.
    const std::optional<Voices::Embeddings> voices =
        co_await Voices::embedVoices(run.file, PostHocAttribution::compacted(*spans), run.provider, run.stop);
    capture::ThemAudioStore::consume(run.file);
    if (state && voices) state->voices().voiceEmbeddingsArrived(*voices, run.id, run.epoch);
}

QCoro::Task<> DiarizationTasks::voicesOnly(QPointer<AppState> state, AfterMeetingRun run, std::vector<Span> spans,
                                           std::shared_ptr<QPromise<void>> done) {
    const FinishedOnExit finished{std::move(done)};
    const std::optional<Voices::Embeddings> voices =
        co_await Voices::embedVoices(run.file, std::move(spans), run.provider, run.stop);
    capture::ThemAudioStore::consume(run.file);
    if (state && voices) state->voices().voiceEmbeddingsArrived(*voices, run.id, run.epoch);
}

// ---- after the meeting

std::optional<QFuture<void>> Diarization::diarizeFinishedSession(const FinishedRecording& recording) {
    cancelLiveDiarization();
    speakers::VoiceMemoryStore* memory = owner_.voiceMemory();
    // A resumed recording never teaches the memory.
    if (recording.resumed && memory) memory->retire(recording.id);
    if (!recording.farEndFile) return std::nullopt;

    AfterMeetingRun run;
    run.id = recording.id;
    run.file = *recording.farEndFile;
    run.timeline = recording.timeline;
    run.reachedCap = recording.reachedCap;
    run.firstSpeakerId = recording.firstSpeakerId;
    if (owner_.voiceMemoryEnabled() && !recording.resumed) run.provider = owner_.deps_.voiceModel;
    // Voices computed before the memory is forgotten are dropped when they come.
    if (memory) run.epoch = memory->epoch();
    run.stop = owner_.voices().quitToken();
    run.diarizer = owner_.postHocDiarizer();

    if (!recording.onDevice && !run.provider) {
        capture::ThemAudioStore::consume(run.file);
        return std::nullopt;
    }
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> handle = done->future();
    const QPointer<AppState> state(&owner_);
    if (recording.onDevice) {
        DiarizationTasks::onDevice(state, std::move(run), std::move(done));
    } else {
        // The cloud service numbered the speakers already.
        std::vector<Span> spans = owner_.voices().museVoiceSpans(recording.id, recording.timeline);
        DiarizationTasks::voicesOnly(state, std::move(run), std::move(spans), std::move(done));
    }
    return handle;
}

void Diarization::applyDiarization(const std::vector<Span>& spans, const QString& sessionID,
                                   std::int64_t firstSpeakerId) {
    const bool changed = owner_.updateStoredSessionIfChanged(sessionID, [&](sessions::Session& s) {
        PostHocAttribution::Applied applied = PostHocAttribution::apply(spans, s.segments, firstSpeakerId);
        if (applied.changed < 1) return false;
        // Namings follow their voices to the new numbers.
        const Rules::ClusterMapping mapping = Rules::clusterMapping(s.segments, applied.segments);
        s.dismissedAttributions = Rules::remap(s.dismissedAttributions, mapping);
        s.speakerAttributions = Rules::reconcile(s.speakerAttributions, s.segments, applied.segments);
        s.segments = std::move(applied.segments);
        Rules::merge(Rules::structural(s), s.speakerAttributions, s.dismissedAttributions, s.segments);
        s.diagnostics.append(QStringLiteral("[end] Speakers: %1 found, %2 line(s) attributed")
                                 .arg(PostHocAttribution::speakerCount(spans))
                                 .arg(applied.changed));
        if (const QString clusters = PostHocAttribution::clusterSummary(spans, s.segments, firstSpeakerId);
            !clusters.isEmpty())
            s.diagnostics.append(clusters);
        return true;
    });
    if (changed)
        owner_.live().setDiarizationStatus(
            transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::ready));
}

void Diarization::noteNoSpeakers(const QString& sessionID) {
    using Kind = transcription::DiarizationStatus::Kind;
    const transcription::DiarizationStatus& status = owner_.live().diarizationStatus();
    QString reason = QStringLiteral("no speakers found");
    if (status.kind == Kind::failed)
        reason = status.message;
    else if (status.kind == Kind::unsupported)
        reason = QStringLiteral("not supported on this computer");
    owner_.updateStoredSession(
        sessionID, [&](sessions::Session& s) { s.diagnostics.append(QStringLiteral("[end] Speakers: ") + reason); });
}

}  // namespace app

#include "moc_Diarization.cpp"  // meta-object code, compiled with this file
