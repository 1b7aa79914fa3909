#include "app/AppState.h"

#include "app/NoteStorage.h"

#include "account/AccountManager.h"
#include "capture/ThemAudioStore.h"
#include "core/DeviceIdentity.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "meetings/MeetingDetector.h"
#include "sessions/Timecode.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "transcription/Transcriber.h"

#include <QMetaObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Runs the voice model's load on its own; holds only the provider, never the
// state object, and ignores the result and any failure.
QCoro::Task<> loadVoiceModelDetached(std::shared_ptr<speakers::VoiceEmbeddingModelProvider> provider) {
    try {
        co_await provider->load();
    } catch (...) {}
}

}  // namespace

template <typename T, typename U>
bool AppState::assign(T& member, U&& value, void (AppState::*changed)()) {
    if (member == value) return false;
    member = std::forward<U>(value);
    (this->*changed)();
    return true;
}

// ---- setters with their change rules

void AppState::setDetectionEnabled(bool on) {
    if (!assign(isDetectionEnabled_, on, &AppState::isDetectionEnabledChanged)) return;
    if (on) {
        startDetection();
    } else {
        if (deps_.detector) deps_.detector->stop();
        setPendingDetection(std::nullopt);
    }
}

void AppState::setMutedAppBundleIDs(QSet<QString> ids) {
    assign(mutedAppBundleIDs_, std::move(ids), &AppState::mutedAppBundleIDsChanged);
}

void AppState::setPendingDetection(OptionalDetection detection) {
    assign(pendingDetection_, std::move(detection), &AppState::pendingDetectionChanged);
}

void AppState::setPendingMeetingEnd(OptionalMeetingEnd prompt) {
    assign(pendingMeetingEnd_, std::move(prompt), &AppState::pendingMeetingEndChanged);
}

void AppState::setEndWatchLabel(OptionalText label) {
    assign(endWatchLabel_, std::move(label), &AppState::endWatchLabelChanged);
}

void AppState::setPromptAtEventStart(bool on) {
    if (assign(promptAtEventStart_, on, &AppState::promptAtEventStartChanged))
        settings_.setValue(kPromptAtEventStartOptOutKey, !on);
}

void AppState::setDeclinedPrompts(meetings::DeclinedPrompts prompts) {
    declinedPrompts_ = std::move(prompts);
    answeredCalendarEventIDs_.unite(declinedPrompts_.answeredEvents(clock_.now()));
}

std::optional<AppState::PeopleKey> AppState::peopleKey(const SessionSnapshot& session) {
    if (!session) return std::nullopt;
    return PeopleKey{session->id, session->participants, session->speakerAttributions};
}

void AppState::setActiveSession(SessionSnapshot session) {
    if (session == activeSession_) return;
    const std::optional<PeopleKey> before = peopleKey(activeSession_);
    activeSession_ = std::move(session);
    // Where a given snapshot has been is unknown: its first change copies it.
    liveSnapshotLeftMainThread_ = true;
    withLive_.reset();
    applyActiveSessionRules(before);
}

void AppState::updateActiveSession(const std::function<void(sessions::Session&)>& change) {
    if (!activeSession_) return;
    const std::optional<PeopleKey> before = peopleKey(activeSession_);
    withLive_.reset();  // our own cache must not count as a holder
    // In place only when no one else holds this snapshot. A use count of one
    // does not order our write after another thread's last read of it (the
    // count is read relaxed), so a snapshot that went to another thread is
    // never changed in place again.
    if (activeSession_.use_count() == 1 && !liveSnapshotLeftMainThread_) {
        change(const_cast<sessions::Session&>(*activeSession_));
    } else {
        auto copy = std::make_shared<sessions::Session>(*activeSession_);
        change(*copy);
        activeSession_ = std::move(copy);
        liveSnapshotLeftMainThread_ = false;
    }
    applyActiveSessionRules(before);
}

void AppState::applyActiveSessionRules(const std::optional<PeopleKey>& before) {
    const std::optional<PeopleKey> after = peopleKey(activeSession_);
    const QString beforeID = before ? before->id : QString();
    const QString afterID = after ? after->id : QString();
    if (beforeID != afterID) {
        schedulePeopleRefresh();
    } else if (before && after &&
               (before->participants != after->participants || before->attributions != after->attributions)) {
        schedulePeopleRefresh();
    }
    if (!before && after && pendingDetection_) {
        const QString id = pendingDetection_->id();
        setPendingDetection(std::nullopt);
        notifications_->resolve(id, QStringLiteral("recording started"));
    }
    Q_EMIT activeSessionChanged();
}

