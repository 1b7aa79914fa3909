// Building the state object at launch, in a fixed order: its stored values and
// services, then what it loads (templates, sessions and any meeting a crash
// cut short), then the wiring of its services, timers and callbacks.
// docs/startup.md lists the order with the services that are still absent.
#include "account/AccountManager.h"
#include "account/TokenServerClient.h"
#include "app/AfterFirstFrame.h"
#include "app/AppState.h"
#include "app/AppStateCallbacks.h"
#include "app/CoordinatorFactories.h"
#include "app/NoteStorage.h"
#include "app/OnboardingModel.h"
#include "app/RepeatingTimer.h"
#include "app/SpeakerNames.h"
#include "app/notifications/NotificationRouter.h"
#include "capture/AudioDeviceManager.h"
#include "chat/ChatConversation.h"
#include "core/FreedMemoryTrimmer.h"
#include "core/Http.h"
#include "core/Log.h"
#include "core/SettingKeys.h"
#include "llm/AttestedChatService.h"
#include "llm/AttestedConfig.h"
#include "llm/AttestedRuntime.h"
#include "llm/AttestedSummarizer.h"
#include "llm/NoteTemplateStore.h"
#include "meetings/CalendarManager.h"
#include "meetings/MeetingDetector.h"
#include "meetings/PulseMicUsageMonitor.h"
#include "meetings/SimulatedMeetingDetector.h"
#include "platform/SleepWakeSignals.h"
#include "sessions/FileSessionStore.h"
#include "sessions/SessionStoreChoice.h"
#include "sharing/NotePublisher.h"
#include "speakers/OnDeviceDiarizer.h"
#include "speakers/VoiceMemoryStore.h"
#include "speakers/VoiceModelProvider.h"
#include "transcription/ModelWarmKeeper.h"
#include "transcription/MuseConfig.h"
#include "transcription/OnDeviceSpeechModel.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>

