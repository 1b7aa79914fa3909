#pragma once
// What code that is not a view asks of the windows: the main window, its
// settings page, its notes list, the live note, the developer page. Each
// request is a signal; the ones a window must still honour when it appears
// later also stay pending until it takes them. Main thread.
#include <QObject>

#include <utility>

namespace app {

class WindowRequests final : public QObject {
    Q_OBJECT

public:
    // Brings the main window up.
    void requestMainWindow();
    bool mainWindowRequestPending() const { return mainWindowRequestPending_; }
    // Whether a request was pending; it no longer is.
    bool takeMainWindowRequest() { return std::exchange(mainWindowRequestPending_, false); }

    // Shows the settings page.
    void requestSettings();
    bool settingsRequestPending() const { return settingsRequestPending_; }
    bool takeSettingsRequest() { return std::exchange(settingsRequestPending_, false); }

    // Shows the notes list, in place of a settings request still pending.
    void requestNotesList();
    bool notesListRequestPending() const { return notesListRequestPending_; }
    bool takeNotesListRequest() { return std::exchange(notesListRequestPending_, false); }

    // The main window is to show the live note (a recording started); the
    // live note's own change tells a window that is up.
    void requestLiveNote() { liveNoteJumpPending_ = true; }
    bool liveNoteJumpPending() const { return liveNoteJumpPending_; }
    bool takeLiveNoteJump() { return std::exchange(liveNoteJumpPending_, false); }

    // Shows the developer page; only a window that is up answers it.
    void requestDeveloperWindow();

Q_SIGNALS:
    void mainWindowRequested();
    void settingsRequested();
    void notesListRequested();
    void developerWindowRequested();

private:
    bool mainWindowRequestPending_ = false;
    bool settingsRequestPending_ = false;
    bool notesListRequestPending_ = false;
    bool liveNoteJumpPending_ = false;
};

}  // namespace app
