#pragma once
// The meeting being recorded: its live note, the capture and speech-to-text
// status, partial lines and levels; starting, resuming, stopping and
// cancelling; the live note's crash journal; and the "Meeting ended?" prompt
// with its countdown. Main thread; whatever reaches it from the capture and
// transcriber threads hops here first.
#include "app/LiveMeetingTypes.h"
#include "app/StateTypes.h"
#include "capture/CaptureStatus.h"
#include "transcription/SttStats.h"
#include "transcription/SttTypes.h"

#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace core {
class Clock;
}
namespace capture {
class CaptureProvider;
class LiveAudioLevels;
class ThemAudioStore;
struct SystemAudioTapTarget;
}  // namespace capture
namespace meetings {
struct CalendarEvent;
}
namespace transcription {
class MuseTranscriber;
class OnDeviceTranscriber;
class SpeechModel;
class Transcriber;
struct MuseEndpoint;
}  // namespace transcription

namespace app {

class Diarization;
class Library;
class LocalChanges;
class NoteStorage;
class Prompts;
class SessionsWithLive;
class SpeakerNames;
class WindowRequests;
struct AppStateDependencies;

class LiveMeeting final : public QObject {
    Q_OBJECT
    Q_PROPERTY(app::SessionSnapshot activeSession READ activeSession NOTIFY activeSessionChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(capture::CaptureStatus micStatus READ micStatus NOTIFY micStatusChanged)
    Q_PROPERTY(app::OptionalSystemAudioStatus systemAudioStatus READ systemAudioStatus NOTIFY systemAudioStatusChanged)
    Q_PROPERTY(app::OptionalText micDeviceName READ micDeviceName NOTIFY micDeviceNameChanged)
    Q_PROPERTY(transcription::SttModelStatus sttModelStatus READ sttModelStatus NOTIFY sttModelStatusChanged)
    Q_PROPERTY(app::OptionalSttEngine sttEngine READ sttEngine NOTIFY sttEngineChanged)
    Q_PROPERTY(
        app::OptionalEngine liveTranscriptionEngine READ liveTranscriptionEngine NOTIFY liveTranscriptionEngineChanged)
    Q_PROPERTY(app::TrackSet liveFallbackTracks READ liveFallbackTracks NOTIFY liveFallbackTracksChanged)
    Q_PROPERTY(transcription::SttStats sttStats READ sttStats NOTIFY sttStatsChanged)
    Q_PROPERTY(app::TrackTexts liveHypotheses READ liveHypotheses NOTIFY liveHypothesesChanged)
    Q_PROPERTY(app::TrackTimes liveHypothesisStarts READ liveHypothesisStarts NOTIFY liveHypothesisStartsChanged)
    Q_PROPERTY(bool useRealSTT READ useRealSTT NOTIFY useRealSTTChanged)
    Q_PROPERTY(
        transcription::DiarizationStatus diarizationStatus READ diarizationStatus NOTIFY diarizationStatusChanged)
    Q_PROPERTY(app::OptionalMeetingEnd pendingMeetingEnd READ pendingMeetingEnd NOTIFY pendingMeetingEndChanged)
    Q_PROPERTY(app::OptionalText endWatchLabel READ endWatchLabel NOTIFY endWatchLabelChanged)

public:
    // What a meeting is recorded over. The dependencies are read as they
    // stand when used: the state object fills them in while it is built.
    struct Services {
        core::Clock& clock;
        NoteStorage& storage;
        WindowRequests& windows;
        Library& library;
        LocalChanges& changes;
        const SessionsWithLive& withLive;
        const AppStateDependencies& dependencies;
        const std::shared_ptr<transcription::SpeechModel>& speechModel;
        bool testHarness = false;
    };
    // What is built after the live meeting and reached by it: the prompt its
    // start answers, the speakers' work during and after it, and whether
    // unfinished onboarding holds a recording back (which logs and asks for
    // the main window when it does).
    struct Later {
        Prompts& prompts;
        Diarization& diarization;
        SpeakerNames& speakerNames;
        std::function<bool()> holdsRecordingForOnboarding;
    };
    explicit LiveMeeting(const Services& services);
    ~LiveMeeting() override;
    // Before the first recording.
    void attach(Later later);

    static constexpr int kPendingDiagnosticsCap = 20;
    static constexpr int kSessionDiagnosticsCap = 200;
    // A crash loses at most the last 2 s of what the live note gained: lines and
    // notes the journal does not hold yet are written this long after the first.
    static constexpr std::int64_t kJournalLagMs = 1500;
    static constexpr const char* kMeetingEndPromptID = "ai.quillmere.meeting-ended.current";
    static constexpr std::int64_t kMeetingEndAutoStopMs = 60000;

    // ---- observable values (a setter runs its change rule; the current value changes nothing)
    const SessionSnapshot& activeSession() const { return activeSession_; }
    void setActiveSession(SessionSnapshot session);
    // Changes the live note: in place when nothing else holds its snapshot, else on a copy.
    void updateActiveSession(const std::function<void(sessions::Session&)>& change);
    bool isFinalizing() const { return isFinalizing_; }
    void setFinalizing(bool on);
    capture::CaptureStatus micStatus() const { return micStatus_; }
    void setMicStatus(capture::CaptureStatus status);
    const OptionalSystemAudioStatus& systemAudioStatus() const { return systemAudioStatus_; }
    void setSystemAudioStatus(OptionalSystemAudioStatus status);
    const OptionalText& micDeviceName() const { return micDeviceName_; }
    void setMicDeviceName(OptionalText name);
    const transcription::SttModelStatus& sttModelStatus() const { return sttModelStatus_; }
    void setSttModelStatus(transcription::SttModelStatus status);
    const OptionalSttEngine& sttEngine() const { return sttEngine_; }
    void setSttEngine(OptionalSttEngine engine);
    const OptionalEngine& liveTranscriptionEngine() const { return liveTranscriptionEngine_; }
    void setLiveTranscriptionEngine(OptionalEngine engine);
    const TrackSet& liveFallbackTracks() const { return liveFallbackTracks_; }
    void setLiveFallbackTracks(TrackSet tracks);
    const transcription::SttStats& sttStats() const { return sttStats_; }
    void setSttStats(transcription::SttStats stats);
    const TrackTexts& liveHypotheses() const { return liveHypotheses_; }
    void setLiveHypotheses(TrackTexts hypotheses);
    const TrackTimes& liveHypothesisStarts() const { return liveHypothesisStarts_; }
    void setLiveHypothesisStarts(TrackTimes starts);
    bool useRealSTT() const { return useRealSTT_; }
    void setUseRealSTT(bool on);
    const transcription::DiarizationStatus& diarizationStatus() const { return diarizationStatus_; }
    void setDiarizationStatus(transcription::DiarizationStatus status);
    static QString diarizationLabel(const transcription::DiarizationStatus& status);
    const OptionalMeetingEnd& pendingMeetingEnd() const { return pendingMeetingEnd_; }
    void setPendingMeetingEnd(OptionalMeetingEnd prompt);
    const OptionalText& endWatchLabel() const { return endWatchLabel_; }
    void setEndWatchLabel(OptionalText label);

    // ---- derived values
    bool isTranscribing() const { return activeSession_ != nullptr; }
    std::optional<transcription::SttModelStatus> liveModelStatus() const;
    std::optional<transcription::DiarizationStatus> liveDiarizationStatus() const;
    bool liveTranscriptionIsCloudOnly() const;
    // Seconds of the live note so far (0 before it starts).
    double elapsedInActiveSession() const;
    double sessionClockOrigin() const { return sessionClockOrigin_; }
    void setSessionClockOrigin(double seconds) { sessionClockOrigin_ = seconds; }
    capture::LiveAudioLevels& audioLevels();
    // The recording's far-end audio as it is kept; none once it stopped.
    const std::shared_ptr<capture::ThemAudioStore>& themAudio() const;
    const std::shared_ptr<capture::CaptureProvider>& capture() const { return capture_; }
    const std::shared_ptr<transcription::Transcriber>& transcriber() const { return transcriber_; }
    void setTranscriber(std::shared_ptr<transcription::Transcriber> transcriber);
    // The end a resumed note had before it was reopened, while it records.
    const std::optional<ResumeRestore>& resumeRestore() const { return resumeRestore_; }
    const std::optional<core::Date>& stoppedAt() const { return stoppedAt_; }
    // One diagnostic sentence of the live meeting (or, kept, for the next one).
    void appendDiagnostic(const QString& text);
    const QStringList& pendingDiagnostics() const { return pendingDiagnostics_; }

    // ---- recording
    void startSession(const meetings::CalendarEvent& event, const std::optional<QString>& detectedBundleID);
    void startSession(const QString& title, const std::optional<capture::SystemAudioTapTarget>& tapTarget,
                      const std::optional<QString>& appBundleID, const std::optional<meetings::CalendarEvent>& event,
                      bool incognito);
    void resumeSession(const QString& id);
    void beginCapture(std::shared_ptr<capture::CaptureProvider> provider, double clockOffset);
    // Any thread: the line is merged on the main thread, in arrival order.
    void deliverSegment(const sessions::Session::Segment& segment);
    void upsertSegment(const sessions::Session::Segment& segment);
    // Stops: the transcriber drains, then the note is listed and stored.
    void stopSession();
    void cancelActiveSession();
    void discardLiveNoteIfBlank();

    // ---- transcription
    transcription::TranscriptionEngine transcriptionEngine(const sessions::Session* session) const;
    std::shared_ptr<transcription::Transcriber> makeTranscriber(transcription::TranscriptionEngine engine);
    std::shared_ptr<transcription::OnDeviceTranscriber> makeOnDeviceTranscriber();
    void wire(const std::shared_ptr<transcription::MuseTranscriber>& transcriber);
    void museTrackFellBack(Track track);
    // The cloud transcriber's statistics and its on-device fallback's: a track
    // that fell back shows the fallback's, which is the one transcribing it.
    void cloudStatsArrived(const transcription::SttStats& stats);
    void fallbackStatsArrived(const transcription::SttStats& stats);
    void showTranscriptionStats();
    void updateHypothesis(Track track, const QString& text);

    // ---- the crash journal, written in order on its own queue
    void recordJournal();
    // Writes the journal kJournalLagMs from now unless something writes it sooner.
    void recordJournalSoon();
    void clearJournal();

    // ---- the "Meeting ended?" prompt
    // The end watch's reports: no meeting application holds the microphone, or one does again.
    void handleMeetingEnded(const QString& sessionTitle);
    void handleMeetingResumed();
    // Its answers: stop (`automatic` when the countdown ran out), keep recording,
    // and a click on its body (opens the main window).
    void confirmMeetingEnd(bool automatic);
    void keepRecordingThroughMeetingEnd();
    void activateMeetingEndPrompt();
    bool meetingEndSuppressed() const { return meetingEndSuppressed_; }

Q_SIGNALS:
    void activeSessionChanged();
    void isFinalizingChanged();
    void micStatusChanged();
    void systemAudioStatusChanged();
    void micDeviceNameChanged();
    void sttModelStatusChanged();
    void sttEngineChanged();
    void liveTranscriptionEngineChanged();
    void liveFallbackTracksChanged();
    void sttStatsChanged();
    void liveHypothesesChanged();
    void liveHypothesisStartsChanged();
    void useRealSTTChanged();
    void diarizationStatusChanged();
    void pendingMeetingEndChanged();
    void endWatchLabelChanged();
    // The prompt is to be shown; it was taken down (answered, or the meeting went on).
    void meetingEndPromptRaised(const app::MeetingEndPrompt& prompt);
    void meetingEndPromptCleared();

private:
    std::shared_ptr<capture::CaptureProvider> makeCapture(const QString& title,
                                                          const std::optional<capture::SystemAudioTapTarget>& target);
    std::shared_ptr<transcription::Transcriber> makeMuseTranscriber();
    std::optional<transcription::MuseEndpoint> museEndpoint() const;
    void applyMicStatus(capture::CaptureStatus status);
    void stopDeviceFollow();
    void drainPendingDiagnostics();
    // Neither the microphone nor the system audio can be recorded.
    void nothingLeftToRecord();
    void finalizeSession();
    void discardBlankFinishedSession(const sessions::Session& session, bool wasResumed);
    // Starts the after-meeting work of the stored note `stored`: its far-end
    // audio handed over, then the names and the summary (SpeakerNames::afterMeeting).
    void handOverFarEndAudio(std::shared_ptr<capture::ThemAudioStore> them, FinishedRecording finished,
                             const SessionSnapshot& stored);
    void cancelJournalCatchUp();
    void armMeetingEndWatch(const QString& sessionTitle);
    void endMeetingWatch();
    // Takes the prompt down and ends its countdown.
    void clearMeetingEndPrompt();

    core::Clock& clock_;
    NoteStorage& storage_;
    WindowRequests& windows_;
    Library& library_;
    LocalChanges& changes_;
    const SessionsWithLive& withLive_;
    const AppStateDependencies& deps_;
    const std::shared_ptr<transcription::SpeechModel>& speechModel_;
    const bool testHarness_;
    Prompts* prompts_ = nullptr;
    Diarization* diarization_ = nullptr;
    SpeakerNames* speakerNames_ = nullptr;
    std::function<bool()> holdsRecordingForOnboarding_;
    SessionSnapshot activeSession_;
    // The live snapshot was handed to another thread (the journal's queue).
    bool liveSnapshotLeftMainThread_ = false;
    bool isFinalizing_ = false;
    capture::CaptureStatus micStatus_ = capture::CaptureStatus::starting;
    OptionalSystemAudioStatus systemAudioStatus_;
    OptionalText micDeviceName_;
    transcription::SttModelStatus sttModelStatus_;
    OptionalSttEngine sttEngine_;
    OptionalEngine liveTranscriptionEngine_;
    TrackSet liveFallbackTracks_;
    transcription::SttStats sttStats_;
    transcription::SttStats cloudStats_;     // the cloud transcriber's last report
    transcription::SttStats fallbackStats_;  // its fallback's last report
    TrackTexts liveHypotheses_;
    TrackTimes liveHypothesisStarts_;
    bool useRealSTT_ = true;
    transcription::DiarizationStatus diarizationStatus_;
    OptionalMeetingEnd pendingMeetingEnd_;
    OptionalText endWatchLabel_;
    std::optional<std::uint64_t> meetingEndAutoStopTimer_;
    bool meetingEndSuppressed_ = false;
    double sessionClockOrigin_ = 0;
    QStringList pendingDiagnostics_;
    std::optional<core::Date> stoppedAt_;
    std::optional<ResumeRestore> resumeRestore_;

    std::shared_ptr<transcription::Transcriber> transcriber_;
    std::shared_ptr<capture::CaptureProvider> capture_;
    // What a recording uses besides these: levels, far-end audio, the device
    // followed, the echo tracker and the journal's pace.
    struct Recording;
    std::unique_ptr<Recording> recording_;
};

}  // namespace app
