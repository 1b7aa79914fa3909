#pragma once
// The one central state object: it owns the parts the views bind to and the
// services a meeting uses, builds them at launch in a fixed order, and ties
// the parts together with the rules that span them. Main thread; whatever
// reaches it from elsewhere hops there first.
//
//   library()  the stored notes, their notes, titles, templates and summaries
//   live()     the meeting being recorded
//   people()   the people list built from the notes
//   prompts()  detection, the calendar check, the prompt on show and its answers
//   windows()  what the views are asked to show
//   diarization()  the far-end speakers' numbers, live and after the meeting
//   voices()   the voice memory's side of a meeting: voices embedded, learned, matched
//   speakerNames()  who the far-end speakers are: the calendar, the transcript, the user
//   syncSetup()  sync as the user sets it up: waiting devices, banner, offer, actions
//
// Notes are shared snapshots: a read or a hand-over copies pointers, never
// segments. docs/app-state.md says who owns what and which signal fires when.
#include "app/Diarization.h"
#include "app/GoogleCalendarConnection.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/LoginItemManager.h"
#include "app/NavigationHistory.h"
#include "app/People.h"
#include "app/Prompts.h"
#include "app/RunningApps.h"
#include "app/StateTypes.h"
#include "app/SyncSetup.h"
#include "app/Voices.h"
#include "app/WindowRequests.h"
#include "capture/SystemAudioProbe.h"
#include "capture/SystemAudioTapTarget.h"
#include "chat/TranscriptChat.h"
#include "core/SettingKeys.h"
#include "diagnostics/EvaluationRun.h"
#include "llm/AttestedConfig.h"
#include "sharing/NotePublisher.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QFuture>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace account {
class AccountManager;
}
namespace capture {
class AudioDeviceManager;
class CaptureProvider;
}  // namespace capture
namespace chat {
class ChatConversation;
class ChatConversationStore;
}  // namespace chat
namespace core {
class Clock;
class FreedMemoryTrimmer;
class Settings;
}  // namespace core
namespace llm {
class AttestedChatService;
struct ChatCompletionRequest;
struct NoteTemplate;
class NoteTemplateStore;
class Summarizer;
}  // namespace llm
namespace meetings {
class CalendarManager;
class MeetingDetector;
}  // namespace meetings
namespace platform {
class SleepWakeSignals;
}
namespace platform::audio {
class SoundServer;
}
namespace sessions {
class ActiveSessionJournal;
class SessionStore;
}  // namespace sessions
namespace speakers {
class PostHocDiarizer;
class VoiceEmbeddingModelProvider;
class VoiceMemoryStore;
}  // namespace speakers
namespace transcription {
class ModelWarmKeeper;
class SpeechModel;
class Transcriber;
}  // namespace transcription

namespace app {

class AgentConnectionsService;
class AgentMirrorService;
class ChatConversationService;
class NoteStorage;
class OnboardingModel;
class PeopleSourcesService;
class RepeatingTimer;
class SpeakerNames;
class SyncActions;
class SyncService;

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool voiceMemoryEnabled READ voiceMemoryEnabled NOTIFY voiceMemoryEnabledChanged)
    Q_PROPERTY(app::LoginItemState loginItemState READ loginItemState NOTIFY loginItemStateChanged)

