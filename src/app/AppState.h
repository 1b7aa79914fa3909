#pragma once
// The one central state object: the sessions in memory, the live meeting's
// values, the switches, and the services a meeting uses. Lives on the main
// thread; everything that reaches it from elsewhere hops there first.
//
// Sessions are shared snapshots: a read or a hand-over copies pointers, never
// segments. A change publishes a new snapshot, or, when nobody else holds the
// current one, changes it in place.
#include "app/GoogleCalendarConnection.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/LoginItemManager.h"
#include "app/RunningApps.h"
#include "app/StateTypes.h"
#include "app/notifications/NotificationRouter.h"
#include "capture/CaptureProvider.h"
#include "capture/SystemAudioTapTarget.h"
#include "core/Clock.h"
#include "core/Date.h"
#include "core/Settings.h"
#include "meetings/CalendarEvent.h"
#include "meetings/DeclinedPrompts.h"
#include "meetings/DetectedMeeting.h"
#include "sessions/Session.h"
#include "sessions/SessionStore.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace account {
class AccountManager;
}
namespace platform {
class SleepWakeSignals;
}
namespace platform::audio {
class SoundServer;
}
namespace capture {
class AudioDeviceManager;
class ThemAudioStore;
}  // namespace capture
namespace sessions {
class ActiveSessionJournal;
}
namespace transcription {
class SpeechModel;
class Transcriber;
}  // namespace transcription
namespace speakers {
class PostHocDiarizer;
class VoiceEmbeddingModelProvider;
class VoiceMemoryStore;
}  // namespace speakers
namespace meetings {
class CalendarManager;
class MeetingDetector;
}  // namespace meetings
namespace llm {
class NotePublisher;
class NoteTemplateStore;
class Summarizer;
}  // namespace llm
namespace transcription {
class ModelWarmKeeper;
}

namespace app {

class NoteStorage;
class RepeatingTimer;
class SyncService;
class AgentMirrorService;
class AgentConnectionsService;
class PeopleSourcesService;
class ChatConversationService;

using OptionalDetection = std::optional<meetings::DetectedMeeting>;

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDetectionEnabled READ isDetectionEnabled NOTIFY isDetectionEnabledChanged)
    Q_PROPERTY(QSet<QString> mutedAppBundleIDs READ mutedAppBundleIDs NOTIFY mutedAppBundleIDsChanged)
    Q_PROPERTY(app::OptionalDetection pendingDetection READ pendingDetection NOTIFY pendingDetectionChanged)
    Q_PROPERTY(bool promptAtEventStart READ promptAtEventStart NOTIFY promptAtEventStartChanged)
    Q_PROPERTY(int openMainWindowToken READ openMainWindowToken NOTIFY openMainWindowTokenChanged)
    Q_PROPERTY(int showNotesListToken READ showNotesListToken NOTIFY showNotesListTokenChanged)
    Q_PROPERTY(int openSettingsToken READ openSettingsToken NOTIFY openSettingsTokenChanged)
    Q_PROPERTY(int openDeveloperToken READ openDeveloperToken NOTIFY openDeveloperTokenChanged)
    Q_PROPERTY(bool voiceMemoryEnabled READ voiceMemoryEnabled NOTIFY voiceMemoryEnabledChanged)
    Q_PROPERTY(bool notificationsEverAsked READ notificationsEverAsked NOTIFY notificationsEverAskedChanged)
    Q_PROPERTY(QSet<QString> dismissedSyncRequests READ dismissedSyncRequests NOTIFY dismissedSyncRequestsChanged)
    Q_PROPERTY(QStringList pendingSyncDevices READ pendingSyncDevices NOTIFY pendingSyncDevicesChanged)
    Q_PROPERTY(bool canApproveSyncRequests READ canApproveSyncRequests NOTIFY canApproveSyncRequestsChanged)
    Q_PROPERTY(bool hasAskedForSyncAccess READ hasAskedForSyncAccess NOTIFY hasAskedForSyncAccessChanged)
    Q_PROPERTY(app::OptionalText syncOfferError READ syncOfferError NOTIFY syncOfferErrorChanged)
    Q_PROPERTY(app::LoginItemState loginItemState READ loginItemState NOTIFY loginItemStateChanged)
    Q_PROPERTY(
        app::NotificationDelivery notificationDelivery READ notificationDelivery NOTIFY notificationDeliveryChanged)

