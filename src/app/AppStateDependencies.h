#pragma once
// What the central state object is built over: the services a test or the
// process entry hands in. Empty members take the real thing or stay none, as
// noted.
#include "app/GoogleCalendarConnection.h"
#include "app/LiveMeetingTypes.h"
#include "app/RunningApps.h"
#include "capture/SystemAudioProbe.h"
#include "capture/SystemAudioTapTarget.h"
#include "core/Date.h"
#include "llm/AttestedConfig.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QFuture>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace account {
class AccountManager;
}
namespace capture {
class AudioDeviceManager;
class CaptureProvider;
}  // namespace capture
namespace chat {
class ChatConversationStore;
}
namespace core {
class Clock;
class Settings;
}  // namespace core
namespace llm {
struct ChatCompletionRequest;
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
class SpeechModel;
class Transcriber;
}  // namespace transcription

namespace app {

class AgentConnectionsService;
class AgentMirrorService;
class ChatConversationService;
class LoginItemManager;
class PeopleSourcesService;
class SyncActions;
class SyncService;

// What the state object is built over. Empty members take the real thing
// or stay none, as noted.
struct AppStateDependencies {
    using TranscriberFactory = std::function<std::shared_ptr<transcription::Transcriber>()>;
    using CaptureFactory = std::function<std::shared_ptr<capture::CaptureProvider>(
        const QString& title, const std::optional<capture::SystemAudioTapTarget>& target,
        std::optional<quint32> inputDeviceID)>;
    // Takes a stored recording's far-end audio (the file is the receiver's);
    // gives the handle of the work it started, or none.
    using AfterMeeting = std::function<std::optional<QFuture<void>>(const FinishedRecording&)>;
    // One language-model request, buffered: the reply text, or it throws.
    using AttributionAsk = std::function<QCoro::Task<QString>(llm::ChatCompletionRequest)>;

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
    meetings::CalendarManager* calendar = nullptr;               // the shared one; a private one under the test harness
    GoogleCalendarConnection::Options calendarConnection;        // refresh token in memory under the test harness
    platform::SleepWakeSignals* wakeWatcher = nullptr;           // logind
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

    // The environment given, else this process's.
    QProcessEnvironment processEnvironment() const;
    // The session token now: the given source's, else the account's; none signed out.
    std::optional<QString> currentSessionToken() const;
    // This installation's identifier: the given one, else DeviceIdentity's.
    QString currentDeviceIdentifier() const;
};

}  // namespace app