public:
    using TranscriberFactory = std::function<std::shared_ptr<transcription::Transcriber>()>;
    using CaptureFactory = std::function<std::shared_ptr<capture::CaptureProvider>(
        const QString& title, const std::optional<capture::SystemAudioTapTarget>& target,
        std::optional<quint32> inputDeviceID)>;
    // Takes a stored recording's far-end audio (the file is the receiver's);
    // gives the handle of the work it started, or none.
    using AfterMeeting = std::function<std::optional<QFuture<void>>(const FinishedRecording&)>;
    // A session change that says whether it changed anything.
    using SessionChange = std::function<void(sessions::Session&)>;
    using ReportedSessionChange = std::function<bool(sessions::Session&)>;
    // One language-model request, buffered: the reply text, or it throws.
    using AttributionAsk = std::function<QCoro::Task<QString>(llm::ChatCompletionRequest)>;

    // What the state object is built over. Empty members take the real thing
    // or stay none, as noted.
    struct Dependencies {
        std::shared_ptr<sessions::SessionStore> store;            // required
        std::shared_ptr<sessions::ActiveSessionJournal> journal;  // required
        core::Settings* settings = nullptr;                       // Settings::shared()
        core::Clock* clock = nullptr;                             // Clock::system()
        std::optional<QProcessEnvironment> environment;           // this process's
        QString baseDirectory;                                    // FileSessionStore::defaultBaseDirectory()
        account::AccountManager* account = nullptr;               // none: signed out
        platform::audio::SoundServer* soundServer = nullptr;      // the shared one, when capture needs it
        // The session token now; by default the account's.
        std::function<std::optional<QString>()> sessionToken;
        std::shared_ptr<transcription::SpeechModel> speechModel;            // a new on-device model
        std::shared_ptr<speakers::VoiceEmbeddingModelProvider> voiceModel;  // none until one is given
        std::shared_ptr<meetings::MeetingDetector> detector;                // none until one is given
        TranscriberFactory transcriberFactory;                              // none
        std::function<QString()> deviceIdentifier;                          // DeviceIdentity::shared()
        CaptureFactory captureFactory;                                      // MeetingCapture
        capture::AudioDeviceManager* deviceManager = nullptr;               // none: the system default
        speakers::VoiceMemoryStore* voiceMemory = nullptr;                  // none: voice memory absent
        ProcessLister processLister;                                        // the user's processes in /proc
        // The after-meeting work and the live loop; none: diarization()'s.
        AfterMeeting afterMeeting;
        std::function<void(const QString& sessionID)> startLiveDiarization;
        // Built when absent (see docs/startup.md); under the test harness an
        // absent detector, device manager or voice model stays none, and so
        // does the summariser unless `attestedConfig` is given, so a test
        // reaches no sound server, download or service it did not ask for.
        std::shared_ptr<llm::NoteTemplateStore> templateStore;  // "templates.json" in the product folder
        std::shared_ptr<llm::Summarizer> summarizer;            // the attested summariser
        // Where the attested summariser and the chat service built in their
        // absence go; the environment's by default.
        std::optional<llm::AttestedConfig> attestedConfig;
        // What speaker naming asks the language model through; the chat
        // service's. Under the test harness none, unless given or unless
        // `attestedConfig` is.
        AttributionAsk attributionAsk;
        std::shared_ptr<speakers::PostHocDiarizer> postHocDiarizer;  // a new OnDeviceDiarizer
        meetings::CalendarManager* calendar = nullptr;         // the shared one; a private one under the test harness
        GoogleCalendarConnection::Options calendarConnection;  // refresh token in memory under the test harness
        platform::SleepWakeSignals* wakeWatcher = nullptr;     // logind
        // What the 15 s timer and every calendar refresh run; checkCalendarForPrompt.
        std::function<void(core::Date now)> calendarCheck;
        std::optional<QDBusConnection> notificationBus;  // the session bus
        // The services that follow the account; each none until it exists.
        std::shared_ptr<SyncService> sync;
        std::shared_ptr<SyncActions> syncActions;
        std::shared_ptr<AgentMirrorService> agentMirror;
        std::shared_ptr<AgentConnectionsService> agentConnections;
        std::shared_ptr<PeopleSourcesService> peopleSources;
        std::shared_ptr<ChatConversationService> chat;  // none: the one over chat()
        // Where chat() keeps its conversations: "chat.json" in the product
        // folder; in memory under the test harness.
        std::shared_ptr<chat::ChatConversationStore> chatStore;
        std::shared_ptr<LoginItemManager> loginItem;  // over this process
        // What the onboarding's system-audio probe runs over: the shared sound
        // server and the system clock when unset.
        capture::SystemAudioProbeServices systemAudioProbe;
    };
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
    // Where notes go to disk.
    NoteStorage& storage() const { return *storage_; }

    // ---- across the parts
    // The live note first when no stored note has its identifier; kept until
    // the list or the live snapshot changes, so a read is one shared copy.
    SessionList sessionsIncludingLive() const;
    // The notes (the live one included) that match the search field's query,
    // best match first; a blank query gives them all in order. The store's
    // search index narrows the stored ones; the live note is always scanned.
    SessionList searchResults(const QString& query) const;
    // The live note when it has this identifier, else the listed one; none
    // when neither. Hold it only briefly: a held snapshot is copied by its next change.
    // A listed note may be its header only (no lines: hasTranscript() is false).
    SessionSnapshot findSession(const QString& id) const;
    // The same with the lines: the live note, else the listed note made whole
    // (read from the store on this thread when listed as its header; see
    // Library::whole). What needs the lines and runs at once uses this.
    SessionSnapshot wholeSession(const QString& id);
    // The same, read on the store's queue while the window goes on: the note
    // page, export, copy, share and summaries await this.
    QCoro::Task<SessionSnapshot> loadSession(QString id);
    // How results and edits land on a note by its identifier: the live note
    // when it has the identifier (changed, then journalled; the store gets it
    // when the meeting is finalised), else the listed note (changed, stamped
    // as edited here and saved: one sessionUpdated), else nothing.
    void updateStoredSession(const QString& id, const SessionChange& change);
    // The same, publishing and saving only when `change` reports a change;
    // whether it did.
    bool updateStoredSessionIfChanged(const QString& id, const ReportedSessionChange& change);
    // The same for a note worked out elsewhere from the snapshot `basis`: it
    // replaces the note only while the note is still that snapshot; whether it did.
    bool replaceStoredSession(const QString& id, const SessionSnapshot& basis,
                              std::shared_ptr<sessions::Session> replacement);
    // What a search needs, taken on the main thread, so that the search itself
    // can run on a worker: the notes (with the live one, or only the stored
    // ones), the notes whose stored form lags and the store whose index
    // narrows the rest.
    struct SearchSnapshot {
        SessionList sessions;
        QSet<QString> scanAlways;
        std::shared_ptr<sessions::SessionStore> store;
        // Any thread: the matching notes of `sessions`, best first.
        SessionList run(const QString& query) const;
        // The same step by step: `partial` gets the first results once they
        // are known, and more as lines are read; `cancelled`, asked between
        // notes, stops it (then none).
        std::optional<SessionList> run(const QString& query, const std::function<bool()>& cancelled,
                                       const std::function<void(SessionList)>& partial) const;
    };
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
    // lifetime and records the link on the note. Throws
    // sharing::NotePublisher::PublishError (signedOut before the note is looked
    // up, emptyNote when it is not listed, or the server's refusal), or the
    // transport's error; the recorded link is unchanged on any failure.
    QCoro::Task<sessions::Session::SharedNote> publishNoteLink(QString sessionID, sharing::NotePublisher::Ttl ttl);
    // Withdraws a listed note's link. Nothing happens, and nothing is thrown,
    // when the note is not listed or has no link; signedOut otherwise without
    // a token.
    QCoro::Task<> unpublishNoteLink(QString sessionID);
    // (AppStateDeletion.cpp) Removes a listed note here, from the store and
    // its recovery file, and passes the deletion on to sync and the agent
    // mirror unless it was incognito; never the live note. Whether it did.
    bool deleteSession(const QString& sessionID);
    // After a sign-out: every listed note but the live one goes from here, the
    // store and the recovery files, and the chat history too. Nothing is passed on.
    void eraseLocalHistory();
    // (AppStateTemplates.cpp) The template new meetings take, remembered.
    void setDefaultTemplate(const QString& templateID);
    // One note's template: the live note records it (the summary after the
    // meeting uses it); a listed one is saved and summarised again with it
    // when it has a transcript. An unchanged template does nothing.
    void setTemplate(const QString& templateID, const QString& sessionID);
    // A new template of the user's, last in the list and saved with the others.
    llm::NoteTemplate addCustomTemplate(const QString& name, const QString& promptFragment);

    // ---- switches
    bool voiceMemoryEnabled() const { return voiceMemoryEnabled_; }
    void setVoiceMemoryEnabled(bool on);

    // ---- the services that follow the account, and open at login
    // Connects the observers of the account and of those services, sync's
    // included (syncSetup()); once.
    void wireSync();
    const std::shared_ptr<SyncService>& sync() const { return deps_.sync; }
    const std::shared_ptr<AgentMirrorService>& agentMirror() const { return deps_.agentMirror; }
    const std::shared_ptr<AgentConnectionsService>& agentConnections() const { return deps_.agentConnections; }
    const std::shared_ptr<PeopleSourcesService>& peopleSources() const { return deps_.peopleSources; }
    LoginItemState loginItemState() const { return loginItemState_; }
    // Flips open at login, then reads the state back.
    void toggleLoginItem();
    void refreshLoginItem();
    // The onboarding's open-at-login default, once a run: a `disabled` entry
    // is enabled; any other state is left alone and the default stays unapplied.
    void applyLoginItemDefault();
    bool appliedLoginItemDefault() const { return appliedLoginItemDefault_; }

    // ---- first-run onboarding
    // Built on the first read, then the same for the state object's life.
    OnboardingModel& onboarding();
    // Recording waits: the gate is on, a step is current and onboarding blocks.
    // Logs it and asks for the main window, where the onboarding shows.
    bool holdsRecordingForOnboarding();

    // ---- services and launch values
    bool enforcesOnboardingGate() const { return enforcesOnboardingGate_; }
    const OptionalText& devRouteRequest() const { return devRouteRequest_; }
    // The page QUILLMERE_OPEN_NOTE asked for at launch, resolved against the
    // stored notes and the note a developer launch last opened; the request is
    // used up, so a later call gives none.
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
    const std::shared_ptr<sharing::NotePublisher>& notePublisher() const { return notePublisher_; }
    const std::shared_ptr<speakers::PostHocDiarizer>& postHocDiarizer() const { return deps_.postHocDiarizer; }
    const QString& attributionModel() const { return attributionModel_; }
    // The language model's chat, for speaker naming and chat over meetings;
    // none where attributionAsk would be none, or when a test gave its own ask.
    const std::shared_ptr<llm::AttestedChatService>& chatService() const { return chatService_; }
    // One question's chat pipeline over the stored notes (AppStateChat.cpp);
    // none without the chat service or while the attested runtime is missing.
    std::optional<chat::TranscriptChat> makeTranscriptChat();
    // The conversation of the chat view, for the life of the state object.
    chat::ChatConversation& chat() { return *chat_; }
    const AttributionAsk& attributionAsk() const { return deps_.attributionAsk; }
    // This installation's identifier, stamped on notes as their editing device.
    QString deviceIdentifier() const;
    // Loads the speech model and the diarizer in the background.
    void prewarmSpeechModels();
    // The developer window's tools (AppStateDeveloperTools.cpp): the chat
    // evaluation, none without a chat pipeline; and the speech model loaded
    // now on a pool thread, answering its one-line outcome.
    diagnostics::EvaluationSource chatEvalSource();
    QCoro::Task<QString> warmSpeechModelNow();

