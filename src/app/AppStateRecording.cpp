// Starting and resuming a recording, wiring its capture and transcriber, and
// merging the live transcript into the session.
#include "app/AppState.h"
#include "app/AppStateCallbacks.h"
#include "app/NoteStorage.h"
#include "capture/AudioDeviceManager.h"
#include "capture/MeetingCapture.h"
#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "meetings/MeetingAppCatalog.h"
#include "sessions/SegmentUpsert.h"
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

constexpr double kResumeGapSeconds = 12;
constexpr double kResumeExtraSeconds = 1;

QString engineDescription(TranscriptionEngine engine) {
    switch (engine) {
    case TranscriptionEngine::muse: return QStringLiteral("Zizo Rirud Uvividoziz (cloud)");
    case TranscriptionEngine::onDevice: return QStringLiteral("on this computer");
    case TranscriptionEngine::stub: return QStringLiteral("demo script (Live transcription is off)");
    }
    return {};
}

std::optional<capture::SystemAudioTapTarget> tapFromEnvironment(const QProcessEnvironment& env) {
    const QString key = QStringLiteral("QUILLMERE_TAP_BUNDLE_ID");
    if (!env.contains(key)) return std::nullopt;
    return capture::SystemAudioTapTarget::process(env.value(key));
}

}  // namespace

// ---- starting

void AppState::startSession(const meetings::CalendarEvent& event, const std::optional<QString>& detectedBundleID) {
    // Done before the start below, which can return early, so the event counts as answered even
    // when another recording is already running.
    answeredCalendarEventIDs_.insert(event.id);
    if (pendingDetection_ && pendingDetection_->calendarEvent && pendingDetection_->calendarEvent->id == event.id) {
        // Withdrawn without a line: the recording answers it.
        withdrawPrompt(pendingDetection_->id());
        setPendingDetection(std::nullopt);
    }
    std::optional<QString> app;
    // A detected app that is no longer running is dropped, not replaced by the meeting link's app:
    // the link is consulted only when nothing was detected.
    if (detectedBundleID) {
        if (isAppRunning(*detectedBundleID)) app = detectedBundleID;
    } else if (event.meetingURL) {
        const std::optional<QString> linked = meetings::MeetingAppCatalog::bundleID(*event.meetingURL);
        if (linked && isAppRunning(*linked)) app = linked;
    }
    startSession(event.title, capture::SystemAudioTapTarget::systemWide(), app, event, false);
}

void AppState::startSession(const QString& title, const std::optional<capture::SystemAudioTapTarget>& tapTarget,
                            const std::optional<QString>& appBundleID,
                            const std::optional<meetings::CalendarEvent>& event, bool incognito) {
    // One recording at a time: with a session already active the call changes nothing and reports
    // nothing back.
    if (activeSession_) return;
    // The onboarding gate never refuses until onboarding exists.
    if (diarizationStatus_.kind == transcription::DiarizationStatus::Kind::ready)
        setDiarizationStatus(
            transcription::DiarizationStatus{transcription::DiarizationStatus::Kind::afterMeeting, {}});

    // The caller's target wins, then the environment's, then the whole system. From the last
    // fallback on the target is set and can be dereferenced.
    std::optional<capture::SystemAudioTapTarget> target = tapTarget;
    if (!target) target = tapFromEnvironment(environment());
    if (!target) target = capture::SystemAudioTapTarget::systemWide();
    if (target->kind == capture::SystemAudioTapTarget::Kind::process)
        target->identities = linuxIdentities(target->bundleID);

    std::optional<QString> app = appBundleID;
    if (!app && target->kind == capture::SystemAudioTapTarget::Kind::process) app = target->bundleID;

    // Made before the session, because the session's source type and title are read from the
    // provider. The title passed in reaches the note only that way.
    std::shared_ptr<capture::CaptureProvider> provider = makeCapture(title, target);

    sessions::Session s = sessions::Session::makeNew(clock_.now(), deviceIdentifier(), incognito);
    s.sourceType = provider->sourceType();
    s.title = provider->sourceTitle();
    s.templateID = library_->selectedTemplateID();
    if (event) {
        s.attendees = event->attendees;
        s.participants = event->participants.value_or(std::vector<sessions::Participant>{});
        s.calendarEventID = event->id;
        s.recurringEventID = event->recurringEventID;
        s.agenda = event->agenda;
    }
    s.appBundleID = app;
    // Must precede beginCapture, which reads the active session for the engine, the far-end
    // audio's name, the diagnostics and the meeting-end watch.
    setActiveSession(std::make_shared<const sessions::Session>(std::move(s)));
    liveNoteJumpPending_ = true;
    resumeRestore_.reset();
    beginCapture(std::move(provider), 0);
}

