#include "app/AppState.h"

#include "app/AppStateCallbacks.h"
#include "app/NoteStorage.h"
#include "app/ServiceInterfaces.h"
#include "app/notifications/NotificationRouter.h"

#include "account/AccountManager.h"
#include "core/DeviceIdentity.h"
#include "core/Log.h"
#include "core/SettingKeys.h"
#include "meetings/MeetingDetector.h"
#include "sessions/Session.h"
#include "sessions/SpeakerLabels.h"
#include "speakers/VoiceEmbeddingModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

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

// ---- the rules across the parts

AppState::PeopleKey AppState::PeopleKey::of(const sessions::Session& live) {
    PeopleKey key{live.id, live.participants, live.speakerAttributions, {}, false};
    for (const sessions::SpeakerLabels::Speaker& voice : sessions::SpeakerLabels::speakers(live.segments))
        key.voices.append(QString::number(voice.speakerId) + QLatin1Char(':') + voice.label);
    key.userSpoke = std::any_of(live.segments.begin(), live.segments.end(), [](const sessions::Session::Segment& s) {
        return s.track == sessions::Session::Track::you;
    });
    return key;
}

void AppState::applyLiveSessionRules() {
    const SessionSnapshot& live = live_->activeSession();
    // The live note changes in place: the people list reads it again.
    if (live) people_->noteChanged(live->id);
    const bool began = !livePeople_ && live;
    // People: another identifier (or none), other participants or speaker
    // attributions, or someone heard for the first time (who "spoke").
    std::optional<PeopleKey> people = live ? std::optional(PeopleKey::of(*live)) : std::nullopt;
    if (people != livePeople_) {
        livePeople_ = std::move(people);
        schedulePeopleRefresh();
    }
    // A recording begins while a detection prompt shows: that prompt is answered.
    if (began && prompts_->pendingDetection()) {
        const QString id = prompts_->pendingDetection()->id();
        prompts_->setPendingDetection(std::nullopt);
        prompts_->notifications().resolve(id, QStringLiteral("recording started"));
    }
}

void AppState::setVoiceMemoryEnabled(bool on) {
    const bool wasOn = voiceMemoryEnabled_;
    if (!assignProperty(this, voiceMemoryEnabled_, on, &AppState::voiceMemoryEnabledChanged)) return;
    settings_.set(core::setting::voiceMemoryEnabled, on);
    if (!wasOn && on) startVoiceModelLoad();
}

void AppState::startVoiceModelLoad() {
    if (!deps_.voiceModel) return;
    // Detached: it finishes on its own and keeps only the provider alive.
    loadVoiceModelDetached(deps_.voiceModel);
}

// ---- the session update rule

SessionSnapshot AppState::findSession(const QString& id) const {
    const SessionSnapshot& live = live_->activeSession();
    if (live && live->id == id) return live;
    return library_->session(id);
}

SessionSnapshot AppState::wholeSession(const QString& id) {
    const SessionSnapshot& live = live_->activeSession();
    if (live && live->id == id) return live;
    return library_->whole(id);
}

QCoro::Task<SessionSnapshot> AppState::loadSession(QString id) {
    if (SessionSnapshot found = findSession(id); !found || found->hasTranscript()) co_return found;
    QPointer<AppState> self(this);
    core::SerialQueue::Call<std::optional<sessions::Session>> reading = storage_->load(id);
    std::optional<sessions::Session> loaded = co_await reading;
    if (!self) co_return SessionSnapshot();
    if (SessionSnapshot found = self->findSession(id); !found || found->hasTranscript()) co_return found;
    if (!loaded) {
        core::Log::store().error(QStringLiteral("could not read the transcript of note %1").arg(id));
        co_return SessionSnapshot();
    }
    co_return self->library_->adoptLines(*loaded);
}

void AppState::updateStoredSession(const QString& id, const SessionChange& change) {
    const SessionSnapshot& live = live_->activeSession();
    if (live && live->id == id) {
        live_->updateActiveSession(change);
        live_->recordJournal();
        return;
    }
    // The change may read or write the lines: the note is made whole first.
    if (!library_->whole(id)) return;
    library_->stampAndSave(id, change);
}

bool AppState::updateStoredSessionIfChanged(const QString& id, const ReportedSessionChange& change) {
    const SessionSnapshot& live = live_->activeSession();
    if (live && live->id == id) {
        auto changed = std::make_shared<sessions::Session>(*live);
        if (!change(*changed)) return false;
        live_->setActiveSession(std::move(changed));
        live_->recordJournal();
        return true;
    }
    if (!library_->whole(id)) return false;
    return library_->stampAndSaveIfChanged(id, change);
}

bool AppState::replaceStoredSession(const QString& id, const SessionSnapshot& basis,
                                    std::shared_ptr<sessions::Session> replacement) {
    const SessionSnapshot& live = live_->activeSession();
    if (live && live->id == id) {
        if (live != basis) return false;
        live_->setActiveSession(std::move(replacement));
        live_->recordJournal();
        return true;
    }
    return library_->replaceAndSave(id, basis, std::move(replacement));
}

// ---- derived values

SessionList AppState::sessionsIncludingLive() const {
    const SessionList& stored = library_->sessions();
    const SessionSnapshot& live = live_->activeSession();
    if (!live) return stored;
    // Kept until either side changes, so a read is one shared copy of the list.
    if (!withLive_) {
        if (library_->rowOf(live->id) >= 0) {
            withLive_ = stored;
        } else {
            SessionList all;
            all.reserve(stored.size() + 1);
            all.append(live);
            all.append(stored);
            withLive_ = std::move(all);
        }
    }
    return *withLive_;
}

// ---- people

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
    people_->refresh();
    if (!deps_.peopleSources) return;
    QStringList emails;
    for (const people::Person& person : people_->people()) emails.append(person.emails);
    deps_.peopleSources->peopleChanged(emails);
}

// ---- quitting

void AppState::flushJournal() { storage_->flush(); }

bool AppState::finishBeforeQuit(std::int64_t boundMs) {
    library_->flushPendingNotes();
    if (live_->activeSession() && !live_->isFinalizing()) {
        core::Log::app().emit(QStringLiteral("quitting while recording — stopping and saving ") +
                              live_->activeSession()->id + QStringLiteral(" first"));
        live_->stopSession();
    }
    const auto stored = [this] { return !live_->isFinalizing() && storage_->beingStored().isEmpty(); };
    if (!stored()) {
        // Events are processed by hand rather than in a nested QEventLoop, which
        // another quit() (a second click on Quit) would end at once. The timer
        // wakes the wait when the bound is reached.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(static_cast<int>(boundMs));
        while (!stored() && deadline.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (stored()) return true;
    const QString id = live_->activeSession() ? live_->activeSession()->id : storage_->beingStored().value(0);
    core::Log::app().error(QStringLiteral("quitting before note ") + id + QStringLiteral(" was stored (") +
                           QString::number(boundMs / 1000) +
                           QStringLiteral(" s) — the crash journal keeps it for the next launch"));
    live_->recordJournal();
    return false;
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
