#pragma once
// What the note page is given and what it keeps of its own. The page is a view
// over plain values: its builder hands it every input on each redraw, and
// everything it does to the stored note leaves through the callbacks. An
// absent callback (an empty std::function) means the action is not offered.
#include "app/LiveMeetingTypes.h"
#include "app/StateTypes.h"
#include "capture/CaptureStatus.h"
#include "editor/EditorHostTypes.h"
#include "llm/NoteTemplate.h"
#include "markdown/InlineSelectionState.h"
#include "people/Person.h"
#include "sessions/Session.h"
#include "sharing/NotePublisher.h"
#include "transcription/SttStats.h"
#include "transcription/SttTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace account {
class AccountManager;
}
namespace capture {
class LiveAudioLevels;
}

namespace ui::sessiondetail {

struct SessionDetailInputs {
    account::AccountManager* account = nullptr;
    app::SessionSnapshot session;  // shared and immutable: a redraw copies no lines
    bool isLive = false;
    capture::LiveAudioLevels* audioLevels = nullptr;
    bool isFinalizing = false;
    bool recoveredAfterCrash = false;  // said on the page until the user leaves it once
    transcription::SttModelStatus modelStatus;
    app::OptionalSttEngine modelEngine;
    app::OptionalText cloudModelLabel;
    transcription::DiarizationStatus diarizationStatus;
    transcription::SttStats stats;
    app::TrackTexts liveHypotheses;
    app::TrackTimes liveHypothesisStarts;
    std::optional<capture::CaptureStatus> micStatus;
    app::OptionalText micDeviceName;
    app::OptionalSystemAudioStatus systemAudioStatus;
    app::OptionalText endWatchLabel;
    std::function<void()> onStop;
    std::function<void()> onResume;
    std::function<void(const QString& notes)> onNotesChange;
    bool canSummarize = false;
    bool isSummarizing = false;
    std::function<void()> onGenerateSummary;
    std::vector<llm::NoteTemplate> templates;
    std::function<void(const QString& templateID)> onSelectTemplate;
    std::function<void(const QString& name, const QString& promptFragment)> onCreateTemplate;
    std::function<void(const QString& sessionID, const QString& title)> onRename;
    std::function<void()> onRequestDelete;
    // An error text, or none when the name was taken.
    std::function<std::optional<QString>(const QString& sessionID, int speaker, const QString& name)> onRenameSpeaker;
    people::PersonList people;
    std::function<void(const QString& personID)> onOpenPerson;
    std::function<void(const QString& sessionID, int speaker)> onAcceptSpeakerSuggestion;
    std::function<void(const QString& sessionID, int speaker)> onDismissSpeakerSuggestion;
    std::function<void()> onOpenSoundSettings;
    // The note with its lines, read off the window's thread, for a note listed as its header.
    std::function<QCoro::Task<app::SessionSnapshot>()> onLoadTranscript;
    std::function<QCoro::Task<sessions::Session::SharedNote>(sharing::NotePublisher::Ttl ttl)> onPublishNote;
    std::function<QCoro::Task<>()> onUnpublishNote;
    // The note with its lines, read behind its queued saves (copy and export
    // need them; a listed note is its header). Absent: the note as given.
    std::function<QCoro::Task<app::SessionSnapshot>()> loadWholeSession;
};

enum class BodyMode { notes, summary };
QString rawValue(BodyMode mode);  // "My notes", "Summary"

// The page's own values. They start as below when the page is made and live
// as long as the page; new inputs keep them.
struct SessionDetailState {
    BodyMode bodyMode = BodyMode::notes;
    QString draftNotes;
    QString titleDraft;
    std::optional<std::uint64_t> titleCommit;  // the clock's timer of the delayed title commit
    QString seededTitle;
    bool titleFocused = false;
    bool panelOpen = false;
    bool transcriptToggleHovered = false;
    bool recordControlHovered = false;
    bool isFinding = false;
    QString findQuery;
    int findCursor = 0;
    bool findFocused = false;
    bool transcriptScrolledUp = false;
    std::optional<QUuid> renamingBadgeID;
    std::optional<markdown::InlineSelectionState> mentionState;
    QRectF mentionRect;
    int mentionIndex = 0;
    // A chosen mention, until the editor has replaced the link with it.
    std::optional<editor::InlineReplacementRequest> pendingMention;
    QString speakerNameDraft;
    std::optional<QString> speakerNameError;
    bool didCopyTranscript = false;
    bool didCopyFromMenu = false;
    int copyGeneration = 0;
    bool showStats = false;
    bool showDevStats = false;
    bool showMetadata = false;
    bool showDiagnostics = false;
    bool showShareLink = false;
    bool showNewTemplate = false;
    QString newTemplateName;
    QString newTemplateFragment;
    int zoomLevel = 0;  // read from the text zoom, never written here
};

// The mode last shown for each note, for this run of the program (main thread).
QHash<QString, BodyMode>& lastBodyMode();

// Calls a copy of an input's callback: what it does may hand the page new
// inputs, which replaces the one being called.
template <typename Callback, typename... Args>
void runInputCallback(const Callback& callback, Args... args) {
    const Callback copy = callback;
    copy(args...);
}

// The title a note shows in its field: empty for the default "New note".
QString displayedTitle(const QString& storedTitle);
inline const QString kDefaultNoteTitle = QStringLiteral("New note");

}  // namespace ui::sessiondetail