void AppState::resumeSession(const QString& id) {
    if (activeSession_ || isFinalizing_) return;
    // Checked before take below, whose result is dereferenced without a null test.
    if (library_->rowOf(id) < 0) return;

    if (diarizationStatus_.kind == transcription::DiarizationStatus::Kind::ready)
        setDiarizationStatus(
            transcription::DiarizationStatus{transcription::DiarizationStatus::Kind::afterMeeting, {}});
    if (deps_.voiceMemory) deps_.voiceMemory->retire(id);

    const SessionSnapshot stored = library_->take(id);

    // Resumed audio is placed after the last segment's end plus 12 s and 1 s. An end at 90000 ms
    // gives an offset of 90 + 12 + 1 = 103 s. The -1 marks a note without segments, which starts
    // at 13 s. The maximum is taken over all segments, so their order does not matter.
    std::int64_t lastEndMs = -1;
    for (const sessions::Session::Segment& seg : stored->segments) lastEndMs = std::max(lastEndMs, seg.endMs);
    const double offset = lastEndMs < 0
                              ? kResumeGapSeconds + kResumeExtraSeconds
                              : static_cast<double>(lastEndMs) / 1000.0 + kResumeGapSeconds + kResumeExtraSeconds;

    std::optional<capture::SystemAudioTapTarget> target = tapFromEnvironment(environment());
    if (!target) target = capture::SystemAudioTapTarget::systemWide();
    if (target->kind == capture::SystemAudioTapTarget::Kind::process)
        target->identities = linuxIdentities(target->bundleID);

    // The old end time is put aside here because the reopened copy has its own cleared just below.
    resumeRestore_ = ResumeRestore{stored->endedAt};
    // Snapshots are shared and const, so a copy is reopened; whoever still holds the stored one
    // sees no change.
    auto reopened = std::make_shared<sessions::Session>(*stored);
    reopened->endedAt.reset();
    setActiveSession(std::move(reopened));
    beginCapture(makeCapture(stored->title, target), offset);
    appendDiagnostic(QStringLiteral("resumed transcription"));
}

std::shared_ptr<capture::CaptureProvider>
AppState::makeCapture(const QString& title, const std::optional<capture::SystemAudioTapTarget>& target) {
    const std::optional<quint32> device =
        deps_.deviceManager ? deps_.deviceManager->selectedDeviceID() : std::optional<quint32>();
    // A given factory replaces MeetingCapture altogether, so the sound server, clock and
    // environment set below reach only the built-in capture.
    if (deps_.captureFactory) return deps_.captureFactory(title, target, device);
    capture::MeetingCapture::Services services;
    services.server = deps_.soundServer;
    services.clock = &clock_;
    services.environment = environment();
    return std::make_shared<capture::MeetingCapture>(title, target, device, services);
}

// ---- wiring one recording