void AppState::setMicStatus(capture::CaptureStatus status) { assign(micStatus_, status, &AppState::micStatusChanged); }

void AppState::setSystemAudioStatus(OptionalSystemAudioStatus status) {
    assign(systemAudioStatus_, status, &AppState::systemAudioStatusChanged);
}

void AppState::setMicDeviceName(OptionalText name) {
    assign(micDeviceName_, std::move(name), &AppState::micDeviceNameChanged);
}

void AppState::requestMainWindow() {
    mainWindowRequestPending_ = true;
    ++openMainWindowToken_;
    Q_EMIT openMainWindowTokenChanged();
}

void AppState::requestNotesList() {
    ++showNotesListToken_;
    Q_EMIT showNotesListTokenChanged();
}

void AppState::requestSettings() {
    settingsRequestPending_ = true;
    ++openSettingsToken_;
    Q_EMIT openSettingsTokenChanged();
}

void AppState::requestDeveloperWindow() {
    ++openDeveloperToken_;
    Q_EMIT openDeveloperTokenChanged();
}

void AppState::setSttModelStatus(transcription::SttModelStatus status) {
    assign(sttModelStatus_, std::move(status), &AppState::sttModelStatusChanged);
}

void AppState::setSttEngine(OptionalSttEngine engine) { assign(sttEngine_, engine, &AppState::sttEngineChanged); }

void AppState::setLiveTranscriptionEngine(OptionalEngine engine) {
    assign(liveTranscriptionEngine_, engine, &AppState::liveTranscriptionEngineChanged);
}

void AppState::setLiveFallbackTracks(TrackSet tracks) {
    assign(liveFallbackTracks_, std::move(tracks), &AppState::liveFallbackTracksChanged);
}

void AppState::setSttStats(transcription::SttStats stats) {
    assign(sttStats_, std::move(stats), &AppState::sttStatsChanged);
}

void AppState::setLiveHypotheses(TrackTexts hypotheses) {
    assign(liveHypotheses_, std::move(hypotheses), &AppState::liveHypothesesChanged);
}

void AppState::setLiveHypothesisStarts(TrackTimes starts) {
    assign(liveHypothesisStarts_, std::move(starts), &AppState::liveHypothesisStartsChanged);
}

void AppState::setUseRealSTT(bool on) { assign(useRealSTT_, on, &AppState::useRealSTTChanged); }

void AppState::setVoiceMemoryEnabled(bool on) {
    const bool wasOn = voiceMemoryEnabled_;
    if (!assign(voiceMemoryEnabled_, on, &AppState::voiceMemoryEnabledChanged)) return;
    settings_.setValue(kVoiceMemoryEnabledKey, on);
    if (!wasOn && on) startVoiceModelLoad();
}

void AppState::startVoiceModelLoad() {
    if (!deps_.voiceModel) return;
    // Detached: it finishes on its own and keeps only the provider alive.
    loadVoiceModelDetached(deps_.voiceModel);
}

QString AppState::diarizationLabel(const transcription::DiarizationStatus& status) {
    using Kind = transcription::DiarizationStatus::Kind;
    switch (status.kind) {
    case Kind::idle: return QStringLiteral("Not started");
    case Kind::loading: return QStringLiteral("Preparing…");
    case Kind::ready: return QStringLiteral("On");
    case Kind::afterMeeting: return QStringLiteral("When this meeting ends");
    case Kind::readyNextSession: return QStringLiteral("On from your next meeting");
    case Kind::unsupported: return QStringLiteral("Not supported on this computer");
    case Kind::failed: return QStringLiteral("Failed");
    }
    return {};
}

void AppState::setDiarizationStatus(transcription::DiarizationStatus status) {
    if (!assign(diarizationStatus_, std::move(status), &AppState::diarizationStatusChanged)) return;
    core::Log::diarize().emit(QStringLiteral("status: ") + diarizationLabel(diarizationStatus_));
}

