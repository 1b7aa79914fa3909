// The note page bound to the parts of the state it shows. A change the page
// can take alone (a statistics update, the words heard so far, a new line, a
// title or notes given elsewhere) reaches only what shows it; any other
// change rebuilds the page's whole inputs.
#include "app/AppState.h"
#include "ui/main/MainWindow.h"
#include "ui/sessiondetail/SessionDetailView.h"

namespace ui::main {

void MainWindow::wireNotePage() {
    app::LiveMeeting& live = state_.live();
    app::Library& library = state_.library();
    // A stored note on show follows its edits.
    connect(&library, &app::Library::sessionUpdated, this, &MainWindow::showNoteChange);
    connect(&library, &app::Library::sessionAdded, this, &MainWindow::refreshNotePage);
    connect(&library, &app::Library::sessionsReset, this, &MainWindow::refreshNotePage);
    connect(&library, &app::Library::sessionRemoved, this, &MainWindow::refreshNotePage);
    connect(&library, &app::Library::summarizingSessionIDsChanged, this, &MainWindow::refreshNotePage);
    connect(&library, &app::Library::templatesChanged, this, &MainWindow::refreshNotePage);
    connect(&state_.people(), &app::People::peopleChanged, this, &MainWindow::refreshNotePage);
    // The recording's state, the model's and the engines' (which the page's
    // live lines, statistics and transcript header derive from).
    for (auto signal : {&app::LiveMeeting::isFinalizingChanged, &app::LiveMeeting::micStatusChanged,
                        &app::LiveMeeting::systemAudioStatusChanged, &app::LiveMeeting::micDeviceNameChanged,
                        &app::LiveMeeting::sttModelStatusChanged, &app::LiveMeeting::endWatchLabelChanged,
                        &app::LiveMeeting::sttEngineChanged, &app::LiveMeeting::liveTranscriptionEngineChanged,
                        &app::LiveMeeting::liveFallbackTracksChanged, &app::LiveMeeting::diarizationStatusChanged})
        connect(&live, signal, this, &MainWindow::refreshNotePage);
    // Several times a second while recording: each reaches only what shows it.
    connect(&live, &app::LiveMeeting::sttStatsChanged, this, [this] {
        if (notePage_ && route().kind == app::Route::Kind::note) notePage_->setStats(state_.live().sttStats());
    });
    const auto hypotheses = [this] {
        const app::SessionSnapshot& now = state_.live().activeSession();
        if (!notePage_ || !now || !route().isNote(now->id)) return;
        notePage_->setLiveHypotheses(state_.live().liveHypotheses(), state_.live().liveHypothesisStarts());
    };
    connect(&live, &app::LiveMeeting::liveHypothesesChanged, this, hypotheses);
    connect(&live, &app::LiveMeeting::liveHypothesisStartsChanged, this, hypotheses);
}

void MainWindow::showNoteChange(const QString& id) {
    if (!notePage_ || !route().isNote(id)) return;
    if (!notePage_->setSession(session(id))) refreshNotePage();
}

}  // namespace ui::main