void AppState::beginCapture(std::shared_ptr<capture::CaptureProvider> provider, double clockOffset) {
    const TranscriptionEngine engine = transcriptionEngine(activeSession_.get());
    std::shared_ptr<transcription::Transcriber> made = makeTranscriber(engine);

    setLiveTranscriptionEngine(engine);
    setLiveFallbackTracks({});
    capture_ = provider;
    setTranscriber(made);

    setMicStatus(capture::CaptureStatus::starting);
    setSystemAudioStatus(std::nullopt);
    audioLevels_.reset();
    // Read after the reset, so it belongs to this recording. The sink sends it along with its
    // levels, which lets those still queued from an earlier recording be told apart.
    const QUuid generation = audioLevels_.generation();

    setSttStats(transcription::SttStats{});
    setLiveHypotheses({});
    setLiveHypothesisStarts({});

    QPointer<AppState> self(this);
    // Drops the connection made for the previous recording; without this, each start would add one
    // more handler for the same device change.
    stopDeviceFollow();
    if (deps_.deviceManager) {
        followedDeviceID_ = deps_.deviceManager->selectedDeviceID();
        deviceSwitchCancellable_ =
            connect(deps_.deviceManager, &capture::AudioDeviceManager::selectedDeviceIDChanged, this, [this] {
                const std::optional<quint32> id = deps_.deviceManager->selectedDeviceID();
                // A signal that repeats the device already followed is ignored, so capture is not
                // asked to switch to the input it has.
                if (followedDeviceID_ && *followedDeviceID_ == id) return;
                followedDeviceID_ = id;
                if (capture_) capture_->setInputDevice(id);
            });
    }

    // Every recording keeps its own recovery file, so nothing is released here.
    sessionClockOrigin_ = static_cast<double>(clock_.monotonicMs()) / 1000.0 - clockOffset;
    journalThrottle_ = sessions::JournalThrottle{};
    drainPendingDiagnostics();
    appendDiagnostic(QStringLiteral("speech-to-text: ") + engineDescription(engine) +
                     (activeSession_ && activeSession_->incognito ? QStringLiteral(" — incognito") : QString()));

    // The callbacks are set before start, so a status reported during the start is not missed.
    // Each passes its state change through onMainThread instead of touching the object directly,
    // and holds it by a guarded pointer.
    provider->onStatus = [self](capture::CaptureStatus status) {
        core::Log::capture().emit(QStringLiteral("mic status: ") + capture::rawValue(status));
        // The bound device's name is read on the main thread only.
        onMainThread(self, [status](AppState& s) { s.applyMicStatus(status); });
    };
    provider->onSystemAudioStatus = [self](capture::SystemAudioStatus status) {
        onMainThread(self, [status](AppState& s) {
            // Only a change is written to the diagnostics, so the comparison has to come before
            // the new status is stored.
            if (!s.systemAudioStatus() || *s.systemAudioStatus() != status)
                s.appendDiagnostic(QStringLiteral("system audio status: ") + capture::rawValue(status));
            s.setSystemAudioStatus(status);
        });
    };
    provider->onDiagnostic = [self](const QString& text) {
        onMainThread(self, [text](AppState& s) { s.appendDiagnostic(text); });
    };

    const QString storeID = activeSession_ ? activeSession_->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString themDirectory = deps_.baseDirectory.isEmpty()
                                      ? capture::ThemAudioStore::defaultDirectory()
                                      : QDir(sessions::SessionStore::applicationFolder(deps_.baseDirectory))
                                            .filePath(QStringLiteral("them-audio"));
    // Failing to open the far-end store does not stop the recording: the pointer stays empty and
    // the sink skips that step.
    try {
        themAudio_ = std::make_shared<capture::ThemAudioStore>(themDirectory, storeID.toUpper());
    } catch (const capture::ThemAudioStoreError& e) {
        core::Log::themAudio().error(QStringLiteral("far-end audio is not kept: ") + e.message());
        themAudio_.reset();
    }

    if (engine != TranscriptionEngine::muse && activeSession_ && startLiveDiarization)
        startLiveDiarization(activeSession_->id);

    // The sink holds its own references to this recording's store and transcriber. A late chunk
    // therefore still goes to them, even after a later recording has replaced the members.
    std::shared_ptr<capture::ThemAudioStore> them = themAudio_;
    std::shared_ptr<transcription::Transcriber> transcriber = made;
    auto sink = [self, clockOffset, them, transcriber, generation](const capture::AudioChunk& chunk) {
        // The chunk arrives by const reference, so a copy is shifted. This comes before both the
        // store and the transcriber, so they agree on session time: with an offset of 103 s, a
        // chunk stamped 2 s becomes 105 s for both.
        capture::AudioChunk moved = chunk;
        moved.timestamp += clockOffset;
        if (them) them->append(moved);
        transcriber->accept(moved, [self](const sessions::Session::Segment& segment) {
            if (self) self->deliverSegment(segment);
        });
        // The means are worked out where the chunk arrives, and only they cross to the main
        // thread, not the samples. A chunk that yields none sends nothing.
        std::vector<float> means = capture::LiveAudioLevels::windowMeans(moved.pcm);
        if (means.empty()) return;
        const Track track = moved.track;
        const double at = moved.timestamp;
        onMainThread(self, [track, at, generation, means = std::move(means)](AppState& s) {
            s.audioLevels().ingest(track, means, at, generation);
        });
    };
    try {
        provider->start(std::move(sink));
    } catch (const std::exception& e) {
        // A failed start leaves the session open: the error is logged and noted, the microphone is
        // marked unavailable, and the steps below still run.
        const QString text = QStringLiteral("capture failed to start: ") + QString::fromUtf8(e.what());
        core::Log::capture().error(text);
        appendDiagnostic(text);
        setMicStatus(capture::CaptureStatus::micUnavailable);
    }

    if (auto stub = std::dynamic_pointer_cast<transcription::StubTranscriber>(made)) {
        // Demo segments do not pass through the sink, so they get the offset here, in
        // milliseconds: 103 s is 103000, and a segment from 0 to 4000 becomes 103000 to 107000.
        const std::int64_t shiftMs = std::llround(clockOffset * 1000.0);
        stub->startDemo([self, shiftMs](const sessions::Session::Segment& segment) {
            sessions::Session::Segment moved = segment;
            moved.startMs += shiftMs;
            moved.endMs += shiftMs;
            if (self) self->deliverSegment(moved);
        });
    }

    armMeetingEndWatch(activeSession_ ? activeSession_->title : provider->sourceTitle());
}