void AppState::setNotificationsEverAsked(bool asked) {
    assign(notificationsEverAsked_, asked, &AppState::notificationsEverAskedChanged);
}

void AppState::setDismissedSyncRequests(QSet<QString> ids) {
    assign(dismissedSyncRequests_, std::move(ids), &AppState::dismissedSyncRequestsChanged);
}

void AppState::setFinalizing(bool on) { assign(isFinalizing_, on, &AppState::isFinalizingChanged); }

void AppState::setTranscriber(std::shared_ptr<transcription::Transcriber> transcriber) {
    transcriber_ = std::move(transcriber);
}

// ---- derived values

SessionList AppState::sessionsIncludingLive() const {
    const SessionList& stored = library_->sessions();
    if (!activeSession_) return stored;
    // Kept until the list or the live snapshot is replaced, so a read is one
    // shared copy of the list.
    if (!withLive_) {
        if (library_->rowOf(activeSession_->id) >= 0) {
            withLive_ = stored;
        } else {
            SessionList all;
            all.reserve(stored.size() + 1);
            all.append(activeSession_);
            all.append(stored);
            withLive_ = std::move(all);
        }
    }
    return *withLive_;
}

std::optional<transcription::SttModelStatus> AppState::liveModelStatus() const {
    if (liveTranscriptionEngine_ == transcription::TranscriptionEngine::muse && liveFallbackTracks_.empty())
        return std::nullopt;
    return sttModelStatus_;
}

std::optional<transcription::DiarizationStatus> AppState::liveDiarizationStatus() const {
    if (liveTranscriptionEngine_ == transcription::TranscriptionEngine::muse &&
        !liveFallbackTracks_.contains(Track::them))
        return std::nullopt;
    return diarizationStatus_;
}

bool AppState::liveTranscriptionIsCloudOnly() const {
    return liveTranscriptionEngine_ == transcription::TranscriptionEngine::muse && liveFallbackTracks_.empty();
}

QStringList AppState::undismissedPendingSyncDevices() const {
    QStringList devices;
    for (const QString& d : pendingSyncDevices_)
        if (!dismissedSyncRequests_.contains(d)) devices.append(d);
    return devices;
}

double AppState::elapsedInActiveSession() const {
    if (!activeSession_) return 0;
    return std::max(0.0, static_cast<double>(clock_.monotonicMs()) / 1000.0 - sessionClockOrigin_);
}

// ---- people and diagnostics

void AppState::schedulePeopleRefresh() {
    if (peopleRefreshPending_) return;
    peopleRefreshPending_ = true;
    QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->peopleRefreshPending_ = false;
            self->refreshPeople();
        },
        Qt::QueuedConnection);
}

void AppState::refreshPeople() {
    std::optional<SelfIdentity> me;
    if (deps_.account && deps_.account->isSignedIn() && deps_.account->state().user) {
        const auto& user = *deps_.account->state().user;
        me = SelfIdentity{user.name, user.email};
    }
    if (deps_.peopleBuilder) deps_.peopleBuilder(sessionsIncludingLive(), me);
}

void AppState::appendDiagnostic(const QString& text) {
    if (!activeSession_) {
        pendingDiagnostics_.append(text);
        while (pendingDiagnostics_.size() > kPendingDiagnosticsCap) pendingDiagnostics_.removeFirst();
        return;
    }
    const QString line =
        QStringLiteral("[") + sessions::Timecode::format(elapsedInActiveSession()) + QStringLiteral("] ") + text;
    updateActiveSession([&](sessions::Session& s) {
        s.diagnostics.append(line);
        while (s.diagnostics.size() > kSessionDiagnosticsCap) s.diagnostics.removeFirst();
    });
    recordJournal();
}

// ---- injected environment and account

QProcessEnvironment AppState::environment() const {
    return deps_.environment ? *deps_.environment : QProcessEnvironment::systemEnvironment();
}

std::optional<QString> AppState::sessionToken() const {
    if (deps_.sessionToken) return deps_.sessionToken();
    if (deps_.account) return deps_.account->token();
    return std::nullopt;
}

QString AppState::deviceIdentifier() const {
    return deps_.deviceIdentifier ? deps_.deviceIdentifier() : core::DeviceIdentity::shared().id();
}

}  // namespace app

#include "moc_AppState.cpp"  // meta-object code, compiled with this file
