#pragma once
// The one central state object: it owns the parts the views bind to and the
// services a meeting uses, builds them at launch in a fixed order over what
// each uses, and ties the parts together with the rules that span them. Main
// thread; whatever reaches it from elsewhere hops there first. Notes are
// shared snapshots: a read or a hand-over copies pointers, never segments.
// docs/app-state.md says who owns what and which signal fires when.
#include "app/AppStateDependencies.h"
#include "app/Diarization.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/LocalChanges.h"
#include "app/LoginItem.h"
#include "app/MeetingChat.h"
#include "app/NavigationHistory.h"
#include "app/NoteUpdates.h"
#include "app/People.h"
#include "app/Prompts.h"
#include "app/SearchSnapshot.h"
#include "app/SessionsWithLive.h"
#include "app/StateTypes.h"
#include "app/SyncSetup.h"
#include "app/Voices.h"
#include "app/WindowRequests.h"
#include "chat/TranscriptChat.h"
#include "core/SettingKeys.h"
#include "diagnostics/EvaluationRun.h"
#include "sharing/NotePublisher.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace chat {
class ChatConversation;
}
namespace core {
class FreedMemoryTrimmer;
}
namespace llm {
class AttestedChatService;
struct NoteTemplate;
}  // namespace llm
namespace transcription {
class ModelWarmKeeper;
}

namespace app {

class NoteStorage;
class OnboardingModel;
class RepeatingTimer;
class SpeakerNames;

class AppState : public QObject {
    Q_OBJECT

public:
    using Dependencies = AppStateDependencies;
    struct Options {
        // Under the test harness: no onboarding gate, and the engine rules of tests.
        bool testHarness = false;
        // Whether unfinished onboarding holds recording back; by default not
        // under the test harness. A test that turns it on also gets the
        // pre-warm timers, which follow onboarding.
        std::optional<bool> onboardingGate = std::nullopt;
    };

    static constexpr std::int64_t kCalendarCheckIntervalMs = 15000;
    static constexpr std::int64_t kFirstPrewarmDelayMs = 1000;
    static constexpr std::int64_t kPrewarmIntervalMs = 3600000;
    static constexpr std::int64_t kKeepFreshIntervalMs = 3600000;
    static constexpr std::int64_t kQuitSaveBoundMs = 20000;

    AppState(Dependencies dependencies, Options options, QObject* parent = nullptr);
    ~AppState() override;

    // The store of this launch (see sessions::makeSessionStore), shared.
    static std::shared_ptr<sessions::SessionStore> makeStore();
    // The scripted detector when QUILLMERE_SIMULATE_DETECTION is set, else the sound server's.
    static std::shared_ptr<meetings::MeetingDetector> makeDetector(const QProcessEnvironment& environment);

    // ---- the parts
    Library& library() { return *library_; }
    const Library& library() const { return *library_; }
    LiveMeeting& live() { return *live_; }
    const LiveMeeting& live() const { return *live_; }
    Prompts& prompts() { return *prompts_; }
    const Prompts& prompts() const { return *prompts_; }
    WindowRequests& windows() { return *windows_; }
    const WindowRequests& windows() const { return *windows_; }
    People& people() { return *people_; }
    const People& people() const { return *people_; }
    Diarization& diarization() { return *diarization_; }
    Voices& voices() { return *voices_; }
    SpeakerNames& speakerNames() { return *speakerNames_; }
    SyncSetup& syncSetup() { return *syncSetup_; }
    const SyncSetup& syncSetup() const { return *syncSetup_; }
    LoginItem& loginItem() { return *loginItem_; }
    NoteStorage& storage() const { return *storage_; }  // where notes go to disk

    // ---- across the parts
    // The notes by identifier and the session update rule (see NoteUpdates).
    NoteUpdates& noteUpdates() { return *noteUpdates_; }
    SessionList sessionsIncludingLive() const { return noteUpdates_->sessionsIncludingLive(); }
    SessionSnapshot findSession(const QString& id) const { return noteUpdates_->findSession(id); }
    SessionSnapshot wholeSession(const QString& id) { return noteUpdates_->wholeSession(id); }
    QCoro::Task<SessionSnapshot> loadSession(QString id) { return noteUpdates_->loadSession(std::move(id)); }
    void updateStoredSession(const QString& id, const NoteUpdates::SessionChange& change) {
        noteUpdates_->updateStoredSession(id, change);
    }
    bool updateStoredSessionIfChanged(const QString& id, const NoteUpdates::ReportedSessionChange& change) {
        return noteUpdates_->updateStoredSessionIfChanged(id, change);
    }
    bool replaceStoredSession(const QString& id, const SessionSnapshot& basis,
                              std::shared_ptr<sessions::Session> replacement) {
        return noteUpdates_->replaceStoredSession(id, basis, std::move(replacement));
    }
    // The notes that match the search field's query, best first (a blank one: all, in
    // order); the store's index narrows the stored ones, the live note is always scanned.
    SessionList searchResults(const QString& query) const;
    // What a search needs, taken on the main thread (SearchSnapshot.h).
    using SearchSnapshot = app::SearchSnapshot;
    SearchSnapshot searchSnapshot(bool withLive) const;
    // Any number of changes in one turn of the main loop: one people refresh.
    void schedulePeopleRefresh();
    // Builds the people list again and hands every address in it to the people sources.
    void refreshPeople();
    // Quitting: a recording is stopped and its note stored as a stop would,
    // waiting with the event loop running for at most `boundMs`. Returns whether
    // everything was stored; what was not stays in the crash journal.
    bool finishBeforeQuit(std::int64_t boundMs);
    // Waits until every queued journal write and note save is done.
    void flushJournal();