void AppState::applyMicStatus(capture::CaptureStatus status) {
    // A status queued earlier may arrive when capture_ is already gone; the device name is then
    // left as it was.
    if (capture_) setMicDeviceName(capture_->boundInputDeviceName());
    if (status != micStatus_) appendDiagnostic(QStringLiteral("mic status: ") + capture::rawValue(status));
    setMicStatus(status);
    const bool micLost =
        status == capture::CaptureStatus::micDenied || status == capture::CaptureStatus::micUnavailable;
    // A system audio status not yet reported is none, which is not equal to unavailable, so losing
    // the microphone early does not by itself count as having nothing left.
    if (micLost && systemAudioStatus_ == capture::SystemAudioStatus::unavailable) nothingLeftToRecord();
}

void AppState::stopDeviceFollow() {
    if (deviceSwitchCancellable_) disconnect(deviceSwitchCancellable_);
    deviceSwitchCancellable_ = {};
    followedDeviceID_.reset();
}

// ---- segments

void AppState::deliverSegment(const sessions::Session::Segment& segment) {
    QPointer<AppState> self(this);
    // The segment is copied into the handed-over call, so the caller's reference need not outlive
    // this method.
    onMainThread(self, [segment](AppState& s) { s.upsertSegment(segment); });
}

void AppState::upsertSegment(const sessions::Session::Segment& segment) {
    // A segment that arrives when no session is active is dropped.
    if (!activeSession_) return;
    bool changed = false;
    updateActiveSession([&](sessions::Session& s) {
        changed = sessions::SegmentUpsert::upsert(segment, s.segments, sessions::SegmentUpsert::liveStartEpsilonMs);
    });
    // A delivery that alters nothing ends here, without an echo check or a journal write.
    if (!changed) return;
    const auto nowMs = static_cast<std::int64_t>(std::llround(elapsedInActiveSession() * 1000.0));
    if (std::optional<QString> echo =
            capture::LiveEchoTracker::describe(liveEchoTracker_.observe(activeSession_->segments, nowMs))) {
        core::Log::stt().emit(*echo);
        appendDiagnostic(*echo);
    }
    // The throttle decides from the segment count whether to write now. Otherwise a delayed write
    // is arranged, so the change still reaches the journal.
    if (journalThrottle_.shouldWrite(static_cast<int>(activeSession_->segments.size())))
        recordJournal();
    else
        recordJournalSoon();
}

void AppState::drainPendingDiagnostics() {
    if (pendingDiagnostics_.isEmpty() || !activeSession_) return;
    QStringList before;
    for (const QString& text : pendingDiagnostics_) before.append(QStringLiteral("[before] ") + text);
    updateActiveSession([&](sessions::Session& s) { s.diagnostics = before + s.diagnostics; });
    recordJournal();
}

// ---- the crash journal's queue

