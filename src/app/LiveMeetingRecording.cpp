// Starting and resuming a recording, wiring its capture and transcriber, and
// merging the live transcript into the note.
#include "app/AppStateCallbacks.h"
#include "app/AppStateDependencies.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/LiveRecording.h"
#include "app/NoteStorage.h"
#include "app/Prompts.h"
#include "app/RunningApps.h"
#include "app/WindowRequests.h"
#include "capture/AudioDeviceManager.h"
#include "capture/MeetingCapture.h"
#include "capture/ThemAudioStore.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "meetings/MeetingAppCatalog.h"
#include "sessions/SegmentUpsert.h"
#include "sessions/SessionStore.h"
#include "speakers/VoiceMemoryStore.h"
#include "transcription/StubTranscriber.h"
#include "transcription/Transcriber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace app {

using transcription::TranscriptionEngine;

namespace {

// Both constants are added to the end of the note's last line to place resumed audio, so new lines
// start clear of the old ones instead of overlapping or touching them.
constexpr double kResumeGapSeconds = 12;
constexpr double kResumeExtraSeconds = 1;

// The switch names its engines without a default; the return after it covers a value outside those
// named and yields an empty text.
QString engineDescription(TranscriptionEngine engine) {
    switch (engine) {
    case TranscriptionEngine::muse: return QStringLiteral("Zizo Rirud Uvividoziz (cloud)");
    case TranscriptionEngine::onDevice: return QStringLiteral("on this computer");
    case TranscriptionEngine::stub: return QStringLiteral("demo script (Live transcription is off)");
    }
    return {};
}

// An absent variable gives nothing rather than a system-wide target, so the callers can apply
// their own fallback after it.
std::optional<capture::SystemAudioTapTarget> tapFromEnvironment(const QProcessEnvironment& env) {
    const QString key = QStringLiteral("QUILLMERE_TAP_BUNDLE_ID");
    if (!env.contains(key)) return std::nullopt;
    return capture::SystemAudioTapTarget::process(env.value(key));
}

}  // namespace

// ---- starting

void LiveMeeting::startSession(const meetings::CalendarEvent& event, const std::optional<QString>& detectedBundleID) {
    // The onboarding check logs and asks for the main window, so it is skipped while a note is
    // live. The call then goes on: the event's prompt is still answered, and the overload below
    // returns without starting a second recording.
    if (!activeSession_ && holdsRecordingForOnboarding_()) return;
    prompts_->eventRecorded(event);
    // Processes are listed afresh at each call, through the injected lister when there is one.
    const auto running = [this](const QString& bundleID) {
        const ProcessLister& lister = deps_.processLister;
        return isAppRunning(bundleID, lister ? lister() : listUserProcesses());
    };
    // A detected application takes precedence over the event's link. If it is no longer running,
    // the application stays unset; the link is tried only when nothing was detected at all.
    std::optional<QString> app;
    if (detectedBundleID) {
        if (running(*detectedBundleID)) app = detectedBundleID;
    } else if (event.meetingURL) {
        const std::optional<QString> linked = meetings::MeetingAppCatalog::bundleID(*event.meetingURL);
        if (linked && running(*linked)) app = linked;
    }
    // The target is passed explicitly, so the environment override is not consulted on this path.
    // The application found above is only noted on the session and does not narrow what is
    // captured.
    startSession(event.title, capture::SystemAudioTapTarget::systemWide(), app, event, false);
}

// The order matters here: the provider supplies the note's source type and title, and the note
// must be live before beginCapture, which reads it for the engine, the incognito mark, the audio
// store's name and the end watch's title.
void LiveMeeting::startSession(const QString& title, const std::optional<capture::SystemAudioTapTarget>& tapTarget,
                               const std::optional<QString>& appBundleID,
                               const std::optional<meetings::CalendarEvent>& event, bool incognito) {
    if (activeSession_ || holdsRecordingForOnboarding_()) return;
    // A result left from the previous meeting must not show as this one's; only a ready status is
    // put back, other kinds stay as they are.
    if (diarizationStatus_.kind == transcription::DiarizationStatus::Kind::ready)
        setDiarizationStatus(
            transcription::DiarizationStatus{transcription::DiarizationStatus::Kind::afterMeeting, {}});

    // The caller's target comes first, then the environment's, then the whole system, so the
    // target is set from here on.
    std::optional<capture::SystemAudioTapTarget> target = tapTarget;
    if (!target) target = tapFromEnvironment(deps_.processEnvironment());
    if (!target) target = capture::SystemAudioTapTarget::systemWide();
    if (target->kind == capture::SystemAudioTapTarget::Kind::process)
        target->identities = linuxIdentities(target->bundleID);

    // A capture bound to one process names the meeting's application when the caller did not.
    std::optional<QString> app = appBundleID;
    if (!app && target->kind == capture::SystemAudioTapTarget::Kind::process) app = target->bundleID;

    std::shared_ptr<capture::CaptureProvider> provider = makeCapture(title, target);

    sessions::Session s = sessions::Session::makeNew(clock_.now(), deps_.currentDeviceIdentifier(), incognito);
    s.sourceType = provider->sourceType();
    s.title = provider->sourceTitle();
    s.templateID = library_.selectedTemplateID();
    if (event) {
        s.attendees = event->attendees;
        s.participants = event->participants.value_or(std::vector<sessions::Participant>{});
        s.calendarEventID = event->id;
        s.recurringEventID = event->recurringEventID;
        s.agenda = event->agenda;
    }
    s.appBundleID = app;
    setActiveSession(std::make_shared<const sessions::Session>(std::move(s)));
    windows_.requestLiveNote();
    // A new note has no earlier end to put back, so what a previously resumed note left must not
    // apply to it.
    resumeRestore_.reset();
    // With an offset of zero the provider's timestamps are the note's own.
    beginCapture(std::move(provider), 0);
}

