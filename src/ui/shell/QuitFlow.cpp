/*
 * Runs a quit through to a call of quit_: at once when idle, otherwise after the user agrees to
 * stop the recording and finalising ends or the timer fires. request() picks the path from the
 * live meeting's state, and waitForFinalize() keeps the pending quit in a shared Wait. The signal
 * handler and the timer reach that Wait through weak pointers, so one that was replaced or
 * destroyed can no longer quit.
 */
#include "ui/shell/QuitFlow.h"

#include "app/AppState.h"
#include "core/Log.h"

namespace ui::shell {

const QString QuitFlow::kAlertTitle = QStringLiteral("Quillmere is still recording");
const QString QuitFlow::kAlertText =
    QStringLiteral("Quitting now stops the recording. The notes and transcript so far are kept.");
const QString QuitFlow::kStopAndQuit = QStringLiteral("Stop Recording and Quit");
const QString QuitFlow::kKeepRecording = QStringLiteral("Keep Recording");

// One deferred quit: whichever of its two ends comes first answers; the other does nothing.
struct QuitFlow::Wait {
    bool replied = false;
    QMetaObject::Connection finalized;
    std::optional<core::Clock::TimerId> timeout;
};

QuitFlow::QuitFlow(app::AppState& state, Ask ask, std::function<void()> quit, QObject* parent)
    : QObject(parent),
      state_(state),
      ask_(std::move(ask)),
      quit_(std::move(quit)) {}

QuitFlow::~QuitFlow() {
    if (waiting_) {
        disconnect(waiting_->finalized);
        if (waiting_->timeout) state_.clock().cancel(*waiting_->timeout);
    }
}

void QuitFlow::request() {
    // Asking again during a wait starts the 20 s anew: a second request at 15 s moves the latest
    // quit to 35 s.
    if (state_.live().isFinalizing()) {
        waitForFinalize();
        return;
    }
    if (!state_.live().activeSession()) {
        quit_();
        return;
    }
    if (ask_() == Answer::keepRecording) return;
    core::Log::app().emit(QStringLiteral("stopping the recording to quit"));
    state_.live().stopSession();
    waitForFinalize();
}

void QuitFlow::waitForFinalize() {
    // A new wait replaces the one before it.
    if (waiting_) {
        disconnect(waiting_->finalized);
        if (waiting_->timeout) state_.clock().cancel(*waiting_->timeout);
    }
    auto wait = std::make_shared<Wait>();
    waiting_ = wait;
    const std::weak_ptr<Wait> weak = wait;
    const auto reply = [this, weak] {
        const std::shared_ptr<Wait> w = weak.lock();
        if (!w || w->replied) return;
        w->replied = true;
        disconnect(w->finalized);
        if (w->timeout) state_.clock().cancel(*w->timeout);
        if (waiting_ == w) waiting_.reset();
        quit_();
    };
    wait->finalized = connect(&state_.live(), &app::LiveMeeting::isFinalizingChanged, this, [this, reply] {
        if (!state_.live().isFinalizing()) reply();
    });
    wait->timeout = state_.clock().schedule(kFinalizeWaitMs, this, [weak, reply] {
        // This timer has fired, so its id is dropped before reply() could cancel it.
        if (const auto w = weak.lock()) w->timeout.reset();
        reply();
    });
    // If finalising is already over here, no further change would end the wait, and the quit would
    // hang until the timeout.
    if (!state_.live().isFinalizing()) reply();
}

}  // namespace ui::shell

#include "moc_QuitFlow.cpp"  // meta-object code, compiled with this file
