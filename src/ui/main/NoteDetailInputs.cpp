/*
 * Gathers what the note page needs into one struct, in two steps. notePageParts binds the state
 * object's parts and actions; noteDetailInputs joins them with one session and the window's
 * callbacks. Plain fields are read at the moment of building, so a later change in the live
 * meeting reaches the page only through a new build. The callbacks act later, on the parts
 * themselves, so the state object must outlive both structs.
 */
#include "ui/main/NoteDetailInputs.h"

#include "app/AppState.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/NoteUpdates.h"
#include "app/People.h"
#include "app/SpeakerNames.h"
#include "capture/LiveAudioLevels.h"
#include "llm/Summarizer.h"

namespace ui::main {

NotePageParts notePageParts(app::AppState& state) {
    // Designated initialisers must follow the order in which the struct declares its members.
    return NotePageParts{
        .library = state.library(),
        .live = state.live(),
        .noteUpdates = state.noteUpdates(),
        .people = state.people(),
        .speakerNames = state.speakerNames(),
        .account = state.account(),
        .summarizerConfigured =
            [&state] {
                // Fetched on every call, so a summariser that was replaced meanwhile is noticed. A
                // null one counts as not configured.
                const std::shared_ptr<llm::Summarizer>& summarizer = state.summarizer();
                return summarizer && summarizer->isConfigured();
            },
        .publishNoteLink = [&state](const QString& id,
                                    sharing::NotePublisher::Ttl ttl) { return state.publishNoteLink(id, ttl); },
        .unpublishNoteLink = [&state](const QString& id) { return state.unpublishNoteLink(id); },
        .setTemplate = [&state](const QString& templateID, const QString& id) { state.setTemplate(templateID, id); },
        .addCustomTemplate = [&state](const QString& name,
                                      const QString& fragment) { return state.addCustomTemplate(name, fragment).id; },
    };
}

// A null session gives default inputs with no callbacks. The lambdas capture the referenced
// objects, the id by value and copies of the callables, so they depend neither on `parts` nor on
// the snapshot staying alive.
ui::sessiondetail::SessionDetailInputs noteDetailInputs(const NotePageParts& parts, const app::SessionSnapshot& session,
                                                        const NoteWindowActions& window) {
    ui::sessiondetail::SessionDetailInputs in;
    if (!session) return in;
    app::LiveMeeting& live = parts.live;
    app::Library& library = parts.library;
    app::NoteUpdates& notes = parts.noteUpdates;
    const QString id = session->id;
    in.account = parts.account;
    in.session = session;
    // True only for the note being recorded. When another note is live, this one takes the branch
    // for finished notes.
    in.isLive = live.activeSession() && live.activeSession()->id == id;
    in.recoveredAfterCrash = library.saysRecovered(id);
    // Levels, engine and statistics come from the live meeting whether or not this note is the
    // live one.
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
        // The running meeting's own status wins, and the general one fills in while there is none.
        // The next line follows the same rule.
        in.modelStatus = live.liveModelStatus().value_or(live.sttModelStatus());
        in.diarizationStatus = live.liveDiarizationStatus().value_or(live.diarizationStatus());
        if (live.liveTranscriptionIsCloudOnly())
            in.cloudModelLabel = QStringLiteral("Cloud transcription \u00B7 cloud");
        in.onStop = [&live] { live.stopSession(); };
    } else {
        in.modelStatus = live.sttModelStatus();
        in.diarizationStatus = live.diarizationStatus();
        // Publishing and unpublishing are offered only for a note that is not live. The id is
        // bound here, so the page passes just the lifetime of the link.
        in.onPublishNote = [publish = parts.publishNoteLink, id](sharing::NotePublisher::Ttl ttl) {
            return publish(id, ttl);
        };
        in.onUnpublishNote = [unpublish = parts.unpublishNoteLink, id] { return unpublish(id); };
    }
    // Needs no active session at all, not merely that this note is inactive: while note A records,
    // note B gets no resume action. A meeting still finalizing blocks it too.
    if (!live.activeSession() && !live.isFinalizing()) in.onResume = [&live, id] { live.resumeSession(id); };
    in.onNotesChange = [&library, id](const QString& notes) { library.updateNotes(notes, id); };
    // The first test guards the second, as calling an empty std::function throws.
    in.canSummarize = parts.summarizerConfigured && parts.summarizerConfigured() && !in.isLive;
    in.isSummarizing = library.summarizingSessionIDs().contains(id);
    in.onGenerateSummary = [&library, id] { library.generateSummary(id); };
    in.templates = library.templates();
    in.onSelectTemplate = [setTemplate = parts.setTemplate, id](const QString& templateID) {
        setTemplate(templateID, id);
    };
    // Adding comes first, because the new template's identifier is what setTemplate then applies
    // to this note.
    in.onCreateTemplate = [setTemplate = parts.setTemplate, add = parts.addCustomTemplate,
                           id](const QString& name, const QString& fragment) { setTemplate(add(name, fragment), id); };
    // The session's id comes from the page here and in the speaker callbacks below, unlike the
    // callbacks that have the id bound.
    in.onRename = [&library](const QString& sessionID, const QString& title) { library.rename(sessionID, title); };
    // Wrapping an empty callable would give one that looks usable and throws when called, so the
    // field stays unset instead.
    if (window.requestDelete) in.onRequestDelete = [requestDelete = window.requestDelete, id] { requestDelete(id); };
    in.people = parts.people.people();
    in.onLoadTranscript = [&notes, id] { return notes.loadSession(id); };
    app::SpeakerNames& names = parts.speakerNames;
    in.onRenameSpeaker = [&names](const QString& sessionID, int speaker, const QString& name) {
        return names.renameSpeaker(sessionID, speaker, name);
    };
    in.onAcceptSpeakerSuggestion = [&names](const QString& sessionID, int speaker) {
        names.acceptSpeakerSuggestion(sessionID, speaker);
    };
    in.onDismissSpeakerSuggestion = [&names](const QString& sessionID, int speaker) {
        names.dismissSpeakerSuggestion(sessionID, speaker);
    };
    // Passed on unwrapped, so an empty callable stays empty and needs no test.
    in.onOpenPerson = window.openPerson;
    in.onOpenSoundSettings = window.openSoundSettings;
    in.loadWholeSession = [&notes, id] { return notes.loadSession(id); };
    return in;
}

}  // namespace ui::main