// Reopens a stored note and records on into it. The refusals come before the voice memory is
// retired and the note is taken from the library, so a refused resume does neither. Unlike a new
// start, it is also refused while the previous recording is finalizing.
void LiveMeeting::resumeSession(const QString& id) {
    if (activeSession_ || isFinalizing_) return;
    if (library_.rowOf(id) < 0) return;
    if (holdsRecordingForOnboarding_()) return;
    // The live note is always whole.
    if (!library_.whole(id)) return;

    if (diarizationStatus_.kind == transcription::DiarizationStatus::Kind::ready)
        setDiarizationStatus(
            transcription::DiarizationStatus{transcription::DiarizationStatus::Kind::afterMeeting, {}});
    if (deps_.voiceMemory) deps_.voiceMemory->retire(id);

    const SessionSnapshot stored = library_.take(id);

    // The latest end is searched over all lines, as the last line in the list need not end last.
    // The -1 stands for a note without lines. A latest end of 42500 ms gives an offset of 42.5 +
    // 12 + 1 = 55.5 s; no lines gives 13 s.
    std::int64_t lastEndMs = -1;
    for (const sessions::Session::Segment& seg : stored->segments) lastEndMs = std::max(lastEndMs, seg.endMs);
    const double offset = lastEndMs < 0
                              ? kResumeGapSeconds + kResumeExtraSeconds
                              : static_cast<double>(lastEndMs) / 1000.0 + kResumeGapSeconds + kResumeExtraSeconds;

    std::optional<capture::SystemAudioTapTarget> target = tapFromEnvironment(deps_.processEnvironment());
    if (!target) target = capture::SystemAudioTapTarget::systemWide();
    if (target->kind == capture::SystemAudioTapTarget::Kind::process)
        target->identities = linuxIdentities(target->bundleID);

    // Takes one more than the highest far-end speaker id in the note, so new ids cannot collide
    // with those in use: ids 0 and 2 give 3, and a note without any gives 0. Lines of the other
    // track are not counted.
    std::int64_t firstSpeakerId = 0;
    for (const sessions::Session::Segment& seg : stored->segments)
        if (seg.track == Track::them && seg.speakerId) firstSpeakerId = std::max(firstSpeakerId, *seg.speakerId + 1);
    resumeRestore_ = ResumeRestore{stored->endedAt, firstSpeakerId};
    // The stored snapshot is read-only, so the note is reopened on a copy. Its old end was put in
    // resumeRestore_ before being cleared here.
    auto reopened = std::make_shared<sessions::Session>(*stored);
    reopened->endedAt.reset();
    setActiveSession(std::move(reopened));
    beginCapture(makeCapture(stored->title, target), offset);
    appendDiagnostic(QStringLiteral("resumed transcription"));
}

std::shared_ptr<capture::CaptureProvider>
LiveMeeting::makeCapture(const QString& title, const std::optional<capture::SystemAudioTapTarget>& target) {
    const std::optional<quint32> device =
        deps_.deviceManager ? deps_.deviceManager->selectedDeviceID() : std::optional<quint32>();
    // An injected factory replaces the real capture entirely and is given no sound server, clock
    // or environment.
    if (deps_.captureFactory) return deps_.captureFactory(title, target, device);
    capture::MeetingCapture::Services services;
    services.server = deps_.soundServer;
    services.clock = &clock_;
    services.environment = deps_.processEnvironment();
    return std::make_shared<capture::MeetingCapture>(title, target, device, services);
}

// ---- wiring one recording