public:
    using TranscriberFactory = std::function<std::shared_ptr<transcription::Transcriber>()>;
    using CaptureFactory = std::function<std::shared_ptr<capture::CaptureProvider>(
        const QString& title, const std::optional<capture::SystemAudioTapTarget>& target,
        std::optional<quint32> inputDeviceID)>;

    // Who the signed-in user is, for the people list.
    struct SelfIdentity {
        std::optional<QString> name;
        std::optional<QString> email;
        friend bool operator==(const SelfIdentity&, const SelfIdentity&) = default;
    };
    // Builds the people list once the people directory exists; until then it
    // is the only thing a refresh runs.
    using PeopleBuilder = std::function<void(const SessionList& sessions, const std::optional<SelfIdentity>& me)>;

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
        PeopleBuilder peopleBuilder;                                        // does nothing
        std::function<QString()> deviceIdentifier;                          // DeviceIdentity::shared()
        CaptureFactory captureFactory;                                      // MeetingCapture
        capture::AudioDeviceManager* deviceManager = nullptr;               // none: the system default
        speakers::VoiceMemoryStore* voiceMemory = nullptr;                  // none: voice memory absent
        ProcessLister processLister;                                        // the user's processes in /proc
        // The after-meeting work; none: the far-end audio is released at once.
        std::function<void(const FinishedRecording&)> afterMeeting;
        std::function<void(const QString& sessionID)> startLiveDiarization;  // none: no live diarization
        // Built when absent (see docs/startup.md); under the test harness an
        // absent detector, device manager or voice model stays none, so a
        // test reaches no sound server or download it did not ask for.
        std::shared_ptr<llm::NoteTemplateStore> templateStore;       // "templates.json" in the product folder
        std::shared_ptr<llm::Summarizer> summarizer;                 // the attested summariser
        std::shared_ptr<speakers::PostHocDiarizer> postHocDiarizer;  // a new OnDeviceDiarizer
        meetings::CalendarManager* calendar = nullptr;         // the shared one; a private one under the test harness
        GoogleCalendarConnection::Options calendarConnection;  // refresh token in memory under the test harness
        platform::SleepWakeSignals* wakeWatcher = nullptr;     // logind
        // What the 15 s timer and every calendar refresh run; checkCalendarForPrompt.
        std::function<void(core::Date now)> calendarCheck;
        std::optional<QDBusConnection> notificationBus;  // the session bus
        // The services that follow the account; each none until it exists.
        std::shared_ptr<SyncService> sync;
        std::shared_ptr<AgentMirrorService> agentMirror;
        std::shared_ptr<AgentConnectionsService> agentConnections;
        std::shared_ptr<PeopleSourcesService> peopleSources;
        std::shared_ptr<ChatConversationService> chat;
        std::shared_ptr<LoginItemManager> loginItem;  // over this process
    };
    struct Options {
        // Under the test harness: no onboarding gate, and the engine rules of tests.
        bool testHarness = false;
    };

    static constexpr const char* kPromptAtEventStartOptOutKey = "promptAtEventStartOptOut";
    static constexpr const char* kVoiceMemoryEnabledKey = "voiceMemoryEnabled";
    static constexpr const char* kSelectedTemplateIDKey = "selectedTemplateID";

    AppState(Dependencies dependencies, Options options, QObject* parent = nullptr);
    ~AppState() override;

    // The store of this launch (see sessions::makeSessionStore), shared.
    static std::shared_ptr<sessions::SessionStore> makeStore();
    // The scripted detector when QUILLMERE_SIMULATE_DETECTION is set, else the sound server's.
    static std::shared_ptr<meetings::MeetingDetector> makeDetector(const QProcessEnvironment& environment);

    static constexpr std::int64_t kCalendarCheckIntervalMs = 15000;
    static constexpr std::int64_t kFirstPrewarmDelayMs = 1000;
    static constexpr std::int64_t kPrewarmIntervalMs = 3600000;
    static constexpr std::int64_t kKeepFreshIntervalMs = 3600000;

    // ---- the parts
    Library& library() { return *library_; }
    const Library& library() const { return *library_; }
    LiveMeeting& live() { return *live_; }
    const LiveMeeting& live() const { return *live_; }

    // ---- observable values
    bool isDetectionEnabled() const { return isDetectionEnabled_; }
    void setDetectionEnabled(bool on);
    const QSet<QString>& mutedAppBundleIDs() const { return mutedAppBundleIDs_; }
    void setMutedAppBundleIDs(QSet<QString> ids);
    const OptionalDetection& pendingDetection() const { return pendingDetection_; }
    void setPendingDetection(OptionalDetection detection);
    bool promptAtEventStart() const { return promptAtEventStart_; }
    void setPromptAtEventStart(bool on);
    int openMainWindowToken() const { return openMainWindowToken_; }
    // Asks the views for the main window: the request is pending and the token moves on.
    void requestMainWindow();
    int showNotesListToken() const { return showNotesListToken_; }
    void requestNotesList();
    int openSettingsToken() const { return openSettingsToken_; }
    // Asks the views for the settings, the same way.
    void requestSettings();
    int openDeveloperToken() const { return openDeveloperToken_; }
    void requestDeveloperWindow();
    bool voiceMemoryEnabled() const { return voiceMemoryEnabled_; }
    void setVoiceMemoryEnabled(bool on);
    bool notificationsEverAsked() const { return notificationsEverAsked_; }
    void setNotificationsEverAsked(bool asked);
    const QSet<QString>& dismissedSyncRequests() const { return dismissedSyncRequests_; }
    void setDismissedSyncRequests(QSet<QString> ids);
    const QStringList& pendingSyncDevices() const { return pendingSyncDevices_; }
    bool canApproveSyncRequests() const { return canApproveSyncRequests_; }
    bool hasAskedForSyncAccess() const { return hasAskedForSyncAccess_; }
    const OptionalText& syncOfferError() const { return syncOfferError_; }
    void setPendingSyncDevices(QStringList devices);
    void setCanApproveSyncRequests(bool on);
    void setHasAskedForSyncAccess(bool on);
    void setSyncOfferError(OptionalText text);
    int syncAskEpoch() const { return syncAskEpoch_; }
    const OptionalText& dismissedSyncBanner() const { return dismissedSyncBanner_; }
    void setDismissedSyncBanner(OptionalText id) { dismissedSyncBanner_ = std::move(id); }
    LoginItemState loginItemState() const { return loginItemState_; }

    // ---- the services that follow the account, and open at login
    // Connects the observers of the account and of those services; once.
    void wireSync();
    // The signed-in user's identifier; none in every other account state.
    std::optional<QString> signedInUserID() const;
    const std::shared_ptr<SyncService>& sync() const { return deps_.sync; }
    const std::shared_ptr<AgentMirrorService>& agentMirror() const { return deps_.agentMirror; }
    const std::shared_ptr<AgentConnectionsService>& agentConnections() const { return deps_.agentConnections; }
    const std::shared_ptr<PeopleSourcesService>& peopleSources() const { return deps_.peopleSources; }
    // The sync actions; none until sync exists.
    std::function<void()> offerSyncOnceIfUnenrolled;
    std::function<void(const std::optional<QString>& uid)> refreshPendingSyncDevices;
    std::function<void(const QString& uid)> startPendingSyncPoll;
    std::function<void()> stopPendingSyncPoll;
    // How prompts reach the user, asked of the desktop's notification service.
    QCoro::Task<> refreshNotificationDelivery();
    NotificationDelivery notificationDelivery() const { return notificationDelivery_; }
    // Flips open at login, then reads the state back.
    void toggleLoginItem();
    void refreshLoginItem();

    // ---- plain state
    const meetings::DeclinedPrompts& declinedPrompts() const { return declinedPrompts_; }
    void setDeclinedPrompts(meetings::DeclinedPrompts prompts);
    const QSet<QString>& answeredCalendarEventIDs() const { return answeredCalendarEventIDs_; }
    bool enforcesOnboardingGate() const { return enforcesOnboardingGate_; }
    const OptionalText& devRouteRequest() const { return devRouteRequest_; }
    bool isDevLoopLaunch() const { return isDevLoopLaunch_; }
    const std::shared_ptr<transcription::SpeechModel>& speechModel() const { return speechModel_; }
    const std::shared_ptr<meetings::MeetingDetector>& detector() const { return deps_.detector; }
    core::Clock& clock() const { return clock_; }
    core::Settings& settings() const { return settings_; }
    bool isTestHarness() const { return options_.testHarness; }
    account::AccountManager* account() const { return deps_.account; }
    meetings::CalendarManager& calendar() const { return *calendar_; }
    GoogleCalendarConnection& calendarConnection() const { return *calendarConnection_; }
    const std::shared_ptr<llm::NoteTemplateStore>& templateStore() const { return templateStore_; }
    const std::shared_ptr<llm::Summarizer>& summarizer() const { return summarizer_; }
    const std::shared_ptr<llm::NotePublisher>& notePublisher() const { return notePublisher_; }
    const std::shared_ptr<speakers::PostHocDiarizer>& postHocDiarizer() const { return deps_.postHocDiarizer; }
    const QString& attributionModel() const { return attributionModel_; }

    // Loads the speech model and the diarizer in the background.
    void prewarmSpeechModels();

    // ---- derived values
    // The live session first when no stored session has its identifier.
    SessionList sessionsIncludingLive() const;
    // The sessions (the live one included) that match the search field's query,
    // best match first; a blank query gives them all in order. The store's
    // search index narrows the stored ones; the live session is always scanned.
    SessionList searchResults(const QString& query) const;
    QStringList undismissedPendingSyncDevices() const;

    // ---- operations
    void schedulePeopleRefresh();
    void refreshPeople();

    // This installation's identifier, stamped on sessions as their editing device.
    QString deviceIdentifier() const;

    // ---- detection prompts (AppStateDetection.cpp)
    // Starts the detector with the detection and idle handlers.
    void startDetection();
    void handleDetection(const meetings::DetectedMeeting& detection);
    void detectionSourceWentIdle(const QString& bundleID);
    bool isPendingPromptFresh(core::Date now) const;
    // Answers to the pending prompt; an answer for another prompt changes nothing.
    void acceptDetection(const std::optional<QString>& id, bool openWindow);
    void dismissDetection(const std::optional<QString>& id);
    // Another device asks for sync access: opens the main window and the settings.
    void answerSyncDeviceRequest();
    // Offers the calendar meeting starting about now when nothing was detected.
    void checkCalendarForPrompt(core::Date now);
    const std::optional<core::Date>& lastDetectionPostAt() const { return lastDetectionPostAt_; }
    // Every prompt goes out and comes back through it.
    NotificationRouter& notifications() const { return *notifications_; }
    // Installs the answers of every prompt kind, and the report of a prompt that
    // cannot be shown, on the router. The router is made with them installed;
    // installing them again changes nothing.
    void wirePromptAnswers();
    bool settingsRequestPending() const { return settingsRequestPending_; }

    bool liveNoteJumpPending() const { return liveNoteJumpPending_; }
    void clearLiveNoteJump() { liveNoteJumpPending_ = false; }
    bool mainWindowRequestPending() const { return mainWindowRequestPending_; }

    // ---- quitting
    // A recording is stopped and its note stored as a stop would, waiting with
    // the event loop running for at most `boundMs`. Returns whether everything
    // was stored; what was not stays in the crash journal.
    bool finishBeforeQuit(std::int64_t boundMs);
    static constexpr std::int64_t kQuitSaveBoundMs = 20000;
    // Waits until every queued journal write and note save is done.
    void flushJournal();
    // Where notes go to disk.
    NoteStorage& storage() const { return *storage_; }