    // ---- finished notes: share links, deletes, templates
    // (AppStateSharing.cpp) Publishes a listed note as a share link with that
    // lifetime and records the link on the note. Throws PublishError (signedOut
    // before the note is looked up, emptyNote when it is not listed, the
    // server's refusal) or the transport's error; on any, the link stays as it was.
    QCoro::Task<sessions::Session::SharedNote> publishNoteLink(QString sessionID, sharing::NotePublisher::Ttl ttl);
    // Withdraws a listed note's link. Nothing happens when the note is not
    // listed or has no link; else without a token it throws signedOut.
    QCoro::Task<> unpublishNoteLink(QString sessionID);
    // Library::deleteSession: a listed note removed everywhere, never the live one.
    bool deleteSession(const QString& sessionID) { return library_->deleteSession(sessionID); }
    // After a sign-out: every listed note but the live one goes from here, the
    // store and the recovery files, and the chat history too. Nothing is passed on.
    void eraseLocalHistory();
    // (AppStateTemplates.cpp) The template new meetings take, remembered.
    void setDefaultTemplate(const QString& templateID);
    // One note's template: the live note records it for its summary; a listed
    // one is saved and summarised again when it has a transcript. Same: nothing.
    void setTemplate(const QString& templateID, const QString& sessionID);
    // A new template of the user's, last in the list and saved with the others.
    llm::NoteTemplate addCustomTemplate(const QString& name, const QString& promptFragment);

    // ---- the services that follow the account, and open at login
    // Connects the observers of the account and those services (syncSetup()'s too); once.
    void wireSync();
    const std::shared_ptr<AgentMirrorService>& agentMirror() const { return deps_.agentMirror; }
    const std::shared_ptr<AgentConnectionsService>& agentConnections() const { return deps_.agentConnections; }
    const std::shared_ptr<PeopleSourcesService>& peopleSources() const { return deps_.peopleSources; }

    // ---- first-run onboarding
    // Built on the first read, then the same for the state object's life.
    OnboardingModel& onboarding();
    // Recording waits: the gate is on, a step is current and onboarding blocks.
    // Logs it and asks for the main window, where the onboarding shows.
    bool holdsRecordingForOnboarding();

    // ---- services and launch values
    bool enforcesOnboardingGate() const { return enforcesOnboardingGate_; }
    const OptionalText& devRouteRequest() const { return devRouteRequest_; }
    // The page QUILLMERE_OPEN_NOTE asked for at launch, resolved against the stored
    // notes and the note a developer launch last opened; once, then none.
    std::optional<Route> consumePendingDevRoute();
    bool isDevLoopLaunch() const { return isDevLoopLaunch_; }
    bool isTestHarness() const { return options_.testHarness; }
    core::Clock& clock() const { return clock_; }
    core::Settings& settings() const { return settings_; }
    account::AccountManager* account() const { return deps_.account; }
    // The given sound server, else the shared one.
    platform::audio::SoundServer& soundServer() const;
    const capture::SystemAudioProbeServices& probeServices() const { return deps_.systemAudioProbe; }
    // The input devices and the one chosen; none where capture has no sound server.
    capture::AudioDeviceManager* deviceManager() const { return deps_.deviceManager; }
    meetings::CalendarManager& calendar() const { return *calendar_; }
    GoogleCalendarConnection& calendarConnection() const { return *calendarConnection_; }
    const std::shared_ptr<meetings::MeetingDetector>& detector() const { return deps_.detector; }
    const std::shared_ptr<transcription::SpeechModel>& speechModel() const { return speechModel_; }
    const std::shared_ptr<llm::NoteTemplateStore>& templateStore() const { return templateStore_; }
    // None only under the test harness (see Dependencies).
    const std::shared_ptr<llm::Summarizer>& summarizer() const { return summarizer_; }
    const std::shared_ptr<speakers::PostHocDiarizer>& postHocDiarizer() const { return deps_.postHocDiarizer; }
    // Chat over the meetings, and what speaker naming asks through.
    MeetingChat& meetingChat() { return *meetingChat_; }
    // The conversation of the chat view, for the life of the state object.
    chat::ChatConversation& chat() { return meetingChat_->conversation(); }
    // This installation's identifier, stamped on notes as their editing device.
    QString deviceIdentifier() const;
    // Loads the speech model and the diarizer in the background.
    void prewarmSpeechModels();
    // The developer window's tool (AppStateDeveloperTools.cpp): the speech
    // model loaded now on a pool thread, answering its one-line outcome.
    QCoro::Task<QString> warmSpeechModelNow();

Q_SIGNALS:
    // A service that follows the account changed; views re-read it.
    void servicesChanged();

private:
    // Records a listed note's link as it is, saved with no edit stamp and no notice to anyone.
    void setSharedNote(std::optional<sessions::Session::SharedNote> link, const QString& sessionID);