void LiveMeeting::beginCapture(std::shared_ptr<capture::CaptureProvider> provider, double clockOffset) {
    // Wires one recording, new or resumed. clockOffset is where its audio starts within the note,
    // in seconds. State left by the previous recording is cleared before the provider starts,
    // since its callbacks may report as soon as it runs.
    const TranscriptionEngine engine = transcriptionEngine(activeSession_.get());
    std::shared_ptr<transcription::Transcriber> made = makeTranscriber(engine);

    setLiveTranscriptionEngine(engine);
    setLiveFallbackTracks({});
    capture_ = provider;
    setTranscriber(made);

    setMicStatus(capture::CaptureStatus::starting);
    setSystemAudioStatus(std::nullopt);
    recording_->audioLevels.reset();
    // Read after the reset, so it identifies this recording's levels. The sink sends it along with
    // each batch, which lets a late batch from an earlier recording be told apart.
    const QUuid generation = recording_->audioLevels.generation();

    // The separate cloud and fallback reports are cleared along with the shown value, or the next
    // display could bring back the previous recording's numbers.
    cloudStats_ = fallbackStats_ = transcription::SttStats{};
    setSttStats(transcription::SttStats{});
    setLiveHypotheses({});
    setLiveHypothesisStarts({});

    QPointer<LiveMeeting> self(this);
    // Drops the previous recording's connection first; otherwise one device change would be
    // handled twice.
    stopDeviceFollow();
    if (deps_.deviceManager) {
        recording_->followedDeviceID = deps_.deviceManager->selectedDeviceID();
        recording_->deviceSwitch =
            connect(deps_.deviceManager, &capture::AudioDeviceManager::selectedDeviceIDChanged, this, [this] {
                const std::optional<quint32> id = deps_.deviceManager->selectedDeviceID();
                // A signal that repeats the device already followed must not make the capture
                // switch its input again.
                if (recording_->followedDeviceID && *recording_->followedDeviceID == id) return;
                recording_->followedDeviceID = id;
                if (capture_) capture_->setInputDevice(id);
            });
    }

    // Every recording keeps its own recovery file, so nothing is released here.
    sessionClockOrigin_ = static_cast<double>(clock_.monotonicMs()) / 1000.0 - clockOffset;
    // The throttle is asked with the note's line count, so one that had seen another note's count
    // cannot be carried over.
    recording_->journalThrottle = sessions::JournalThrottle{};
    // Sentences kept from before the note existed go in ahead of this recording's own.
    drainPendingDiagnostics();
    appendDiagnostic(QStringLiteral("speech-to-text: ") + engineDescription(engine) +
                     (activeSession_ && activeSession_->incognito ? QStringLiteral(" — incognito") : QString()));

    provider->onStatus = [self](capture::CaptureStatus status) {
        core::Log::capture().emit(QStringLiteral("mic status: ") + capture::rawValue(status));
        // The bound device's name is read on the main thread only.
        onMainThread(self, [status](LiveMeeting& s) { s.applyMicStatus(status); });
    };
    // The comparison is made on the main thread against the status last set there, so a repeated
    // report adds no second diagnostic.
    provider->onSystemAudioStatus = [self](capture::SystemAudioStatus status) {
        onMainThread(self, [status](LiveMeeting& s) {
            if (!s.systemAudioStatus() || *s.systemAudioStatus() != status)
                s.appendDiagnostic(QStringLiteral("system audio status: ") + capture::rawValue(status));
            s.setSystemAudioStatus(status);
        });
    };
    provider->onDiagnostic = [self](const QString& text) {
        onMainThread(self, [text](LiveMeeting& s) { s.appendDiagnostic(text); });
    };

    const QString storeID = activeSession_ ? activeSession_->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString themDirectory = deps_.baseDirectory.isEmpty()
                                      ? capture::ThemAudioStore::defaultDirectory()
                                      : QDir(sessions::SessionStore::applicationFolder(deps_.baseDirectory))
                                            .filePath(QStringLiteral("them-audio"));
    // Failing to open the store costs only the kept far-end audio: the pointer stays empty, the
    // sink skips it, and recording and transcription go on.
    try {
        recording_->themAudio = std::make_shared<capture::ThemAudioStore>(themDirectory, storeID.toUpper());
    } catch (const capture::ThemAudioStoreError& e) {
        core::Log::themAudio().error(QStringLiteral("far-end audio is not kept: ") + e.message());
        recording_->themAudio.reset();
    }

    if (engine != TranscriptionEngine::muse && activeSession_ && deps_.startLiveDiarization)
        deps_.startLiveDiarization(activeSession_->id);

    // The sink holds its own references, so a chunk arriving late still reaches this recording's
    // store and transcriber after the members have been replaced.
    std::shared_ptr<capture::ThemAudioStore> them = recording_->themAudio;
    std::shared_ptr<transcription::Transcriber> transcriber = made;
    // Moves each chunk onto the note's time before anything uses it, so stored audio, lines and
    // levels agree: with an offset of 55.5 s, a chunk stamped 2.0 s becomes 57.5 s. The chunk is
    // const, hence the copy.
    auto sink = [self, clockOffset, them, transcriber, generation](const capture::AudioChunk& chunk) {
        capture::AudioChunk moved = chunk;
        moved.timestamp += clockOffset;
        if (them) them->append(moved);
        transcriber->accept(moved, [self](const sessions::Session::Segment& segment) {
            if (self) self->deliverSegment(segment);
        });
        std::vector<float> means = capture::LiveAudioLevels::windowMeans(moved.pcm);
        // Too little audio for a level window skips only the meter; the chunk has already been
        // stored and transcribed.
        if (means.empty()) return;
        const Track track = moved.track;
        const double at = moved.timestamp;
        onMainThread(self, [track, at, generation, means = std::move(means)](LiveMeeting& s) {
            s.audioLevels().ingest(track, means, at, generation);
        });
    };
    // A failed start does not close the note: it stays live with the reason among its diagnostics
    // and the microphone shown as unavailable.
    try {
        provider->start(std::move(sink));
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("capture failed to start: ") + QString::fromUtf8(e.what());
        core::Log::capture().error(text);
        appendDiagnostic(text);
        setMicStatus(capture::CaptureStatus::micUnavailable);
    }

    // The demo script's lines do not come from the shifted chunks, so the offset is applied to
    // them here: 13 s moves both ends by 13000 ms.
    if (auto stub = std::dynamic_pointer_cast<transcription::StubTranscriber>(made)) {
        const std::int64_t shiftMs = std::llround(clockOffset * 1000.0);
        stub->startDemo([self, shiftMs](const sessions::Session::Segment& segment) {
            sessions::Session::Segment moved = segment;
            moved.startMs += shiftMs;
            moved.endMs += shiftMs;
            if (self) self->deliverSegment(moved);
        });
    }

    // The watch keeps the title as it stands now; renaming the note later does not change the
    // prompt's.
    armMeetingEndWatch(activeSession_ ? activeSession_->title : provider->sourceTitle());
}