Q_SIGNALS:
    void isDetectionEnabledChanged();
    void mutedAppBundleIDsChanged();
    void pendingDetectionChanged();
    void promptAtEventStartChanged();
    void openMainWindowTokenChanged();
    void showNotesListTokenChanged();
    void openSettingsTokenChanged();
    void openDeveloperTokenChanged();
    void voiceMemoryEnabledChanged();
    void notificationsEverAskedChanged();
    void dismissedSyncRequestsChanged();
    void pendingSyncDevicesChanged();
    void canApproveSyncRequestsChanged();
    void hasAskedForSyncAccessChanged();
    void syncOfferErrorChanged();
    void loginItemStateChanged();
    void notificationDeliveryChanged();
    // A service that follows the account changed; views re-read it.
    void servicesChanged();

private:
    friend class Library;
    friend class LiveMeeting;
    speakers::VoiceMemoryStore* voiceMemory() const { return deps_.voiceMemory; }
    // The listing with the live note is rebuilt on its next read.
    void dropListingCache() const { withLive_.reset(); }
    // Stores `value` and emits `changed` unless it equals the current one.
    template <typename T, typename U>
    bool assign(T& member, U&& value, void (AppState::*changed)());
    // What of the live session the people list depends on.
    struct PeopleKey {
        QString id;
        std::vector<sessions::Participant> participants;
        std::vector<sessions::SpeakerAttribution> attributions;
    };
    // The rules of a change of the live note: the people it affects, and a
    // recording start resolving the prompt on show.
    void applyLiveSessionRules();
    void startVoiceModelLoad();
    QProcessEnvironment environment() const;
    std::optional<QString> sessionToken() const;

    // Construction, in its fixed order.
    void buildServices();
    void loadTemplatesAndSessions();
    void wireAtLaunch();
    void startTimers();
    void applyPrewarmRule();
    void runCalendarCheck();
    // Detection prompts.
    std::optional<meetings::CalendarEvent> eventForDetection(const QString& bundleID, core::Date now) const;
    bool meetingAlreadyAnswered(const QString& bundleID, core::Date now) const;
    void postDetectionPrompt(const meetings::DetectedMeeting& detection);
    bool isPromptPersisting(const QString& id) const;
    // Takes a prompt down without answering it and without a log line.
    void withdrawPrompt(const QString& id);
    void recordPromptAnswer(const meetings::DetectedMeeting& detection, bool declined);
    std::unique_ptr<NotificationRouter> makeNotifications();
    void installPromptAnswers(NotificationRouter& router);

    // A sign-out or an account error: sync stops and forgets the account.
    void forgetSyncAccount();
    LoginItemManager& loginItem();

    Dependencies deps_;
    Options options_;
    core::Settings& settings_;
    core::Clock& clock_;
    std::unique_ptr<NoteStorage> storage_;
    std::unique_ptr<Library> library_;
    std::unique_ptr<LiveMeeting> live_;
    std::shared_ptr<transcription::SpeechModel> speechModel_;
    // Made with the state object, its answers already installed.
    std::unique_ptr<NotificationRouter> notifications_ = makeNotifications();

    bool isDetectionEnabled_ = true;
    QSet<QString> mutedAppBundleIDs_;
    meetings::DeclinedPrompts declinedPrompts_;
    OptionalDetection pendingDetection_;
    bool promptAtEventStart_ = true;
    QSet<QString> answeredCalendarEventIDs_;
    bool peopleRefreshPending_ = false;
    // What of the live note the people list depends on, as of its last change.
    std::optional<PeopleKey> livePeople_;
    mutable std::optional<SessionList> withLive_;  // sessionsIncludingLive, until either side is replaced
    int openMainWindowToken_ = 0;
    int showNotesListToken_ = 0;
    int openSettingsToken_ = 0;
    int openDeveloperToken_ = 0;
    bool voiceMemoryEnabled_ = false;
    bool notificationsEverAsked_ = false;
    QSet<QString> dismissedSyncRequests_;
    bool enforcesOnboardingGate_ = true;
    OptionalText devRouteRequest_;
    bool isDevLoopLaunch_ = false;
    QStringList pendingSyncDevices_;
    bool canApproveSyncRequests_ = false;
    bool hasAskedForSyncAccess_ = false;
    OptionalText syncOfferError_;
    int syncAskEpoch_ = 0;
    OptionalText dismissedSyncBanner_;
    LoginItemState loginItemState_ = LoginItemState::unavailable;
    NotificationDelivery notificationDelivery_ = NotificationDelivery::ok;
    bool servicesWired_ = false;

    bool liveNoteJumpPending_ = false;
    bool mainWindowRequestPending_ = false;
    bool settingsRequestPending_ = false;
    std::optional<core::Date> lastDetectionPostAt_;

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
    std::shared_ptr<llm::NotePublisher> notePublisher_;
    QString attributionModel_;
    // Launch timers; none under the test harness.
    std::unique_ptr<RepeatingTimer> calendarPromptTimer_;
    std::unique_ptr<RepeatingTimer> sttRewarmTimer_;
    core::Clock::TimerId firstPrewarm_ = 0;
};

}  // namespace app
