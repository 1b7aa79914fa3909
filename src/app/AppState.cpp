#include "app/AppState.h"

#include "app/AppStateCallbacks.h"
#include "app/NoteStorage.h"
#include "app/ServiceInterfaces.h"
#include "app/notifications/NotificationRouter.h"

#include "account/AccountManager.h"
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

// ---- the rules across the parts

void AppState::applyLiveSessionRules() {
    const SessionSnapshot& live = live_->activeSession();
    // The live note changes in place: the people list reads it again.
    if (live) people_->noteChanged(live->id);
    const bool began = !recordingSeen_ && live;
    recordingSeen_ = live != nullptr;
    if (people_->livePeopleChanged(live.get())) schedulePeopleRefresh();
    // A recording begins while a detection prompt shows: that prompt is answered.
    if (began && prompts_->pendingDetection()) {
        const QString id = prompts_->pendingDetection()->id();
        prompts_->setPendingDetection(std::nullopt);
        prompts_->notifications().resolve(id, QStringLiteral("recording started"));
    }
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
    // Still live: the recogniser had not caught up, and what it had left is
    // not in the note. The note says so rather than end short without a word.
    if (live_->activeSession())
        live_->appendDiagnostic(
            QStringLiteral("Quit: speech recognition had not caught up — the last of the speech is missing"));
    live_->recordJournal();
    return false;
}

// ---- injected environment and account

QProcessEnvironment AppState::environment() const { return deps_.processEnvironment(); }

std::optional<QString> AppState::sessionToken() const { return deps_.currentSessionToken(); }

QString AppState::deviceIdentifier() const { return deps_.currentDeviceIdentifier(); }

}  // namespace app

#include "moc_AppState.cpp"  // meta-object code, compiled with this file