    // The rules of a change of the live note: the people it affects, and a
    // recording start answering the prompt on show.
    void applyLiveSessionRules();
    QProcessEnvironment environment() const;
    std::optional<QString> sessionToken() const;
    // Construction, in its fixed order.
    void wireParts();
    void buildServices();
    void loadTemplatesAndSessions();
    void wireAtLaunch();
    void buildChatService();
    // (AppStateChat.cpp) The conversation over its store, and the stored notes a question reads.
    void buildChatConversation(const QString& productFolder, const QString& attributionModel);
    chat::ChatMeetings chatMeetings() const;
    void startTimers();
    void startPrewarmTimers();
    std::unique_ptr<RepeatingTimer> repeatEvery(std::int64_t intervalMs, void (AppState::*work)());
    void applyPrewarmRule();
    // At launch: with no onboarding step current, ask for notifications and
    // wait for the answer before reading the delivery state; else only read it.
    QCoro::Task<> settleNotificationsAtLaunch();
    void runCalendarCheck();

    Dependencies deps_;
    Options options_;
    core::Settings& settings_;
    core::Clock& clock_;
    LocalChanges localChanges_;  // before the storage, whose saves report to it
    std::unique_ptr<NoteStorage> storage_;
    std::unique_ptr<WindowRequests> windows_;
    SessionsWithLive withLive_;
    // Before the parts that read them, so they outlive them.
    std::shared_ptr<transcription::SpeechModel> speechModel_;
    std::shared_ptr<llm::Summarizer> summarizer_;
    std::unique_ptr<People> people_;  // before the parts whose changes it hears of, so it outlives them
    std::unique_ptr<Library> library_;
    std::unique_ptr<LiveMeeting> live_;
    std::unique_ptr<NoteUpdates> noteUpdates_;
    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<Voices> voices_;
    std::unique_ptr<Diarization> diarization_;
    std::unique_ptr<SpeakerNames> speakerNames_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<core::FreedMemoryTrimmer> memoryTrimmer_;

    bool peopleRefreshPending_ = false;
    bool recordingSeen_ = false;  // a live note at its last change
    bool enforcesOnboardingGate_ = true;
    OptionalText devRouteRequest_;
    bool isDevLoopLaunch_ = false;
    bool servicesWired_ = false;

    // Services built at construction when none was given.
    std::unique_ptr<account::AccountManager> ownedAccount_;
    std::unique_ptr<meetings::CalendarManager> ownedCalendar_;
    meetings::CalendarManager* calendar_ = nullptr;
    std::unique_ptr<GoogleCalendarConnection> calendarConnection_;
    std::unique_ptr<capture::AudioDeviceManager> ownedDeviceManager_;
    std::unique_ptr<speakers::VoiceMemoryStore> ownedVoiceMemory_;
    std::unique_ptr<transcription::ModelWarmKeeper> warmKeeper_;
    std::shared_ptr<llm::NoteTemplateStore> templateStore_;
    std::shared_ptr<sharing::NotePublisher> notePublisher_;
    std::unique_ptr<MeetingChat> meetingChat_;
    // Launch timers; none under the test harness.
    std::unique_ptr<RepeatingTimer> calendarPromptTimer_;
    std::unique_ptr<RepeatingTimer> sttRewarmTimer_;
    std::uint64_t firstPrewarm_ = 0;
    // After the services and parts it uses, so it goes before them.
    std::unique_ptr<SyncSetup> syncSetup_;
    // Last, so it goes first: it observes the parts above.
    std::unique_ptr<OnboardingModel> onboarding_;
};

}  // namespace app