void AppState::recordJournal() {
    // This write covers whatever the waiting one would have saved, so the timer is dropped first,
    // even if there turns out to be no session to write.
    cancelJournalCatchUp();
    if (!activeSession_) return;
    liveSnapshotLeftMainThread_ = true;
    storage_->recordJournal(activeSession_);
}

void AppState::recordJournalSoon() {
    // A timer already running is left alone, not restarted. Under steady changes a restart would
    // keep pushing the write back; this way it comes one lag after the first unsaved change.
    if (journalCatchUpTimer_ || !activeSession_) return;
    QPointer<AppState> self(this);
    journalCatchUpTimer_ = clock_.schedule(kJournalLagMs, this, [self] {
        if (!self) return;
        // Forgotten before the write, since recordJournal would otherwise cancel a timer that has
        // already fired.
        self->journalCatchUpTimer_.reset();
        self->recordJournal();
    });
}

void AppState::cancelJournalCatchUp() {
    if (journalCatchUpTimer_) clock_.cancel(*journalCatchUpTimer_);
    journalCatchUpTimer_.reset();
}

void AppState::clearJournal() {
    // Comes first, or a delayed write could run after the clear and bring the journal back.
    cancelJournalCatchUp();
    storage_->clearJournal();
}

void AppState::flushJournal() { storage_->flush(); }

// ---- running applications

QStringList AppState::linuxIdentities(const QString& bundleID) {
    QStringList names;
    if (std::optional<meetings::MeetingApp> app = meetings::MeetingAppCatalog::knownApp(bundleID)) {
        for (const meetings::MeetingAppCatalog::Row& row : meetings::MeetingAppCatalog::known())
            if (row.app.bundleID == app->bundleID) names += row.linuxIdentities;
    } else if (std::optional<QString> browser = meetings::MeetingAppCatalog::browserBundleID(bundleID)) {
        for (const meetings::MeetingAppCatalog::Browser& b : meetings::MeetingAppCatalog::browsers())
            if (b.bundleID == *browser) names += b.linuxIdentities;
    }
    // The identifier itself is a candidate too, so an app in neither catalogue can still be
    // matched by it.
    if (!names.contains(bundleID)) names.append(bundleID);
    // An empty name would equal the empty executable of a process kept only for its cgroup, and
    // isAppRunning would then report the app as running.
    names.removeAll(QString());
    return names;
}

std::vector<AppState::RunningProcess> AppState::listUserProcesses() {
    std::vector<RunningProcess> found;
    const uid_t me = getuid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        // Process directories in /proc are named by number; the other entries there are skipped.
        if (!numeric) continue;
        const QString base = QStringLiteral("/proc/") + entry;
        struct stat info {};
        // The directory's owner tells whose process it is. One that has exited since the listing
        // fails the stat and is skipped as well.
        if (::stat(QFile::encodeName(base).constData(), &info) != 0 || info.st_uid != me) continue;
        RunningProcess p;
        p.executable = QFileInfo(QFile::symLinkTarget(base + QStringLiteral("/exe"))).fileName();
        QFile cgroup(base + QStringLiteral("/cgroup"));
        if (cgroup.open(QIODevice::ReadOnly)) p.cgroup = QString::fromUtf8(cgroup.read(4096));
        // Either fact is enough to keep a process, since isAppRunning can match on the executable
        // or on the cgroup alone.
        if (!p.executable.isEmpty() || !p.cgroup.isEmpty()) found.push_back(std::move(p));
    }
    return found;
}

bool AppState::isAppRunning(const QString& bundleID) const {
    if (bundleID.isEmpty()) return false;
    const QStringList names = linuxIdentities(bundleID);
    const std::vector<RunningProcess> processes = deps_.processLister ? deps_.processLister() : listUserProcesses();
    for (const RunningProcess& p : processes) {
        if (names.contains(p.executable)) return true;
        // A Flatpak app is recognised by its cgroup, whatever its executable is called. The
        // closing dash stops a name from matching a longer one: org.example.App does not match
        // app-flatpak-org.example.AppBeta-123.
        for (const QString& name : names)
            if (p.cgroup.contains(QStringLiteral("app-flatpak-") + name + QLatin1Char('-'))) return true;
    }
    return false;
}

}  // namespace app
