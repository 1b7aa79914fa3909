#include "ui/main/NoteDetailInputs.h"

#include "app/AppState.h"
#include "app/SpeakerNames.h"
#include "capture/LiveAudioLevels.h"
#include "llm/Summarizer.h"

namespace ui::main {

ui::sessiondetail::SessionDetailInputs noteDetailInputs(app::AppState& state, const app::SessionSnapshot& session,
                                                        const NoteWindowActions& window) {
    ui::sessiondetail::SessionDetailInputs in;
    if (!session) return in;
    app::LiveMeeting& live = state.live();
    app::Library& library = state.library();
    const QString id = session->id;
    in.account = state.account();
    in.session = session;
    in.isLive = live.activeSession() && live.activeSession()->id == id;
    in.recoveredAfterCrash = state.library().saysRecovered(id);
    in.audioLevels = &live.audioLevels();
    in.modelEngine = live.sttEngine();
    in.stats = live.sttStats();
    if (in.isLive) {
        in.isFinalizing = live.isFinalizing();
        in.liveHypotheses = live.liveHypotheses();
        in.liveHypothesisStarts = live.liveHypothesisStarts();
        in.micStatus = live.micStatus();
        in.micDeviceName = live.micDeviceName();
        in.systemAudioStatus = live.systemAudioStatus();
        in.endWatchLabel = live.endWatchLabel();
        in.modelStatus = live.liveModelStatus().value_or(live.sttModelStatus());
        in.diarizationStatus = live.liveDiarizationStatus().value_or(live.diarizationStatus());
        if (live.liveTranscriptionIsCloudOnly())
            in.cloudModelLabel = QStringLiteral("Cloud transcription \u00B7 cloud");
        in.onStop = [&live] { live.stopSession(); };
    } else {
        in.modelStatus = live.sttModelStatus();
        in.diarizationStatus = live.diarizationStatus();
        in.onPublishNote = [&state, id](sharing::NotePublisher::Ttl ttl) { return state.publishNoteLink(id, ttl); };
        in.onUnpublishNote = [&state, id] { return state.unpublishNoteLink(id); };
    }
    if (!live.activeSession() && !live.isFinalizing()) in.onResume = [&live, id] { live.resumeSession(id); };
    in.onNotesChange = [&library, id](const QString& notes) { library.updateNotes(notes, id); };
    const std::shared_ptr<llm::Summarizer>& summarizer = state.summarizer();
    in.canSummarize = summarizer && summarizer->isConfigured() && !in.isLive;
    in.isSummarizing = library.summarizingSessionIDs().contains(id);
    in.onGenerateSummary = [&library, id] { library.generateSummary(id); };
    in.templates = library.templates();
    in.onSelectTemplate = [&state, id](const QString& templateID) { state.setTemplate(templateID, id); };
    in.onCreateTemplate = [&state, id](const QString& name, const QString& fragment) {
        state.setTemplate(state.addCustomTemplate(name, fragment).id, id);
    };
    in.onRename = [&library](const QString& sessionID, const QString& title) { library.rename(sessionID, title); };
    if (window.requestDelete) in.onRequestDelete = [requestDelete = window.requestDelete, id] { requestDelete(id); };
    in.people = state.people().people();
    in.onLoadTranscript = [&state, id] { return state.loadSession(id); };
    app::SpeakerNames& names = state.speakerNames();
    in.onRenameSpeaker = [&names](const QString& sessionID, int speaker, const QString& name) {
        return names.renameSpeaker(sessionID, speaker, name);
    };
    in.onAcceptSpeakerSuggestion = [&names](const QString& sessionID, int speaker) {
        names.acceptSpeakerSuggestion(sessionID, speaker);
    };
    in.onDismissSpeakerSuggestion = [&names](const QString& sessionID, int speaker) {
        names.dismissSpeakerSuggestion(sessionID, speaker);
    };
    in.onOpenPerson = window.openPerson;
    in.onOpenSoundSettings = window.openSoundSettings;
    in.loadWholeSession = [&state, id] { return state.loadSession(id); };
    return in;
}

}  // namespace ui::main