namespace app {

AppState::AppState(Dependencies dependencies, Options options, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      options_(options),
      settings_(deps_.settings ? *deps_.settings : core::Settings::shared()),
      clock_(deps_.clock ? *deps_.clock : core::Clock::system()),
      localChanges_(clock_, deps_.sync.get()),
      storage_(std::make_unique<NoteStorage>(
          std::move(deps_.store), std::move(deps_.journal),
          deps_.baseDirectory.isEmpty() ? sessions::FileSessionStore::defaultBaseDirectory() : deps_.baseDirectory)),
      windows_(std::make_unique<WindowRequests>()),
      speechModel_(deps_.speechModel ? std::move(deps_.speechModel)
                                     : std::make_shared<transcription::OnDeviceSpeechModel>()),
      library_(std::make_unique<Library>(Library::Services{
          .clock = clock_,
          .storage = *storage_,
          .changes = localChanges_,
          .withLive = withLive_,
          .dependencies = deps_,
          .summarizer = summarizer_,
      })),
      live_(std::make_unique<LiveMeeting>(LiveMeeting::Services{
          .clock = clock_,
          .storage = *storage_,
          .windows = *windows_,
          .library = *library_,
          .changes = localChanges_,
          .withLive = withLive_,
          .dependencies = deps_,
          .speechModel = speechModel_,
          .testHarness = options_.testHarness,
      })),
      noteUpdates_(std::make_unique<NoteUpdates>(*library_, *live_, *storage_, withLive_)),
      // 4. The prompt router, its answers installed.
      prompts_(std::make_unique<Prompts>(
          Prompts::Services{
              .settings = settings_,
              .clock = clock_,
              .detector = deps_.detector,
              .windows = *windows_,
              .live = *live_,
          },
          deps_.notificationBus ? *deps_.notificationBus : QDBusConnection::sessionBus())),
      loginItem_(std::make_unique<LoginItem>(std::move(deps_.loginItem))),
      memoryTrimmer_(std::make_unique<core::FreedMemoryTrimmer>()) {
    library_->setLive(*live_);
    wireParts();
    buildServices();
    loadTemplatesAndSessions();
    wireAtLaunch();
}

// The rules that span the parts, connected before anything else so they run
// before any view hears of a change.
void AppState::wireParts() {
    // Every change of the stored notes refreshes the people list; a note
    // changed in place is read again (a new snapshot is anyway).
    connect(library_.get(), &Library::sessionUpdated, this, [this](const QString& id) { people_->noteChanged(id); });
    connect(library_.get(), &Library::sessionAdded, this, &AppState::schedulePeopleRefresh);
    connect(library_.get(), &Library::sessionRemoved, this, &AppState::schedulePeopleRefresh);
    connect(library_.get(), &Library::sessionUpdated, this, &AppState::schedulePeopleRefresh);
    connect(library_.get(), &Library::sessionsReset, this, &AppState::schedulePeopleRefresh);
    connect(live_.get(), &LiveMeeting::activeSessionChanged, this, &AppState::applyLiveSessionRules);
    // The "Meeting ended?" prompt goes out through the router, and is taken down without a log line.
    connect(live_.get(), &LiveMeeting::meetingEndPromptRaised, this, [this](const MeetingEndPrompt& prompt) {
        prompts_->notifications().post(PanelNotification::meetingEnded(prompt.sessionTitle, prompt.autoStopAt));
    });
    connect(live_.get(), &LiveMeeting::meetingEndPromptCleared, this,
            [this] { prompts_->withdrawPrompt(QString::fromLatin1(LiveMeeting::kMeetingEndPromptID)); });
}

AppState::~AppState() {
    clock_.cancel(firstPrewarm_);
    if (calendar_) calendar_->onRefresh = nullptr;
}

std::shared_ptr<sessions::SessionStore> AppState::makeStore() {
    return sessions::makeSessionStore(sessions::FileSessionStore::defaultBaseDirectory()).store;
}

std::shared_ptr<meetings::MeetingDetector> AppState::makeDetector(const QProcessEnvironment& environment) {
    if (environment.contains(QString::fromLatin1(meetings::SimulatedMeetingDetector::kEnvironmentVariable)))
        return std::make_shared<meetings::SimulatedMeetingDetector>();
    return std::make_shared<meetings::PulseMicUsageMonitor>();
}

void AppState::buildServices() {
    const QProcessEnvironment env = environment();
    const account::Environment accountEnv = asTokenServerEnvironment(env);
    const account::TokenServerConfig tokenServer =
        account::TokenServerConfig::fromEnvironment(accountEnv, account::builtInBundleInfo());
    const bool harness = options_.testHarness;
    const QString productFolder = sessions::SessionStore::applicationFolder(
        deps_.baseDirectory.isEmpty() ? sessions::FileSessionStore::defaultBaseDirectory() : deps_.baseDirectory);
    QPointer<AppState> self(this);

    // 1. Switches (detection starts on); the prompt and live values start empty.
    const bool promptAtEventStart = !settings_.get(core::setting::promptAtEventStartOptOut);
    // 3. Templates and the engine switch; voices() reads its own switch when built.
    library_->setTemplates(llm::NoteTemplate::builtins());
    library_->setSelectedTemplateID(QString::fromLatin1(llm::NoteTemplate::kGeneralID));
    live_->setUseRealSTT(!env.contains(transcription::MuseConfig::kStubKey));

    // 5. Input devices.
    if (!deps_.deviceManager && !harness) {
        ownedDeviceManager_ = deps_.soundServer ? std::make_unique<capture::AudioDeviceManager>(*deps_.soundServer)
                                                : std::make_unique<capture::AudioDeviceManager>();
        deps_.deviceManager = ownedDeviceManager_.get();
    }
    // 7. The warm keeper (it does nothing for tests).
    warmKeeper_ = std::make_unique<transcription::ModelWarmKeeper>(settings_, !harness);
    // 9. The account; it restores a stored session at once.
    if (!deps_.account) {
        ownedAccount_ = std::make_unique<account::AccountManager>(account::AccountManager::defaultStore(harness),
                                                                  account::TokenServerClient(tokenServer));
        deps_.account = ownedAccount_.get();
    }
    // The people list, over the account and the notes.
    people_ = std::make_unique<People>(
        People::Services{.account = deps_.account, .sources = deps_.peopleSources.get(), .notes = *noteUpdates_});
    // 10.
    enforcesOnboardingGate_ = options_.onboardingGate.value_or(!harness);
    // 11. The calendar, with its Google connection.
    if (deps_.calendar) {
        calendar_ = deps_.calendar;
    } else if (harness) {
        ownedCalendar_ = std::make_unique<meetings::CalendarManager>(settings_, clock_);
        calendar_ = ownedCalendar_.get();
    } else {
        calendar_ = &meetings::CalendarManager::shared();
    }
    GoogleCalendarConnection::Options calendarOptions = deps_.calendarConnection;
    if (harness) {
        // Tests start without a calendar connection.
        calendarOptions.inMemoryTokens = true;
        calendarOptions.refreshTokens = nullptr;
    }
    prompts_->setCalendar(*calendar_);
    calendarConnection_ =
        std::make_unique<GoogleCalendarConnection>(*deps_.account, *calendar_, settings_, std::move(calendarOptions));
    // 13. The model speaker naming asks.
    const QString attributionModel = llm::AttestedConfig::fromEnvironment(accountEnv).model;
    // 14. The after-meeting diarizer, and what numbers the far-end speakers
    // during and after a meeting unless a test put its own there.
    if (!deps_.postHocDiarizer) deps_.postHocDiarizer = std::make_shared<speakers::OnDeviceDiarizer>();
    if (!deps_.afterMeeting)
        deps_.afterMeeting = [this](const FinishedRecording& recording) {
            return diarization_->diarizeFinishedSession(recording);
        };
    if (!deps_.startLiveDiarization)
        deps_.startLiveDiarization = [this](const QString& sessionID) {
            diarization_->startLiveDiarization(sessionID);
        };
    // 15. Developer launch route.
    if (env.contains(QStringLiteral("QUILLMERE_OPEN_NOTE"))) {
        devRouteRequest_ = env.value(QStringLiteral("QUILLMERE_OPEN_NOTE"));
        isDevLoopLaunch_ = true;
    }
    // 16. Share links.
    notePublisher_ = std::make_shared<sharing::NotePublisher>(tokenServer, core::HttpClient::shared(), clock_);
    // 18. Remembered voices; a test's memory has no file.
    if (!deps_.voiceMemory) {
        std::optional<QString> file;
        if (!harness) file = QDir(productFolder).filePath(QStringLiteral("voice-memory.json"));
        ownedVoiceMemory_ = std::make_unique<speakers::VoiceMemoryStore>(std::move(file), clock_);
        deps_.voiceMemory = ownedVoiceMemory_.get();
    }
    // 19. The voice-embedding model, nothing loaded yet.
    if (!deps_.voiceModel && !harness) deps_.voiceModel = std::make_shared<speakers::VoiceModelProvider>();
    // 20. Declined and answered prompts.
    const core::Date now = clock_.now();
    prompts_->restoreAtLaunch(promptAtEventStart, meetings::DeclinedPrompts::load(settings_, now), now);
    // 25. The custom templates' file.
    templateStore_ =
        deps_.templateStore ? deps_.templateStore : std::make_shared<llm::NoteTemplateStore>(productFolder, clock_);
    // 26. The summariser, reading the session token on the main thread; a
    // test's only where it says where the service is.
    if (deps_.summarizer) {
        summarizer_ = deps_.summarizer;
    } else if (!harness || deps_.attestedConfig) {
        llm::AttestedRuntime::Options runtimeOptions;
        runtimeOptions.clock = &clock_;
        summarizer_ = std::make_shared<llm::AttestedSummarizer>(
            std::make_shared<llm::AttestedRuntime>(std::move(runtimeOptions)),
            deps_.attestedConfig ? *deps_.attestedConfig : llm::AttestedConfig::fromEnvironment(accountEnv),
            [self]() -> QCoro::Task<std::optional<QString>> { co_return self ? self->sessionToken() : std::nullopt; });
    }
    // 27. The chat conversation, the newest saved one on screen; and the agent
    // mirror and connections, under the test harness only those a test hands in.
    buildChatConversation(productFolder, attributionModel);
    if (!deps_.agentMirror) deps_.agentMirror = makeAgentMirrorCoordinator(storage_->store(), harness);
    localChanges_.setAgentMirror(deps_.agentMirror.get());
    if (!deps_.agentConnections) deps_.agentConnections = makeAgentConnectionsCoordinator(harness);
    // 28. The meeting detector.
    if (!deps_.detector && !harness) deps_.detector = makeDetector(env);
    // The parts of a meeting's speakers, over the services above.
    voices_ = std::make_unique<Voices>(Voices::Services{
        .settings = settings_,
        .memory = deps_.voiceMemory,
        .model = deps_.voiceModel,
        .notes = *noteUpdates_,
        .live = *live_,
        .library = *library_,
    });
    diarization_ = std::make_unique<Diarization>(Diarization::Services{
        .clock = clock_,
        .notes = *noteUpdates_,
        .live = *live_,
        .voices = *voices_,
        .diarizer = deps_.postHocDiarizer,
    });
    speakerNames_ = std::make_unique<SpeakerNames>(SpeakerNames::Services{
        .clock = clock_,
        .account = deps_.account,
        .notes = *noteUpdates_,
        .live = *live_,
        .library = *library_,
        .people = *people_,
        .voices = *voices_,
        .chat = *meetingChat_,
    });
    live_->attach(LiveMeeting::Later{
        .prompts = *prompts_,
        .diarization = *diarization_,
        .speakerNames = *speakerNames_,
        .holdsRecordingForOnboarding = [this] { return holdsRecordingForOnboarding(); },
    });
    // Sync set-up, over the account and the services above.
    syncSetup_ = std::make_unique<SyncSetup>(SyncSetup::Services{
        .settings = settings_,
        .clock = clock_,
        .wakeWatcher = deps_.wakeWatcher,
        .account = deps_.account,
        .sync = deps_.sync.get(),
        .agentMirror = deps_.agentMirror.get(),
        .actions = deps_.syncActions,
        .library = *library_,
        .prompts = *prompts_,
        .windows = *windows_,
    });
}

void AppState::loadTemplatesAndSessions() {
    // 29. The built-ins, then the custom templates; an unreadable file adds none.
    library_->setTemplates(templateStore_->loadAll());
    // 30. The default template, when it still exists.
    const QString selected = settings_.get(core::setting::selectedTemplateID);
    const NoteTemplates& templates = library_->templates();
    if (!selected.isEmpty() &&
        std::any_of(templates.cbegin(), templates.cend(), [&](const llm::NoteTemplate& t) { return t.id == selected; }))
        library_->setSelectedTemplateID(selected);
    // 31. Sessions, with the meetings a crash cut short; then the people refresh.
    // Headers only: a note's lines are read when something needs them. Long
    // notes and summaries come cut to what a row shows: at ten thousand notes
    // their whole texts were most of the memory the launch faulted in. The
    // library reads them whole on a thread meanwhile.
    std::vector<sessions::Session> stored;
    std::size_t cut = 0;
    try {
        stored = storage_->store()->loadListedHeadersThrowing(Library::kListedTextChars, cut);
    } catch (const sessions::SessionStoreError&) {
        cut = 0;  // as loadHeaders(): nothing listed
    }
    std::optional<QString> recovered = storage_->recoverAtLaunch(stored);
    SessionList loaded;
    loaded.reserve(qsizetype(stored.size()));
    for (sessions::Session& s : stored) loaded.append(std::make_shared<const sessions::Session>(std::move(s)));
    library_->loadAtLaunch(std::move(loaded), std::move(recovered), cut > 0);
    // Also without notes: the user is on the list from the start. Building it
    // reads every note (a tenth of a second at ten thousand): after the window's
    // first frame. Changes meanwhile join this refresh.
    peopleRefreshPending_ = true;
    runAfterFirstFrame(this, [this] {
        peopleRefreshPending_ = false;
        refreshPeople();
        // Reading the notes left tens of megabytes free in the heaps.
        memoryTrimmer_->checkSoon();
    });
}

void AppState::wireAtLaunch() {
    const bool harness = options_.testHarness;
    QPointer<AppState> self(this);

    // 32. The account-bound services follow the account. Tests wire them
    // themselves, after installing the hooks they record.
    if (!harness) wireSync();
    // 33. Google Calendar, when a refresh token is stored.
    calendarConnection_->restoreGoogleCalendar();
    // 34.
    calendar_->migrateLegacyMacCalendarSetting();
    // 35. Every calendar refresh ends in the calendar-prompt check.
    calendar_->onRefresh = [self] {
        if (self) self->runCalendarCheck();
    };
    // 36 and 42 (timers).
    if (!harness) {
        startTimers();
    } else if (enforcesOnboardingGate_) {
        startPrewarmTimers();
    }
    // 37. Tests refresh it themselves, from a state they set up.
    if (!harness) loginItem_->refreshLoginItem();
    // 38.
    if (!harness) warmKeeper_->start();
    // 39.
    if (deps_.deviceManager) deps_.deviceManager->start();
    // 40. The speech model's status and engine, on the main thread.
    if (auto model = std::dynamic_pointer_cast<transcription::OnDeviceSpeechModel>(speechModel_)) {
        model->setOnStatus([self](const transcription::SttModelStatus& status) {
            onMainThread(self, [status](AppState& s) { s.live().setSttModelStatus(status); });
        });
        model->setOnEngine([self](transcription::SttEngine engine) {
            onMainThread(self, [engine](AppState& s) { s.live().setSttEngine(engine); });
        });
    }
    // 41. The diarizer's status, and its model warmed at once.
    if (!harness) {
        if (auto diarizer = std::dynamic_pointer_cast<speakers::OnDeviceDiarizer>(deps_.postHocDiarizer)) {
            diarizer->setOnStatus([self](const transcription::DiarizationStatus& status) {
                onMainThread(self, [status](AppState& s) { s.live().setDiarizationStatus(status); });
            });
            diarizer->prewarm();
        }
    }
    // 43. Installed with the router.
    // 44 and 45. The chat service, and what speaker naming asks through.
    buildChatService();
    // 46. The chat's pipeline over the stored notes and that service.
    meetingChat_->installPipeline();
    // 47. The router was made with it; this keeps the order explicit.
    prompts_->wirePromptAnswers();
    // 48. Finished onboarding asks for notifications and waits for the answer
    // before reading the delivery state; unfinished, only the state is read
    // (its notifications page asks). The task holds the state weakly. Under
    // the harness a test asks itself, so its diagnostics stay its own, unless
    // it turned the gate on.
    if (!harness || enforcesOnboardingGate_) settleNotificationsAtLaunch();
    // 49.
    if (prompts_->isDetectionEnabled()) prompts_->startDetection();
    // 50. Keeping the session fresh, silently re-signing in through the calendar grant.
    if (!harness) deps_.account->startKeepingSessionFresh(calendarConnection_->googleReauth(), kKeepFreshIntervalMs);
}

void AppState::buildChatService() {
    // A test's own ask stands in for the service.
    if (deps_.attributionAsk) return;
    if (options_.testHarness && !deps_.attestedConfig) return;
    meetingChat_->buildChatService(deps_.attestedConfig
                                       ? *deps_.attestedConfig
                                       : llm::AttestedConfig::fromEnvironment(asTokenServerEnvironment(environment())));
}

std::unique_ptr<RepeatingTimer> AppState::repeatEvery(std::int64_t intervalMs, void (AppState::*work)()) {
    platform::SleepWakeSignals* wake = deps_.wakeWatcher ? deps_.wakeWatcher : &platform::SleepWakeSignals::shared();
    QPointer<AppState> self(this);
    auto timer = std::make_unique<RepeatingTimer>(
        clock_, intervalMs,
        [self, work] {
            if (self) (self.data()->*work)();
        },
        wake);
    timer->start();
    return timer;
}

void AppState::startTimers() {
    calendarPromptTimer_ = repeatEvery(kCalendarCheckIntervalMs, &AppState::runCalendarCheck);
    startPrewarmTimers();
}

void AppState::startPrewarmTimers() {
    firstPrewarm_ = clock_.schedule(kFirstPrewarmDelayMs, this, [this] {
        firstPrewarm_ = 0;
        applyPrewarmRule();
    });
    sttRewarmTimer_ = repeatEvery(kPrewarmIntervalMs, &AppState::applyPrewarmRule);
}

void AppState::runCalendarCheck() {
    if (deps_.calendarCheck)
        deps_.calendarCheck(clock_.now());
    else
        prompts_->checkCalendarForPrompt(clock_.now());
}

void AppState::applyPrewarmRule() {
    // While onboarding runs, its models page warms them.
    if (live_->useRealSTT() && !onboarding().currentStep()) prewarmSpeechModels();
}

void AppState::prewarmSpeechModels() {
    std::shared_ptr<transcription::SpeechModel> model = speechModel_;
    QThreadPool::globalInstance()->start([model] { model->prewarm(); });
    if (auto diarizer = std::dynamic_pointer_cast<speakers::OnDeviceDiarizer>(deps_.postHocDiarizer))
        diarizer->prewarm();
}

}  // namespace app