Q_SIGNALS:
    void voiceMemoryEnabledChanged();
    void loginItemStateChanged();
    // A service that follows the account changed; views re-read it.
    void servicesChanged();

private:
    friend class Diarization;
    friend class Library;
    friend class LiveMeeting;
    friend class Prompts;
    friend class SpeakerNames;
    friend class Voices;

    // A finished note was saved here: sync pushes, when present.
    void noteLocalChange();
    // That save was reported stored: the mirror, when present, uploads what
    // the store now holds.
    void noteStoredLocally();
    // A finished note was deleted here: sync and the mirror hear of it, each when present.
    void recordDeletedLocally(const QString& sessionID);
    // Records a listed note's link as it is, saved with no edit stamp and no notice to anyone.
    void setSharedNote(std::optional<sessions::Session::SharedNote> link, const QString& sessionID);

    // The rules of a change of the live note: the people it affects, and a
    // recording start answering the prompt on show.
    void applyLiveSessionRules();
    // The listing with the live note is rebuilt on its next read.
    void dropListingCache() const { withLive_.reset(); }
    speakers::VoiceMemoryStore* voiceMemory() const { return deps_.voiceMemory; }
    QProcessEnvironment environment() const;
    std::optional<QString> sessionToken() const;
    void startVoiceModelLoad();
    // Construction, in its fixed order.
    void wireParts();
    void buildServices();
    void loadTemplatesAndSessions();
    void wireAtLaunch();
    void buildChatService();
    // (AppStateChat.cpp) The conversation over its store, and its pipeline.
    void buildChatConversation(const QString& productFolder);
    void installChatPipeline();
    void startTimers();
    void startPrewarmTimers();
    std::unique_ptr<RepeatingTimer> repeatEvery(std::int64_t intervalMs, void (AppState::*work)());
    void applyPrewarmRule();
    // At launch: with no onboarding step current, ask for notifications and
    // wait for the answer before reading the delivery state; else only read it.
    QCoro::Task<> settleNotificationsAtLaunch();
    void runCalendarCheck();
    LoginItemManager& loginItem();

    // What of the live note the people list depends on.
    struct PeopleKey {
        QString id;
        std::vector<sessions::Participant> participants;
        std::vector<sessions::SpeakerAttribution> attributions;
        // Who has been heard so far: each voice's number and label, and whether the user spoke.
        QStringList voices;
        bool userSpoke = false;
        static PeopleKey of(const sessions::Session& live);
        friend bool operator==(const PeopleKey&, const PeopleKey&) = default;
    };

    Dependencies deps_;
    Options options_;
    core::Settings& settings_;
    core::Clock& clock_;
    std::unique_ptr<NoteStorage> storage_;
    std::unique_ptr<WindowRequests> windows_;
    std::unique_ptr<People> people_;  // before the parts whose changes it hears of, so it outlives them
    std::unique_ptr<Library> library_;
    std::unique_ptr<LiveMeeting> live_;
    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<Voices> voices_;
    std::unique_ptr<Diarization> diarization_;
    std::unique_ptr<SpeakerNames> speakerNames_;
    std::shared_ptr<transcription::SpeechModel> speechModel_;
    std::unique_ptr<core::FreedMemoryTrimmer> memoryTrimmer_;

    bool peopleRefreshPending_ = false;
    // The live note's people as of its last change; none while nothing records.
    std::optional<PeopleKey> livePeople_;
    mutable std::optional<SessionList> withLive_;  // sessionsIncludingLive, until either side changes
    bool voiceMemoryEnabled_ = false;
    bool enforcesOnboardingGate_ = true;
    OptionalText devRouteRequest_;
    bool isDevLoopLaunch_ = false;
    LoginItemState loginItemState_ = LoginItemState::unavailable;
    bool appliedLoginItemDefault_ = false;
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
    std::shared_ptr<llm::Summarizer> summarizer_;
    std::shared_ptr<sharing::NotePublisher> notePublisher_;
    QString attributionModel_;
    std::shared_ptr<llm::AttestedChatService> chatService_;
    std::unique_ptr<chat::ChatConversation> chat_;  // after the services its pipeline uses: it goes first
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