void LiveMeeting::applyMicStatus(capture::CaptureStatus status) {
    if (capture_) setMicDeviceName(capture_->boundInputDeviceName());
    // Compared before the new status is set, otherwise a change could never be seen.
    if (status != micStatus_) appendDiagnostic(QStringLiteral("mic status: ") + capture::rawValue(status));
    setMicStatus(status);
    const bool micLost =
        status == capture::CaptureStatus::micDenied || status == capture::CaptureStatus::micUnavailable;
    // The system audio status is empty until its first report, and empty does not equal
    // unavailable, so a microphone lost early does not by itself count as nothing left to record.
    if (micLost && systemAudioStatus_ == capture::SystemAudioStatus::unavailable) nothingLeftToRecord();
}

void LiveMeeting::stopDeviceFollow() {
    if (recording_->deviceSwitch) disconnect(recording_->deviceSwitch);
    recording_->deviceSwitch = {};
    recording_->followedDeviceID.reset();
}

// ---- segments

void LiveMeeting::deliverSegment(const sessions::Session::Segment& segment) {
    QPointer<LiveMeeting> self(this);
    onMainThread(self, [segment](LiveMeeting& s) { s.upsertSegment(segment); });
}

void LiveMeeting::upsertSegment(const sessions::Session::Segment& segment) {
    // Lines are queued to the main thread and may arrive after the note was stopped or cancelled;
    // they are dropped.
    if (!activeSession_) return;
    bool changed = false;
    // The change callback returns nothing, so the result of the merge comes out through the
    // captured flag. An unchanged note needs neither the echo check nor the journal.
    updateActiveSession([&](sessions::Session& s) {
        changed = sessions::SegmentUpsert::upsert(segment, s.segments, sessions::SegmentUpsert::liveStartEpsilonMs);
    });
    if (!changed) return;
    const auto nowMs = static_cast<std::int64_t>(std::llround(elapsedInActiveSession() * 1000.0));
    // The tracker looks at the merged lines rather than the single new one, and has a sentence
    // only when there is something to report.
    if (std::optional<QString> echo =
            capture::LiveEchoTracker::describe(recording_->echoTracker.observe(activeSession_->segments, nowMs))) {
        core::Log::stt().emit(*echo);
        appendDiagnostic(*echo);
    }
    // A write the throttle turns down is deferred, not skipped, so a line that was only revised,
    // leaving the count as it was, still reaches the journal.
    if (recording_->journalThrottle.shouldWrite(static_cast<int>(activeSession_->segments.size())))
        recordJournal();
    else
        recordJournalSoon();
}

}  // namespace app
